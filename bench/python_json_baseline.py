#!/usr/bin/env python3
"""Times Python's json.load + json.dump(indent=2, ensure_ascii=False) of one
settings document, as the baseline for the settings store benchmark.

Usage: python_json_baseline.py <settings file> <iterations> [--durable | --load-only]
Prints one line: load_s=<seconds> dump_s=<seconds> total_s=<seconds>, each the
mean per iteration, timed inside Python (start-up excluded).

With --durable the dump does what the settings store does to be crash-safe:
write a temporary file, fsync it, rename it over the target and fsync the
directory. Without it, the plain json.dump into an output file. With
--load-only there is no dump at all (dump_s=0), so that the load is timed
without the dump's effect on the caches.
"""
import json
import os
import sys
import time


def main():
    source, iterations = sys.argv[1], int(sys.argv[2])
    mode = sys.argv[3] if len(sys.argv) > 3 else ""
    durable = mode == "--durable"
    load_only = mode == "--load-only"
    target = source + ".python-out"
    temporary = target + ".tmp"
    load_total = dump_total = 0.0
    for _ in range(iterations):
        start = time.perf_counter()
        with open(source, encoding="utf-8") as f:
            document = json.load(f)
        loaded = time.perf_counter()
        if load_only:
            pass
        elif durable:
            with open(temporary, "w", encoding="utf-8", newline="\n") as f:
                json.dump(document, f, indent=2, ensure_ascii=False)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, target)
            directory = os.open(os.path.dirname(os.path.abspath(target)), os.O_RDONLY)
            try:
                os.fsync(directory)
            finally:
                os.close(directory)
        else:
            with open(target, "w", encoding="utf-8", newline="\n") as f:
                json.dump(document, f, indent=2, ensure_ascii=False)
        dumped = time.perf_counter()
        load_total += loaded - start
        dump_total += dumped - loaded
    if not load_only:
        os.remove(target)
    load_s, dump_s = load_total / iterations, dump_total / iterations
    print(f"load_s={load_s:.9f} dump_s={dump_s:.9f} total_s={load_s + dump_s:.9f}")


if __name__ == "__main__":
    main()
