#!/usr/bin/env python3
"""The load runs: the real server (maxplayers 1000, native mode) against the
protocol test client's load mode, at several bot counts.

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

Usage: bench/load/run.py [--build DIR] [--bots 100,500,1000] [--crowd 100]
                         [--seconds 10] [--threads 4] [--connect-rate 100]
"""

import argparse
import os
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
TIMING = re.compile(r"Loop timing \(last period\): (\d+) iterations, p50 (\d+) us, p99 (\d+) us, max (\d+) us")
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


class Server:
    def __init__(self, exe, bots):
        self.dir = tempfile.TemporaryDirectory(prefix="zavo-load-")
        self.port = free_port()
        with open(os.path.join(self.dir.name, "conf.json"), "w") as f:
            f.write('{"enable-nodejs": false, "maxplayers": 1000, "port": %d}' % self.port)
        env = dict(os.environ, ZAVO_LOOP_TIMING="1", ZAVO_ERROR_PAUSE_MS="0")
        self.proc = subprocess.Popen([exe], cwd=self.dir.name, env=env, stdout=subprocess.PIPE,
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
                out.append(tuple(int(g) for g in m.groups()))
        return out

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)
        self.dir.cleanup()


def run(build, bots, seconds, threads, crowd, connect_rate):
    build = os.path.abspath(build)
    server = Server(os.path.join(build, "server", "zavo-server"), bots)
    try:
        cmd = [os.path.join(build, "tools", "bot", "zavo-bot"), "--port", str(server.port), "--bots", str(bots),
               "--threads", str(threads), "--seconds", str(seconds), "--connect-rate", str(connect_rate)]
        if crowd:
            cmd.append("--crowd")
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
                result = dict(kv.split("=", 1) for kv in m.group(1).split())
            if line.startswith("failed "):
                failures.append(line.strip())
        bot.wait()
        if window_start is None or window_end is None:
            raise RuntimeError("the load run did not finish")
        # Leave out the first second: its period began before the window.
        periods = server.timings(window_start + 1.0, window_end)
        p50 = statistics.median(p[1] for p in periods) if periods else float("nan")
        p99s = [p[2] for p in periods]
        return {
            "bots": bots,
            "crowd": crowd,
            "joined": int(result.get("joined", 0)),
            "loop_p50_us": p50,
            "loop_p99_us": statistics.median(p99s) if p99s else float("nan"),
            "loop_p99_worst_us": max(p99s) if p99s else float("nan"),
            "server_cpu_pct": 100 * (cpu_end - cpu_start) / (window_end - window_start),
            "sync_in": float(result.get("sync_out_per_s", 0)),
            "relays_out": float(result.get("relays_in_per_s", 0)),
            "bots_with_relays": int(result.get("bots_with_relays", 0)),
            "bot_cpu_pct": float(result.get("cpu_pct", 0)),
            "failures": failures,
        }
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--bots", default="100,500,1000")
    parser.add_argument("--crowd", type=int, default=100, help="bots of the crowd run (0: none)")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--connect-rate", type=int, default=100, help="new bot connections per second")
    args = parser.parse_args()

    runs = [(int(n), False) for n in args.bots.split(",") if n]
    if args.crowd:
        runs.append((args.crowd, True))
    rows = []
    for bots, crowd in runs:
        load_before = os.getloadavg()[0]
        r = run(args.build, bots, args.seconds, args.threads, crowd, args.connect_rate)
        r["machine_load"] = (load_before + os.getloadavg()[0]) / 2
        rows.append(r)
        for f in r["failures"][:5]:
            print(f"{bots} bots: {f}", file=sys.stderr)

    print("| bots | layout | joined | loop p50 | loop p99 (median / worst second) | goal p99 < 5 ms | "
          "server CPU | sync in/s | relays out/s | bots with relays | bot CPU | machine load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        goal = "-" if r["crowd"] else ("met" if r["loop_p99_worst_us"] < 5000 else "missed")
        print(f"| {r['bots']} | {'crowd' if r['crowd'] else 'spread'} | {r['joined']} | {r['loop_p50_us']:.0f} us | "
              f"{r['loop_p99_us']:.0f} / {r['loop_p99_worst_us']:.0f} us | {goal} | {r['server_cpu_pct']:.0f} % | "
              f"{r['sync_in']:.0f} | {r['relays_out']:.0f} | {r['bots_with_relays']} | {r['bot_cpu_pct']:.0f} % | "
              f"{r['machine_load']:.1f} |")
    return 0 if all(r["joined"] == r["bots"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
