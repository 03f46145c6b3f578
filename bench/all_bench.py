#!/usr/bin/python3
"""Every benchmark in one run of the test world, then one table of all figures.

    bench/run.sh all [--rounds R] [--cpus LIST]

Runs the ipc, start-up, speech and update benchmarks with their defaults (--rounds sets the
rounds of all four), prints each one's details as it goes, and at the end the table that
README.md keeps: each figure, its floors, and the median (min–max) of the per-round ratio."""

import argparse

import ipc_bench
import speech_bench
import startup_bench
import update_bench
from benchlib import CPUS_HELP, cpu_text, enter_world, machine_text, pin_cpus, print_figures, start_server

BENCHES = (("ipc", ipc_bench), ("startup", startup_bench), ("speech", speech_bench), ("update", update_bench))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, help="rounds of every benchmark (default: each one's own)")
    parser.add_argument("--cpus", help=CPUS_HELP)
    parser.add_argument("--only", help="a comma-separated subset of " + ",".join(n for n, _ in BENCHES))
    opts = parser.parse_args()
    enter_world()
    server = start_server()
    cpus = pin_cpus(opts.cpus)
    print(f"programs pinned to CPUs {cpu_text(cpus)}")
    figures = []
    try:
        for name, bench in BENCHES:
            if opts.only and name not in opts.only.split(","):
                continue
            sub = argparse.ArgumentParser()
            bench.add_args(sub)
            bench_opts = sub.parse_args([])
            if opts.rounds:
                bench_opts.rounds = opts.rounds
            figures += bench.measure(server, bench_opts)
    finally:
        server.stop()
    print_figures(figures, "All figures: " + machine_text(cpus)
                  + "\n(median over rounds; ratio = shell / floor in each round, median (min–max))")


if __name__ == "__main__":
    main()
