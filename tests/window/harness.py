"""The window-test harness: a private Xvfb display, isolated user folders, the program under
test, and the tools to look at it (xdotool, ImageMagick's import).

Every wait here is bounded and waits for a condition; none of them measures speed.
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

WINDOW_TITLE = "Quorvel Launcher"
HERE = os.path.dirname(os.path.abspath(__file__))
# Generous bounds for a loaded machine; reaching one is a failure, not a slow pass.
START_LIMIT = 60
STEP_LIMIT = 30
ATTEMPT_LIMIT = 5


def wait_until(condition, limit=STEP_LIMIT, pause=0.1, what="condition"):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(pause)


def read_json_lines(path):
    """The JSON values of a JSON-lines log so far; a line still being written is skipped."""
    if not os.path.exists(path):
        return []
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


class Display:
    """Xvfb on a free display number that the server chooses itself (-displayfd)."""

    def __init__(self, width=1600, height=1000):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.size = (width, height)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Session:
    """One display and one set of private user folders, shared by the programs a test starts."""

    def __init__(self, artifacts, name, window_manager=False):
        self.artifacts = os.path.join(artifacts, name)
        os.makedirs(self.artifacts, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="quorvel-window-")
        self.env = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(var, None)
        folders = {"HOME": "home", "XDG_RUNTIME_DIR": "run", "XDG_DATA_HOME": "data",
                   "XDG_CACHE_HOME": "cache", "XDG_CONFIG_HOME": "config"}
        for var, sub in folders.items():
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["GTK_A11Y"] = "none"
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.display = Display()
        self.env["DISPLAY"] = self.display.name
        self.programs = []
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen([sys.executable, os.path.join(HERE, "miniwm.py")],
                                       env=self.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
            line = self.wm.stdout.readline()
            if "ready" not in line:
                raise RuntimeError("the test window manager did not start")

    def start(self, binary, args=(), env=None, cwd=None):
        program = Program(binary, list(args), dict(self.env, **(env or {})),
                          os.path.join(self.artifacts, "program-%d" % len(self.programs)), cwd)
        self.programs.append(program)
        return program

    def x(self, *args, check=True):
        """Runs an xdotool command on this display and gives its output."""
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                             timeout=STEP_LIMIT)
        if check and out.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (" ".join(args), out.stderr))
        return out.stdout.strip()

    def visible_windows(self, title=WINDOW_TITLE):
        out = self.x("search", "--onlyvisible", "--name", "^%s$" % title, check=False)
        return [w for w in out.split() if w]

    def wait_for_window(self, title=WINDOW_TITLE, limit=START_LIMIT):
        return wait_until(lambda: (self.visible_windows(title) or [None])[0], limit,
                          what="a window titled " + title)

    def geometry(self, window):
        values = {}
        for line in self.x("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values

    def screenshot(self, name):
        path = os.path.join(self.artifacts, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True,
                       timeout=STEP_LIMIT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def pixel(self, path, x, y):
        """The colour of one pixel of a screenshot as (r, g, b)."""
        fx_format = ",".join("%%[fx:int(255*p{%d,%d}.%s+0.5)]" % (x, y, c) for c in "rgb")
        convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
        out = subprocess.run([convert, path, "-format", fx_format, "info:"], capture_output=True,
                             text=True, check=True, timeout=STEP_LIMIT)
        return tuple(int(v) for v in out.stdout.strip().split(","))

    def pixels_in(self, path, x, y, width, height):
        """The colours of a rectangle of a screenshot, as (r, g, b) tuples."""
        convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
        # Raw bytes, three per pixel: a text listing of each pixel takes seconds on a busy machine.
        out = subprocess.run([convert, path, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "-depth", "8", "rgb:-"], capture_output=True, check=True,
                             timeout=STEP_LIMIT)
        data = out.stdout
        return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]

    def close(self):
        for program in self.programs:
            program.stop()
        if self.wm:
            self.wm.terminate()
            try:
                self.wm.wait(10)
            except subprocess.TimeoutExpired:
                self.wm.kill()
        self.display.close()
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """A started program; for the probe, its JSON-line requests and reports."""

    def __init__(self, binary, args, env, log_prefix, cwd=None):
        self.stderr_path = log_prefix + ".stderr"
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([binary, *args], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._stderr,
                                     start_new_session=True, cwd=cwd)
        self.lines = queue.Queue()
        self.replies = {}
        self.events = []
        self.other_output = []
        self._cv = threading.Condition()
        self._next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            try:
                msg = json.loads(text)
            except ValueError:
                msg = None
            with self._cv:
                if isinstance(msg, dict) and "id" in msg:
                    self.replies[msg["id"]] = msg
                elif isinstance(msg, dict) and "event" in msg:
                    self.events.append(msg)
                else:
                    self.other_output.append(text)
                self._cv.notify_all()
        with self._cv:
            self._cv.notify_all()

    def _wait(self, predicate, limit, what):
        deadline = time.monotonic() + limit
        with self._cv:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("gave up waiting for " + what + "; stderr: " +
                                         self.stderr_tail())
                self._cv.wait(min(left, 0.5))

    def stderr_tail(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read()[-2000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def wait_event(self, name, limit=START_LIMIT, count=1):
        return self._wait(lambda: ([e for e in self.events if e["event"] == name][count - 1:]
                                   or [None])[0], limit, "event " + name)

    def request(self, op, limit=STEP_LIMIT, **fields):
        with self._cv:
            rid = self._next_id
            self._next_id += 1
        line = json.dumps(dict(fields, id=rid, op=op), ensure_ascii=False) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        reply = self._wait(lambda: self.replies.get(rid), limit, "the answer to " + op)
        if not reply["ok"]:
            raise ProbeError(reply.get("error"))
        return reply.get("value")

    def eval(self, js, limit=STEP_LIMIT):
        return self.request("eval", limit=limit, js=js)

    def wait_js(self, js, limit=STEP_LIMIT, what=None):
        """Evaluates `js` until it gives a truthy value, and gives that value."""
        def attempt():
            try:
                return self.eval(js, limit=ATTEMPT_LIMIT)
            except (ProbeError, AssertionError):
                # The page may be loading; a script sent while a document is being replaced
                # can go unanswered, so a lost attempt is simply tried again.
                return None
        return wait_until(attempt, limit, pause=0.1, what=what or js)

    def wait_exit(self, limit=STEP_LIMIT):
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()
        self._stderr.close()


class ProbeError(Exception):
    pass


def extension_dir(launcher):
    """The folder the program loads its web-process extension from: "webext" beside it (the
    build tree), else "../lib/quorvel-launcher" (an installed program)."""
    here = os.path.dirname(os.path.abspath(launcher))
    for folder in (os.path.join(here, "webext"),
                   os.path.join(os.path.dirname(here), "lib", "quorvel-launcher")):
        if os.path.exists(os.path.join(folder, "libquorvel-webext.so")):
            return folder
    raise AssertionError("no web-process extension for " + launcher)


def copy_program(launcher, folder, name=None):
    """Copies the program into `folder` with its extension beside it; gives the copy's path."""
    binary = os.path.join(folder, name or os.path.basename(launcher))
    shutil.copy2(launcher, binary)
    shutil.copytree(extension_dir(launcher), os.path.join(folder, "webext"))
    return binary


def installed(launcher):
    """Whether `launcher` is an installed program: bin/ beside lib/, its engine in bin/app."""
    here = os.path.dirname(os.path.abspath(launcher))
    return (os.path.exists(os.path.join(here, "app", "launcher.py")) and
            os.path.exists(os.path.join(os.path.dirname(here), "lib", "quorvel-launcher")))


def probe_path(launcher):
    """The window probe is built beside the launcher."""
    return os.path.join(os.path.dirname(os.path.abspath(launcher)), "window_probe")


def run(test_case_classes):
    """Entry point of a window test script: `script <launcher> <artifacts-dir>`."""
    if len(sys.argv) < 3:
        sys.exit("usage: %s LAUNCHER ARTIFACTS_DIR" % sys.argv[0])
    WindowTest.launcher = os.path.abspath(sys.argv[1])
    WindowTest.artifacts = os.path.abspath(sys.argv[2])
    os.makedirs(WindowTest.artifacts, exist_ok=True)
    suite = unittest.TestSuite()
    for cls in test_case_classes:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


class WindowTest(unittest.TestCase):
    launcher = None
    artifacts = None

    def session(self, window_manager=False):
        s = Session(self.artifacts, self.id().split(".")[-1], window_manager)
        self.addCleanup(s.close)
        return s

    def start_probe(self, session, *args, env=None):
        probe = session.start(probe_path(self.launcher), args, env)
        probe.wait_event("ready")
        return probe

    def wait_splash_loaded(self, probe):
        probe.wait_js("return document.readyState === 'complete' && "
                      "location.protocol === 'quorvel:'", START_LIMIT, "the splash page")
