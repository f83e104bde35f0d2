#!/usr/bin/env python3
"""Benchmarks of the desktop app against a bare GTK + WebKitGTK window.

Prints figures; never fails on a figure. Run through bench/run.sh, which gives
it its own network namespace, X server and session bus:

    bench/run.sh [build-dir] [--quick]

Figures: start to first paint (medians of rounds, and the median difference
within a round), bridge round trip of a no-op command (median, p99 over
10,000 calls; the ratio is the median over rounds; with both programs kept on
one CPU taking turns, on one CPU one after the other, and free), PSS of the
whole process tree (host, web and network processes) after 60 s idle, CPU while idle, bundle sizes.
"""
import gzip
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from procfs import cpu_ticks, descendants, memory_kib

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else ROOT / "build"
QUICK = "--quick" in sys.argv
APP = BUILD / "qel-desktop"
BARE = BUILD / "bench" / "bare_window"
FP_RUNS = 4 if QUICK else 15
BRIDGE_ROUNDS = 1 if QUICK else 7
IDLE_S = 10 if QUICK else 60
CALLS = 2000 if QUICK else 10000
BRIDGE_LINE = r"bridge-rtt-ms median ([0-9.]+) p99 ([0-9.]+)"


def start(binary, extra_env, cpu=None):
    env = dict(os.environ, **extra_env)
    pin = ["taskset", "-c", str(cpu)] if cpu is not None else []
    return subprocess.Popen(pin + [str(binary)], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def wait_line(proc, pattern, timeout):
    deadline = time.time() + timeout
    rx = re.compile(pattern)
    os.set_blocking(proc.stdout.fileno(), False)
    buf = ""
    while time.time() < deadline:
        try:
            chunk = os.read(proc.stdout.fileno(), 65536)
        except BlockingIOError:
            chunk = None
        if chunk:
            buf += chunk.decode(errors="replace")
            m = rx.search(buf)
            if m:
                return m
        elif proc.poll() is not None:
            return None
        time.sleep(0.01)
    return None


def first_paint_once(binary, graceful=False):
    proc = start(binary, {"QEL_TRACE_FIRST_PAINT": "1"})
    m = wait_line(proc, r"first-paint-ms ([0-9.]+)", 30)
    if graceful:
        # Quit as a user does, so that what the page stored (language, theme)
        # is on disk for the next start.
        time.sleep(2)
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        time.sleep(0.5)
    stop(proc)
    time.sleep(0.3)
    return float(m.group(1)) if m else None


def first_paint(bare, app):
    """Start-to-first-paint of the bare window and of the app: the medians of
    each, and the median of the differences within a round. The two start
    in turn, in alternating order, so that a machine getting slower or
    faster weighs on both alike; the paired difference is much steadier
    than the difference of the medians on a busy machine."""
    for b in (bare, app):  # warms the caches and leaves a returning user's profile
        first_paint_once(b, graceful=True)
    times = {bare: [], app: []}
    deltas = []
    for i in range(FP_RUNS):
        order = (bare, app) if i % 2 == 0 else (app, bare)
        got = {b: first_paint_once(b) for b in order}
        for b, t in got.items():
            if t is not None:
                times[b].append(t)
        if got[bare] is not None and got[app] is not None:
            deltas.append(got[app] - got[bare])
    med = lambda v: statistics.median(v) if v else None
    return med(times[bare]), med(times[app]), med(deltas), len(deltas)


def bridge_rtt(binary, cpu=None):
    proc = start(binary, {"QEL_BENCH_BRIDGE": str(CALLS)}, cpu)
    m = wait_line(proc, BRIDGE_LINE, 120)
    stop(proc)
    return (float(m.group(1)), float(m.group(2))) if m else (None, None)


def bridge_cpu():
    """The CPU that pinned round trips run on: the last one this process may use."""
    try:
        return max(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return None


TURN_BATCH = 500
TURN_SLOT_MS = 400


def median_round(rounds):
    """From (bare, app) figures of each round, each (median, p99): those of
    the round with the median app/bare ratio, and that ratio; rounds that
    gave no figure are left out."""
    ratios = sorted(((a[0] / b[0], b, a) for b, a in rounds if b[0] and a[0]), key=lambda r: r[0])
    if not ratios:
        return (None, None), (None, None), None, 0
    ratio, b, a = ratios[len(ratios) // 2]
    return b, a, ratio, len(ratios)


def bridge_turns(bare, app, cpu):
    """Round trips of the bare window and of the app, both running at once on
    the one CPU `cpu` and taking turns: batches of TURN_BATCH calls in time
    slots of TURN_SLOT_MS, one program's slot after the other's. A machine
    that gets slower or faster over a run (on a virtual machine, by a third
    from one minute to the next) then weighs on both alike, which runs one
    after the other cannot promise. BRIDGE_ROUNDS rounds, the first slot
    going to each program in turn: the figures of the round with the median
    ratio, and that ratio."""
    rounds = []
    for i in range(BRIDGE_ROUNDS):
        first = bare if i % 2 == 0 else app
        turns_at = int((time.time() + 10) * 1000)  # once both have started and settled
        procs = {}
        for b in (bare, app):
            procs[b] = start(b, {"QEL_BENCH_BRIDGE": str(CALLS), "QEL_BENCH_BATCH": str(TURN_BATCH),
                                 "QEL_BENCH_TURNS_AT_MS": str(turns_at), "QEL_BENCH_SLOT_MS": str(TURN_SLOT_MS),
                                 "QEL_BENCH_SLOT": "0" if b == first else "1", "QEL_BENCH_PROGRAMS": "2"}, cpu)
        got = {}
        try:
            for b, proc in procs.items():
                m = wait_line(proc, BRIDGE_LINE, 180)
                got[b] = (float(m.group(1)), float(m.group(2))) if m else (None, None)
        finally:
            for proc in procs.values():
                stop(proc)
        rounds.append((got[bare], got[app]))
    return median_round(rounds)


def bridge_rounds(bare, app, cpu=None):
    """Round trips of the bare window and of the app, in BRIDGE_ROUNDS rounds
    of one run each in alternating order: the figures of the round with the
    median ratio, and that ratio. With `cpu`, every process of both runs is
    kept on that one CPU."""
    rounds = []
    for i in range(BRIDGE_ROUNDS):
        order = (bare, app) if i % 2 == 0 else (app, bare)
        got = {b: bridge_rtt(b, cpu) for b in order}
        rounds.append((got[bare], got[app]))
    return median_round(rounds)


def idle_figures(binary):
    proc = start(binary, {})
    time.sleep(IDLE_S)
    pids = descendants(proc.pid)
    pss = memory_kib(pids)
    t0 = cpu_ticks(descendants(proc.pid))
    time.sleep(10)
    t1 = cpu_ticks(descendants(proc.pid))
    stop(proc)
    hz = os.sysconf("SC_CLK_TCK")
    return pss / 1024.0, (t1 - t0) / hz / 10 * 100, len(pids)


def sim_post(path, body):
    import json
    import urllib.request
    req = urllib.request.Request(f"http://127.0.0.1:9847{path}", data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=5) as r:
        return r.read()


def cpu_percent(pid, seconds=10):
    t0 = cpu_ticks(descendants(pid))
    time.sleep(seconds)
    t1 = cpu_ticks(descendants(pid))
    return (t1 - t0) / os.sysconf("SC_CLK_TCK") / seconds * 100


def connected_figures(binary):
    """CPU of the app's tree while connected to a server (map arc and traffic
    live), then with the window unmapped. The app starts while the daemon is
    already connected, as after a restart: started disconnected with no server
    chosen yet, it would open the servers list over the map and pause it."""
    try:
        sim_post("/__sim/state", {"connected": True})
    except OSError:
        return None, None, None
    proc = start(binary, {})
    time.sleep(13)
    pss = memory_kib(descendants(proc.pid)) / 1024.0
    connected = cpu_percent(proc.pid)
    hidden = None
    if shutil.which("xdotool"):
        ids = subprocess.run(["xdotool", "search", "--name", "Qelnet Lumo"], capture_output=True, text=True).stdout.split()
        for wid in ids:
            subprocess.run(["xdotool", "windowunmap", wid], capture_output=True)
        time.sleep(3)
        hidden = cpu_percent(proc.pid)
    stop(proc)
    try:
        sim_post("/__sim/state", {"connected": False})
    except OSError:
        pass
    return connected, hidden, pss


def bundle_sizes():
    rows = []
    assets = ROOT / "dist" / "assets"
    if not assets.is_dir():
        return rows
    for f in sorted(assets.iterdir()):
        if f.suffix not in (".js", ".css"):
            continue
        raw = f.read_bytes()
        br = None
        if shutil.which("brotli"):
            br = len(subprocess.run(["brotli", "-c", "-q", "11", str(f)], capture_output=True).stdout)
        rows.append((f.name, len(raw), len(gzip.compress(raw, 9)), br))
    return rows


def fmt(v, unit="", digits=1):
    return "n/a" if v is None else f"{v:.{digits}f}{unit}"


def main():
    # A profile of its own, so that what earlier runs stored changes nothing.
    profile = tempfile.mkdtemp(prefix="qel-bench-")
    for var in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        os.environ[var] = os.path.join(profile, var.lower())
    sim = None
    sim_script = ROOT / "sim" / "qeld-sim.mjs"
    if sim_script.exists():
        sim = subprocess.Popen(["node", str(sim_script), "--listen", "127.0.0.1:9847"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        # A returning user: the daemon knows a last server, so the app opens
        # on the home view with the map rather than on the servers list.
        try:
            sim_post("/__sim/state", {"connected": True})
            sim_post("/__sim/state", {"connected": False})
        except OSError:
            pass
    try:
        print(f"benchmarks ({'quick' if QUICK else 'full'}; {FP_RUNS} paint rounds, {CALLS} bridge calls, {IDLE_S} s idle)")
        print(f"simulator: {'running' if sim else 'absent'}")
        fp_bare, fp_app, fp_delta, fp_n = first_paint(BARE, APP)
        print(f"first paint       bare {fmt(fp_bare, ' ms')}   app {fmt(fp_app, ' ms')} (medians of {fp_n} rounds)   "
              f"delta {fmt(fp_delta, ' ms')} (median within a round; target <= +150 ms)")
        # A round trip is strictly sequential (page, host, page), so on one CPU
        # it costs the work of both sides. Left free, each hop may also wake a
        # process on another CPU, and on a virtual machine that wake-up alone
        # can double the figure from one run to the next; so the target is
        # judged on one CPU, with the two programs taking turns, and the
        # figures of runs one after the other are printed beside it.
        cpu = bridge_cpu() if shutil.which("taskset") else None
        if cpu is not None:
            (bm, bp), (am, ap), ratio, n = bridge_turns(BARE, APP, cpu)
            print(f"bridge round trip (one CPU, in turns) bare median {fmt(bm, ' ms', 4)} p99 {fmt(bp, ' ms', 4)}   "
                  f"app median {fmt(am, ' ms', 4)} p99 {fmt(ap, ' ms', 4)}   "
                  f"ratio {fmt(ratio, 'x', 2)} (median of {n} rounds; target <= 1.10x)")
        modes = [("one CPU, in sequence", cpu, "")] if cpu is not None else []
        modes.append(("free", None, "" if modes else "; target <= 1.10x"))
        for label, pinned, target in modes:
            (bm, bp), (am, ap), ratio, _ = bridge_rounds(BARE, APP, pinned)
            print(f"bridge round trip ({label}) bare median {fmt(bm, ' ms', 4)} p99 {fmt(bp, ' ms', 4)}   "
                  f"app median {fmt(am, ' ms', 4)} p99 {fmt(ap, ' ms', 4)}   "
                  f"ratio {fmt(ratio, 'x', 2)} (median within a round{target})")
        pss_b, cpu_b, n_b = idle_figures(BARE)
        pss_a, cpu_a, n_a = idle_figures(APP)
        print(f"PSS after {IDLE_S} s    bare {pss_b:.1f} MiB ({n_b} processes)   app {pss_a:.1f} MiB ({n_a} processes)   "
              f"ratio {pss_a / pss_b:.2f}x   delta {pss_a - pss_b:+.1f} MiB (target <= +25 MB)")
        print(f"CPU idle          bare {cpu_b:.2f} %   app {cpu_a:.2f} % (of one core, process tree)")
        if sim:
            conn, hidden, pss_c = connected_figures(APP)
            print(f"CPU connected     app {fmt(conn, ' %', 2)} (server connected, map and traffic live)   "
                  f"hidden {fmt(hidden, ' %', 2)} (window unmapped)")
            print(f"PSS connected     app {fmt(pss_c, ' MiB')} after 13 s (delta to the bare window "
                  f"{fmt(pss_c - pss_b if pss_c else None, ' MiB')})")
        for name, raw, gz, br in bundle_sizes():
            print(f"bundle {name:40s} raw {raw / 1024:8.1f} KiB  gzip {gz / 1024:7.1f} KiB  brotli "
                  f"{fmt(br / 1024 if br else None, ' KiB')}")
    finally:
        if sim:
            sim.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
