"""Start-up time and memory, the shell beside bench/bare-webview loading the same panel page.

    bench/run.sh startup [--rounds R] [--settle S]

Per run: exec -> the panel page's DOMContentLoaded, measured two ways that both programs share:
  dcl    performance.timeOrigin + performance.now() at DOMContentLoaded, less the wall-clock
         time just before the program was spawned
  report arrival of the page's report at the test server, less the spawn time (monotonic)
then, S seconds after that, the PSS of the whole process tree (the program and every process
below it: the WebKit web and network processes, and the sandbox helpers if any), summed from
/proc/<pid>/smaps_rollup. Programs alternate, R rounds each; medians."""

import argparse
import os
import time
from pathlib import Path

from benchlib import PANEL_PATH, harness, labelled, median, programs, start_server, table

PAGE = """<!doctype html><meta charset=utf-8><title>startup bench</title>
<script src=/report.js></script>
<script>
document.addEventListener('DOMContentLoaded', () => {
  report({label: 'dcl', now: performance.now(), timeOrigin: performance.timeOrigin});
});
</script>
<body><p>panel</p>"""


def children_map():
    kids = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        kids.setdefault(ppid, []).append(int(entry.name))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory_kib(pids):
    """(PSS, private) summed over pids, and their names."""
    total, private, names, each = 0, 0, [], []
    for p in pids:
        try:
            rollup = Path(f"/proc/{p}/smaps_rollup").read_text()
            names.append(Path(f"/proc/{p}/comm").read_text().strip())
        except OSError:
            continue
        for line in rollup.splitlines():
            if line.startswith("Pss:"):
                total += int(line.split()[1])
                each.append(f"{names[-1]}={int(line.split()[1]) // 1024}")
            elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    if os.environ.get("BENCH_DEBUG"):
        print(" ".join(each))
    return total, private, names


def wait_gone(pids, timeout=10.0):
    """PSS shares a page among the processes that map it, so a run starts only when the
    previous run's processes are all gone."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(Path(f"/proc/{p}").exists() for p in pids):
        time.sleep(0.05)


def one_run(server, argv, settle):
    server.clear_reports()
    wall0 = time.time()
    proc = harness.ShellProcess(argv)
    try:
        report = server.wait_report(labelled("dcl"), timeout=60)
        arrived = time.monotonic() - proc.started
        data = report["data"]
        dcl = (data["timeOrigin"] + data["now"]) / 1000 - wall0
        time.sleep(settle)
    finally:
        pids = tree(proc.pid)
        pss, private, names = memory_kib(pids)
        proc.kill()
        wait_gone(pids)
    return {"dcl": dcl, "arrival": arrived, "pss": pss, "private": private, "procs": names}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0)
    opts = parser.parse_args()

    server = start_server()
    server.route(PANEL_PATH, PAGE)
    runs = {}
    try:
        for name, argv in programs():  # one unmeasured start each: disk caches warm for both
            one_run(server, argv, 0)
        for _ in range(opts.rounds):
            for name, argv in programs():
                runs.setdefault(name, []).append(one_run(server, argv, opts.settle))
    finally:
        server.stop()

    base = {k: median([r[k] for r in runs["bare"]]) for k in ("dcl", "arrival", "pss", "private")}
    rows = []
    for name, results in runs.items():
        med = {k: median([r[k] for r in results]) for k in ("dcl", "arrival", "pss", "private")}
        rows.append([name, f"{med['dcl'] * 1000:.0f}", f"{med['dcl'] / base['dcl']:.3f}",
                     f"{med['arrival'] * 1000:.0f}", f"{med['arrival'] / base['arrival']:.3f}",
                     f"{med['pss'] / 1024:.1f}", f"{med['pss'] / base['pss']:.3f}",
                     f"{med['private'] / 1024:.1f}", f"{med['private'] / base['private']:.3f}",
                     ",".join(sorted(set(results[0]["procs"])))])
    print(f"\nStart-up: {opts.rounds} alternating runs per program, medians; PSS {opts.settle}s after DOMContentLoaded\n")
    table(["program", "exec->DCL ms", "x bare", "exec->report ms", "x bare", "PSS MiB", "x bare", "private MiB", "x bare",
           "processes"], rows)
    # Memory moves with the machine's state between rounds (both programs alike), so the
    # ratio within each round is the steadier figure.
    print("\nmedian of per-round ratios shell/bare: " + ", ".join(
        f"{k} {median([s[k] / b[k] for s, b in zip(runs['shell'], runs['bare'])]):.3f}"
        for k in ("dcl", "arrival", "pss", "private")))
    print("\nper run (dcl ms / PSS MiB):")
    for name, results in runs.items():
        print(f"  {name:5}  " + "  ".join(f"{r['dcl'] * 1000:.0f}/{r['pss'] / 1024:.1f}" for r in results))
    print("\ntarget: shell within 1.10 x bare on both")


if __name__ == "__main__":
    main()
