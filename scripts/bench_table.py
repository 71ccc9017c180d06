#!/usr/bin/env python3
"""Prints the benchmark table: one row per line of bench/targets.tsv.

targets.tsv columns: benchmark name (as Google Benchmark names it, without
the /min_time: and /repeats: parts that repetitions add), figure, kind,
target, limit benchmarks (comma-separated; the fastest of them is the limit;
names joined by + stand for the sum of their times) and the limit in words.

Ratio kinds, judged: the figure beside its limit measured in the same run.
  time_ratio_max  figure time / limit time must be at most target
  rate_ratio_min  figure bytes per second / limit bytes per second at least target
  time_ratio      the ratio is shown, not judged
Absolute kinds, shown for information (their "met" never fails the run):
  max_ns, max_ms  real time per iteration below target
  min_gbps        bytes per second at least target GB/s
  max_pct, max_mb a load figure of scripts/measure_load.py below target
  max_s, max_count a load figure at most target
  info            the figure alone

A benchmark run in repetitions counts with its median.
Exits 1 when a judged ratio is not met or one of its benchmarks is absent.
"""
import json
import pathlib
import re
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
JUDGED = ("time_ratio_max", "rate_ratio_min")


def base_name(name):
    return re.sub(r"/(min_time|repeats):[^/]*", "", name)


def load(results_dir):
    """name -> run: the median of repetitions where there are any, else the one run."""
    runs, medians = {}, {}
    for f in sorted(pathlib.Path(results_dir).glob("*.json")):
        for b in json.loads(f.read_text()).get("benchmarks", []):
            kind = b.get("run_type", "iteration")
            if kind == "aggregate" and b.get("aggregate_name") == "median":
                medians[base_name(b.get("run_name", b["name"]))] = b
            elif kind == "iteration":
                runs[base_name(b.get("run_name", b["name"]))] = b
    runs.update(medians)
    return runs


def ns_of(b):
    return b["real_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)


def peer(runs, limit):
    """The run of a limit: one benchmark, or a sum A+B+... of their times."""
    parts = [runs.get(n) for n in limit.split("+")]
    if len(parts) == 1 or any(p is None for p in parts):
        return parts[0] if len(parts) == 1 else None
    return {"name": limit, "real_time": sum(ns_of(p) for p in parts), "time_unit": "ns"}


def time_text(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e4:
        return f"{ns / 1e3:.1f} us"
    return f"{ns:.0f} ns"


def rate_text(b):
    return f"{b.get('bytes_per_second', 0) / 1e9:.2f} GB/s"


def ratio_text(r):
    return f"{r:.4f}" if r < 0.01 else f"{r:.3f}" if r < 1 else f"{r:.2f}"


def absolute_row(figure, kind, target, b):
    """(measured, target text, met text) of an absolute row."""
    if "value" in b:  # a load figure of measure_load.py
        # measure_load.py names the unit; a benchmark's counter "value" says it in its label.
        v, unit = float(b["value"]), b.get("unit", b.get("label", ""))
        text = {"%": f"{v:.2f} %", "MB": f"{v:.1f} MB", "s": f"{v:.2f} s"}.get(unit, f"{v:g}")
        met = {"max_pct": lambda: v < float(target), "max_mb": lambda: v < float(target),
               "max_s": lambda: v <= float(target), "max_count": lambda: v <= float(target)}.get(kind)
    else:
        ns = ns_of(b)
        text = rate_text(b) if kind == "min_gbps" or ("bytes_per_second" in b and kind == "info") else time_text(ns)
        met = {"max_ns": lambda: ns < float(target), "max_ms": lambda: ns / 1e6 < float(target),
               "min_gbps": lambda: b.get("bytes_per_second", 0) / 1e9 >= float(target)}.get(kind)
    target_text = {"max_ns": f"< {target} ns", "min_gbps": f">= {target} GB/s", "max_ms": f"< {target} ms",
                   "max_pct": f"< {target} % of a core", "max_mb": f"< {target} MB", "max_s": f"<= {target} s",
                   "max_count": f"<= {target}"}.get(kind, "-")
    if met is None:
        return text, target_text, "-"
    return text, target_text + " (absolute)", "yes" if met() else "no (info)"


def main():
    targets_file, results_dir = sys.argv[1], sys.argv[2]
    runs = load(results_dir)
    rows, failed = [], 0
    for line in pathlib.Path(targets_file).read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, figure, kind, target, limits, limit_words = (line.split("\t") + [""] * 6)[:6]
        b = runs.get(name)
        if kind in JUDGED or kind == "time_ratio":
            peers = [peer(runs, n) for n in limits.split(",") if n]
            judged = kind in JUDGED
            if b is None or not peers or any(p is None for p in peers):
                rows.append((figure, "absent" if b is None else time_text(ns_of(b)), limit_words, "absent", "-",
                             "-", "NO" if judged else "-"))
                failed += judged
                continue
            if kind == "rate_ratio_min":
                limit = max(peers, key=lambda p: p.get("bytes_per_second", 0))
                ratio = b.get("bytes_per_second", 0) / max(limit.get("bytes_per_second", 0), 1e-9)
                measured, limit_measured = rate_text(b), rate_text(limit)
                met = ratio >= float(target)
                target_text = f">= {target}"
            else:
                limit = min(peers, key=ns_of)
                ratio = ns_of(b) / ns_of(limit)
                measured, limit_measured = time_text(ns_of(b)), time_text(ns_of(limit))
                met = judged and ratio <= float(target)
                target_text = f"<= {target}" if judged else "-"
            which = base_name(limit.get("run_name", limit["name"])).split("/")[0]
            if len(peers) > 1:
                limit_measured += f" ({which})"
            rows.append((figure, measured, limit_words, limit_measured, ratio_text(ratio), target_text,
                         ("yes" if met else "NO") if judged else "-"))
            failed += judged and not met
            continue
        if b is None:
            rows.append((figure, "absent", "-", "-", "-", "-", "-"))
            continue
        measured, target_text, met = absolute_row(figure, kind, target, b)
        rows.append((figure, measured, "-", "-", "-", target_text, met))
    head = ("figure", "measured", "limit", "limit measured", "ratio", "target", "met")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    print(fmt.format(*head))
    print(fmt.format(*["-" * w for w in widths]))
    for r in rows:
        print(fmt.format(*r))
    print(f"\n{'every ratio target met' if not failed else f'{failed} ratio target(s) not met'}; "
          "absolute figures are shown for information")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
