#!/usr/bin/python3
"""Writes the benchmark report from what scripts/bench.sh collected.

    /usr/bin/python3 scripts/bench_report.py OUT REPETITIONS

Reads OUT/status.tsv (one line per group: name, status -- ran, failed or
text -- and a detail: the program, the reason or the text output's file)
and OUT/lines.jsonl (the result lines of tools/bench/bench_lines.h).
Writes OUT/results.json, OUT/report.md, OUT/table.txt (also printed) and one
chart per group with ratios, OUT/GROUP.svg.

Every measurement is summarised by the median, quartiles and extremes of its
repetitions. Its ratio to each reference it names is paired: the programs
measure a subject and its reference back to back in each repetition (in an
order that alternates or is shuffled), so each repetition gives one ratio,
and the report shows the median of those ratios with their lowest and
highest. A ratio whose range holds 1 cannot tell the two apart.
"""

import datetime
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text
matplotlib.rcParams["svg.hashsalt"] = "quibex"  # the same bars give the same file
from matplotlib import pyplot  # noqa: E402 (after the back end is chosen)

TABLE_ROW = "%-9s %-40s %-34s %12s %7s  %s"
RATIO_TEXT = "%.3g x (%.3g-%.3g) %s"
MD_ROW = "| %s | %s | %s | %s | %s |"


class Measurement:
    """The repetitions of one measurement of one case of a group."""

    def __init__(self, name, unit, references):
        self.name = name
        self.unit = unit
        self.references = references
        self.samples = []
        self.skipped = None  # why it could not be measured here
        self.by_repetition = {}  # repetition -> value

    def summarise(self):
        s = sorted(self.samples)
        self.median = quantile(s, 0.5)
        self.q1 = quantile(s, 0.25)
        self.q3 = quantile(s, 0.75)
        self.lowest = s[0]
        self.highest = s[-1]
        self.spread = 100 * (self.q3 - self.q1) / self.median if self.median != 0 else 0


class Group:
    def __init__(self, name, status, detail):
        self.name = name
        self.status = status
        self.detail = detail
        self.notes = []
        self.cases = {}  # case -> {measurement name -> Measurement}, both in order of arrival


def quantile(ordered, p):
    """The value at fraction p of the sorted samples, interpolated."""
    pos = (len(ordered) - 1) * p
    lo = int(pos)
    if lo + 1 >= len(ordered):
        return ordered[-1]
    return ordered[lo] + (pos - lo) * (ordered[lo + 1] - ordered[lo])


def significant(value, digits):
    """`value` rounded to `digits` significant digits, as the JSON holds it."""
    return float("%.*g" % (digits, value))


def format_value(value, unit):
    base, slash, rest = unit.partition("/")
    suffix = slash + rest
    if base != "ns":
        return "%.4g %s" % (value, unit)
    for scale, name in ((1e9, "s"), (1e6, "ms"), (1e3, "us")):
        if value >= scale:
            return "%.3g %s%s" % (value / scale, name, suffix)
    return "%.3g ns%s" % (value, suffix)


def read_groups(out):
    groups = {}
    with open(os.path.join(out, "status.tsv"), encoding="utf-8") as status:
        for line in status:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 3:
                groups[fields[0]] = Group(*fields)
    with open(os.path.join(out, "lines.jsonl"), encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            try:
                result = json.loads(line)
            except ValueError:
                print("bench: lines.jsonl:%d is not JSON, left out" % number, file=sys.stderr)
                continue
            group = groups.get(result.get("group"))
            if group is None:
                continue
            if "note" in result:
                group.notes.append(result["note"])
                continue
            case = group.cases.setdefault(result.get("case", ""), {})
            name = result.get("name", "")
            if name not in case:
                case[name] = Measurement(name, result.get("unit", ""), result.get("references", []))
            if "skipped" in result:
                case[name].skipped = result["skipped"]
                continue
            value = float(result.get("value", 0))
            case[name].samples.append(value)
            case[name].by_repetition[result.get("repetition", len(case[name].samples))] = value
    for group in groups.values():
        for case in group.cases.values():
            for measurement in case.values():
                if measurement.samples:
                    measurement.summarise()
    return list(groups.values())


class Ratio:
    """The ratios of a measurement to one reference, one per repetition."""

    def __init__(self, reference, paired):
        s = sorted(paired)
        self.reference = reference
        self.median = quantile(s, 0.5)
        self.lowest = s[0]
        self.highest = s[-1]
        self.pairs = len(s)

    def text(self):
        return RATIO_TEXT % (self.median, self.lowest, self.highest, self.reference)


def ratios(case, measurement):
    """A Ratio for each reference measured in the same case and repetitions."""
    found = []
    for reference in measurement.references:
        other = case.get(reference)
        if other is None or not other.samples or not measurement.samples:
            continue
        paired = [value / other.by_repetition[repetition]
                  for repetition, value in sorted(measurement.by_repetition.items())
                  if other.by_repetition.get(repetition, 0) != 0]
        if paired:
            found.append(Ratio(reference, paired))
    return found


class Report:
    """The JSON, Markdown and plain-text forms, written group by group."""

    def __init__(self, host, when, repetitions):
        self.json = {"generated": when, "host": host, "repetitions": repetitions, "groups": []}
        self.md = [
            "# Benchmarks",
            "",
            "Run %s on %s, %d repetitions of each measurement, interleaved with their references."
            % (when, host, repetitions),
            "Times are processor time per call. Spread is the interquartile range in % of the "
            "median;",
            "ratio is paired: one subject / reference per repetition, measured back to back; "
            "the median ratio is shown with its lowest and highest (above 1: slower).",
        ]
        self.table = [
            TABLE_ROW % ("group", "case", "measurement", "median", "spread", "ratio"),
            "spread: interquartile range in % of the median; "
            "ratio: median (lowest-highest) of the per-repetition ratios to the reference",
        ]

    def add(self, group):
        """Adds `group`; returns the bars of its chart as (label, ratio)."""
        entry = {"group": group.name, "status": group.status}
        self.json["groups"].append(entry)
        self.md += ["", "## " + group.name, ""]
        if group.status == "failed":
            # What a failed program printed before it failed is still reported.
            self.md.append("Group %s failed: %s." % (group.name, group.detail))
            self.table.append("%-9s failed: %s" % (group.name, group.detail))
            entry["reason"] = group.detail
        if group.status == "text":
            self.add_text(group)
            return []
        entry["notes"] = list(group.notes)
        entry["results"] = []
        if group.status == "failed" and (group.notes or group.cases):
            self.md.append("")
        self.md += ["- " + note for note in group.notes]
        if not group.cases:
            return []
        if group.notes:
            self.md.append("")
        self.md += ["| case | measurement | median | spread | ratio |", "|---|---|---:|---:|---|"]
        bars = []
        for case_name, case in group.cases.items():
            for m in case.values():
                entry["results"].append(self.add_measurement(group.name, case_name, case, m))
                for ratio in ratios(case, m):
                    bars.append(("%s: %s / %s" % (case_name, m.name, ratio.reference), ratio))
        if bars:
            self.md += ["", "![%s](%s.svg)" % (group.name, group.name)]
        return bars

    def add_text(self, group):
        self.md += ["Output as the program prints it (no reference):", "", "```"]
        with open(group.detail, encoding="utf-8", errors="replace") as text:
            self.md += text.read().splitlines()
        self.md.append("```")
        self.table.append("%-9s see report.md (text output, no reference)" % group.name)

    def add_measurement(self, group_name, case_name, case, m):
        if not m.samples:
            shown = "skipped: %s" % (m.skipped or "not measured")
            self.table.append(TABLE_ROW % (group_name, case_name, m.name, "-", "-", shown))
            self.md.append(MD_ROW % (case_name, m.name, "-", "-", shown))
            return {"case": case_name, "name": m.name, "skipped": shown}
        # One sample has no spread to show.
        spread = "%.1f%%" % m.spread if len(m.samples) > 1 else "n=1"
        first = (case_name, m.name, format_value(m.median, m.unit), spread)
        found = ratios(case, m)
        for i, ratio in enumerate(found):
            shown = ratio.text()
            if i == 0:
                self.table.append(TABLE_ROW % ((group_name,) + first + (shown,)))
                self.md.append(MD_ROW % (first + (shown,)))
            else:
                self.table.append(TABLE_ROW % ("", "", "", "", "", shown))
                self.md.append("| | | | | %s |" % shown)
        if not found:
            missing = "(reference missing)" if m.references else ""
            self.table.append(TABLE_ROW % ((group_name,) + first + (missing or "-",)))
            self.md.append(MD_ROW % (first + (missing,)))
        return {
            "case": case_name,
            "name": m.name,
            "unit": m.unit,
            "repetitions": len(m.samples),
            "median": significant(m.median, 6),
            "q1": significant(m.q1, 6),
            "q3": significant(m.q3, 6),
            "min": significant(m.lowest, 6),
            "max": significant(m.highest, 6),
            "spread_percent": significant(m.spread, 3),
            "ratios": [{"reference": r.reference, "ratio": significant(r.median, 4),
                        "min": significant(r.lowest, 4), "max": significant(r.highest, 4),
                        "pairs": r.pairs} for r in found],
        }

    def write(self, out):
        with open(os.path.join(out, "results.json"), "w", encoding="utf-8") as f:
            json.dump(self.json, f, ensure_ascii=False, separators=(",", ":"))
            f.write("\n")
        with open(os.path.join(out, "report.md"), "w", encoding="utf-8") as f:
            f.write("\n".join(self.md) + "\n")
        with open(os.path.join(out, "table.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(self.table) + "\n")


def draw(path, group_name, bars):
    """Bars from 1 to each median ratio on a log scale, red when slower than the
    reference, with a whisker from the lowest to the highest ratio."""
    labels = [label for label, _ in bars]
    values = [ratio.median for _, ratio in bars]
    lows = [ratio.lowest for _, ratio in bars]
    highs = [ratio.highest for _, ratio in bars]
    lo = math.floor(math.log10(min(lows + [1.0])))
    hi = math.ceil(math.log10(max(highs + [1.0])))
    if hi <= lo:
        hi = lo + 1
    figure, axes = pyplot.subplots(figsize=(10, 0.9 + 0.25 * len(bars)))
    rows = range(len(bars))
    axes.barh(rows, [v - 1 for v in values], left=1, height=0.7,
              color=["#c0504d" if v > 1 else "#4f81bd" for v in values])
    axes.errorbar(values, list(rows), xerr=[[v - l for v, l in zip(values, lows)],
                                            [h - v for v, h in zip(values, highs)]],
                  fmt="none", ecolor="black", elinewidth=1, capsize=3)
    axes.set_xscale("log")
    axes.set_xlim(10.0 ** lo, 10.0 ** hi)
    axes.axvline(1, color="black", linewidth=1)
    axes.grid(axis="x", which="major", linestyle="--", color="#bbbbbb")
    axes.set_axisbelow(True)
    axes.set_yticks(list(rows))
    axes.set_yticklabels(labels, fontsize=8)
    axes.invert_yaxis()
    for row, value, low, high in zip(rows, values, lows, highs):
        axes.text(max(high, 1) * 1.05, row, "%.3g (%.3g-%.3g)" % (value, low, high),
                  va="center", fontsize=8)
    axes.set_title("%s: paired ratio to the reference, median and range (log scale)"
                   % group_name,
                   loc="left", fontsize=10, fontweight="bold")
    figure.savefig(path, format="svg", bbox_inches="tight", metadata={"Date": None})
    pyplot.close(figure)


def describe_host():
    uname = os.uname()
    host = "%s %s %s, %d processors" % (uname.sysname, uname.release, uname.machine,
                                        len(os.sched_getaffinity(0)))
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as cpuinfo:
            for line in cpuinfo:
                key, _, value = line.partition(":")
                if key.strip() == "model name":
                    return host + ", " + value.strip()
    except OSError:
        pass
    return host


def main(argv):
    if len(argv) != 3 or not argv[2].isdigit():
        print("usage: bench_report.py OUT REPETITIONS", file=sys.stderr)
        return 2
    out = argv[1]
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    report = Report(describe_host(), when, int(argv[2]))
    charts = [(group.name, report.add(group)) for group in read_groups(out)]
    report.write(out)
    for name, bars in charts:
        # A log scale has no place for a ratio of 0 (a subject that used no
        # time at all): the table shows it, the chart leaves it out.
        bars = [(label, ratio) for label, ratio in bars if ratio.lowest > 0]
        if bars:
            draw(os.path.join(out, name + ".svg"), name, bars)
    sys.stdout.write("\n".join(report.table) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
