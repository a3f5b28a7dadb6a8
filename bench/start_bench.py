#!/usr/bin/env python3
"""Cold start and steady memory of the window, side by side in one run, under Xvfb:

  launcher   the real launcher on its splash page (the stand-in engine holds back its port, so the
             splash stays up)
  bare       the platform alone: a GTK 3 window with one WebKitGTK 4.1 web view on the same
             splash page (build/bench/bare_webview), with the launcher's acceleration policy
  chromium   Debian's chromium in --app mode on the same page, when it is installed

Each round starts each program once, in turn (interleaved), with fresh user folders and a fresh
profile, after one unmeasured run of each that warms the page cache. Start: from the moment the
program is started to the first painted splash frame on the screen (build/bench/paint_probe
watches the display: the page's dark background over most of the window and the glow of its
blurred blobs). The first PSS_ROUNDS rounds also keep each program up for a while: frames: the
distinct frames that the splash's animations put on the screen in the 3 s after the paint;
memory: PSS summed over all processes of the program (for the launcher: the shell and its WebKit
processes, not the engine), the median of samples taken SETTLE to SETTLE+WINDOW seconds after the
paint; CPU: the share of one core that those processes use over that window.

The default window, 10 to 20 s after the paint, is shorter than 20 to 40 s: chromium's PSS and the
launcher's (without compositing) are flat from a few seconds after the paint on, the launcher's a
little higher early than late. With compositing on software GL the web view's PSS grows for about
half a minute; measure such a build with --settle 20 --window 20.

Goals: start at most 1.2 times chromium's, PSS at most chromium's.

Usage: bench/start_bench.py build/quorvel-launcher [--rounds N] [--pss-rounds N] [--settle S]
         [--window S] [--artifacts DIR] [--bare-policy P] [--only NAMES] [--tools DIR]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "window"))
from test_engine_road import Installation  # noqa: E402

SPLASH_URL = "file://" + os.path.join(SOURCE, "splash", "index.html")
SCREEN = (1600, 1000)
WINDOW = (1240, 780)  # the launcher's window "main"
# The acceleration policy that src/platform/webview/gtk_app.cpp gives the launcher's web view.
LAUNCHER_POLICY = "never"
START_GOAL = 1.2
PAINT_LIMIT = 60
FRAME_COUNT = 3  # seconds
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]


class Display:
    """Xvfb with a white root, so that nothing but a painted page is dark."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % SCREEN, "-wr",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as r:
            number = r.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode()

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Folders:
    """Fresh user folders for one run: nothing is shared with the run before."""

    def __init__(self, display):
        self.root = tempfile.mkdtemp(prefix="quorvel-start-")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "WEBKIT_DISABLE_COMPOSITING_MODE")}
        for var, sub in (("HOME", "home"), ("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.env["DISPLAY"] = display.name
        self.env["NO_AT_BRIDGE"] = "1"
        self.artifacts = os.path.join(self.root, "artifacts")
        os.makedirs(self.artifacts)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def launcher_run(launcher, folders):
    inst = Installation(launcher, folders)
    # The engine waits for a file that never comes, so the window stays on the splash page.
    env = dict(folders.env, QUORVEL_STANDIN_LOG=inst.log,
               QUORVEL_STANDIN_PORT_GATE=os.path.join(folders.root, "never"))
    return [inst.binary], env, inst.close


def bare_run(bare, policy):
    def run(folders):
        return [bare, SPLASH_URL, policy], folders.env, lambda: None
    return run


def chromium_run(chromium):
    def run(folders):
        x = (SCREEN[0] - WINDOW[0]) // 2
        y = (SCREEN[1] - WINDOW[1]) // 2
        args = [chromium, *CHROMIUM_FLAGS, "--user-data-dir=" + os.path.join(folders.root, "profile"),
                "--window-size=%d,%d" % WINDOW, "--window-position=%d,%d" % (x, y),
                "--app=" + SPLASH_URL]
        return args, folders.env, lambda: None
    return run


def children_of():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(entry))
    return parents


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def tree(root):
    """The root and its descendants, without the stand-in engine and what it started."""
    parents = children_of()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if "launcher.py" in cmdline(pid):
            continue
        out.append(pid)
        todo.extend(parents.get(pid, []))
    return out


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])
    return total


def stop(proc):
    pids = tree(proc.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            proc.wait(5)
            break
        except subprocess.TimeoutExpired:
            continue
    proc.wait()


def one_run(display, probe, start, settle, window, frame=None):
    """(start seconds, PSS KiB, CPU share, frames per second) of one program, the last three
    None without a window; None when it did not paint."""
    folders = Folders(display)
    args, env, cleanup = start(folders)
    watcher = subprocess.Popen([probe, str(WINDOW[0]), str(WINDOW[1]), str(PAINT_LIMIT),
                                frame or "-", str(FRAME_COUNT if window else 0)],
                               env=env, stdout=subprocess.PIPE, text=True)
    proc = None
    try:
        if watcher.stdout.readline().strip() != "ready":
            raise RuntimeError("paint_probe did not start")
        began = time.monotonic()
        proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        painted = None
        for line in watcher.stdout:
            word, _, value = line.strip().partition(" ")
            if word == "painted":
                painted = float(value)
                break
            if word == "timeout":
                break
        if painted is None:
            return None
        if not window:
            return painted - began, None, None, None
        frames = None
        for line in watcher.stdout:
            word, _, value = line.strip().partition(" ")
            if word == "frames":
                frames = int(value) / FRAME_COUNT
                break
        time.sleep(max(0.0, painted + settle - time.monotonic()))
        samples = []
        first_ticks = cpu_ticks(tree(proc.pid))
        first_at = time.monotonic()
        while True:
            samples.append(pss_kib(tree(proc.pid)))
            if time.monotonic() + 1 > painted + settle + window:
                break
            time.sleep(1)
        ticks = cpu_ticks(tree(proc.pid)) - first_ticks
        cpu = ticks / os.sysconf("SC_CLK_TCK") / (time.monotonic() - first_at)
        return painted - began, statistics.median(samples), cpu, frames
    finally:
        watcher.kill()
        watcher.wait()
        if proc:
            stop(proc)
        cleanup()
        folders.close()


def save_png(ppm, png):
    if os.path.exists(ppm):
        subprocess.run(["convert", ppm, png], check=False)
        os.remove(ppm)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("launcher")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--pss-rounds", type=int, default=3,
                        help="rounds, the first ones, that also measure frames, memory and CPU")
    parser.add_argument("--settle", type=float, default=10.0,
                        help="seconds after the paint before memory is sampled")
    parser.add_argument("--window", type=float, default=10.0, help="seconds of memory samples")
    parser.add_argument("--artifacts", default=None, help="folder for the first painted frames")
    parser.add_argument("--bare-policy", default=LAUNCHER_POLICY,
                        choices=("always", "never", "on-demand", "default"))
    parser.add_argument("--only", default="launcher,bare,chromium")
    parser.add_argument("--tools", default=None,
                        help="folder of bare_webview and paint_probe (default: bench/ beside "
                             "the launcher)")
    opts = parser.parse_args()

    launcher = os.path.abspath(opts.launcher)
    tools = os.path.abspath(opts.tools or os.path.join(os.path.dirname(launcher), "bench"))
    probe = os.path.join(tools, "paint_probe")
    programs = []
    wanted = opts.only.split(",")
    if "launcher" in wanted:
        programs.append(("launcher", lambda f: launcher_run(launcher, f)))
    if "bare" in wanted:
        programs.append(("bare", bare_run(os.path.join(tools, "bare_webview"),
                                          opts.bare_policy)))
    chromium = shutil.which("chromium")
    if "chromium" in wanted:
        if chromium:
            programs.append(("chromium", chromium_run(chromium)))
        else:
            print("chromium is not installed: its column is skipped "
                  "(apt-get install chromium to add it)")

    display = Display()
    results = {name: [] for name, _ in programs}
    try:
        # One run each first, unmeasured, so that every program starts from a warm page cache.
        for name, start in programs:
            one_run(display, probe, start, 0, 0)
        for round_number in range(opts.rounds):
            for name, start in programs:
                frame = None
                if opts.artifacts and round_number == 0:
                    os.makedirs(opts.artifacts, exist_ok=True)
                    frame = os.path.join(opts.artifacts, "first-paint-%s.ppm" % name)
                long_run = round_number < opts.pss_rounds
                got = one_run(display, probe, start, opts.settle if long_run else 0,
                              opts.window if long_run else 0, frame)
                if frame:
                    save_png(frame, frame[:-4] + ".png")
                if got is None:
                    print("%s: no painted splash within %d s" % (name, PAINT_LIMIT))
                    return 1
                results[name].append(got)
                line = "round %2d %-8s start %.3f s" % (round_number + 1, name, got[0])
                if got[1] is not None:
                    line += "  frames %4.1f/s  PSS %6.1f MiB  CPU %3.0f %%" % (
                        got[3], got[1] / 1024, got[2] * 100)
                print(line, flush=True)
    finally:
        display.close()

    print("medians of %d interleaved rounds (range); frames, PSS %g-%g s after the paint and CPU "
          "of the first %d:" % (opts.rounds, opts.settle, opts.settle + opts.window,
                                min(opts.rounds, opts.pss_rounds)))
    medians = {}
    for name, runs in results.items():
        starts = [r[0] for r in runs]
        long_runs = [r for r in runs if r[1] is not None]
        pss = [r[1] / 1024 for r in long_runs] or [float("nan")]
        cpu = [r[2] * 100 for r in long_runs] or [float("nan")]
        frames = [r[3] for r in long_runs] or [float("nan")]
        medians[name] = (statistics.median(starts), statistics.median(pss))
        print("  %-8s start %.3f s (%.3f..%.3f)  frames %4.1f/s  PSS %6.1f MiB (%.1f..%.1f)  "
              "CPU %3.0f %%" % (name, medians[name][0], min(starts), max(starts),
                                statistics.median(frames), medians[name][1], min(pss), max(pss),
                                statistics.median(cpu)))
    if "launcher" in medians and "bare" in medians:
        print("  launcher / bare: start %.2f, PSS %.2f" % (
            medians["launcher"][0] / medians["bare"][0],
            medians["launcher"][1] / medians["bare"][1]))
    if "launcher" in medians and "chromium" in medians:
        start_ratio = medians["launcher"][0] / medians["chromium"][0]
        pss_ratio = medians["launcher"][1] / medians["chromium"][1]
        met = start_ratio <= START_GOAL and pss_ratio <= 1.0
        print("ratio launcher / chromium: start %.2f (goal <= %.1f), PSS %.2f (goal <= 1.0): %s"
              % (start_ratio, START_GOAL, pss_ratio, "met" if met else "NOT met"))
    elif "launcher" in medians and "bare" in medians:
        print("ratio launcher / bare (no chromium): start %.2f, PSS %.2f" % (
            medians["launcher"][0] / medians["bare"][0],
            medians["launcher"][1] / medians["bare"][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
