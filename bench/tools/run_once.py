"""Runs every benchmark case once with the least work, in one process, and
fails when the program fails (a case that aborts or leaves the process broken
for the next) or when a case reports an error of its own; the cases that need
the long chain fixture skip without it.
Usage: run_once.py <path of bench_tavrin> [benchmark arguments]"""

import json
import os
import subprocess
import sys
import tempfile

# The start of the error a case skips with when it needs the chain fixture.
NO_FIXTURE = "TAVRIN_CHAIN_FIXTURE "


def skipped(result):
    return result.get("error_occurred") and result.get("error_message", "").startswith(NO_FIXTURE)


def main():
    program, extra = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "results.json")
        proc = subprocess.run([program, "--benchmark_min_time=0", "--benchmark_out=" + out,
                               "--benchmark_out_format=json"] + extra)
        if proc.returncode != 0:
            print("bench_tavrin exited with status %d" % proc.returncode)
            return 1
        with open(out) as f:
            results = json.load(f)["benchmarks"]
    failed = [(r["name"], r.get("error_message", "")) for r in results if r.get("error_occurred") and not skipped(r)]
    n_skipped = sum(1 for r in results if skipped(r))
    print("%d cases run, %d skipped without the chain fixture" % (len(results) - n_skipped, n_skipped))
    for name, message in failed:
        print("FAILED %s: %s" % (name, message))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
