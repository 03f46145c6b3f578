"""Start-up from the AppImage beside the plain program, and the AppImage's size.

    bench/run.sh appimage [--rounds R]

Three ways to start the same stripped build of the shell (the test-host build), loading the
same panel page:
  plain      the program file itself
  mounted    its AppImage, mounted through FUSE
  extracted  its AppImage with APPIMAGE_EXTRACT_AND_RUN=1
Per run: exec -> the panel page's DOMContentLoaded (the page's clock, against the wall clock just
before the spawn) and exec -> the arrival of the page's report (monotonic). The ways alternate,
R rounds each; medians, and ratios against plain. A run starts only when the previous run's
mount point or extracted copy is gone.

Then the runtime's own cost, without the engine's noise: a tiny AppImage whose AppRun exits at
once, against that AppRun started directly (exec -> exit, 10 x R alternating runs).
Sizes are those of the product's AppImage."""

import argparse
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from benchlib import BENCH_DIR, PANEL_PATH, harness, median, shell_program, start_server, table
from testsite import labelled

PAGE = """<!doctype html><meta charset=utf-8><title>appimage bench</title>
<script src=/report.js></script>
<script>
document.addEventListener('DOMContentLoaded', () => {
  report({label: 'dcl', now: performance.now(), timeOrigin: performance.timeOrigin});
});
</script>
<body><p>panel</p>"""

REPO = BENCH_DIR.parent
APPIMAGE_NAME = "Zelvo-webdesign-1.0.0-x86_64.AppImage"


def one_run(server, argv, env):
    server.clear_reports()
    wall0 = time.time()
    proc = harness.ShellProcess(argv, env=env)
    try:
        report = server.wait_report(labelled("dcl"), timeout=60)
        arrived = time.monotonic() - proc.started
        data = report["data"]
        dcl = (data["timeOrigin"] + data["now"]) / 1000 - wall0
    finally:
        proc.kill()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(p.name.startswith((".mount_", ".extract_"))
                                                  for p in proc.tmpdir.iterdir()):
            time.sleep(0.02)
        shutil.rmtree(proc.dir, ignore_errors=True)
    return {"dcl": dcl, "arrival": arrived}


def runtime_alone(work, runtime, rounds):
    appdir = work / "tiny"
    appdir.mkdir()
    (appdir / "AppRun").write_text("#!/bin/sh\nexit 0\n")
    (appdir / "AppRun").chmod(0o755)
    (appdir / "tiny.desktop").write_text("[Desktop Entry]\nType=Application\nName=Tiny\nExec=tiny\nIcon=tiny\n")
    squashfs = work / "tiny.squashfs"
    subprocess.run(["mksquashfs", appdir, squashfs, "-root-owned", "-noappend", "-quiet", "-no-progress",
                    "-comp", "zstd"], check=True, stdout=subprocess.DEVNULL)
    image = work / "tiny.AppImage"
    image.write_bytes(Path(runtime).read_bytes() + squashfs.read_bytes())
    image.chmod(0o755)
    tmp = work / "tiny-tmp"
    tmp.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp))
    ways = [("AppRun directly", [appdir / "AppRun"], env), ("mounted", [image], env),
            ("extracted", [image], dict(env, APPIMAGE_EXTRACT_AND_RUN="1"))]
    times = {}
    for _ in range(10 * rounds):
        for name, argv, run_env in ways:
            started = time.perf_counter()
            subprocess.run(argv, env=run_env, check=True)
            times.setdefault(name, []).append(time.perf_counter() - started)
            while any(tmp.iterdir()):  # the helper's clean-up, before the next run
                time.sleep(0.001)
    base = median(times["AppRun directly"])
    print(f"\nThe runtime alone: {10 * rounds} alternating runs per way, medians\n")
    table(["way", "exec->exit ms", "ms over AppRun directly"],
          [[name, f"{median(t) * 1000:.2f}", f"{(median(t) - base) * 1000:+.2f}"] for name, t in times.items()])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    opts = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="appimage-bench.", dir=os.environ.get("ZELVO_E2E_WORK")))
    try:
        measure(work, opts.rounds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(work, rounds):
    runtime = harness.build_dir() / "appimage" / "runtime"
    plain = work / "zelvo-webdesign"
    subprocess.run(["strip", "--strip-unneeded", "-o", plain, shell_program()], check=True)
    image = work / "zelvo-e2e-remote.AppImage"
    subprocess.run([REPO / "appimage" / "make-appimage.sh", runtime, shell_program(), image], check=True)
    ways = [("plain", [plain], {}), ("mounted", [image], {}),
            ("extracted", [image], {"APPIMAGE_EXTRACT_AND_RUN": "1"})]

    server = start_server()
    server.route(PANEL_PATH, PAGE)
    runs = {}
    try:
        for _, argv, env in ways:  # one unmeasured start each: disk caches warm for all
            one_run(server, argv, env)
        for _ in range(rounds):
            for name, argv, env in ways:
                runs.setdefault(name, []).append(one_run(server, argv, env))
    finally:
        server.stop()

    base = {k: median([r[k] for r in runs["plain"]]) for k in ("dcl", "arrival")}
    rows = []
    for name, results in runs.items():
        med = {k: median([r[k] for r in results]) for k in ("dcl", "arrival")}
        rows.append([name, f"{med['dcl'] * 1000:.0f}", f"{med['dcl'] / base['dcl']:.3f}",
                     f"{med['arrival'] * 1000:.0f}", f"{med['arrival'] / base['arrival']:.3f}",
                     f"{(med['dcl'] - base['dcl']) * 1000:+.0f}"])
    print(f"\nStart-up: {rounds} alternating runs per way, medians\n")
    table(["way", "exec->DCL ms", "x plain", "exec->report ms", "x plain", "DCL ms over plain"], rows)
    print("\nmedian of per-round ratios to plain (DCL): " + ", ".join(
        f"{name} {median([r['dcl'] / p['dcl'] for r, p in zip(runs[name], runs['plain'])]):.3f}"
        for name in ("mounted", "extracted")))
    print("\nper run (DCL ms):")
    for name, results in runs.items():
        print(f"  {name:9}  " + "  ".join(f"{r['dcl'] * 1000:.0f}" for r in results))

    runtime_alone(work, runtime, rounds)

    product = harness.binary("ZELVO_E2E_APPIMAGE", APPIMAGE_NAME)
    if product.is_file():
        offset = int(subprocess.run([product, "--appimage-offset"], capture_output=True, text=True, check=True).stdout)
        size = product.stat().st_size
        print(f"\n{product}: {size} bytes ({size / 2**20:.2f} MiB): runtime {offset}, squashfs image {size - offset}")


if __name__ == "__main__":
    main()
