#!/usr/bin/env python3
"""The app while connected, beside bare GTK + WebKitGTK windows in the same run.

Run through bench/connected.sh (own network namespace, X server, session bus):

    bench/connected.sh [build-dir] [--rounds N] [--paint-rounds N] [--minutes M]
                       [--only paint,cpu,slope]

Floors: the bare window with WebKitGTK's defaults, and the fair floor, a bare
window with the app's own web settings (no accelerated compositing, the
document-viewer cache model, the app's background colour).

- paint: start to first paint of the default floor, the fair floor and the
  app (a returning user, disconnected: the home view with the map), the app's
  delta to the fair floor within each round, and when the map's land is
  drawn after the app's first paint.
- cpu: per round, the fair floor and then the app, each connected: process
  tree CPU (% of one core) with the window on screen, unmapped, and fully
  covered by another window; the PSS of the tree after 60 s (the page's own
  memory = app minus fair floor).
- slope: the level of the web process's memory after collections (the lowest
  PSS of each minute, read every 2 s) for --minutes, the app and the fair
  floor side by side; the slope from minute 5 on (MiB/min).

Every figure is the median of the rounds with its range (min..max).
"""
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import shutil
import time
import urllib.request
from pathlib import Path

from procfs import cpu_ticks, descendants, memory_kib

ROOT = Path(__file__).resolve().parent.parent
ARGS = sys.argv[1:]
BUILD = Path(ARGS[0]) if ARGS and not ARGS[0].startswith("--") else ROOT / "build"


def opt(name, default):
    if name in ARGS:
        return type(default)(ARGS[ARGS.index(name) + 1])
    return default


ROUNDS = opt("--rounds", 3)
PAINT_ROUNDS = opt("--paint-rounds", 8)
MINUTES = opt("--minutes", 12)
ONLY = set(opt("--only", "paint,cpu,slope").split(","))
APP = BUILD / "qel-desktop"
BARE = BUILD / "bench" / "bare_window"
HZ = os.sysconf("SC_CLK_TCK")
SCREEN = (1600, 1024)
# The app's window is centred on the screen; a floor running at the same
# time stands to its right, off the app's window.
BESIDE = "500x720+1090+0"


def pss_mib(pids, fields=("Pss:",)):
    return memory_kib(pids, fields) / 1024.0


def uss_mib(pids):
    """Memory that only these processes hold (their private pages): unlike
    PSS it does not move when other programs on the machine map the same
    libraries."""
    return pss_mib(pids, ("Private_Clean:", "Private_Dirty:"))


def web_process(pid):
    for p in descendants(pid):
        try:
            if "WebKitWebProcess" in Path(f"/proc/{p}/cmdline").read_text():
                return p
        except OSError:
            pass
    return None


def cpu_percent(pid, seconds=10, parts=None):
    """CPU of the process tree (% of one core). With a dict `parts`, also
    each process's share by its kind (host, web, network)."""
    pids = descendants(pid)
    t0 = {p: cpu_ticks([p]) for p in pids}
    time.sleep(seconds)
    total = 0
    for p in pids:
        d = cpu_ticks([p]) - t0[p]
        total += d
        if parts is not None:
            try:
                cmd = Path(f"/proc/{p}/cmdline").read_text()
            except OSError:
                cmd = ""
            kind = "web" if "WebProcess" in cmd else "network" if "NetworkProcess" in cmd else "host" if p == pid else "other"
            parts[kind] = parts.get(kind, 0) + d / HZ / seconds * 100
    return total / HZ / seconds * 100


class Program:
    def __init__(self, binary, env):
        self.out = b""
        self.proc = subprocess.Popen([str(binary)], env=dict(os.environ, **env), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        os.set_blocking(self.proc.stdout.fileno(), False)

    def read(self):
        try:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
        except BlockingIOError:
            chunk = None
        if chunk:
            self.out += chunk
        return self.out.decode(errors="replace")

    def wait(self, pattern, timeout, start=0):
        deadline = time.time() + timeout
        rx = re.compile(pattern)
        while time.time() < deadline:
            m = rx.search(self.read(), start)
            if m:
                return m
            if self.proc.poll() is not None:
                return None
            time.sleep(0.01)
        return None

    def stop(self):
        # As a user quits, so that what the page stored reaches the disk: a
        # killed start can leave the next one without it (it then probes
        # WebGL again and loads the software GL driver, 40-60 MiB more).
        try:
            self.proc.terminate()
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    @property
    def pid(self):
        return self.proc.pid


def window_ids(name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True,
                         text=True).stdout
    return out.split()


def sim_post(path, body):
    req = urllib.request.Request(f"http://127.0.0.1:9847{path}", data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=5) as r:
        return r.read()


def spread(values, digits=1, unit=""):
    v = [x for x in values if x is not None]
    if not v:
        return "n/a"
    return f"{statistics.median(v):.{digits}f}{unit} [{min(v):.{digits}f}..{max(v):.{digits}f}]"


def slope(points):
    """Least-squares slope of (minute, MiB) points."""
    if len(points) < 2:
        return None
    mx = statistics.mean(p[0] for p in points)
    my = statistics.mean(p[1] for p in points)
    den = sum((p[0] - mx) ** 2 for p in points)
    return sum((p[0] - mx) * (p[1] - my) for p in points) / den if den else None


# ---- first paint -----------------------------------------------------------

TIMELINE = {}  # the app's start: point -> times since the process started

def first_paint_once(binary, env, graceful=False):
    prog = Program(binary, dict({"QEL_TRACE_FIRST_PAINT": "1", "QEL_TRACE_MAP_LAND": "1"}, **env))
    m = prog.wait(r"first-paint-ms ([0-9.]+)", 30)
    land = prog.wait(r"map-land-ms ([0-9.]+)", 10) if binary == APP and m else None
    line = prog.wait(r"page-timeline-ms([^\n]*)\n", 2) if land else None
    if line:
        points = line.group(1).split()
        for name, at in zip(points[::2], points[1::2]):
            TIMELINE.setdefault(name, []).append(float(at))
        TIMELINE.setdefault("first-paint", []).append(float(m.group(1)))
    if graceful:
        time.sleep(2)
    prog.stop()
    time.sleep(0.3)
    return (float(m.group(1)) if m else None), (float(land.group(1)) if land else None)


def paint():
    kinds = [("default floor", BARE, {}), ("fair floor", BARE, {"QEL_BENCH_FAIR": "1"}), ("app", APP, {})]
    for _, b, e in kinds:
        first_paint_once(b, e, graceful=True)  # caches warm, a returning user's profile
    times = {k: [] for k, _, _ in kinds}
    delta_fair, delta_default, land_after = [], [], []
    for i in range(PAINT_ROUNDS):
        order = kinds if i % 2 == 0 else list(reversed(kinds))
        got = {}
        for k, b, e in order:
            got[k] = first_paint_once(b, e)
            if got[k][0] is not None:
                times[k].append(got[k][0])
        app, land = got["app"]
        if app is not None and got["fair floor"][0] is not None:
            delta_fair.append(app - got["fair floor"][0])
        if app is not None and got["default floor"][0] is not None:
            delta_default.append(app - got["default floor"][0])
        if app is not None and land is not None:
            land_after.append(land - app)
    for k in times:
        print(f"first paint   {k:14s} {spread(times[k], 0, ' ms')}")
    print(f"first paint   app - fair floor    {spread(delta_fair, 0, ' ms')} (paired, {len(delta_fair)} rounds; target <= 150 ms)")
    print(f"first paint   app - default floor {spread(delta_default, 0, ' ms')}")
    print(f"map land      after first paint   {spread(land_after, 0, ' ms')} (target <= 600 ms)")
    order = sorted(TIMELINE, key=lambda k: statistics.median(TIMELINE[k]))
    print("app start, medians (ms since the process started): " +
          "   ".join(f"{k} {statistics.median(TIMELINE[k]):.0f}" for k in order))


# ---- CPU while connected, shown, unmapped, covered; PSS at 60 s -------------

def connected_round(binary, env, name):
    prog = Program(binary, env)
    t0 = time.time()
    time.sleep(15)
    parts = {}
    shown = cpu_percent(prog.pid, parts=parts)
    print(f"  {name}: shown {shown:.2f} % = " + ", ".join(f"{k} {v:.2f}" for k, v in sorted(parts.items())), flush=True)
    time.sleep(max(0, 60 - (time.time() - t0)))
    pss = (pss_mib(descendants(prog.pid)), uss_mib(descendants(prog.pid)))
    ids = window_ids(name)
    for wid in ids:
        subprocess.run(["xdotool", "windowunmap", wid], capture_output=True)
    time.sleep(3)
    unmapped = cpu_percent(prog.pid)
    for wid in ids:
        subprocess.run(["xdotool", "windowmap", wid], capture_output=True)
    time.sleep(3)
    cover = Program(BARE, {"QEL_BENCH_GEOMETRY": f"{SCREEN[0]}x{SCREEN[1]}+0+0"})
    time.sleep(4)
    covered = cpu_percent(prog.pid)
    cover.stop()
    time.sleep(1)
    prog.stop()
    return shown, unmapped, covered, pss


def cpu():
    sim_post("/__sim/state", {"connected": True})
    rows = {"fair floor": [], "app": []}
    for i in range(ROUNDS):
        order = [("fair floor", BARE, {"QEL_BENCH_FAIR": "1"}, "^bare window$"), ("app", APP, {}, "^Qelnet Lumo$")]
        if i % 2:
            order.reverse()
        for k, b, e, name in order:
            rows[k].append(connected_round(b, e, name))
    sim_post("/__sim/state", {"connected": False})
    cols = ["shown", "unmapped", "covered"]
    for c, label in enumerate(cols):
        f = [r[c] for r in rows["fair floor"]]
        a = [r[c] for r in rows["app"]]
        d = [x - y for x, y in zip(a, f)]
        print(f"CPU connected {label:9s} fair floor {spread(f, 2, ' %')}   app {spread(a, 2, ' %')}   "
              f"app - floor {spread(d, 2, ' %')} (% of one core, process tree, {len(a)} rounds)")
    for i, label in enumerate(("PSS", "USS")):
        f = [r[3][i] for r in rows["fair floor"]]
        a = [r[3][i] for r in rows["app"]]
        print(f"{label} at 60 s connected  fair floor {spread(f, 1, ' MiB')}   app {spread(a, 1, ' MiB')}   "
              f"page's own {spread([x - y for x, y in zip(a, f)], 1, ' MiB')} (target <= 40 MiB)")


# ---- memory level after collections over time ----------------------------------

def slope_run():
    """The web process's PSS every 2 s; its level after collections is the
    lowest reading of each minute (the script engine collects on its own as
    the page allocates: the traffic poll and the map keep it busy)."""
    sim_post("/__sim/state", {"connected": True})
    app = Program(APP, {})
    floor = Program(BARE, {"QEL_BENCH_FAIR": "1", "QEL_BENCH_GEOMETRY": BESIDE})
    levels = {"app": [], "fair floor": []}
    try:
        time.sleep(5)
        wps = {"app": web_process(app.pid), "fair floor": web_process(floor.pid)}
        start = time.time()
        for minute in range(1, MINUTES + 1):
            low = {k: None for k in wps}
            while time.time() < start + minute * 60:
                for k, wp in wps.items():
                    v = pss_mib([wp]) if wp else None
                    if v and (low[k] is None or v < low[k]):
                        low[k] = v
                time.sleep(2)
            for k in wps:
                levels[k].append((minute, low[k]))
            print(f"level (lowest PSS of the minute)  minute {minute:3d}   app web process {low['app']:.1f} MiB   "
                  f"fair floor web process {low['fair floor']:.1f} MiB", flush=True)
    finally:
        app.stop()
        floor.stop()
        sim_post("/__sim/state", {"connected": False})
    for k, pts in levels.items():
        late = [p for p in pts if p[0] >= 5 and p[1] is not None]
        s = slope(late)
        grow = (late[-1][1] - late[0][1]) if len(late) > 1 else None
        print(f"memory slope {k:10s} {('n/a' if s is None else f'{s:+.3f}')} MiB/min from minute 5 "
              f"({len(late)} minutes of {MINUTES}; level {('n/a' if grow is None else f'{grow:+.1f}')} MiB "
              f"from minute 5 to {MINUTES}; target: at most +2 MiB over minutes 5 to 60, about 0.036 MiB/min)")


def main():
    profile = tempfile.mkdtemp(prefix="qel-bench-")
    for var in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        os.environ[var] = os.path.join(profile, var.lower())
    sim = subprocess.Popen(["node", str(ROOT / "sim" / "qeld-sim.mjs"), "--listen", "127.0.0.1:9847"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    try:
        # A returning user: a last server is known, so the app opens on the
        # home view with the map rather than on the servers list.
        sim_post("/__sim/state", {"connected": True})
        sim_post("/__sim/state", {"connected": False})
        print(f"connected benchmarks: rounds {ROUNDS}, paint rounds {PAINT_ROUNDS}, slope minutes {MINUTES}, "
              f"parts {','.join(sorted(ONLY))}", flush=True)
        # One start that ends as a user quits: what the page keeps (the
        # graphics check's result, the body fonts found) is then on disk for
        # every start measured, as for a returning user.
        prog = Program(APP, {})
        time.sleep(8)
        prog.stop()
        if "paint" in ONLY:
            paint()
        if "cpu" in ONLY:
            cpu()
        if "slope" in ONLY:
            slope_run()
    finally:
        sim.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
