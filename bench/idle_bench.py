#!/usr/bin/python3
"""Idle CPU and resident memory of the shell beside `chromium --app`, both left on the same
static panel page for N minutes at the same time, in one run.

    bench/run.sh idle [--minutes M] [--settle S] [--cpus N | SHELL/CHROMIUM]

Both programs start together, each on CPUs of its own and on an X display of its own (a
fresh Xvfb with openbox per program, pinned to that program's CPUs, so neither window covers
the other and each X server's work can be told apart). S seconds after both pages set their
ready mark (default 30), the span begins: every minute, the CPU time (utime + stime, and the
cutime + cstime of reaped children, from /proc/<pid>/stat) summed over the whole process tree
(the program, the engine's web, network and GPU processes and every other process of its
session), and the tree's resident memory, each physical page counted once (from
/proc/<pid>/pagemap).

Reported for each: ms of CPU per second of wall time over the whole span, the median and
the max of the per-minute figures, the shell / Chromium ratio, the resident memory at the
start and at the end of the span, and beside them the CPU of each program's own X server
(not in the ratio: Chromium and the engine draw differently).

--cpus: a count N (default 4) of the most idle CPUs, handed out alternately from the most
idle so that neither program gets all the best ones; or two lists, shell's / Chromium's,
such as 2,3/6,7. The benchmark itself runs on the CPUs left over when there are any.
Chromium runs as the shell does, as root, so with --no-sandbox."""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from benchlib import (ALL_CPUS, Figure, PANEL_PATH, PANEL_URL, _idle_cpus, _stat_fields, chromium_argv, cpu_list,
                      cpu_text, enter_world, fresh_profile, harness, machine_text, median, print_figures, process_tree,
                      require, resident_once_kib, shell_program, start_server, table)

PAGE = """<!doctype html><meta charset=utf-8><title>idle bench</title>
<style>html,body{margin:0}#panel{position:fixed;inset:0;margin:0;background:#1e7a4c;color:#fff;font:24px sans-serif}</style>
<script src=/report.js></script>
<script>
addEventListener('load', () => {
  report({label: 'idle-ready', program: new URLSearchParams(location.search).get('program') || 'shell',
          ready: performance.getEntriesByName('panel-ready')[0].startTime});
});
</script>
<body><p id=panel>panel</p>
<script>performance.mark('panel-ready');</script>"""

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """utime + stime of pids and the cutime + cstime of the children they reaped: a helper
    that ends between two samples stays counted once its parent in the tree reaps it."""
    ticks = 0
    for pid in pids:
        try:
            fields = _stat_fields(pid)
        except (OSError, IndexError):
            continue
        ticks += sum(int(v) for v in fields[11:15])  # utime stime cutime cstime
    return ticks / TICK


def split_cpus(choice):
    """(shell CPUs, Chromium CPUs) from --cpus."""
    if "/" in choice:
        shell, _, chromium = choice.partition("/")
        return cpu_list(shell), cpu_list(chromium)
    idle = _idle_cpus(ALL_CPUS, 1.0)[:int(choice)]
    if len(idle) < 2:
        sys.exit("--cpus: need at least two CPUs, one for each program")
    return sorted(idle[0::4] + idle[3::4]), sorted(idle[1::4] + idle[2::4])


class Display:
    """A fresh Xvfb with openbox on it, started on the calling thread's CPUs."""

    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.close()
            sys.exit("Xvfb did not start")
        self.name = f":{number}"
        env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while b"window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                 capture_output=True).stdout:
            if time.monotonic() > deadline:
                self.close()
                sys.exit("openbox did not start")
            time.sleep(0.05)

    def pids(self):
        return [self.xvfb.pid, self.wm.pid]

    def close(self):
        for proc in (getattr(self, "wm", None), self.xvfb):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()


def measure(server, opts, shell_cpus, chromium_cpus):
    require(shell_program())
    server.route(PANEL_PATH, PAGE)
    profile = fresh_profile()
    before = os.sched_getaffinity(0)
    programs, displays = {}, {}
    try:
        # A child keeps the CPUs of the thread that started it: each program, and its display,
        # starts while this thread is pinned to that program's CPUs.
        for name, cpus, argv in (("shell", shell_cpus, [shell_program()]),
                                 ("chromium", chromium_cpus,
                                  chromium_argv(PANEL_URL + "&program=chromium", profile))):
            os.sched_setaffinity(0, cpus)
            displays[name] = Display()
            programs[name] = harness.ShellProcess(argv, env={"DISPLAY": displays[name].name})
        spare = set(ALL_CPUS) - set(shell_cpus) - set(chromium_cpus)
        os.sched_setaffinity(0, spare or before)
        for _ in programs:
            try:
                server.wait_report(lambda r: isinstance(r["data"], dict) and r["data"].get("label") == "idle-ready",
                                   timeout=90)
            except TimeoutError:
                sys.exit("a program's page never became ready; stderr:\n" +
                         "\n".join(f"{n}: {p.stderr[-2000:]}" for n, p in programs.items()))
        for name, proc in programs.items():
            if not proc.running():
                sys.exit(f"{name} ended before the span; its stderr:\n{proc.stderr[-3000:]}")
        print(f"both pages ready; settling {opts.settle:.0f} s, then {opts.minutes} one-minute samples", flush=True)
        time.sleep(opts.settle)

        samples = {name: [] for name in programs}  # (wall, cpu s, resident KiB, X server cpu s)

        def sample():
            for name, proc in programs.items():
                if not proc.running():
                    sys.exit(f"{name} ended during the span; its stderr:\n{proc.stderr[-3000:]}")
                wall = time.monotonic()
                pids = process_tree(proc.pid)
                cpu = cpu_seconds(pids)
                resident = resident_once_kib(pids)
                samples[name].append((wall, cpu, resident or 0, cpu_seconds(displays[name].pids()), len(pids)))

        start = time.monotonic()
        sample()
        for minute in range(1, opts.minutes + 1):
            time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
            sample()
            row = []
            for name, s in samples.items():
                (w0, c0, *_), (w1, c1, r1, *_) = s[-2], s[-1]
                row.append(f"{name} {(c1 - c0) * 1000 / (w1 - w0):.2f} ms/s, {r1 / 1024:.0f} MiB")
            print(f"minute {minute:3}: " + "; ".join(row), flush=True)
    finally:
        os.sched_setaffinity(0, before)
        for proc in programs.values():
            proc.kill()
            shutil.rmtree(proc.dir, ignore_errors=True)
        for display in displays.values():
            display.close()
        shutil.rmtree(profile, ignore_errors=True)
        server.clear_routes()
    return samples


def report(samples, opts):
    def per_minute(s, index):
        return [(b[index] - a[index]) * 1000 / (b[0] - a[0]) for a, b in zip(s, s[1:])]

    def whole(s, index):
        return (s[-1][index] - s[0][index]) * 1000 / (s[-1][0] - s[0][0])

    span = samples["shell"][-1][0] - samples["shell"][0][0]
    print(f"\nIdle: {span / 60:.1f} minutes after {opts.settle:.0f} s of settling, both programs at the same time")
    rows = []
    for name, s in samples.items():
        minutes = per_minute(s, 1)
        rows.append([name, f"{whole(s, 1):.3f}", f"{median(minutes):.3f}", f"{max(minutes):.3f}",
                     f"{s[0][2] / 1024:.1f}", f"{s[-1][2] / 1024:.1f}", f"{(s[-1][2] - s[0][2]) / 1024:+.1f}",
                     f"{whole(s, 3):.3f}", str(s[-1][4])])
    table(["program", "CPU ms/s, span", "median minute", "max minute", "resident¹ MiB, start", "end", "change",
           "own Xvfb ms/s", "processes"], rows)
    print("¹ the process tree's resident pages, each physical page counted once")
    ratio = whole(samples["shell"], 1) / whole(samples["chromium"], 1)
    print(f"shell / chromium, CPU over the span: {ratio:.2f}")

    shell, chromium = samples["shell"], samples["chromium"]
    name = "chromium --app, fresh profile, --no-sandbox, same minutes"
    return [Figure("idle CPU per wall second, per minute", "ms/s", per_minute(shell, 1), name,
                   per_minute(chromium, 1), digits=3),
            Figure("idle CPU per wall second, whole span", "ms/s", [whole(shell, 1)], name,
                   [whole(chromium, 1)], digits=3),
            Figure("resident once, start of span", "MiB", [shell[0][2] / 1024], name, [chromium[0][2] / 1024],
                   digits=1),
            Figure("resident once, end of span", "MiB", [shell[-1][2] / 1024], name, [chromium[-1][2] / 1024],
                   digits=1),
            Figure("resident once, end / start of span", "×", [shell[-1][2] / shell[0][2]], name,
                   [chromium[-1][2] / chromium[0][2]], digits=3)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=int, default=30)
    parser.add_argument("--settle", type=float, default=30.0, help="seconds after both ready marks")
    parser.add_argument("--cpus", default=os.environ.get("ZELVO_BENCH_CPUS") or "4",
                        help="a count of the most idle CPUs, split between the programs (default 4), or "
                             "SHELL/CHROMIUM lists such as 2,3/6,7")
    opts = parser.parse_args()
    if opts.minutes < 1:
        parser.error("--minutes: at least 1")
    enter_world()
    server = start_server()
    shell_cpus, chromium_cpus = split_cpus(opts.cpus)
    print(f"shell on CPUs {cpu_text(shell_cpus)}, chromium on CPUs {cpu_text(chromium_cpus)}", flush=True)
    try:
        samples = measure(server, opts, shell_cpus, chromium_cpus)
    finally:
        server.stop()
    figures = report(samples, opts)
    print(f"\n{machine_text(shell_cpus + chromium_cpus)}; shell on {cpu_text(shell_cpus)}, "
          f"chromium on {cpu_text(chromium_cpus)}")
    print_figures(figures, "Figures (median over minutes; ratio = shell / chromium)")


if __name__ == "__main__":
    main()
