#!/usr/bin/env python3
"""The load runs: the real server (maxplayers 1000 unless --maxplayers, native
mode) against the protocol test client's load mode, at several bot counts.

For each run it starts a fresh server in a scratch directory with
ZAVO_LOOP_TIMING=1 (a loop-timing line every second), runs
`zavo-bot --bots N`, which joins every bot, then walks them for the measured
window, and reports per run:

  loop p50 / p99   main-loop iteration without its 1 ms sleep: the median of
                   the per-second p50s and the median and worst of the
                   per-second p99s inside the window
  server CPU       utime + stime of the server process from /proc over the
                   window, in % of one core
  sync in/s        on-foot sync packets the bots sent (what the server takes in)
  relays out/s     relayed on-foot packets the bots received (what the server
                   sends out)
  bot CPU          the bot process's own CPU over the window, reported apart
  relays per bot   relays a playing bot received per second: the fewest and
                   the median (every bot should get some)
  relays shed      sync packets the server did not relay because the
                   transport was running its relays late

  loop max         the longest single iteration, joins included, split into
                   its own CPU time, the time it was runnable without a
                   processor (the host ran others) and the rest, the time it
                   was blocked (waiting for another thread or a lock)
  bot longest round  the longest a bot went without a turn of its driver
                   thread (joins included): far below the transport's
                   time-outs, or the load tool is the bottleneck
  RSS              the server's resident memory at the window's end
  kernel drops     datagrams the kernel dropped on the server's socket (its
                   receive buffer full), joins included

ZAVO_LOAD_SERVER=path runs another server binary (an older build) with the
same tools, so that old and new can be measured in turns.

Loaded host: --busy N starts N busy processes (one spinning core each) beside
the runs, as other work loads an owner's machine; --repeat K runs the list K
times in a row (a series), --server-cpus / --bot-cpus pin the two processes
with taskset, --server-nice N starts the server at niceness N (what an owner
does to give the game server its share of a busy machine).

Other modes:
  --idle           the idle server: RSS after start and CPU over --idle-seconds
                   (30) with nobody on, native and script mode, at each
                   --slots value (100,1000,4000)
  --soak SECONDS   --bots N (one value) stay on for the whole soak while a
                   ninth more join and leave in rounds of --churn-seconds;
                   RSS and the loop figures every 10 s. The churning bots
                   quit and disconnect as players do; with --abrupt-churn
                   they vanish instead and their slots wait for the time-out

Usage: bench/load/run.py [--build DIR] [--bots 100,500,1000] [--crowd 100]
                         [--seconds 10] [--threads 4] [--connect-rate 100]
                         [--busy N] [--repeat K] [--server-cpus L] [--bot-cpus L] [--server-nice N]
                         [--maxplayers 1000]
                         [--idle] [--slots 100,1000,4000] [--idle-seconds 30]
                         [--soak SECONDS] [--churn-seconds 20] [--abrupt-churn]
"""

import argparse
import collections
import multiprocessing
import os
import shutil
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

READY = "The server is ready to accept connections."
# iterations, p50, p99, max, the longest iteration's own CPU time, sync passes,
# flushes that joined an open fence, unreliable sends the transport dropped
# after they waited past their time-out, sync packets the server did not relay while the transport lagged,
# and last the time the longest iteration was runnable without a processor (-1: not reported)
TIMING = re.compile(r"Loop timing \(last period\): (\d+) iterations, p50 (\d+) us, p99 (\d+) us, max (\d+) us"
                    r"(?: \(CPU (\d+) us(?:, runnable (\d+) us)?\))?(?:, sync passes (\d+))?"
                    r"(?:, flushes joining an open fence (\d+))?"
                    r"(?:, stale unreliable sends dropped (\d+))?(?:, relays shed (\d+))?")
# The game socket's traffic in the same line (servers that count it): datagrams, bytes and system calls
# each way, and the acknowledgements (ACK or NAK datagrams) among the datagrams.
TRAFFIC = re.compile(r"datagrams in (\d+), bytes in (\d+), receive calls (\d+), acknowledgements in (\d+), "
                     r"datagrams out (\d+), bytes out (\d+), send calls (\d+), acknowledgements out (\d+)")
TRAFFIC_KEYS = ("datagrams_in", "bytes_in", "receive_calls", "acks_in", "datagrams_out", "bytes_out", "send_calls",
                "acks_out")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOAD = re.compile(r"^load (.*)$")


def free_port():
    # The game port and the download port above it must both be free.
    for _ in range(200):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.bind(("127.0.0.1", 0))
            port = udp.getsockname()[1]
        if port > 65000:
            continue
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
                tcp.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port pair")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def udp_drops(port):
    """Datagrams the kernel dropped on the UDP socket bound to `port` (its receive buffer was full)."""
    with open("/proc/net/udp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return int(fields[-1])
    return 0


def server_exe(build):
    # ZAVO_LOAD_SERVER runs another server binary (an older build) with the
    # same tools, so old and new can be measured in turns.
    return os.environ.get("ZAVO_LOAD_SERVER") or os.path.join(build, "server", "zavo-server")


def pinned(cmd, cpus):
    return ["taskset", "-c", cpus] + cmd if cpus else cmd


def spin():
    while True:
        pass


class BusyProcesses:
    """N processes that each keep one core busy, for the loaded-host mode."""

    def __init__(self, n):
        self.procs = [multiprocessing.Process(target=spin, daemon=True) for _ in range(n)]
        for p in self.procs:
            p.start()

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.join()


class Server:
    def __init__(self, exe, bots, slots=1000, script=False, cpus=None, build=None, niceness=0):
        self.dir = tempfile.TemporaryDirectory(prefix="zavo-load-")
        self.port = free_port()
        if script:
            subprocess.run([os.path.join(ROOT, "scripts", "prepare-server-dir"), self.dir.name, build], check=True,
                           stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir.name, "conf.json"), "w") as f:
            f.write('{"enable-nodejs": %s, "maxplayers": %d, "port": %d}' % ("true" if script else "false", slots,
                                                                             self.port))
        env = dict(os.environ, ZAVO_LOOP_TIMING="1", ZAVO_ERROR_PAUSE_MS="0")
        cmd = pinned([exe], cpus)
        if niceness:
            cmd = ["nice", "-n", str(niceness)] + cmd
        self.proc = subprocess.Popen(cmd, cwd=self.dir.name, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []  # (monotonic time, line)
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(60):
            self.stop()
            raise RuntimeError("server did not start:\n" + "".join(l for _, l in self.lines))

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line))
            if READY in line:
                self.ready.set()

    def timings(self, start, end):
        out = []
        for t, line in self.lines:
            m = TIMING.search(line)
            if m and start < t <= end:
                g = m.groups()
                out.append(tuple(int(x or 0) for x in g[:5] + g[6:]) + (int(g[5]) if g[5] else -1,))
        return out

    def traffic(self, start, end):
        """The game socket's traffic per second over the periods in (start, end]; None from a server
        that does not count it."""
        periods = [TRAFFIC.search(line) for t, line in self.lines if start < t <= end]
        periods = [m for m in periods if m]
        if not periods:
            return None
        return {key: sum(int(m.group(i + 1)) for m in periods) / len(periods) for i, key in enumerate(TRAFFIC_KEYS)}

    def stop(self):
        log = os.environ.get("ZAVO_LOAD_LOG")  # a file that gets every server's output
        if log:
            with open(log, "a") as f:
                f.writelines(line for _, line in self.lines)
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)
        self.dir.cleanup()


def bot_command(build, port, bots, seconds, threads, connect_rate, crowd=False, seed=None, abrupt=False):
    cmd = [os.path.join(build, "tools", "bot", "zavo-bot"), "--port", str(port), "--bots", str(bots),
           "--threads", str(threads), "--seconds", str(seconds), "--connect-rate", str(connect_rate)]
    if crowd:
        cmd.append("--crowd")
    if seed is not None:
        cmd += ["--seed", str(seed)]
    if abrupt:
        cmd.append("--abrupt")
    return cmd


def run(build, bots, seconds, threads, crowd, connect_rate, server_cpus=None, bot_cpus=None, slots=1000,
        server_nice=0):
    build = os.path.abspath(build)
    server = Server(server_exe(build), bots, slots=slots, cpus=server_cpus, niceness=server_nice)
    try:
        cmd = pinned(bot_command(build, server.port, bots, seconds, threads, connect_rate, crowd), bot_cpus)
        bot = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        window_start = window_end = None
        cpu_start = cpu_end = None
        result, failures = {}, []
        for line in bot.stdout:
            if line.startswith("joined "):
                window_start = time.monotonic()
                cpu_start = cpu_seconds(server.proc.pid)
            m = LOAD.match(line)
            if m:
                window_end = time.monotonic()
                cpu_end = cpu_seconds(server.proc.pid)
                rss_end = rss_mb(server.proc.pid)
                drops_end = udp_drops(server.port)
                result = dict(kv.split("=", 1) for kv in m.group(1).split())
            if line.startswith("failed "):
                failures.append(line.strip())
        bot.wait()
        if window_start is None or window_end is None:
            raise RuntimeError("the load run did not finish")
        # Leave out the first second: its period began before the window.
        periods = server.timings(window_start + 1.0, window_end)
        longest = max(server.timings(0, window_end)[1:], key=lambda p: p[3], default=(0,) * 9 + (-1,))
        p50 = statistics.median(p[1] for p in periods) if periods else float("nan")
        p99s = [p[2] for p in periods]
        return {
            "bots": bots,
            "crowd": crowd,
            "joined": int(result.get("joined", 0)),
            "loop_p50_us": p50,
            "loop_p99_us": statistics.median(p99s) if p99s else float("nan"),
            "loop_p99_worst_us": max(p99s) if p99s else float("nan"),
            # Joins included: a stall while bots join is what drops handshakes.
            # The first period holds the start-up iteration, before any bot.
            "loop_max_us": longest[3],
            "loop_max_cpu_us": longest[4],
            # What the rest of it was: runnable without a processor (the host), else blocked (ours).
            "loop_max_runnable_us": longest[9],
            "joined_fences": sum(p[6] for p in periods),
            # From the first bot on: stale relays dropped while the bots join count too.
            "stale_sends": sum(p[7] for p in server.timings(0, window_end)),
            "relays_shed": sum(p[8] for p in server.timings(0, window_end)),
            "rss_mb": rss_end,
            # Joins included: the burst of handshakes is when the socket overflows.
            "kernel_drops": drops_end,
            "server_cpu_pct": 100 * (cpu_end - cpu_start) / (window_end - window_start),
            "sync_in": float(result.get("sync_out_per_s", 0)),
            "relays_out": float(result.get("relays_in_per_s", 0)),
            "bots_with_relays": int(result.get("bots_with_relays", 0)),
            "relays_per_bot": (float(result.get("relays_per_bot_min", 0)), float(result.get("relays_per_bot_median", 0))),
            "bot_cpu_pct": float(result.get("cpu_pct", 0)),
            # A bot unstepped this long answers nothing: the load tool, not the server, would be the bottleneck.
            "bot_round_ms": float(result.get("longest_round_ms", "nan")),
            "bot_window_round_ms": float(result.get("window_longest_round_ms", "nan")),
            "failures": failures,
            "traffic": server.traffic(window_start + 1.0, window_end),
        }
    finally:
        server.stop()


def idle(build, slots, seconds, script, server_cpus=None):
    """RSS once started and CPU over `seconds` of an idle server."""
    build = os.path.abspath(build)
    for attempt in range(3):  # a bot run beside it may take the port in between
        try:
            server = Server(server_exe(build), 0, slots=slots, script=script,
                            cpus=server_cpus, build=build)
            break
        except RuntimeError:
            if attempt == 2:
                raise
    try:
        time.sleep(3)  # start-up work settles
        rss = rss_mb(server.proc.pid)
        cpu0, t0 = cpu_seconds(server.proc.pid), time.monotonic()
        time.sleep(seconds)
        cpu = 100 * (cpu_seconds(server.proc.pid) - cpu0) / (time.monotonic() - t0)
        periods = server.timings(t0, time.monotonic())
        return {"slots": slots, "mode": "script" if script else "native", "rss_mb": rss, "cpu_pct": cpu,
                "iterations_per_s": statistics.mean(p[0] for p in periods) if periods else float("nan"),
                "sync_passes_per_s": statistics.mean(p[5] for p in periods) if periods else float("nan")}
    finally:
        server.stop()


def soak(build, bots, seconds, threads, connect_rate, churn_seconds, server_cpus=None, bot_cpus=None,
         abrupt_churn=False):
    """`bots` stay for the whole soak; a ninth more join and leave in rounds."""
    build = os.path.abspath(build)
    server = Server(server_exe(build), bots, cpus=server_cpus)
    churn = max(1, bots // 9)
    samples, failures, base_joined = [], [], []
    churn_joins = 0
    try:
        base = subprocess.Popen(pinned(bot_command(build, server.port, bots, seconds + 60, threads, connect_rate),
                                       bot_cpus), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        joined = threading.Event()

        def read_base():
            for line in base.stdout:
                if line.startswith("joined "):
                    base_joined.append(line.strip())
                    joined.set()
                if line.startswith("failed "):
                    failures.append(line.strip())
        threading.Thread(target=read_base, daemon=True).start()
        if not joined.wait(300):
            raise RuntimeError("the soak's bots did not join")
        start = time.monotonic()
        rounds, churners, seed = 0, None, 1
        next_sample = start + 10
        while time.monotonic() - start < seconds:
            if churners is None or churners.poll() is not None:
                if churners is not None:
                    out = churners.stdout.read()
                    failures += [l for l in out.splitlines() if l.startswith("failed ")]
                    # Each bot on at its round's end then quit: one join and one leave.
                    churn_joins += sum(int(dict(kv.split("=", 1) for kv in m.group(1).split()).get("joined", 0))
                                       for m in map(LOAD.match, out.splitlines()) if m)
                    rounds += 1
                churners = subprocess.Popen(
                    pinned(bot_command(build, server.port, churn, churn_seconds, 1, connect_rate, seed=seed,
                                       abrupt=abrupt_churn), bot_cpus),
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                seed += 1
            now = time.monotonic()
            if now >= next_sample:
                periods = server.timings(next_sample - 10, now)
                samples.append((now - start, rss_mb(server.proc.pid),
                                max((p[2] for p in periods), default=0), max((p[3] for p in periods), default=0)))
                print(f"soak {samples[-1][0]:.0f} s: RSS {samples[-1][1]:.1f} MB, loop p99 {samples[-1][2]} us, "
                      f"max {samples[-1][3]} us, churn rounds {rounds}", file=sys.stderr, flush=True)
                next_sample += 10
            time.sleep(0.2)
        if churners is not None:
            churners.wait()
        base.send_signal(signal.SIGINT)
        base.wait()
        drops = udp_drops(server.port)
    finally:
        server.stop()
    at2 = next((rss for t, rss, _, _ in samples if t >= 120), samples[0][1] if samples else float("nan"))
    end = samples[-1][1] if samples else float("nan")
    return (samples, at2, end, rounds, churn_joins, failures, drops,
            base_joined[0] if base_joined else "none of the bots joined")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--bots", default="100,500,1000")
    parser.add_argument("--crowd", type=int, default=100, help="bots of the crowd run (0: none)")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--connect-rate", type=int, default=100, help="new bot connections per second")
    parser.add_argument("--busy", type=int, default=0, help="busy processes beside the runs")
    parser.add_argument("--repeat", type=int, default=1, help="runs of the whole list")
    parser.add_argument("--server-cpus", help="taskset CPU list of the server")
    parser.add_argument("--bot-cpus", help="taskset CPU list of the bots")
    parser.add_argument("--maxplayers", type=int, default=1000, help="the server's slots in the load runs")
    parser.add_argument("--server-nice", type=int, default=0,
                        help="run the server at this niceness (below 0 needs the right to raise priority)")
    parser.add_argument("--idle", action="store_true", help="measure the idle server instead")
    parser.add_argument("--slots", default="100,1000,4000", help="maxplayers values of the idle measurement")
    parser.add_argument("--idle-seconds", type=int, default=30)
    parser.add_argument("--soak", type=int, default=0, help="seconds of the soak run instead")
    parser.add_argument("--churn-seconds", type=int, default=20)
    parser.add_argument("--abrupt-churn", action="store_true", help="churning bots leave without a word")
    args = parser.parse_args()
    busy = BusyProcesses(args.busy) if args.busy else None
    try:
        if args.idle:
            return idle_table(args)
        if args.soak:
            return soak_table(args)
        return load_table(args)
    finally:
        if busy:
            busy.stop()


def idle_table(args):
    rows = [idle(args.build, int(n), args.idle_seconds, script, args.server_cpus)
            for n in args.slots.split(",") if n for script in (False, True)]
    print("| maxplayers | mode | RSS after start | CPU idle (% of one core) | loop iterations/s | sync passes/s |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['slots']} | {r['mode']} | {r['rss_mb']:.0f} MB | {r['cpu_pct']:.2f} % | "
              f"{r['iterations_per_s']:.1f} | {r['sync_passes_per_s']:.1f} |")
    return 0


def failure_reasons(failures):
    """(why, count) of the bots' "failed bot N: why" lines, most common first."""
    return collections.Counter(f.split(": ", 1)[-1] for f in failures).most_common()


def soak_table(args):
    bots = int(args.bots.split(",")[0])
    samples, at2, end, rounds, churn_joins, failures, drops, base_joined = soak(
        args.build, bots, args.soak, args.threads, args.connect_rate, args.churn_seconds, args.server_cpus,
        args.bot_cpus, args.abrupt_churn)
    print("| time | RSS | loop p99 (worst second) | loop max |")
    print("|---|---|---|---|")
    for t, rss, p99, mx in samples:
        print(f"| {t:.0f} s | {rss:.1f} MB | {p99} us | {mx} us |")
    change = 100 * (end - at2) / at2 if at2 == at2 and at2 else float("nan")
    print(f"\nRSS at minute 2 {at2:.1f} MB, at the end {end:.1f} MB ({change:+.1f} %); {rounds} churn rounds of "
          f"{max(1, bots // 9)} bots: {churn_joins} joined and left, {len(failures)} failed; the bots on "
          f"throughout: {base_joined}; datagrams the kernel dropped on the server's socket: {drops}")
    for why, n in failure_reasons(failures):
        print(f"  {n} failed: {why}")
    return 0 if not failures and abs(change) <= 5 else 1


def split_of_longest(r):
    """CPU / runnable / blocked of the longest iteration in ms ("?" where the server did not say)."""
    cpu, runnable, total = r["loop_max_cpu_us"], r["loop_max_runnable_us"], r["loop_max_us"]
    if runnable < 0:
        return f"CPU {cpu / 1000:.1f} / ? / ?"
    return f"{cpu / 1000:.1f} / {runnable / 1000:.1f} / {max(0, total - cpu - runnable) / 1000:.1f}"


def load_table(args):

    runs = [(int(n), False) for n in args.bots.split(",") if n]
    if args.crowd:
        runs.append((args.crowd, True))
    rows = []
    for bots, crowd in runs * args.repeat:
        load_before = os.getloadavg()[0]
        r = run(args.build, bots, args.seconds, args.threads, crowd, args.connect_rate, args.server_cpus,
                args.bot_cpus, args.maxplayers, args.server_nice)
        r["machine_load"] = (load_before + os.getloadavg()[0]) / 2
        rows.append(r)
        for why, n in failure_reasons(r["failures"]):
            print(f"{bots} bots: {n} failed: {why}", file=sys.stderr)

    print("| bots | layout | joined | loop p50 | loop p99 (median / worst second) | loop max (CPU / runnable / blocked) | "
          "goal p99 < 5 ms, max < 50 ms | server CPU | sync in/s | relays out/s | relays per server core-s | "
          "bots with relays | relays per bot/s (min / median) | stale sends dropped | relays shed | kernel drops | "
          "bot CPU | bot longest round (all / window) | server RSS | machine load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        met = r["loop_p99_worst_us"] < 5000 and r["loop_max_us"] < 50000
        goal = "-" if r["crowd"] else ("met" if met else "missed")
        per_core = r["relays_out"] / (r["server_cpu_pct"] / 100) if r["server_cpu_pct"] > 0 else float("nan")
        print(f"| {r['bots']} | {'crowd' if r['crowd'] else 'spread'} | {r['joined']} | {r['loop_p50_us']:.0f} us | "
              f"{r['loop_p99_us']:.0f} / {r['loop_p99_worst_us']:.0f} us | {r['loop_max_us'] / 1000:.1f} ms "
              f"({split_of_longest(r)}) | {goal} | "
              f"{r['server_cpu_pct']:.0f} % | {r['sync_in']:.0f} | {r['relays_out']:.0f} | {per_core / 1000:.0f} k | "
              f"{r['bots_with_relays']} | {r['relays_per_bot'][0]:.1f} / {r['relays_per_bot'][1]:.1f} | "
              f"{r['stale_sends']} | {r['relays_shed']} | {r['kernel_drops']} | {r['bot_cpu_pct']:.0f} % | "
              f"{r['bot_round_ms']:.0f} / {r['bot_window_round_ms']:.0f} ms | {r['rss_mb']:.0f} MB | {r['machine_load']:.1f} |")
    traffic_table(rows)
    return 0 if all(r["joined"] == r["bots"] for r in rows) else 1


def traffic_table(rows):
    """The server's own count of its datagrams: what a relay costs depends on how many share a datagram."""
    counted = [r for r in rows if r.get("traffic")]
    if not counted:
        return
    print()
    print("| bots | datagrams in/s (ACK/NAK) | datagrams out/s (ACK/NAK) | bytes per datagram in / out | "
          "datagrams per receive call / send call | relays per data datagram out | relays per server core-s |")
    print("|---|---|---|---|---|---|---|")
    for r in counted:
        t = r["traffic"]
        data_out = t["datagrams_out"] - t["acks_out"]
        per_core = r["relays_out"] / (r["server_cpu_pct"] / 100) if r["server_cpu_pct"] > 0 else float("nan")
        print(f"| {r['bots']} | {t['datagrams_in'] / 1000:.0f} k ({t['acks_in'] / 1000:.0f} k) | "
              f"{t['datagrams_out'] / 1000:.0f} k ({t['acks_out'] / 1000:.0f} k) | "
              f"{t['bytes_in'] / max(t['datagrams_in'], 1):.0f} / {t['bytes_out'] / max(t['datagrams_out'], 1):.0f} | "
              f"{t['datagrams_in'] / max(t['receive_calls'], 1):.1f} / {t['datagrams_out'] / max(t['send_calls'], 1):.1f} | "
              f"{r['relays_out'] / max(data_out, 1):.2f} | {per_core / 1000:.0f} k |")


if __name__ == "__main__":
    sys.exit(main())
