"""Prints the ratios of each benchmark "Group/ours" against its baselines "Group/<name>".

time ratio: ours' time per iteration over the baseline's (lower is better);
throughput ratio: the inverse (higher is better).

An argument "results.json:tag" names every baseline of that file "<baseline>-<tag>"
(a rerun of the baselines under another environment); its "ours" cases are ignored."""
import json
import sys
from collections import defaultdict


def main(paths):
    groups = defaultdict(dict)
    for arg in paths:
        path, _, tag = arg.partition(":")
        with open(path) as f:
            benchmarks = json.load(f)["benchmarks"]
            # With --benchmark_repetitions the median stands for the case.
            medians = {b["run_name"] for b in benchmarks if b.get("aggregate_name") == "median"}
            for b in benchmarks:
                if b.get("run_type") == "aggregate":
                    if b.get("aggregate_name") != "median":
                        continue
                elif b.get("run_name", b["name"]) in medians:
                    continue
                if b.get("error_occurred"):
                    print(f"no ratio for {b['name']}: {b.get('error_message', 'failed')}")
                    continue
                # "Group/variant[/real_time|/manual_time|/iterations:N...]"
                parts = b.get("run_name", b["name"]).split("/")
                if len(parts) < 2:
                    continue
                group, variant = parts[0], parts[1]
                if tag:
                    if variant == "ours":
                        continue
                    variant = f"{variant}-{tag}"
                groups[group][variant] = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    print("\nRatios against the baselines (time: ours/baseline, throughput: baseline/ours)")
    for group, variants in sorted(groups.items()):
        ours = variants.get("ours")
        if ours is None:
            continue
        for name, t in sorted(variants.items()):
            if name == "ours" or t <= 0:
                continue
            print(f"ratio {group} ours/{name}: time {ours / t:.2f}x, throughput {t / ours:.2f}x")


if __name__ == "__main__":
    main(sys.argv[1:])
