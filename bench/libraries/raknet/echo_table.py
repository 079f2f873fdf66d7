#!/usr/bin/env python3
"""The transport beside ENet, as a table, from transport_echo_bench's JSON.

    ZAVO_ECHO_ROUNDS=5 ZAVO_ECHO_SECONDS=1 taskset -c 2-7 transport_echo_bench \\
        --benchmark_out=run1.json --benchmark_out_format=json
    echo_table.py --before b1.json b2.json b3.json --after a1.json a2.json a3.json

Each invocation (one JSON file) gives, per workload, the median over its
rounds of the per-round ratio transport / ENet (msgs/s, p99) and the medians
of each side's own figures; a cell shows the range of these medians over the
invocations. A round pairs a transport run with the ENet run right after it,
so both saw the same moment of the machine. A run that reported an error
fails the table.
"""

import argparse
import json
import re
import statistics
import sys

ROW = re.compile(r"^(TransportEcho|EnetEcho)/clients:(\d+)/in_flight:(\d+)(?:/round:(\d+))?/")
IDLE = re.compile(r"^(TransportIdle|EnetIdle)/")


def load(path):
    """{(clients, in_flight): [(transport run, ENet run), ...]} and idle figures of one invocation."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    halves = {}
    idle = {}
    for run in runs:
        if run.get("error_occurred"):
            sys.exit(f"{path}: {run['name']}: {run.get('error_message', 'error')}")
        match = ROW.match(run["name"])
        if match:
            side, clients, window, round_ = match.groups()
            halves.setdefault((int(clients), int(window), int(round_ or 1)), {})[side] = run
        elif IDLE.match(run["name"]):
            idle[run["name"].split("/")[0]] = run["idle_cpu_pct"]
    pairs = {}
    for (clients, window, _), sides in sorted(halves.items()):
        if len(sides) == 2:
            pairs.setdefault((clients, window), []).append((sides["TransportEcho"], sides["EnetEcho"]))
    return pairs, idle


def medians(pairs):
    """The invocation's medians of one workload: ratios and each side's figures."""
    out = {
        "msgs": statistics.median(t["msgs_per_s"] / e["msgs_per_s"] for t, e in pairs),
        "p99": statistics.median(t["rtt_p99_us"] / e["rtt_p99_us"] for t, e in pairs),
    }
    for key in ("msgs_per_s", "rtt_p50_us", "rtt_p99_us", "srv_us_per_msg", "load_busy_cores", "load_busy_max"):
        out["T " + key] = statistics.median(t.get(key, 0) for t, _ in pairs)
        out["E " + key] = statistics.median(e.get(key, 0) for _, e in pairs)
    out["rounds"] = len(pairs)
    return out


def span(values, digits):
    low, high = min(values), max(values)
    return f"{low:.{digits}f}" if round(low, digits) == round(high, digits) else f"{low:.{digits}f}-{high:.{digits}f}"


def table(groups):
    labels = list(groups)
    loaded = {label: [load(path) for path in paths] for label, paths in groups.items()}
    rows = sorted({row for label in labels for pairs, _ in loaded[label] for row in pairs},
                  key=lambda r: (r[1], r[0]))
    last = labels[-1]
    head = ["clients x in flight",
            "msgs/s ratio " + " / ".join(labels),
            "p99 ratio " + " / ".join(labels),
            f"msgs/s k, T / E ({last})",
            f"p50 us, T / E ({last})",
            f"p99 us, T / E ({last})",
            f"server us/msg, T / E ({last})",
            f"drivers busy cores, T / E ({last})",
            f"busiest driver, T / E ({last})",
            "rounds"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in rows:
        per = {label: [medians(pairs[row]) for pairs, _ in loaded[label] if row in pairs] for label in labels}
        if not all(per.values()):
            continue
        figures = per[last]

        def both(key, digits, scale=1.0):
            return (span([f["T " + key] * scale for f in figures], digits) + " / " +
                    span([f["E " + key] * scale for f in figures], digits))

        cells = [f"{row[0]} x {row[1]}",
                 " / ".join(span([f["msgs"] for f in per[label]], 2) for label in labels),
                 " / ".join(span([f["p99"] for f in per[label]], 2) for label in labels),
                 both("msgs_per_s", 0, 1e-3),
                 both("rtt_p50_us", 0),
                 both("rtt_p99_us", 0),
                 both("srv_us_per_msg", 2),
                 both("load_busy_cores", 2) if figures[0]["T load_busy_cores"] else "-",
                 both("load_busy_max", 2) if figures[0]["T load_busy_max"] else "-",
                 " / ".join(",".join(str(f["rounds"]) for f in per[label]) for label in labels)]
        print("| " + " | ".join(cells) + " |")
    for label in labels:
        idle = [i for _, i in loaded[label] if len(i) == 2]
        if idle:
            print(f"\nIdle, 32 silent clients ({label}): transport "
                  f"{span([i['TransportIdle'] for i in idle], 1)} % of a core, ENet "
                  f"{span([i['EnetIdle'] for i in idle], 1)} %")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", nargs="*", default=[], help="JSON files of the builds before")
    parser.add_argument("--after", nargs="+", required=True, help="JSON files of the builds after")
    args = parser.parse_args()
    groups = {"before": args.before, "after": args.after} if args.before else {"after": args.after}
    table(groups)


if __name__ == "__main__":
    main()
