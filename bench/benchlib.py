"""Shared by the benchmarks: the e2e world (server, processes), the programs, CPU pinning,
per-round statistics, process-tree memory and the figure table that `bench/run.sh all` prints.

The benchmarks run inside tests/e2e/netns.sh (bench/run.sh does that; a benchmark started by
hand re-executes itself there)."""

import argparse
import array
import datetime
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO_DIR = BENCH_DIR.parent
E2E_DIR = REPO_DIR / "tests" / "e2e"
sys.path.insert(0, str(E2E_DIR))

import harness  # noqa: E402

PANEL_HOST = "app.zelvo.test"
PANEL_PATH = "/app/webdesign"
PANEL_URL = f"https://{PANEL_HOST}{PANEL_PATH}?standalone=1"

# A page with these headers is cross-origin isolated: performance.now() then ticks finely
# instead of in whole milliseconds.
# The CPUs this process may use before any pinning: every pin_cpus() chooses among them.
ALL_CPUS = sorted(os.sched_getaffinity(0))

ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}


def enter_world():
    """Re-executes the calling script inside tests/e2e/netns.sh unless it already runs there."""
    if "ZELVO_E2E_CERT" in os.environ:
        return
    os.environ.setdefault("ZELVO_E2E_BUILD", str(REPO_DIR / "build"))
    netns = E2E_DIR / "netns.sh"
    os.execv(str(netns), [str(netns), sys.executable, str(Path(sys.argv[0]).resolve()), *sys.argv[1:]])


# --------------------------------------------------------------------------- programs

def shell_program():
    """The shell built for the test hosts: it loads PANEL_URL."""
    return harness.binary("ZELVO_E2E_REMOTE", "tests/zelvo-e2e-remote")


def bare_program():
    return harness.bare_webview()


def screen_watch_program():
    return harness.binary("ZELVO_BENCH_SCREEN_WATCH", "bench/screen-watch")


class ScreenWatch:
    """bench/screen-watch, started before the program it watches: wait() answers the
    wall-clock time (ms since the epoch) at which the centre of the screen first showed
    COLOUR, the colour of the benchmark pages' panel."""
    COLOUR = "1e7a4c"

    def __init__(self, timeout_ms=60000):
        self.proc = subprocess.Popen([str(screen_watch_program()), self.COLOUR, str(timeout_ms)],
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            sys.exit("bench/screen-watch did not start")

    def wait(self, timeout=30):
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            sys.exit("the panel's colour never reached the screen")
        if self.proc.returncode != 0:
            sys.exit("the panel's colour never reached the screen")
        return float(out.strip())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def stamp_program():
    return harness.binary("ZELVO_BENCH_STAMP", "bench/spd-say-stamp")


def require(*programs):
    for program in programs:
        if not Path(program).is_file():
            sys.exit(f"{program} is not built")


def chromium_program():
    return os.environ.get("ZELVO_BENCH_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"


def _server_spki():
    """base64 SHA-256 of the test server's public key: Chromium trusts that key for the run
    (it does not read the system CA bundle that netns.sh extends for WebKit)."""
    pem = subprocess.run(["openssl", "x509", "-in", os.environ["ZELVO_E2E_CERT"], "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pem, capture_output=True,
                         check=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, capture_output=True,
                            check=True).stdout
    import base64
    return base64.b64encode(digest).decode()


def chromium_argv(url, profile, sandbox=None):
    """`chromium --app=url` with the given profile and no background traffic, maximized as
    the shell's window is. Its own sandbox stays on unless `sandbox` is False; by default it
    is off only as root, where Chromium refuses to start with it."""
    argv = [chromium_program(), f"--app={url}", f"--user-data-dir={profile}", "--no-first-run", "--start-maximized",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
            f"--ignore-certificate-errors-spki-list={_server_spki()}"]
    # Chromium refuses to start as root with its sandbox; users never run it as root.
    if sandbox is False or (sandbox is None and os.geteuid() == 0):
        argv.append("--no-sandbox")
    return argv


def fresh_profile(user=None):
    if user:
        path = tempfile.mkdtemp(prefix="chromium-profile.", dir=user.home / "tmp")
        os.chown(path, user.uid, user.uid)
        return path
    return tempfile.mkdtemp(prefix="chromium-profile.", dir=os.environ.get("ZELVO_E2E_WORK"))


class NormalUser:
    """A user of this run's own, for programs that must not run as root (Chromium with its
    sandbox): a line added to copies of /etc/passwd and /etc/group bound over them in the
    run's mount namespace, a home folder with the XDG folders in it, and a session bus of
    its own. wrap(argv) runs argv as that user; env is the environment it runs in."""

    def __init__(self):
        import pwd
        work = Path(os.environ["ZELVO_E2E_WORK"])
        taken = {p.pw_uid for p in pwd.getpwall()}
        self.uid = next(u for u in range(61000, 62000) if u not in taken)
        self.mounts = []
        for name, line in (("passwd", f"zelvo-bench:x:{self.uid}:{self.uid}::/nonexistent:/usr/sbin/nologin\n"),
                           ("group", f"zelvo-bench:x:{self.uid}:\n")):
            copy = work / f"bench-{name}"
            copy.write_text(Path(f"/etc/{name}").read_text() + line)
            copy.chmod(0o644)
            subprocess.run(["mount", "--bind", str(copy), f"/etc/{name}"], check=True)
            self.mounts.append(f"/etc/{name}")
        # Outside the run's scratch folder, which only root may enter.
        self.home = Path(tempfile.mkdtemp(prefix="zelvo-bench-user."))
        for sub in ("", "run", "cache", "config", "data", "tmp"):
            (self.home / sub).mkdir(exist_ok=True)
        (self.home / "run").chmod(0o700)
        subprocess.run(["chown", "-R", f"{self.uid}:{self.uid}", str(self.home)], check=True)
        self.env = {"HOME": self.home, "XDG_RUNTIME_DIR": self.home / "run", "XDG_CACHE_HOME": self.home / "cache",
                    "XDG_CONFIG_HOME": self.home / "config", "XDG_DATA_HOME": self.home / "data",
                    "TMPDIR": self.home / "tmp", "USER": "zelvo-bench", "LOGNAME": "zelvo-bench",
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.home / 'run' / 'bus'}"}
        self.bus = subprocess.Popen(self.wrap(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                               f"--address={self.env['DBUS_SESSION_BUS_ADDRESS']}"]),
                                    env=dict(os.environ, **{k: str(v) for k, v in self.env.items()}),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (self.home / "run" / "bus").exists():
            if time.monotonic() > deadline or self.bus.poll() is not None:
                self.close()
                sys.exit("the normal user's session bus did not start")
            time.sleep(0.02)

    def wrap(self, argv):
        return ["/usr/bin/setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups", "--", *argv]

    def close(self):
        if self.bus.poll() is None:
            self.bus.kill()
            self.bus.wait()
        for mount in reversed(self.mounts):
            subprocess.run(["umount", mount], check=False)
        shutil.rmtree(self.home, ignore_errors=True)


# --------------------------------------------------------------------------- world

def start_server():
    # The harness writes a response's head and body in two sends; with Nagle's algorithm and
    # delayed ACKs the body then waits about 40 ms, which would add the same stall to every
    # program's start-up and to every page the benchmarks load.
    harness._Handler.disable_nagle_algorithm = True
    return harness.TestServer().start()


def _idle_cpus(cpus, seconds=0.5):
    """cpus ordered from the most idle over the next `seconds`."""
    def sample():
        times = {}
        for line in Path("/proc/stat").read_text().splitlines():
            name, *fields = line.split()
            if name.startswith("cpu") and name[3:].isdigit():
                values = [int(v) for v in fields]
                times[int(name[3:])] = (sum(values), values[3] + values[4])  # total, idle + iowait
        return times

    before = sample()
    time.sleep(seconds)
    after = sample()

    def busy(cpu):
        total = after[cpu][0] - before[cpu][0]
        return 1 - (after[cpu][1] - before[cpu][1]) / total if total > 0 else 1

    return sorted(cpus, key=busy)


def cpu_list(text):
    """The CPUs of a list such as 2,5-7."""
    cpus = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus += range(int(lo), int(hi or lo) + 1)
    return sorted(cpus)


def pin_cpus(choice=None):
    """Pins the calling thread, and so every program it starts, to a set of CPUs, so that
    the programs compared get the same cores. Server threads started before keep theirs.

    choice: "all", a list such as "8-11" or "2,3", or a count N for the N CPUs that are the
    most idle right now; by default ZELVO_BENCH_CPUS, else 2 (the machine kind the project
    targets has two cores)."""
    choice = choice or os.environ.get("ZELVO_BENCH_CPUS") or "2"
    allowed = ALL_CPUS
    if choice == "all":
        chosen = allowed
    elif choice.isdigit():
        chosen = sorted(_idle_cpus(allowed)[:int(choice)])
    else:
        chosen = cpu_list(choice)
    os.sched_setaffinity(0, chosen)
    return chosen


def cpu_text(cpus):
    return ",".join(str(c) for c in cpus)


def run_page(server, argv, label, timeout=120, env=None, keep=None):
    """Starts argv, waits for the report labelled `label`, ends the program and returns the
    report's data. keep(proc) runs before the program is ended (to read its memory)."""
    proc = harness.ShellProcess(argv, env=env)
    try:
        try:
            data = server.wait_report(lambda r: isinstance(r["data"], dict) and r["data"].get("label") == label,
                                      timeout=timeout)["data"]
        except TimeoutError:
            sys.exit(f"{Path(argv[0]).name} sent no {label!r} report; its stderr:\n{proc.stderr[-3000:]}")
        if "error" in data:
            sys.exit(f"{Path(argv[0]).name}: {data['error']}")
        if keep:
            keep(proc)
        return data
    finally:
        proc.kill()
        shutil.rmtree(proc.dir, ignore_errors=True)


# --------------------------------------------------------------------------- processes

def _stat_fields(pid):
    stat = Path(f"/proc/{pid}/stat").read_text()
    return stat.rpartition(")")[2].split()  # fields from the state on: ppid is [1], sid [3]


def process_tree(root):
    """root, its descendants, and every process of its session (a helper that left the tree
    by a double fork stays in the session)."""
    parents, sessions = {}, {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = _stat_fields(entry.name)
            except (OSError, IndexError):
                continue
            parents[int(entry.name)] = int(fields[1])
            sessions[int(entry.name)] = int(fields[3])
    found = {root} | {pid for pid, sid in sessions.items() if sid == root}
    frontier = set(found)
    while frontier:
        frontier = {pid for pid, ppid in parents.items() if ppid in frontier} - found
        found |= frontier
    return sorted(found)


def _status(pid):
    text = Path(f"/proc/{pid}/status").read_text()
    return dict((k, v.strip()) for k, _, v in (line.partition(":") for line in text.splitlines()))


def pss_kib(pids):
    """PSS summed over pids (from smaps_rollup), and {process name: PSS KiB}. PSS splits a
    shared page among all processes that map it, other programs' too: another WebKit program
    running meanwhile lowers it."""
    total, names = 0, {}
    for pid in pids:
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
            name = _status(pid)["Name"]
        except (OSError, KeyError):
            continue
        for line in rollup.splitlines():
            if line.startswith("Pss:"):
                kib = int(line.split()[1])
                total += kib
                names[name] = names.get(name, 0) + kib
    return total, names


def resident_once_kib(pids):
    """Resident memory of the processes together, each physical page counted once however
    many of them map it (from the page frame numbers in /proc/<pid>/pagemap; needs root).
    Unlike PSS it does not depend on what else runs on the machine. None without root."""
    frames = set()
    page = os.sysconf("SC_PAGE_SIZE")
    for pid in pids:
        try:
            smaps = Path(f"/proc/{pid}/smaps").read_text().splitlines()
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
        except OSError:
            continue
        with pagemap:
            ranges, current = [], None
            for line in smaps:
                head = line.split(None, 1)[0]
                if "-" in head and not head.endswith(":"):
                    lo, hi = (int(x, 16) for x in head.split("-"))
                    current = (lo, hi)
                elif head == "Rss:" and current and int(line.split()[1]) > 0:
                    ranges.append(current)
            for lo, hi in ranges:
                pagemap.seek(lo // page * 8)
                entries = array.array("Q", pagemap.read((hi - lo) // page * 8))
                for entry in entries:
                    if entry >> 63:  # present
                        frames.add(entry & ((1 << 55) - 1))
    if frames == {0}:  # frame numbers are hidden without CAP_SYS_ADMIN
        return None
    frames.discard(0)
    return len(frames) * page // 1024


def peak_rss_kib(pids):
    """Sum of VmHWM (peak resident set) over pids, and {process name: KiB}."""
    total, names = 0, {}
    for pid in pids:
        try:
            status = _status(pid)
        except OSError:
            continue
        if "VmHWM" in status:
            kib = int(status["VmHWM"].split()[0])
            total += kib
            names[status["Name"]] = names.get(status["Name"], 0) + kib
    return total, names


def wait_gone(pids, timeout=10.0):
    """A page shared by several processes counts in each one's PSS, so a measured run starts
    only when the processes of the one before are gone."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(Path(f"/proc/{p}").exists() for p in pids):
        time.sleep(0.02)


# --------------------------------------------------------------------------- statistics

def variant_envs(items):
    """{name: {VAR: value}} from the --variant-env NAME=VAR=VALUE items."""
    envs = {}
    for item in items:
        name, _, assignment = item.partition("=")
        var, _, value = assignment.partition("=")
        envs.setdefault(name, {})[var] = value
    return envs


# A page's base64 of a Uint8Array, in slices small enough for String.fromCharCode.
B64_JS = """function b64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}"""


def median(values):
    return statistics.median(values)


def quantile(values, q):
    """Nearest-rank quantile."""
    values = sorted(values)
    return values[min(len(values) - 1, max(0, math.ceil(q * len(values)) - 1))]


@dataclass
class Figure:
    """One measured figure beside one floor. `ratios` holds shell/floor per round."""
    what: str
    unit: str
    shell: list
    floor_name: str
    floor: list
    ratios: list = field(default_factory=list)
    digits: int = 0

    def __post_init__(self):
        self.rounds = len(self.shell)
        if not self.ratios:
            self.ratios = [s / f for s, f in zip(self.shell, self.floor)]


def ratio_text(ratios):
    r = sorted(ratios)
    return f"{median(r):.2f}× ({r[0]:.2f}–{r[-1]:.2f})"


def value_text(values, digits):
    return f"{median(values):.{digits}f}"


def print_figures(figures, title=None):
    """The figure table: each figure, its floor and the median (min–max) of the per-round ratio."""
    if title:
        print(f"\n{title}\n")
    rows = [["figure", "shell", "floor", "floor value", "rounds", "shell / floor: median (min–max) per round"]]
    last = None
    for f in figures:
        head = f"{f.what} ({f.unit})" if f.what != last else ""
        shell = value_text(f.shell, f.digits) if f.what != last else ""
        rows.append([head, shell, f.floor_name, value_text(f.floor, f.digits), str(f.rounds), ratio_text(f.ratios)])
        last = f.what
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, row in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


def table(headers, rows):
    cells = [[str(h) for h in headers]] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(headers))]
    for n, row in enumerate(cells):
        print("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
        if n == 0:
            print("  ".join("-" * w for w in widths))


def machine_text(cpus):
    """One line naming the machine, the engines and the date."""
    model = "?"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30

    def version(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=20).stdout.strip()
            return out.splitlines()[-1] if out else "?"
        except (OSError, subprocess.TimeoutExpired):
            return "?"

    webkit = version(["pkg-config", "--modversion", "webkit2gtk-4.1"])
    chromium = version([chromium_program(), "--version"])
    return (f"{datetime.date.today().isoformat()}; {model}, {os.cpu_count()} CPUs (programs pinned to "
            f"{cpu_text(cpus)}), {mem:.0f} GiB; Linux {platform.release()}; WebKitGTK {webkit}; {chromium}; "
            f"Xvfb, software rendering")


CPUS_HELP = "CPUs for the programs: a count of the most idle (default 2), 'all', or a list such as 8-11"


def run_benchmark(doc, add_args, measure):
    """The command line of one benchmark: its options and --cpus, the test world, pinned CPUs,
    measure(server, opts), then its table of figures."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    add_args(parser)
    parser.add_argument("--cpus", help=CPUS_HELP)
    opts = parser.parse_args()
    enter_world()
    server = start_server()
    cpus = pin_cpus(opts.cpus)
    print(f"programs pinned to CPUs {cpu_text(cpus)}")
    try:
        figures = measure(server, opts)
    finally:
        server.stop()
    print(f"\n{machine_text(cpus)}")
    print_figures(figures, "Figures (median over rounds; ratio = shell / floor per round)")
