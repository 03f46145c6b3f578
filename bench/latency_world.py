"""The latency benchmark's world: the panel host in a network namespace of its own behind a
link delayed both ways (Debian's vde2: one vde_switch with a tap device on each side,
joined by wirefilter, since this kernel has no netem), Debian's nginx serving a panel of
about 2 MB of scripts, styles and images with a deployment's cache headers, over HTTP/1.1
or HTTP/2.

Everything here runs inside tests/e2e/netns.sh (root, private network and mount namespaces)
and is ended by stop(): the server namespace lives as long as one `sleep` process."""

import gzip
import hashlib
import os
import random
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

CLIENT_IP = "10.78.0.1"
SERVER_IP = "10.78.0.2"

# The colour of the panel's main block, which bench/screen-watch looks for.
from benchlib import ScreenWatch  # noqa: E402

REPORT_URL = "https://zelvo.test/report"  # the TestServer, on this side of the link


# --------------------------------------------------------------------------- the panel

def _words(rng, n):
    letters = "abcdefghijklmnopqrstuvwxyz"
    return ["".join(rng.choice(letters) for _ in range(rng.randint(3, 10))) for _ in range(n)]


def _script(rng, words, size, name):
    """About `size` bytes of bundle-like code: modules of small functions that run a little
    at load, with identifiers and strings from a vocabulary, so that it compresses as a real
    bundle does (about 3:1)."""
    parts = [f"(function(){{'use strict';var R=window.__panel=window.__panel||{{mods:0}};var M={{}};"]
    total, n = 0, 0
    while total < size:
        a, b, c = rng.choice(words), rng.choice(words), rng.choice(words)
        body = (f"M.{a}_{n}=function({b},{c}){{var t={b}*{rng.randint(2, 97)}+({c}|0);"
                f"if(t>{rng.randint(100, 9999)}){{return '{rng.choice(words)} {rng.choice(words)}'+t;}}"
                f"for(var i=0;i<{rng.randint(2, 9)};i++){{t=(t*{rng.randint(3, 31)}+i)%{rng.randint(1000, 99999)};}}"
                f"return [{b},{c},t,'{rng.choice(words)}'].join('{rng.choice(',;:|')}');}};"
                f"M.{a}_{n}({n},{rng.randint(0, 50)});\n")
        parts.append(body)
        total += len(body)
        n += 1
    parts.append(f"R.mods++;R['{name}']=M;}})();\n")
    return "".join(parts).encode()


def _style(rng, words, size):
    parts, total = [], 0
    while total < size:
        rule = (f".{rng.choice(words)}-{rng.choice(words)}{{margin:{rng.randint(0, 24)}px;padding:{rng.randint(0, 16)}px "
                f"{rng.randint(0, 16)}px;color:#{rng.randrange(1 << 24):06x};border:1px solid "
                f"#{rng.randrange(1 << 24):06x};font-size:{rng.randint(10, 20)}px}}\n")
        parts.append(rule)
        total += len(rule)
    return "".join(parts).encode()


def _png(rng, width, height):
    """A PNG of noise (incompressible, as photographs and icons already are)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + rng.randbytes(width * 3) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


SCRIPTS = (("vendor", 900_000), ("editor", 560_000), ("ui", 380_000), ("main-lib", 160_000))
STYLES = (("app", 60_000), ("theme", 20_000))
IMAGES = (("toolbar", 96, 96), ("hero", 200, 120), ("brush", 120, 120), ("logo", 64, 64))

MAIN = """(function(){
var R = window.__panel;
var root = document.getElementById('app');
root.textContent = '';
var bar = document.createElement('div'); bar.className = 'toolbar';
for (var i = 0; i < 24; i++) { var b = document.createElement('button'); b.textContent = 'tool ' + i; bar.appendChild(b); }
var block = document.createElement('div');
block.id = 'panel';
block.textContent = 'panel ready: ' + R.mods + ' bundles';
root.appendChild(bar); root.appendChild(block);
performance.mark('panel-ready');
function send() {
  var nav = performance.getEntriesByType('navigation')[0] || {};
  var fcp = performance.getEntriesByName('first-contentful-paint')[0];
  fetch('%(report)s', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify({
    label: 'panel-ready', timeOrigin: performance.timeOrigin,
    ready: performance.getEntriesByName('panel-ready')[0].startTime,
    dcl: nav.domContentLoadedEventStart || 0, fcp: fcp ? fcp.startTime : 0,
    resources: performance.getEntriesByType('resource').map(function (r) {
      return [r.name.replace(location.origin, ''), Math.round(r.startTime), Math.round(r.responseEnd),
              r.transferSize || 0, r.nextHopProtocol || ''];
    })})});
}
if (document.readyState === 'complete') send(); else window.addEventListener('load', send);
})();
"""


def make_panel(folder):
    """Writes the panel into folder (index.html, assets/ with content-hashed names and
    their .gz twins, as a build step makes them); answers the bytes of each kind."""
    rng = random.Random(20)
    words = _words(rng, 3000)
    assets = folder / "assets"
    assets.mkdir(parents=True, exist_ok=True)
    names, sizes = {}, {"scripts": 0, "styles": 0, "images": 0}

    def put(stem, ext, data, kind):
        name = f"{stem}.{hashlib.sha256(data).hexdigest()[:8]}.{ext}"
        (assets / name).write_bytes(data)
        if ext in ("js", "css"):
            (assets / (name + ".gz")).write_bytes(gzip.compress(data, 9, mtime=0))
        names[stem] = "/assets/" + name
        sizes[kind] += len(data)

    for stem, size in SCRIPTS:
        put(stem, "js", _script(rng, words, size, stem), "scripts")
    put("main", "js", (MAIN % {"report": REPORT_URL}).encode(), "scripts")
    for stem, w, h in IMAGES:
        put(stem, "png", _png(rng, w, h), "images")
    for stem, size in STYLES:
        css = _style(rng, words, size)
        if stem == "app":
            css = (f"html,body{{margin:0}}#panel{{position:fixed;inset:48px 0 0 0;background:#{ScreenWatch.COLOUR};"
                   f"color:#fff;font:24px sans-serif}}.toolbar{{height:48px;background:url({names['toolbar']})}}\n"
                   ).encode() + css
        put(stem, "css", css, "styles")
    head = "".join(f'<link rel=stylesheet href="{names[s]}">' for s, _ in STYLES)
    head += "".join(f'<script defer src="{names[s]}"></script>' for s, _ in SCRIPTS)
    head += f'<script defer src="{names["main"]}"></script>'
    body = "".join(f'<img src="{names[s]}" width={w} height={h} alt="">' for s, w, h in IMAGES[1:])
    (folder / "index.html").write_text(f"<!doctype html><meta charset=utf-8><title>Zelvo panel</title>{head}"
                                       f"<body><div id=app>loading</div>{body}")
    return sizes


# --------------------------------------------------------------------------- the network

NGINX_CONF = """worker_processes 1;
user root;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  types {{ text/html html; application/javascript js; text/css css; image/png png; }}
  log_format timing '$msec $connection $connection_requests $status $body_bytes_sent $server_protocol $request_uri';
  access_log {dir}/access.log timing;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 65s;
  gzip_static on;
  gzip_vary on;
  server {{
    listen {ip}:443 ssl{h2};
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:tls:1m;
    root {site};
    location = /app/webdesign {{
      add_header Cache-Control "no-cache";
      try_files /index.html =404;
    }}
    location /assets/ {{
      add_header Cache-Control "public, max-age=31536000, immutable";
    }}
  }}
}}
"""


class DelayedWorld:
    """The panel host behind a link delayed `delay_ms` each way; the panel served by nginx."""

    def __init__(self, work, delay_ms=50):
        self.work = Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        self.delay_ms = delay_ms
        self.pidfiles = []
        self.holder = None
        self.nginx = None
        self.hosts_mounted = False

    def _in_server(self, *argv, **kw):
        return ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net", *argv]

    def _run(self, argv):
        subprocess.run(argv, check=True, stdin=subprocess.DEVNULL)

    def start(self):
        # The server side's namespace, held by a process that ends by itself at the latest.
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "1800"])
        own = os.readlink("/proc/self/ns/net")
        deadline = time.monotonic() + 5
        while os.readlink(f"/proc/{self.holder.pid}/ns/net") == own:
            if time.monotonic() > deadline:
                sys.exit("the server namespace did not start")
            time.sleep(0.01)
        w = self.work
        for side, tap, wrap in (("c", "zc0", []), ("s", "zs0", self._in_server())):
            self.pidfiles.append(w / f"{side}.pid")
            self._run([*wrap, "vde_switch", "-s", str(w / side), "-t", tap, "-d", "-p", str(w / f"{side}.pid")])
        self.pidfiles.append(w / "wirefilter.pid")
        self._run(["wirefilter", "-v", f"{w / 'c'}:{w / 's'}", "-d", str(self.delay_ms), "--daemon", "--pidfile",
                   str(w / "wirefilter.pid")])
        self._run(["ip", "addr", "add", f"{CLIENT_IP}/24", "dev", "zc0"])
        self._run(["ip", "link", "set", "zc0", "up"])
        self._run(self._in_server("sh", "-c", f"ip link set lo up && ip addr add {SERVER_IP}/24 dev zs0 && "
                                                f"ip link set zs0 up"))
        # The panel host now lives across the link; the other test hosts stay here.
        hosts = Path("/etc/hosts").read_text()
        from benchlib import PANEL_HOST
        lines = [f"{SERVER_IP} {PANEL_HOST}"]
        for line in hosts.splitlines():
            fields = line.split()
            lines.append(" ".join(f for f in fields if f != PANEL_HOST))
        (w / "hosts").write_text("\n".join(lines) + "\n")
        self._run(["mount", "--bind", str(w / "hosts"), "/etc/hosts"])
        self.hosts_mounted = True
        self.site = w / "site"
        self.sizes = make_panel(self.site)
        return self

    def serve(self, protocol):
        """(Re)starts nginx serving the panel over protocol "h1" or "h2"."""
        self.stop_nginx()
        d = self.work / f"nginx-{protocol}"
        d.mkdir(exist_ok=True)
        conf = d / "nginx.conf"
        conf.write_text(NGINX_CONF.format(dir=d, ip=SERVER_IP, h2=" http2" if protocol == "h2" else "",
                                          cert=os.environ["ZELVO_E2E_CERT"], key=os.environ["ZELVO_E2E_KEY"],
                                          site=self.site))
        self.access_log = d / "access.log"
        self.nginx = subprocess.Popen(self._in_server("nginx", "-p", str(d), "-c", str(conf), "-g", "daemon off;"),
                                      stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (d / "nginx.pid").exists():
            if time.monotonic() > deadline or self.nginx.poll() is not None:
                sys.exit(f"nginx did not start: {(d / 'error.log').read_text(errors='replace')[-2000:]}")
            time.sleep(0.02)
        time.sleep(0.1)

    def log_mark(self):
        return self.access_log.stat().st_size if self.access_log.exists() else 0

    def requests_since(self, mark):
        """The requests nginx logged since log_mark(): (time s, connection, status, bytes, path)."""
        if not self.access_log.exists():
            return []
        with open(self.access_log) as f:
            f.seek(mark)
            out = []
            for line in f.read().splitlines():
                parts = line.split()
                if len(parts) >= 7:
                    out.append((float(parts[0]), int(parts[1]), int(parts[3]), int(parts[4]), parts[6]))
            return out

    def stop_nginx(self):
        if self.nginx and self.nginx.poll() is None:
            self.nginx.terminate()
            try:
                self.nginx.wait(10)
            except subprocess.TimeoutExpired:
                self.nginx.kill()
                self.nginx.wait()
        self.nginx = None

    def stop(self):
        self.stop_nginx()
        for pidfile in self.pidfiles:
            try:
                os.kill(int(pidfile.read_text().split()[0]), 15)
            except (OSError, ValueError):
                pass
        if self.holder:
            self.holder.kill()
            self.holder.wait()
        if self.hosts_mounted:
            subprocess.run(["umount", "/etc/hosts"], check=False)
