#!/usr/bin/python3
"""Start-up time and memory of the shell beside bench/bare-webview and `chromium --app`,
all loading the same panel page, in one run.

    bench/run.sh startup [--rounds R] [--settle S] [--cpu-counts 2,4] [--users root,normal]
                         [--variant NAME=PROGRAM] [--variant-env NAME=VAR=VALUE]

Per run, from the wall-clock time just before the program is spawned:
  screen  the page's coloured block at the centre of the screen (bench/screen-watch polls
          that pixel every millisecond): what the user sees
  ready   the page's own mark, performance.mark('panel-ready'), set by its last script
  DCL     the page's DOMContentLoaded
  FCP     its first contentful paint as the engine's paint timing entry reports it (the
          engine's entry comes before its pixels reach the screen, the browser's does not)
then, S seconds later, the memory of the whole process tree (the program, the engine's
processes and every other process of its session): its resident pages, each physical page
counted once however many processes map it (from /proc/<pid>/pagemap), and beside it the PSS
(from smaps_rollup), which moves with whatever else runs on the machine.

The programs: the shell; bench/bare-webview, which draws as the shell does (without a render
node the engine's shared-memory path) and keeps the shell's fixed window title; the same bare
program with the engine's sandbox on under the shell's rules ("bare-sandbox"), the floor that
shows the shell's own cost apart from the sandbox's; the bare program on the engine's default
GPU path ("bare, DMA-BUF", WEBKIT_DISABLE_DMABUF_RENDERER=0), shown once beside it; Chromium
with a fresh --user-data-dir each run, without background traffic.

--users picks who runs them: "root" (Chromium then needs --no-sandbox, while the shell's
engine keeps its sandbox) and "normal", a user made for the run (bench/benchlib.NormalUser),
under whom every program keeps its own sandbox. Each runs its own rounds.

Rounds alternate the programs; after one unmeasured round that warms the disk caches for all,
each figure is the median over the rounds, each ratio the median (min–max) of the per-round
ratios. All of that runs once per CPU count (default: on the 2, then the 4
most idle CPUs), because Chromium's start-up gains more from cores than the engine's.

--variant adds another program that loads PANEL_URL by itself (a build of the shell with
a change, say) to the same rounds; --variant-env sets an environment variable for one
program (shell, bare, bare-sandbox, bare-dmabuf, chromium or a variant's name)."""

import os
import shutil
import time

from benchlib import (Figure, NormalUser, PANEL_PATH, PANEL_URL, ScreenWatch, bare_program, chromium_argv, cpu_text,
                      fresh_profile, harness, median, pin_cpus, process_tree, pss_kib, require, resident_once_kib,
                      run_benchmark, shell_program, table, wait_gone, variant_envs)

# The shell's window title: the bare programs keep it too.
SHELL_TITLE = "طراحیِ وب"

PAGE = """<!doctype html><meta charset=utf-8><title>startup bench</title>
<style>html,body{margin:0}#panel{position:fixed;inset:0;margin:0;background:#%s;color:#fff;font:24px sans-serif}</style>
<script src=/report.js></script>
<script>
document.addEventListener('DOMContentLoaded', () => {
  const dcl = performance.now();
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      if (entry.name === 'first-contentful-paint')
        report({label: 'dcl', timeOrigin: performance.timeOrigin, dcl, fcp: entry.startTime,
                ready: performance.getEntriesByName('panel-ready')[0].startTime});
  }).observe({type: 'paint', buffered: true});
});
</script>
<body><p id=panel>panel</p>
<script>performance.mark('panel-ready');</script>""" % ScreenWatch.COLOUR


def add_args(parser):
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after FCP before PSS is read")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PROGRAM")
    parser.add_argument("--variant-env", action="append", default=[], metavar="NAME=VAR=VALUE")
    parser.add_argument("--cpu-counts", default="2,4",
                        help="run the rounds once per count, on that many of the most idle CPUs (default 2,4); "
                             "'pinned' keeps the CPUs the run was pinned to")
    parser.add_argument("--users", default="root,normal",
                        help="who runs the programs, one set of rounds each: root, normal (default both)")


def one_run(server, argv, settle, env=None, user=None):
    server.clear_reports()
    watch = ScreenWatch()
    if user:
        argv, env = user.wrap(argv), dict(user.env, **(env or {}))
    wall0 = time.time()
    proc = harness.ShellProcess(argv, env=env)
    pids = []
    try:
        try:
            data = server.wait_report(lambda r: isinstance(r["data"], dict) and r["data"].get("label") == "dcl",
                                      timeout=60)["data"]
        except TimeoutError:
            raise SystemExit(f"{argv[0]} never reached DOMContentLoaded; its stderr:\n{proc.stderr[-3000:]}")
        screen = watch.wait()
        origin = data["timeOrigin"] / 1000 - wall0
        time.sleep(settle)
        pids = process_tree(proc.pid)
        pss, names = pss_kib(pids)
        once = resident_once_kib(pids)
    finally:
        watch.stop()
        proc.kill()
        wait_gone(pids)
        shutil.rmtree(proc.dir, ignore_errors=True)
    return {"screen": (screen / 1000 - wall0) * 1000, "ready": (origin + data["ready"] / 1000) * 1000,
            "dcl": (origin + data["dcl"] / 1000) * 1000, "fcp": (origin + data["fcp"] / 1000) * 1000,
            "pss": pss / 1024, "once": (once or 0) / 1024, "procs": names}


def measure(server, opts):
    """Start-up depends on the cores at hand (Chromium's processes start in parallel more than
    the engine's), so the rounds run once per CPU count, and once per user."""
    figures = []
    for who in opts.users.split(","):
        if who not in ("root", "normal"):
            raise SystemExit(f"--users: {who!r} is neither root nor normal")
        user = NormalUser() if who == "normal" else None
        try:
            figures += measure_as(server, opts, user, f", as {who}")
        finally:
            if user:
                user.close()
    return figures


def measure_as(server, opts, user, who):
    if opts.cpu_counts == "pinned":
        return measure_on(server, opts, user, who)
    before = os.sched_getaffinity(0)
    figures = []
    try:
        for count in opts.cpu_counts.split(","):
            cpus = pin_cpus(count)
            print(f"\nstart-up on {len(cpus)} CPUs ({cpu_text(cpus)}){who}")
            figures += measure_on(server, opts, user, f", {len(cpus)} CPUs{who}")
    finally:
        os.sched_setaffinity(0, before)
    return figures


def measure_on(server, opts, user, suffix):
    require(shell_program(), bare_program())
    server.route(PANEL_PATH, PAGE)
    envs = variant_envs(opts.variant_env)
    programs = {"shell": lambda: [shell_program()], "bare": lambda: [bare_program(), PANEL_URL],
                "bare-sandbox": lambda: [bare_program(), PANEL_URL],
                "bare-dmabuf": lambda: [bare_program(), PANEL_URL]}
    for name in ("bare", "bare-sandbox", "bare-dmabuf"):
        envs.setdefault(name, {}).setdefault("BARE_WEBVIEW_TITLE", SHELL_TITLE)
    envs["bare-sandbox"].setdefault("BARE_WEBVIEW_SANDBOX", "1")
    envs["bare-dmabuf"].setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "0")
    for item in opts.variant:
        name, _, program = item.partition("=")
        programs[name] = lambda program=program: [program]
    profiles = []

    def chromium():
        profiles.append(fresh_profile(user))
        return chromium_argv(PANEL_URL, profiles[-1], sandbox=user is not None)

    programs["chromium"] = chromium
    runs = {name: [] for name in programs}
    try:
        for n in range(opts.rounds + 1):
            for name, argv in programs.items():
                result = one_run(server, argv(), opts.settle if n else 0, envs.get(name), user)
                if n:
                    runs[name].append(result)
                for profile in profiles:
                    shutil.rmtree(profile, ignore_errors=True)
                profiles.clear()
    finally:
        server.clear_routes()

    keys = ("screen", "ready", "dcl", "fcp", "once", "pss")
    print(f"\nStart-up: {opts.rounds} rounds after a warm-up round{suffix}; memory {opts.settle} s after first paint")
    rows = []
    for name, results in runs.items():
        med = {k: median([r[k] for r in results]) for k in keys}
        ratio = {k: median([s[k] / c[k] for s, c in zip(results, runs["chromium"])]) for k in med}
        procs = results[-1]["procs"]
        rows.append([name] + [x for k in keys for x in (f"{med[k]:.0f}", f"{ratio[k]:.2f}")] +
                    [", ".join(f"{p} {kib / 1024:.0f}" for p, kib in sorted(procs.items(), key=lambda kv: -kv[1]))])
    table(["program", "exec→screen ms", "÷chromium", "exec→ready ms", "÷chromium", "exec→DCL ms", "÷chromium",
           "exec→FCP ms", "÷chromium", "resident¹ MiB", "÷chromium", "PSS MiB", "÷chromium",
           "PSS MiB by process (last round)"], rows)
    print("¹ each physical page counted once")
    print("\nper round, screen / ready / FCP ms:")
    for name, results in runs.items():
        print(f"  {name:12} " + "  ".join(f"{r['screen']:.0f}/{r['ready']:.0f}/{r['fcp']:.0f}" for r in results))

    def values(name, key):
        return [r[key] for r in runs[name]]

    chromium_name = "chromium --app, fresh profile" + (", its sandbox on" if user else ", --no-sandbox")
    floors = (("chromium", chromium_name), ("bare-sandbox", "bare GTK + WebKitGTK, engine's sandbox on"),
              ("bare", "bare GTK + WebKitGTK, same drawing path"))
    figures = []
    for key, label, unit in (("screen", "start-up, exec → panel on screen" + suffix, "ms"),
                             ("ready", "start-up, exec → panel-ready mark" + suffix, "ms"),
                             ("fcp", "start-up, exec → first-contentful-paint entry" + suffix, "ms"),
                             ("once", "memory, resident pages of the tree, each counted once" + suffix, "MiB"),
                             ("pss", "memory, PSS of the tree (moves with other programs)" + suffix, "MiB")):
        for floor, floor_name in floors:
            figures.append(Figure(label, unit, values("shell", key), floor_name, values(floor, key)))
    for key, label in (("screen", "on screen"), ("once", "resident once")):
        figures.append(Figure(f"bare on the engine's DMA-BUF path: {label}{suffix}", "ms" if key == "screen" else "MiB",
                              values("bare-dmabuf", key), "bare, shared-memory path (as the shell)",
                              values("bare", key)))
    for key, label in (("screen", "on screen"), ("ready", "panel-ready")):
        figures.append(Figure(f"the engine's sandbox, bare: {label}{suffix}", "ms", values("bare-sandbox", key),
                              "bare, sandbox off", values("bare", key)))
    for key, label, unit in (("screen", "exec → on screen" + suffix, "ms"),
                             ("ready", "exec → panel-ready" + suffix, "ms"),
                             ("once", "resident once" + suffix, "MiB")):
        for name in programs:
            if name not in ("shell", "bare", "bare-sandbox", "bare-dmabuf", "chromium"):
                figures.append(Figure(f"variant {name}: {label}", unit, values(name, key), chromium_name,
                                      values("chromium", key)))
                figures.append(Figure(f"variant {name}: {label}", unit, values(name, key),
                                      "bare GTK + WebKitGTK, engine's sandbox on", values("bare-sandbox", key)))
                figures.append(Figure(f"variant {name}: {label}", unit, values(name, key), "the shell",
                                      values("shell", key)))
    return figures


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
