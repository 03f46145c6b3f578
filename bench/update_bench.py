#!/usr/bin/python3
"""Self-update stream: installer bytes written per second by the real program, beside the
engine's floors for the very same bytes, in one run.

    bench/run.sh update [--total MIB] [--mem-total MIB] [--pieces 1M,...] [--rounds R] [--cpus LIST]
                        [--variant NAME=[MODE:]PROGRAM] [--variant-env NAME=VAR=VALUE]

The test server hands each page the same DISTINCT random pieces of PIECE bytes; a page
sends TOTAL bytes' worth of them one call after the other (piece i % DISTINCT), timed from
the first call to the last answer:

  shell      zelvo-e2e-remote: zelvo_update_begin, then zelvo_update_chunk {data: base64}
             through the page API, with a progress listener as the panel has
  quiet      the same without a progress listener: what the event to the page costs
  text       bench/bare-webview: the same {"data": "<base64>"} text, serialised per call as
             the page API does, posted to floor://localhost/discard, which reads and drops it
  raw        bench/bare-webview: the same pieces as raw bytes (a Uint8Array body) to the
             same handler: what the transport carries when no text is involved
  file       bench/bare-webview: the same raw bytes to floor://localhost/append, which appends
             each body to a file in TMPDIR, as the shell must: the transport and the disk
  base64 -d  coreutils decoding the same base64 text, read from a file in the page cache

Peak memory is the sum of VmHWM (peak resident set) over the program's process tree. The
shell also streams MEM_TOTAL bytes each round, so that the peak at TOTAL against the peak at
MEM_TOTAL shows whether memory grows with the file size. MB is 10^6 bytes. Rounds
alternate the programs, each round starting one program further on; a figure is the median over rounds, a ratio the median of the
per-round ratios.

--variant adds another program to the same rounds: by default a build of the shell for the
test hosts (MODE shell, a change or an older commit, say), or with MODE raw, text or file a
bare engine program serving that floor. --variant-env sets an environment variable for one
program (raw, file, text, shell or a variant's name)."""

import base64
import json
import os
import subprocess
import time
from pathlib import Path

from benchlib import (B64_JS, Figure, PANEL_HOST, PANEL_PATH, bare_program, peak_rss_kib, process_tree, require,
                      run_benchmark, run_page, shell_program, variant_envs)

FLOOR_PATH = "/bench-floor.html"
DISTINCT = 4

PAGE = """<!doctype html><meta charset=utf-8><title>update bench</title>
<script src=/report.js></script><script>
const cfg = __CFG__;
__B64__
function discard(body, to = 'discard') {
  return fetch('floor://localhost/' + to, {method: 'POST', body, headers: {'Content-Type': 'text/plain'},
                                             cache: 'no-store'}).then((r) => {
    if (!r.ok) throw new Error('floor answered ' + r.status);
    return r.text();
  });
}
(async () => {
  try {
    const all = new Uint8Array(await (await fetch('/bench-pieces', {cache: 'no-store'})).arrayBuffer());
    const raw = [], text = [];
    for (let i = 0; i < cfg.distinct; i++) {
      raw.push(all.slice(i * cfg.size, (i + 1) * cfg.size));
      text.push(b64(raw[i]));
    }
    const calls = Math.floor(cfg.total / cfg.size);
    let events = 0, send;
    if (cfg.mode === 'shell' || cfg.mode === 'quiet') {
      const shell = window.__ZELVO_SHELL__;
      if (cfg.mode === 'shell') await shell.event.listen('zelvo://update-progress', () => { events++; });
      await shell.ipc.invoke('zelvo_update_begin', {filename: 'bench.deb', total: calls * cfg.size});
      send = (i) => shell.ipc.invoke('zelvo_update_chunk', {data: text[i % text.length]});
    } else if (cfg.mode === 'text') {
      send = (i) => discard(JSON.stringify({data: text[i % text.length]}));
    } else if (cfg.mode === 'file') {
      send = (i) => discard(raw[i % raw.length], 'append');
    } else {
      send = (i) => discard(raw[i % raw.length]);
    }
    const t0 = performance.now();
    for (let i = 0; i < calls; i++) await send(i);
    const seconds = (performance.now() - t0) / 1000;
    for (let i = 0; cfg.mode === 'shell' && i < 200 && events < calls; i++) await new Promise((r) => setTimeout(r, 10));
    report({label: 'result', seconds, bytes: calls * cfg.size, calls, events});
  } catch (e) {
    report({label: 'result', error: String(e)});
  }
})();
</script>"""


def size_arg(text):
    text = text.strip().upper()
    for suffix, mult in (("K", 2**10), ("M", 2**20)):
        if text.endswith(suffix):
            return int(text[:-1]) * mult
    return int(text)


def human(size):
    return f"{size >> 20} MiB" if size >= 2**20 else f"{size >> 10} KiB"


def add_args(parser):
    parser.add_argument("--total", type=int, default=256, help="MiB streamed per run (default 256)")
    parser.add_argument("--mem-total", type=int, default=32, help="smaller MiB total for the memory comparison")
    parser.add_argument("--pieces", default="1M", help="piece sizes, e.g. 64K,1M,4M (default 1M)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=[MODE:]PROGRAM")
    parser.add_argument("--variant-env", action="append", default=[], metavar="NAME=VAR=VALUE")


def run_page_mode(server, mode, size, total, program=None, env=None):
    server.clear_reports()
    cfg = {"mode": mode, "size": size, "total": total, "distinct": DISTINCT}
    page = PAGE.replace("__B64__", B64_JS).replace("__CFG__", json.dumps(cfg))
    listens = mode == "shell"
    if mode in ("shell", "quiet"):
        mode = "shell"
        server.route(PANEL_PATH, page, host=PANEL_HOST)
        argv = [program or shell_program()]
    else:
        server.route(FLOOR_PATH, page, host=PANEL_HOST)
        argv = [program or bare_program(), f"https://{PANEL_HOST}{FLOOR_PATH}"]
    seen = {}

    def keep(proc):
        seen["peak"] = peak_rss_kib(process_tree(proc.pid))[0] / 1024
        if mode == "shell":
            written = proc.tmpdir / "zelvo-update" / "bench.deb"
            seen["written"] = written.stat().st_size if written.exists() else -1

    report = run_page(server, argv, "result", timeout=900, env=env, keep=keep)
    if mode == "shell" and (seen["written"] != report["bytes"] or report["events"] != (report["calls"] if listens else 0)):
        raise SystemExit(f"shell {human(size)}: wrote {seen['written']} of {report['bytes']} bytes, "
                         f"{report['events']} of {report['calls']} progress events")
    return {"mbps": report["bytes"] / report["seconds"] / 1e6, "peak": seen["peak"]}


def run_base64(text_file, bytes_total):
    start = time.monotonic()
    subprocess.run(["base64", "-d", str(text_file)], stdout=subprocess.DEVNULL, check=True)
    return {"mbps": bytes_total / (time.monotonic() - start) / 1e6}


def measure(server, opts):
    require(shell_program(), bare_program())
    envs = variant_envs(opts.variant_env)
    variants = {}
    for item in opts.variant:
        name, _, target = item.partition("=")
        mode, _, program = target.rpartition(":")
        if mode not in ("", "shell", "raw", "text", "file"):
            raise SystemExit(f"--variant {item}: MODE is shell, raw, text or file")
        require(program)
        variants[name] = (mode or "shell", program)
    total, mem_total = opts.total * 2**20, opts.mem_total * 2**20
    figures = []
    work = Path(os.environ.get("ZELVO_E2E_WORK", "/tmp"))
    print(f"\nUpdate stream: {opts.total} MiB per run, {DISTINCT} distinct pieces, {opts.rounds} rounds; "
          f"memory also at {opts.mem_total} MiB")
    for size in [size_arg(p) for p in opts.pieces.split(",")]:
        pieces = [os.urandom(size) for _ in range(DISTINCT)]
        server.route("/bench-pieces", b"".join(pieces), content_type="application/octet-stream")
        calls = total // size
        text_file = work / "update-bench.b64"
        with open(text_file, "wb") as out:
            encoded = [base64.b64encode(p) for p in pieces]
            for i in range(calls):
                out.write(encoded[i % DISTINCT])
        rounds = []
        try:
            runs = [(mode, mode, None) for mode in ("raw", "file", "text", "shell", "quiet")]
            runs += [(name, mode, program) for name, (mode, program) in variants.items()]
            for index in range(opts.rounds):
                # Each round starts one program further on, so that no program always follows
                # the same one (a run after a heavy one can be slower by a tenth or more).
                r = {}
                for name, mode, program in runs[index % len(runs):] + runs[:index % len(runs)]:
                    r[name] = run_page_mode(server, mode, size, total, program, envs.get(name))
                r["base64 -d"] = run_base64(text_file, calls * size)
                r["shell small"] = run_page_mode(server, "shell", size, mem_total)
                rounds.append(r)
                shown = [name for name, _, _ in runs] + ["base64 -d"]
                print(f"  {human(size)}: " + ", ".join(f"{k} {r[k]['mbps']:.0f} MB/s" for k in shown), flush=True)
        finally:
            text_file.unlink(missing_ok=True)
            server.clear_routes()

        def col(mode, key="mbps"):
            return [r[mode][key] for r in rounds]

        print(f"  {human(size)} peak RSS MiB, shell at {opts.mem_total} / {opts.total} MiB: "
              + " ".join(f"{a:.0f}/{b:.0f}" for a, b in zip(col("shell small", "peak"), col("shell", "peak")))
              + "; raw floor " + " ".join(f"{v:.0f}" for v in col("raw", "peak"))
              + "; text floor " + " ".join(f"{v:.0f}" for v in col("text", "peak")))
        what = f"update stream, {opts.total} MiB in {human(size)} pieces"
        figures += [Figure(what, "MB/s", col("shell"), "the same bytes as raw bodies (bare)", col("raw")),
                    Figure(what, "MB/s", col("shell"), "raw bodies appended to a file (bare)", col("file")),
                    Figure(what, "MB/s", col("shell"), "the same base64 text, same transport (bare)", col("text")),
                    Figure(what, "MB/s", col("shell"), "base64 -d of the same text", col("base64 -d")),
                    Figure(f"{what}, no progress listener", "MB/s", col("quiet"),
                           "raw bodies appended to a file (bare)", col("file"))]
        mem = f"update stream, peak RSS of the tree, {human(size)} pieces"
        figures += [Figure(mem, "MiB", col("shell", "peak"), f"the shell at {opts.mem_total} MiB (growth with size)",
                           col("shell small", "peak")),
                    Figure(mem, "MiB", col("shell", "peak"), "raw bodies (bare)", col("raw", "peak")),
                    Figure(mem, "MiB", col("shell", "peak"), "base64 text (bare)", col("text", "peak"))]
        for name, (mode, _) in variants.items():
            who = f"variant {name}" + ("" if mode == "shell" else f" ({mode} floor)")
            figures += [Figure(f"{what}: {who}", "MB/s", col(name), "the shell", col("shell")),
                        Figure(f"{what}: {who}", "MB/s", col(name), "raw bodies appended to a file (bare)",
                               col("file")),
                        Figure(f"{mem}: {who}", "MiB", col(name, "peak"), "the shell", col("shell", "peak"))]
    return figures


def main():
    run_benchmark(__doc__, add_args, measure)


if __name__ == "__main__":
    main()
