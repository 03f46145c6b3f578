#!/usr/bin/env python3
"""Self-update throughput: installer bytes written per second by the real program, beside
the engine's floor for the very same request bodies, measured in the same run.

    bench/update_bench.py [--build DIR] [--total MIB] [--mem-total MIB] [--pieces 64K,1M,4M]
                          [--repeat N]

Runs itself inside tests/e2e/netns.sh (root, Xvfb, https test hosts). For every piece size
(decoded bytes per zelvo_update_chunk) a page builds a few distinct base64 pieces once,
outside the timed loop, and then sends TOTAL bytes worth of them one call after the other:

  shell  zelvo-e2e-remote: zelvo_update_begin, then zelvo_update_chunk through the page API,
         with a progress listener as the panel has; timed until the last answer.
  floor  bench/bare-webview: the same {"data": "..."} bodies, serialised per call as the page
         API does, posted with fetch to floor://localhost/discard, which reads and drops them.

Peak memory is the sum of VmHWM (peak resident set) over the program's process tree: the UI
process and the WebKit web and network processes; shell runs of MEM_TOTAL and TOTAL show
whether it grows with the file size. MB is 10^6 bytes.
"""

import argparse
import json
import os
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from testsite import PANEL_HOST, PANEL_ORIGIN, PANEL_PATH  # noqa: E402

FLOOR_PATH = "/bench-floor.html"
DISTINCT = 4  # pieces in rotation

PAGE = """<!doctype html><meta charset=utf-8><title>update bench</title>
<script src=/report.js></script><script>
const cfg = __CFG__;
function b64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
function piece(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  return b64(bytes);
}
// What the page API does for one call, aimed at the engine's discard handler.
function floorCall(data) {
  return fetch('floor://localhost/discard', {method: 'POST', body: JSON.stringify({data}),
      headers: {'Content-Type': 'text/plain'}, cache: 'no-store'}).then((r) => {
    if (!r.ok) throw 'floor answered ' + r.status;
    return r.text();
  });
}
(async () => {
  try {
    const pieces = [];
    for (let i = 0; i < cfg.distinct; i++) pieces.push(piece(cfg.size));
    const calls = Math.floor(cfg.total / cfg.size);
    let events = 0, last = 0, send;
    if (cfg.mode === 'shell') {
      const shell = window.__ZELVO_SHELL__;
      await shell.event.listen('zelvo://update-progress', (e) => { events++; last = e.payload.received; });
      await shell.ipc.invoke('zelvo_update_begin', {filename: 'bench.deb', total: calls * cfg.size});
      send = (data) => shell.ipc.invoke('zelvo_update_chunk', {data});
    } else {
      send = floorCall;
    }
    const t0 = performance.now();
    for (let i = 0; i < calls; i++) await send(pieces[i % pieces.length]);
    const seconds = (performance.now() - t0) / 1000;
    if (cfg.mode === 'shell')
      for (let i = 0; i < 200 && events < calls; i++) await new Promise((r) => setTimeout(r, 10));
    await report({label: 'result', seconds, bytes: calls * cfg.size, calls, events, last});
  } catch (e) {
    await report({label: 'result', error: String(e)});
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


def tree(root):
    """root and its descendants, by the parent links in /proc."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
                parents[int(entry.name)] = int(stat.rpartition(")")[2].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    found, frontier = [root], [root]
    while frontier:
        kids = [pid for pid, ppid in parents.items() if ppid in frontier]
        found += kids
        frontier = kids
    return found


def peak_memory(root):
    """{process name: VmHWM in KiB} for the tree under root."""
    peaks = {}
    for pid in tree(root):
        try:
            status = Path(f"/proc/{pid}/status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        if "VmHWM" in fields:
            name = fields["Name"].strip()
            peaks[name] = peaks.get(name, 0) + int(fields["VmHWM"].split()[0])
    return peaks


def run_one(server, mode, size, total, build):
    from harness import ShellProcess, bare_webview, panel_program

    server.clear_routes()
    server.clear_reports()
    page = PAGE.replace("__CFG__", json.dumps({"mode": mode, "size": size, "total": total, "distinct": DISTINCT}))
    if mode == "shell":
        server.route(PANEL_PATH, page, host=PANEL_HOST)
        argv = [panel_program()]
    else:
        server.route(FLOOR_PATH, page, host=PANEL_HOST)
        argv = [bare_webview(), PANEL_ORIGIN + FLOOR_PATH]
    proc = ShellProcess(argv)
    try:
        report = server.wait_report(lambda r: r["data"].get("label") == "result", timeout=600)["data"]
        if "error" in report:
            raise RuntimeError(f"{mode} {human(size)}: {report['error']}")
        report["memory"] = peak_memory(proc.pid)
        if mode == "shell":
            written = proc.tmpdir / "zelvo-update" / "bench.deb"
            if written.stat().st_size != report["bytes"] or report["events"] != report["calls"]:
                raise RuntimeError(f"shell {human(size)}: wrote {written.stat().st_size} of "
                                   f"{report['bytes']} bytes, {report['events']} of {report['calls']} events")
        report["mbps"] = report["bytes"] / report["seconds"] / 1e6
        return report
    finally:
        proc.kill()
        shutil.rmtree(proc.dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.environ.get("ZELVO_E2E_BUILD", str(REPO / "build")))
    parser.add_argument("--total", type=int, default=256, help="MiB streamed per run (default 256)")
    parser.add_argument("--mem-total", type=int, default=64, help="smaller MiB total for the memory row")
    parser.add_argument("--pieces", default="64K,1M,4M")
    parser.add_argument("--repeat", type=int, default=1, help="runs per cell; the best is kept")
    args = parser.parse_args()

    os.environ["ZELVO_E2E_BUILD"] = str(Path(args.build).resolve())
    if "ZELVO_E2E_CERT" not in os.environ:
        netns = REPO / "tests" / "e2e" / "netns.sh"
        os.execv(str(netns), [str(netns), sys.executable, str(Path(__file__).resolve()), *sys.argv[1:]])

    from harness import TestServer

    server = TestServer().start()
    sizes = [size_arg(p) for p in args.pieces.split(",")]
    total, mem_total = args.total * 2**20, args.mem_total * 2**20
    rows = []
    try:
        for size in sizes:
            best = {}
            # Floor and shell alternate, so both see the same machine state.
            for _ in range(args.repeat):
                for mode in ("floor", "shell"):
                    r = run_one(server, mode, size, total, args.build)
                    if mode not in best or r["mbps"] > best[mode]["mbps"]:
                        best[mode] = r
            small = run_one(server, "shell", size, mem_total, args.build)
            rows.append((size, best["floor"], best["shell"], small))
            f, s = best["floor"], best["shell"]
            print(f"  {human(size)}: floor {f['mbps']:.1f} MB/s, shell {s['mbps']:.1f} MB/s", flush=True)
    finally:
        server.stop()

    def kib_sum(mem):
        return sum(mem.values())

    print()
    print(f"streamed {args.total} MiB per run, {DISTINCT} distinct pieces, best of {args.repeat}")
    print(f"{'piece':>8} {'floor MB/s':>11} {'shell MB/s':>11} {'ratio':>6}   "
          f"{'peak MiB @' + str(args.mem_total):>12} {'peak MiB @' + str(args.total):>12} {'growth':>7}"
          f" {'floor peak':>11}")
    for size, f, s, small in rows:
        big_mem, small_mem = kib_sum(s["memory"]) / 1024, kib_sum(small["memory"]) / 1024
        print(f"{human(size):>8} {f['mbps']:>11.1f} {s['mbps']:>11.1f} {s['mbps'] / f['mbps']:>6.2f}   "
              f"{small_mem:>12.0f} {big_mem:>12.0f} {big_mem / small_mem:>7.2f} "
              f"{kib_sum(f['memory']) / 1024:>11.0f}")
    print()
    print("peak MiB by process (shell @%d MiB / @%d MiB):" % (args.mem_total, args.total))
    for size, f, s, small in rows:
        parts = ", ".join(f"{name} {small['memory'].get(name, 0) / 1024:.0f}/{kb / 1024:.0f}"
                          for name, kb in sorted(s["memory"].items()))
        print(f"  {human(size):>8}: {parts}")
    target = next((s["mbps"] / f["mbps"] for size, f, s, _ in rows if size == 2**20), None)
    if target is not None:
        print(f"\n1 MiB pieces: {100 * target:.0f}% of the floor (target 70%)")


if __name__ == "__main__":
    main()
