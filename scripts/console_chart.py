#!/usr/bin/env python3
"""Draws the console benchmark's chart: the time of each console read against
the entries in the store, before and after the hourly roll-ups, one panel per
backend and range, from the CSV that tools/bench/console_bench writes.

    console_chart.py build/bench/console.csv build/bench/console.svg
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    series = defaultdict(list)
    backends, ranges = [], []
    with open(argv[1], newline="") as f:
        for row in csv.DictReader(f):
            ms = float(row["ms"])
            if ms < 0:
                continue
            if row["backend"] not in backends:
                backends.append(row["backend"])
            if row["range"] not in ranges:
                ranges.append(row["range"])
            key = (row["backend"], row["range"], row["endpoint"], row["version"])
            series[key].append((int(row["entries"]), ms))
    if not series:
        print("console_chart: no measurements", file=sys.stderr)
        return 1
    fig, axes = plt.subplots(len(backends), len(ranges), squeeze=False,
                             figsize=(4 * len(ranges), 3.5 * len(backends)), sharey=True)
    for b, backend in enumerate(backends):
        for r, name in enumerate(ranges):
            ax = axes[b][r]
            for (kb, kr, endpoint, version), points in sorted(series.items()):
                if kb != backend or kr != name:
                    continue
                points.sort()
                ax.plot([p[0] for p in points], [p[1] for p in points],
                        marker="o", linestyle="--" if version == "before" else "-",
                        label=f"{endpoint} {version}")
            ax.axhline(100, color="grey", linewidth=0.8)
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_title(f"{backend}, {name}")
            ax.set_xlabel("entries in the store")
            ax.grid(True, which="both", linewidth=0.3)
            if r == 0:
                ax.set_ylabel("ms (median)")
    axes[0][0].legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
