#!/usr/bin/python3
"""Signed updates: the whole stream-and-install of a signed installer against the same
installer unsigned, in one run.

    bench/run.sh signed [--size MIB] [--piece KIB] [--rounds R] [--cpus LIST]

The installer is SIZE MiB of random bytes named as a .deb (so the install hands it to a
recording-free `xdg-open` stand-in that does nothing and the measure is the shell's own work).
Each round runs, in alternating order:

  unsigned   zelvo-e2e-remote (no keys): begin, the installer in PIECE pieces of base64,
             install; timed on the page from the first call to the install's answer
  signed     zelvo-e2e-signed (the test-only keys pinned): the same installer signed by
             scripts/sign-update.sh, the same calls; its install checks the signature (the
             file is hashed while it streams; the install hashes the last bytes and checks)

The ratio is signed / unsigned time per round (lower is better; the goal is at most 1.05)."""

import json
import os
import random
import subprocess
from pathlib import Path


import benchlib
from benchlib import B64_JS, Figure, PANEL_HOST, PANEL_PATH, require, run_benchmark, run_page, shell_program

PAGE = """<!doctype html><meta charset=utf-8><title>signed update bench</title>
<script src=/report.js></script><script>
const cfg = __CFG__;
__B64__
(async () => {
  try {
    const all = new Uint8Array(await (await fetch('/bench-installer', {cache: 'no-store'})).arrayBuffer());
    const text = [];
    for (let at = 0; at < all.length; at += cfg.piece) text.push(b64(all.subarray(at, at + cfg.piece)));
    const shell = window.__ZELVO_SHELL__;
    let events = 0;
    await shell.event.listen('zelvo://update-progress', () => { events++; });
    const t0 = performance.now();
    await shell.ipc.invoke('zelvo_update_begin', {filename: 'bench.deb', total: all.length});
    for (const piece of text) await shell.ipc.invoke('zelvo_update_chunk', {data: piece});
    const path = await shell.ipc.invoke('zelvo_update_install');
    const seconds = (performance.now() - t0) / 1000;
    report({label: 'result', seconds, bytes: all.length, path});
  } catch (e) {
    report({label: 'result', error: String(e)});
  }
})();
</script>"""


def add_args(parser):
    parser.add_argument("--size", type=int, default=64, help="installer MiB (default 64)")
    parser.add_argument("--piece", type=int, default=1024, help="piece KiB (default 1024)")
    parser.add_argument("--rounds", type=int, default=7)


def signed_program():
    return benchlib.harness.binary("ZELVO_E2E_SIGNED", "tests/zelvo-e2e-signed")


def run_one(server, program, installer, piece, env):
    server.clear_reports()
    server.route("/bench-installer", installer, content_type="application/octet-stream")
    page = PAGE.replace("__B64__", B64_JS).replace("__CFG__", json.dumps({"piece": piece}))
    server.route(PANEL_PATH, page, host=PANEL_HOST)
    report = run_page(server, [program], "result", timeout=600, env=env)
    return report["seconds"] * 1000


def measure(server, opts):
    require(shell_program(), signed_program())
    work = Path(os.environ.get("ZELVO_E2E_WORK", "/tmp"))
    repo = Path(__file__).resolve().parent.parent
    installer = random.Random(18).randbytes(opts.size * 2**20)
    (work / "bench-unsigned").write_bytes(installer)
    subprocess.run([repo / "scripts" / "sign-update.sh", repo / "tests/data/update-keys/test-only-a.key", "1.1.0",
                    work / "bench-unsigned", work / "bench-signed"], check=True, env={**os.environ, "TMPDIR": str(work)})
    signed = (work / "bench-signed").read_bytes()
    for f in ("bench-unsigned", "bench-signed"):
        (work / f).unlink()
    # An opener that does nothing, first on PATH.
    bin_dir = work / "bench-signed-bin"
    bin_dir.mkdir(exist_ok=True)
    (bin_dir / "xdg-open").write_text("#!/bin/sh\nexit 0\n")
    (bin_dir / "xdg-open").chmod(0o755)
    env = {"PATH": f"{bin_dir}:{os.environ['PATH']}"}
    piece = opts.piece * 1024
    print(f"\nSigned update: {opts.size} MiB installer in {opts.piece} KiB pieces, {opts.rounds} rounds")
    unsigned_ms, signed_ms = [], []
    for r in range(opts.rounds):
        order = [("unsigned", shell_program(), installer), ("signed", signed_program(), signed)]
        if r % 2:
            order.reverse()
        got = {name: run_one(server, program, data, piece, env) for name, program, data in order}
        unsigned_ms.append(got["unsigned"])
        signed_ms.append(got["signed"])
        print(f"  round {r + 1}: unsigned {got['unsigned']:.0f} ms, signed {got['signed']:.0f} ms, "
              f"ratio {got['signed'] / got['unsigned']:.3f}", flush=True)
    what = f"update stream and install, {opts.size} MiB signed installer"
    return [Figure(what, "ms", signed_ms, "the same installer unsigned (no keys)", unsigned_ms)]


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
