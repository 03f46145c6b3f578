#!/usr/bin/python3
"""Start-up time and memory of the shell beside bench/bare-webview and `chromium --app`,
all loading the same panel page, in one run.

    bench/run.sh startup [--rounds R] [--settle S] [--cpu-counts 2,4]
                         [--variant NAME=PROGRAM] [--variant-env NAME=VAR=VALUE]

Per run, from the wall-clock time just before the program is spawned:
  DCL  the panel page's DOMContentLoaded (performance.timeOrigin + performance.now())
  FCP  its first contentful paint (the paint timing entry; both engines report it)
then, S seconds later, the PSS of the whole process tree (the program, the engine's
processes and every other process of its session), summed from /proc/<pid>/smaps_rollup,
and beside it the resident pages of the tree with each physical page counted once (RSS¹,
from /proc/<pid>/pagemap), which, unlike PSS, other programs on the machine do not lower.
Chromium gets a fresh --user-data-dir each run, without background traffic (and, as root
only, --no-sandbox). Rounds alternate the programs; after one unmeasured round that warms
the disk caches for all, each figure is the median over the rounds, each ratio the median
of the per-round ratios. All of that runs once per CPU count (default: on the 2, then the 4
most idle CPUs), because Chromium's start-up gains more from cores than the engine's.

--variant adds another program that loads PANEL_URL by itself (a build of the shell with
a change, say) to the same rounds; --variant-env sets an environment variable for one
program (shell, bare, chromium or a variant's name)."""

import os
import shutil
import time

from benchlib import (Figure, PANEL_PATH, PANEL_URL, bare_program, chromium_argv, cpu_text, fresh_profile, harness,
                      median, pin_cpus, process_tree, pss_kib, require, resident_once_kib, run_benchmark, shell_program, table,
                      wait_gone)

PAGE = """<!doctype html><meta charset=utf-8><title>startup bench</title>
<script src=/report.js></script>
<script>
document.addEventListener('DOMContentLoaded', () => {
  const dcl = performance.now();
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      if (entry.name === 'first-contentful-paint')
        report({label: 'dcl', timeOrigin: performance.timeOrigin, dcl, fcp: entry.startTime});
  }).observe({type: 'paint', buffered: true});
});
</script>
<body><p>panel</p>"""


def add_args(parser):
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after FCP before PSS is read")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PROGRAM")
    parser.add_argument("--variant-env", action="append", default=[], metavar="NAME=VAR=VALUE")
    parser.add_argument("--cpu-counts", default="2,4",
                        help="run the rounds once per count, on that many of the most idle CPUs (default 2,4); "
                             "'pinned' keeps the CPUs the run was pinned to")


def one_run(server, argv, settle, env=None):
    server.clear_reports()
    wall0 = time.time()
    proc = harness.ShellProcess(argv, env=env)
    pids = []
    try:
        try:
            data = server.wait_report(lambda r: isinstance(r["data"], dict) and r["data"].get("label") == "dcl",
                                      timeout=60)["data"]
        except TimeoutError:
            raise SystemExit(f"{argv[0]} never reached DOMContentLoaded; its stderr:\n{proc.stderr[-3000:]}")
        origin = data["timeOrigin"] / 1000 - wall0
        time.sleep(settle)
        pids = process_tree(proc.pid)
        pss, names = pss_kib(pids)
        once = resident_once_kib(pids)
    finally:
        proc.kill()
        wait_gone(pids)
        shutil.rmtree(proc.dir, ignore_errors=True)
    return {"dcl": (origin + data["dcl"] / 1000) * 1000, "fcp": (origin + data["fcp"] / 1000) * 1000,
            "pss": pss / 1024, "once": (once or 0) / 1024, "procs": names}


def measure(server, opts):
    """Start-up depends on the cores at hand (Chromium's processes start in parallel more than
    the engine's), so the rounds run once per CPU count."""
    if opts.cpu_counts == "pinned":
        return measure_on(server, opts, "")
    before = os.sched_getaffinity(0)
    figures = []
    try:
        for count in opts.cpu_counts.split(","):
            cpus = pin_cpus(count)
            print(f"\nstart-up on {len(cpus)} CPUs ({cpu_text(cpus)})")
            figures += measure_on(server, opts, f", {len(cpus)} CPUs")
    finally:
        os.sched_setaffinity(0, before)
    return figures


def measure_on(server, opts, suffix):
    require(shell_program(), bare_program())
    server.route(PANEL_PATH, PAGE)
    envs = {}
    for item in opts.variant_env:
        name, _, assignment = item.partition("=")
        var, _, value = assignment.partition("=")
        envs.setdefault(name, {})[var] = value
    programs = {"shell": lambda: [shell_program()], "bare": lambda: [bare_program(), PANEL_URL]}
    for item in opts.variant:
        name, _, program = item.partition("=")
        programs[name] = lambda program=program: [program]
    profiles = []

    def chromium():
        profiles.append(fresh_profile())
        return chromium_argv(PANEL_URL, profiles[-1])

    programs["chromium"] = chromium
    runs = {name: [] for name in programs}
    try:
        for n in range(opts.rounds + 1):
            for name, argv in programs.items():
                result = one_run(server, argv(), opts.settle if n else 0, envs.get(name))
                if n:
                    runs[name].append(result)
                for profile in profiles:
                    shutil.rmtree(profile, ignore_errors=True)
                profiles.clear()
    finally:
        server.clear_routes()

    print(f"\nStart-up: {opts.rounds} rounds after a warm-up round; PSS {opts.settle} s after first paint")
    rows = []
    for name, results in runs.items():
        med = {k: median([r[k] for r in results]) for k in ("dcl", "fcp", "pss", "once")}
        ratio = {k: median([s[k] / c[k] for s, c in zip(results, runs["chromium"])]) for k in med}
        procs = results[-1]["procs"]
        rows.append([name, f"{med['dcl']:.0f}", f"{ratio['dcl']:.2f}", f"{med['fcp']:.0f}", f"{ratio['fcp']:.2f}",
                     f"{med['pss']:.0f}", f"{ratio['pss']:.2f}", f"{med['once']:.0f}", f"{ratio['once']:.2f}",
                     ", ".join(f"{p} {kib / 1024:.0f}" for p, kib in sorted(procs.items(), key=lambda kv: -kv[1]))])
    table(["program", "exec→DCL ms", "÷chromium", "exec→FCP ms", "÷chromium", "PSS MiB", "÷chromium", "RSS¹ MiB",
           "÷chromium", "PSS MiB by process (last round)"], rows)
    print("\nper round, DCL / FCP ms:")
    for name, results in runs.items():
        print(f"  {name:10} " + "  ".join(f"{r['dcl']:.0f}/{r['fcp']:.0f}" for r in results))

    def values(name, key):
        return [r[key] for r in runs[name]]

    figures = []
    for key, label, unit in (("dcl", "start-up, exec → panel DOMContentLoaded" + suffix, "ms"),
                             ("fcp", "start-up, exec → first contentful paint" + suffix, "ms"),
                             ("pss", "memory, PSS of the whole process tree" + suffix, "MiB"),
                             ("once", "memory, resident pages of the tree, each counted once" + suffix, "MiB")):
        for floor, floor_name in (("chromium", "chromium --app, fresh profile"), ("bare", "bare GTK + WebKitGTK")):
            figures.append(Figure(label, unit, values("shell", key), floor_name, values(floor, key)))
    for key, label, unit in (("dcl", "exec → DOMContentLoaded" + suffix, "ms"),
                             ("fcp", "exec → first paint" + suffix, "ms"), ("pss", "PSS" + suffix, "MiB"),
                             ("once", "resident once" + suffix, "MiB")):
        for name in programs:
            if name not in ("shell", "bare", "chromium"):
                figures.append(Figure(f"variant {name}: {label}", unit, values(name, key),
                                      "chromium --app, fresh profile", values("chromium", key)))
                figures.append(Figure(f"variant {name}: {label}", unit, values(name, key), "the shell",
                                      values("shell", key)))
    return figures


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
