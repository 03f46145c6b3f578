#!/usr/bin/python3
"""Panel start-up over a slow link: the shell beside `chromium --app` (and the bare engine),
cold and warm, over HTTP/1.1 and HTTP/2, in one run.

    bench/run.sh latency [--rounds R] [--delay MS] [--protocols h1,h2] [--settle S]
                         [--variant NAME=PROGRAM] [--variant-env NAME=VAR=VALUE] [--cpus N]

The panel host sits in a network namespace of its own behind a link delayed MS (default 50)
each way (vde_switch + wirefilter; bench/latency_world.py), served by nginx: an index page
(Cache-Control: no-cache, with an ETag), about 2 MB of scripts in five deferred files, two
style sheets and four images under content-hashed names (public, max-age=31536000,
immutable), scripts and styles gzip-compressed. Its last script builds the panel, marks
performance.mark('panel-ready') and reports the mark to the test server on this side.

A session is four starts of one program with one cache folder (the shell and the bare
program: fresh HOME and XDG folders; Chromium: a fresh persistent --user-data-dir): the
cold start (empty caches), then three warm starts. Each start is timed from the wall-clock
moment before exec to the page's panel-ready mark, and to the panel's colour on the screen
(bench/screen-watch); the program then runs S seconds more (its caches reach the disk) and is
ended with SIGTERM, as a user closes it. Rounds alternate the programs start by start; the
ratios are the median (min–max) of the per-round ratios, warm over the three warm starts of
each round. One unmeasured round comes first. The requests nginx logged in the last round
show where the time went (connections, when each request arrived)."""

import os
import shutil
import signal
import tempfile
import time

from benchlib import (Figure, PANEL_URL, ScreenWatch, bare_program, chromium_argv, harness, median, require,
                      run_benchmark, shell_program, table, variant_envs)
from latency_world import DelayedWorld

WARM = 3


def add_args(parser):
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--delay", type=int, default=50, help="ms each way (default 50)")
    parser.add_argument("--protocols", default="h1,h2")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds a start runs on after its ready mark")
    parser.add_argument("--no-bare", action="store_true", help="leave out the bare engine program")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PROGRAM")
    parser.add_argument("--variant-env", action="append", default=[], metavar="NAME=VAR=VALUE")


def session_env(folder):
    home = folder / "home"
    env = {"HOME": home, "XDG_CACHE_HOME": home / ".cache", "XDG_CONFIG_HOME": home / ".config",
           "XDG_DATA_HOME": home / ".local/share"}
    for path in env.values():
        path.mkdir(parents=True, exist_ok=True)
    return env


def one_start(server, world, argv, env, settle):
    server.clear_reports()
    mark = world.log_mark()
    watch = ScreenWatch()
    wall0 = time.time()
    proc = harness.ShellProcess(argv, env=env)
    try:
        try:
            data = server.wait_report(lambda r: isinstance(r["data"], dict) and r["data"].get("label") == "panel-ready",
                                      timeout=60)["data"]
        except TimeoutError:
            raise SystemExit(f"{argv[0]} never reported panel-ready; its stderr:\n{proc.stderr[-3000:]}")
        screen = watch.wait()
        time.sleep(settle)
        # Closed as a user closes it, so that what it caches reaches the disk.
        if proc.running():
            os.kill(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except Exception:
                pass
    finally:
        watch.stop()
        proc.kill()
        shutil.rmtree(proc.dir, ignore_errors=True)
    origin = data["timeOrigin"] - wall0 * 1000
    return {"ready": origin + data["ready"], "screen": screen - wall0 * 1000, "dcl": origin + data["dcl"],
            "resources": data["resources"], "requests": [(t * 1000 - wall0 * 1000, *rest)
                                                         for t, *rest in world.requests_since(mark)]}


def measure(server, opts):
    programs = {"shell": lambda: [shell_program()]}
    require(shell_program())
    if not opts.no_bare:
        require(bare_program())
        programs["bare"] = lambda: [bare_program(), PANEL_URL]
    for item in opts.variant:
        name, _, program = item.partition("=")
        programs[name] = lambda program=program: [program]
    programs["chromium"] = None
    envs = variant_envs(opts.variant_env)

    work = tempfile.mkdtemp(prefix="latency.", dir=os.environ.get("ZELVO_E2E_WORK"))
    from pathlib import Path
    work = Path(work)
    world = DelayedWorld(work / "world", opts.delay).start()
    protocols = opts.protocols.split(",")
    # runs[protocol][name] = list of rounds, each a list of 1 + WARM starts
    runs = {p: {name: [] for name in programs} for p in protocols}
    try:
        print(f"panel: {world.sizes['scripts'] / 1e6:.2f} MB of scripts, {world.sizes['styles'] / 1e3:.0f} kB of "
              f"styles, {world.sizes['images'] / 1e3:.0f} kB of images; link {opts.delay} ms each way")
        for n in range(opts.rounds + 1):
            for protocol in protocols:
                world.serve(protocol)
                sessions = {}
                for name in programs:
                    folder = work / f"session-{n}-{protocol}-{name}"
                    folder.mkdir()
                    sessions[name] = folder
                starts = {name: [] for name in programs}
                for k in range(1 + WARM):
                    for name, argv in programs.items():
                        folder = sessions[name]
                        if name == "chromium":
                            argv_now, env = chromium_argv(PANEL_URL, folder / "profile"), {}
                        else:
                            argv_now, env = argv(), {**session_env(folder), **envs.get(name, {})}
                        starts[name].append(one_start(server, world, argv_now, env, opts.settle))
                for name in programs:
                    shutil.rmtree(sessions[name], ignore_errors=True)
                    if n:
                        runs[protocol][name].append(starts[name])
                if n:
                    print(f"round {n} {protocol}: " + "  ".join(
                        f"{name} " + "/".join(f"{s['ready']:.0f}" for s in starts[name]) for name in programs))
    finally:
        world.stop()
        shutil.rmtree(work, ignore_errors=True)
    return report(runs, programs, opts)


def where_time_goes(protocol, name, start):
    reqs = start["requests"]
    conns = []
    for t, conn, *_ in reqs:
        if conn not in conns:
            conns.append(conn)
    firsts = [min(t for t, c, *_ in reqs if c == conn) for conn in conns]
    paths = " ".join(f"{t:.0f}:c{conns.index(c) + 1}:{'304' if s == 304 else ''}{p.rsplit('/', 1)[-1][:10]}"
                     for t, c, s, b, p in reqs)
    return (f"  {protocol} {name:10} ready {start['ready']:.0f}, screen {start['screen']:.0f}; {len(reqs)} requests on "
            f"{len(conns)} connections, each one's first request at " + ", ".join(f"{t:.0f}" for t in firsts) +
            f" ms\n      arrivals (ms after exec:connection:file): {paths}")


def report(runs, programs, opts):
    figures = []
    rows = []
    for protocol, by_name in runs.items():
        pname = {"h1": "HTTP/1.1", "h2": "HTTP/2"}.get(protocol, protocol)
        for key, what in (("ready", "panel-ready mark"), ("screen", "panel on screen")):
            def cold(name):
                return [r[0][key] for r in by_name[name]]

            def warm(name):
                return [median([s[key] for s in r[1:]]) for r in by_name[name]]

            for name in programs:
                if name == "chromium":
                    continue
                label = {"shell": "shell", "bare": "bare GTK + WebKitGTK"}.get(name, f"variant {name}")
                figures.append(Figure(f"{label}, cold start → {what}, {pname}, {opts.delay} ms each way", "ms",
                                      cold(name), "chromium --app, empty profile", cold("chromium")))
                figures.append(Figure(f"{label}, warm start (2nd–4th) → {what}, {pname}", "ms", warm(name),
                                      "chromium --app, same profile", warm("chromium")))
                if name not in ("shell", "bare"):
                    figures.append(Figure(f"{label}, cold start → {what}, {pname}, {opts.delay} ms each way", "ms",
                                          cold(name), "the shell", cold("shell")))
                    figures.append(Figure(f"{label}, warm start (2nd–4th) → {what}, {pname}", "ms", warm(name),
                                          "the shell", warm("shell")))
        for name in programs:
            c = [r[0]["ready"] for r in by_name[name]]
            w = [s["ready"] for r in by_name[name] for s in r[1:]]
            rows.append([pname, name, f"{min(c):.0f}", f"{median(c):.0f}", f"{max(c):.0f}", f"{min(w):.0f}",
                         f"{median(w):.0f}", f"{max(w):.0f}"])
    print(f"\nexec → panel-ready, ms ({opts.rounds} rounds; warm: the 2nd–4th start of each round)")
    table(["protocol", "program", "cold min", "median", "max", "warm min", "median", "max"], rows)
    print("\nWhere the time went, last round (nginx's log, server side: a request arrives there "
          f"{opts.delay} ms after it leaves):")
    for protocol, by_name in runs.items():
        for name in programs:
            last = by_name[name][-1]
            print(where_time_goes(protocol, name + " cold", last[0]))
            print(where_time_goes(protocol, name + " warm", last[1]))
    return figures


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
