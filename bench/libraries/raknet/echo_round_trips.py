#!/usr/bin/env python3
"""Where the echo benchmark's round trips wait, from the kernel's own records.

    echo_round_trips.py build/bench/libraries/raknet/transport_echo_bench \\
        'TransportEcho/clients:1/in_flight:1/' --cores 2-7 [--slowest 5]

Runs one workload of transport_echo_bench (pinned to the cores) and records,
with perf, every send and receive call and every wake-up and switch on those
cores for a while inside its measured time; works for the ENet rows too, the
same way. It prints:

- with one client and one message in flight, each round trip cut into four
  parts, by percentile band of the round trip: client send -> server's
  receive returns (c->s: the kernel's delivery and the server thread's
  wake-up), server's receive -> its send (srv: the server's own work), server
  send -> client's receive returns (s->c), client's receive -> its next send
  (cli: the client's own work); and which part made each of the slowest 1 %
  long;
- for any workload, per process, how long its threads waited between being
  woken and running (wake-up delay) and how long the server took from a
  receive call's return to its next send (its work per batch), as
  percentiles.

A part that grows in the slow round trips of one side but not the other is
that side's; a wake-up delay that grows on both sides alike is the machine's.
Needs perf with the syscalls and sched trace points (root).
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

EVENTS = ["syscalls:sys_enter_sendmmsg", "syscalls:sys_enter_sendmsg", "syscalls:sys_enter_sendto",
          "syscalls:sys_exit_recvmmsg", "syscalls:sys_exit_recvmsg", "syscalls:sys_exit_recvfrom",
          "sched:sched_switch", "sched:sched_wakeup"]
SENDS = {"sys_enter_sendmmsg", "sys_enter_sendmsg", "sys_enter_sendto"}
RECEIVES = {"sys_exit_recvmmsg", "sys_exit_recvmsg", "sys_exit_recvfrom"}
LINE = re.compile(r"^\s*(.+?)\s+(-?\d+)/(-?\d+)\s+\[(\d+)\]\s+([\d.]+):\s+\S+:(\S+):\s*(.*)$")
SWITCH = re.compile(r"prev_pid=(\d+) .*prev_state=(\S+) ==> next_comm=.* next_pid=(\d+)")
WAKEUP = re.compile(r"pid=(\d+) ")


def record(bench, name, cores, seconds, settle, folder):
    out = open(os.path.join(folder, "bench.txt"), "w")
    runner = subprocess.Popen(["taskset", "-c", cores, bench, f"--benchmark_filter={name}"], stdout=out,
                              stderr=subprocess.STDOUT)
    time.sleep(settle)
    server = subprocess.run(["pgrep", "-P", str(runner.pid)], capture_output=True, text=True).stdout.split()
    data = os.path.join(folder, "perf.data")
    command = ["perf", "record", "-q", "-o", data, "-C", cores]
    for event in EVENTS:
        command += ["-e", event]
    subprocess.run(command + ["--", "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runner.wait()
    out.close()
    script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,cpu,time,event,trace"],
                            capture_output=True, text=True).stdout
    with open(os.path.join(folder, "bench.txt")) as f:
        result = [line.split()[0] + " " + " ".join(w for w in line.split() if "=" in w) for line in f
                  if line.startswith(name.split("/")[0])]
    return int(server[0]) if server else None, runner.pid, script, result


def parse(script):
    events = []
    for line in script.splitlines():
        match = LINE.match(line)
        if match:
            _, pid, tid, _, when, event, trace = match.groups()
            events.append((float(when) * 1e6, int(pid), int(tid), event, trace))
    events.sort()
    return events


def returned_data(trace):
    value = trace.strip()
    try:
        return int(value, 16 if value.startswith("0x") else 10) > 0
    except ValueError:
        return False


def band(values, low, high):
    n = len(values)
    return values[int(n * low):max(int(n * high), int(n * low) + 1)]


def percentiles(values):
    if not values:
        return "none"
    values = sorted(values)
    at = lambda q: values[min(len(values) - 1, int(q * (len(values) - 1)))]
    return f"n={len(values)} p50 {at(.5):.0f} p90 {at(.9):.0f} p99 {at(.99):.0f} p99.9 {at(.999):.0f} max {values[-1]:.0f} us"


def round_trips(events, server, client, slowest):
    """One client, one message in flight: each round trip in four parts."""
    trips = []
    state, sent = "idle", None
    for when, pid, _, event, trace in events:
        side = "S" if pid == server else "C" if pid == client else None
        if side == "C" and event in SENDS and state in ("idle", "client"):
            if state == "client":
                trips.append((when - sent, s_recv - sent, s_send - s_recv, c_recv - s_send, when - c_recv, sent))
            sent, state = when, "server"
        elif side == "S" and event in RECEIVES and state == "server" and returned_data(trace):
            s_recv, state = when, "answer"
        elif side == "S" and event in SENDS and state == "answer":
            s_send, state = when, "back"
        elif side == "C" and event in RECEIVES and state == "back" and returned_data(trace):
            c_recv, state = when, "client"
    if not trips:
        return
    trips.sort()
    print(f"round trips: {len(trips)} (us)")
    for label, low, high in (("p0-50", 0, .5), ("p50-90", .5, .9), ("p90-99", .9, .99), ("p99+", .99, 1)):
        part = band(trips, low, high)
        mean = [sum(t[i] for t in part) / len(part) for i in range(5)]
        print(f"  {label:7} n={len(part):6} round trip {mean[0]:7.1f} | c->s {mean[1]:6.1f} srv {mean[2]:6.1f} "
              f"s->c {mean[3]:6.1f} cli {mean[4]:6.1f}")
    longest = collections.Counter(("c->s", "srv", "s->c", "cli")[max(range(4), key=lambda i: t[i + 1])]
                                  for t in band(trips, .99, 1))
    print("  longest part of the slowest 1 %:", dict(longest))
    for trip in trips[-slowest:] if slowest else []:
        print(f"    {trip[0]:7.0f}: c->s {trip[1]:.0f} srv {trip[2]:.0f} s->c {trip[3]:.0f} cli {trip[4]:.0f}")


def waits(events, server, client):
    """Wake-up delays per process and the server's receive-to-send time."""
    woken = {}
    delay = collections.defaultdict(list)
    owner = {}
    received = {}
    work = []
    for when, pid, tid, event, trace in events:
        if pid > 0:
            owner[tid] = pid
        if event == "sched_wakeup":
            match = WAKEUP.search(trace)
            if match:
                woken[int(match.group(1))] = when
        elif event == "sched_switch":
            match = SWITCH.search(trace)
            if match:
                nxt = int(match.group(3))
                if nxt in woken:
                    delay[owner.get(nxt)].append(when - woken.pop(nxt))
        elif pid == server and event in RECEIVES and returned_data(trace):
            received.setdefault(tid, when)
        elif pid == server and event in SENDS and tid in received:
            work.append(when - received.pop(tid))
    print("  server wake-up delay:", percentiles(delay.get(server, [])))
    print("  client wake-up delay:", percentiles(delay.get(client, [])))
    print("  server receive -> send:", percentiles(work))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench", help="the transport_echo_bench binary")
    parser.add_argument("workload", help="benchmark filter naming one workload, e.g. EnetEcho/clients:1/in_flight:1/")
    parser.add_argument("--cores", default="2-7", help="cores for the benchmark and for perf (default 2-7)")
    parser.add_argument("--seconds", type=float, default=1.5, help="recorded time (default 1.5)")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds from start to recording: past connecting and warm-up (default 2)")
    parser.add_argument("--slowest", type=int, default=0, help="print the slowest N round trips")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        server, client, script, result = record(args.bench, args.workload, args.cores, args.seconds,
                                                args.settle, folder)
    if server is None:
        sys.exit("the server process was not found")
    print("\n".join(result))
    events = parse(script)
    if "/clients:1/in_flight:1/" in args.workload:
        round_trips(events, server, client, args.slowest)
    waits(events, server, client)


if __name__ == "__main__":
    main()
