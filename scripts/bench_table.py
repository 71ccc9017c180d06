#!/usr/bin/env python3
"""Prints the benchmark table: one row per line of bench/targets.tsv.

targets.tsv columns: benchmark name (exact, as Google Benchmark prints it),
figure, kind, limit. kind is one of:
  max_ns     the real time per iteration must stay below limit nanoseconds
  min_gbps   bytes per second must reach limit GB/s
  max_ms     the real time per iteration must stay below limit milliseconds
  max_pct    a load figure (scripts/measure_load.py: "value" in per cent) below limit
  max_mb     a load figure in MB (resident memory) below limit
  max_s      a load figure in seconds at most limit
  max_count  a load figure that is a count, at most limit
  info       printed beside the others, no target (a load figure prints its value)
Exits non-zero when a target is missed or a benchmark is absent.
"""
import json
import pathlib
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(results_dir):
    runs = {}
    for f in pathlib.Path(results_dir).glob("*.json"):
        for b in json.loads(f.read_text()).get("benchmarks", []):
            if b.get("run_type", "iteration") == "iteration":
                runs[b["name"]] = b
    return runs


def main():
    targets_file, results_dir = sys.argv[1], sys.argv[2]
    runs = load(results_dir)
    rows, failed = [], 0
    for line in pathlib.Path(targets_file).read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, figure, kind, limit = (line.split("\t") + ["", "", "", ""])[:4]
        b = runs.get(name)
        if b is None:
            rows.append((figure, kind_text(kind, limit), "absent", "NO"))
            failed += kind != "info"
            continue
        if "value" in b:  # a load figure of measure_load.py
            v, unit = float(b["value"]), b.get("unit", "")
            text = {"%": f"{v:.2f} %", "MB": f"{v:.1f} MB", "s": f"{v:.2f} s"}.get(unit, f"{v:g}")
            if kind in ("max_pct", "max_mb"):
                met = v < float(limit)
            elif kind in ("max_s", "max_count"):
                met = v <= float(limit)
            else:
                met = None
            rows.append((figure, kind_text(kind, limit), text, "-" if met is None else ("yes" if met else "NO")))
            failed += met is False
            continue
        ns = b["real_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
        if kind == "min_gbps":
            gbps = b.get("bytes_per_second", 0) / 1e9
            measured, met = f"{gbps:.2f} GB/s", gbps >= float(limit)
        elif kind == "max_ms":
            measured, met = f"{ns / 1e6:.2f} ms", ns / 1e6 < float(limit)
        elif kind == "max_ns":
            measured, met = f"{ns:.0f} ns" if ns < 1e4 else f"{ns / 1e3:.1f} us", ns < float(limit)
        else:
            if "bytes_per_second" in b:
                measured = f"{b['bytes_per_second'] / 1e9:.2f} GB/s"
            else:
                measured = (f"{ns / 1e6:.2f} ms" if ns >= 1e6 else f"{ns / 1e3:.1f} us" if ns >= 1e4
                            else f"{ns:.0f} ns")
            met = None
        rows.append((figure, kind_text(kind, limit), measured, "-" if met is None else ("yes" if met else "NO")))
        failed += met is False
    widths = [max(len(r[i]) for r in rows + [("figure", "target", "measured", "met")]) for i in range(4)]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    print(fmt.format("figure", "target", "measured", "met"))
    print(fmt.format(*["-" * w for w in widths]))
    for r in rows:
        print(fmt.format(*r))
    sys.exit(1 if failed else 0)


def kind_text(kind, limit):
    return {"max_ns": f"< {limit} ns", "min_gbps": f">= {limit} GB/s", "max_ms": f"< {limit} ms",
            "max_pct": f"< {limit} % of a core", "max_mb": f"< {limit} MB", "max_s": f"<= {limit} s",
            "max_count": f"<= {limit}"}.get(kind, "-")


if __name__ == "__main__":
    main()
