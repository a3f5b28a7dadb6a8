#!/usr/bin/env python3
"""The whole road in the real window: the splash page while the engine opens, the window's turn to
the engine's page, page calls through api with their results and failure texts, the engine's
events reaching the page as qvl in order, and the engine asked to quit when the window closes.

The stand-in engine of tests/engine_standin plays the engine; provisioning finds a complete
engine folder (the system's python3 as its interpreter), so nothing reaches the network."""
import json
import os
import shutil
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STANDIN = os.path.join(SOURCE, "tests", "engine_standin", "launcher.py")
IDENTIFIER = "org.quorvel.launcher"
MARKERS = (".motor", ".listo", ".musica", ".ritmo", ".portadas")


class Installation:
    """The launcher beside an "app" folder holding the stand-in engine (an installed program as
    it lies, else a copy of the launcher), a scratch folder, and a complete engine folder in the
    session's data folder."""

    def __init__(self, launcher, session):
        self.root = tempfile.mkdtemp(prefix="quorvel-install-")
        if harness.installed(launcher):
            self.binary = os.path.abspath(launcher)
            self.program_dir = os.path.dirname(self.binary)
        else:
            self.binary = harness.copy_program(launcher, self.root)
            self.program_dir = self.root
            os.makedirs(os.path.join(self.root, "app"))
            shutil.copy2(STANDIN, os.path.join(self.root, "app", "launcher.py"))
        motor = os.path.join(session.env["XDG_DATA_HOME"], IDENTIFIER, "motor")
        os.makedirs(motor)
        os.symlink(shutil.which("python3"), os.path.join(motor, "python.exe"))
        for marker in MARKERS:
            with open(os.path.join(motor, marker), "w") as f:
                f.write("3.13.3" if marker == ".motor" else "listo")
        self.log = os.path.join(session.artifacts, "engine.jsonl")
        if os.path.exists(self.log):
            os.remove(self.log)

    def records(self):
        return harness.read_json_lines(self.log)

    def reports(self, kind=None):
        """The page's reports, in the order the page made them."""
        out = [r["report"] for r in self.records()
               if r.get("kind") == "report" and (kind is None or r["report"].get("kind") == kind)]
        return sorted(out, key=lambda r: r.get("seq", 0))

    def wait_report(self, kind, limit=harness.START_LIMIT):
        return harness.wait_until(lambda: (self.reports(kind) or [None])[0], limit,
                                  what="the page's report " + kind)

    def port(self):
        start = harness.wait_until(
            lambda: [r for r in self.records() if r.get("kind") == "start"], what="the engine")
        return start[0]["port"]

    def call(self, name, args):
        request = urllib.request.Request(
            "http://127.0.0.1:%d/api/%s" % (self.port(), name), data=json.dumps(args).encode(),
            headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=harness.STEP_LIMIT) as reply:
            return json.loads(reply.read())

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; only its parent has not reaped it yet.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class EngineRoad(harness.WindowTest):
    def test_splash_then_engine_page_calls_events_and_quit(self):
        s = self.session(window_manager=True)
        inst = Installation(self.launcher, s)
        self.addCleanup(inst.close)
        # The engine holds its port line until the splash page has been seen ("Abriendo…").
        gate = os.path.join(inst.root, "gate")
        program = s.start(inst.binary, env={"QUORVEL_STANDIN_LOG": inst.log,
                                            "QUORVEL_STANDIN_PORT_GATE": gate,
                                            "QUORVEL_STANDIN_EVENTS_HOLD": "5"})
        window = s.wait_for_window()
        g = s.geometry(window)
        inst.port()  # the engine has started: provisioning is behind
        # The splash page's own dark background, not the web view's light one before it paints.
        harness.wait_until(lambda: 0 < max(s.pixel(s.screenshot("splash"), g["X"] + 620,
                                                   g["Y"] + 700)) < 100, what="the splash page")
        # The progress bar filled to 100 while the engine opens (its far end lit).
        harness.wait_until(lambda: s.pixel(s.screenshot("splash"), g["X"] + 820,
                                           g["Y"] + 500)[0] > 150, what="the full progress bar")
        splash = s.pixel(os.path.join(s.artifacts, "splash.png"), g["X"] + 900, g["Y"] + 700)
        self.assertFalse(inst.reports("loaded"), "the engine's page came before its port line")
        open(gate, "w").close()

        loaded = inst.wait_report("loaded")
        port = inst.port()
        self.assertEqual(loaded["data"],
                         {"href": "http://127.0.0.1:%d/index.html?bridge=1&tauri=1" % port,
                          "bridge": True})
        inst.wait_report("ready")

        calls = {r["data"]["label"]: r["data"] for r in inst.reports("api")}
        self.assertEqual(calls["echo"], {"label": "echo", "ok": True,
                                         "value": [1, "dos", {"a": 1, "b": 2}]})
        self.assertEqual(calls["fail"], {"label": "fail", "ok": False, "error": "sin suerte"})
        self.assertEqual(calls["invalid"], {"label": "invalid", "ok": False,
                                            "error": "función no válida"})
        self.assertEqual(calls["unknown"], {"label": "unknown", "ok": False,
                                            "error": "función desconocida: nada"})
        self.assertEqual(calls["emit"], {"label": "emit", "ok": True, "value": 4})
        # What the engine received for the page's echo: the compact array, as JSON.
        echo = [r for r in inst.records() if r.get("path") == "/api/echo"]
        self.assertEqual(echo[0]["body"], '[1,"dos",{"a":1,"b":2}]')
        self.assertEqual(echo[0]["content_type"], "application/json")
        self.assertFalse([r for r in inst.records() if r.get("path") == "/api/a-b"])

        harness.wait_until(lambda: len(inst.reports("qvl")) >= 4, what="four qvl events")
        self.assertEqual([r["data"] for r in inst.reports("qvl")][:4],
                         [1, {"a": 1, "b": 2}, None, [3]])
        # Events the engine queues by itself arrive too, after the others.
        inst.call("emit", ["cinco", {"seis": 6}])
        harness.wait_until(lambda: len(inst.reports("qvl")) >= 6, what="two more qvl events")
        self.assertEqual([r["data"] for r in inst.reports("qvl")][4:6], ["cinco", {"seis": 6}])

        shot = s.screenshot("engine-page")
        # The stand-in page's dark body, well below its header, where the splash page was.
        self.assertEqual(s.pixel(shot, g["X"] + 900, g["Y"] + 700), (16, 21, 29))
        self.assertNotEqual(splash, (16, 21, 29))

        engine = [r for r in inst.records() if r.get("kind") == "start"][0]
        inst.call("emit", [{"stand_in": "close"}])
        self.assertEqual(program.wait_exit(harness.START_LIMIT), 0)
        quits = [r for r in inst.records() if r.get("path") == "/api/tauri_quit"]
        self.assertEqual(len(quits), 1)
        self.assertEqual(quits[0]["body"], "[]")
        self.assertTrue([r for r in inst.records() if r.get("kind") == "exit"])
        self.assertFalse(pid_alive(engine["pid"]))

    def test_engine_that_ignores_the_quit_is_stopped(self):
        s = self.session(window_manager=True)
        inst = Installation(self.launcher, s)
        self.addCleanup(inst.close)
        program = s.start(inst.binary, env={"QUORVEL_STANDIN_LOG": inst.log,
                                            "QUORVEL_STANDIN_IGNORE_QUIT": "1",
                                            "QUORVEL_STANDIN_PAGE_CALLS": "0"})
        s.wait_for_window()
        inst.wait_report("ready")
        engine = [r for r in inst.records() if r.get("kind") == "start"][0]
        pid = inst.call("whoami", [])["result"]
        self.assertEqual(pid["env"]["QUORVEL_PARENT_PID"], str(program.proc.pid))
        self.assertEqual(pid["env"]["PYTHONIOENCODING"], "utf-8")
        self.assertEqual(pid["env"]["QUORVEL_TAURI_EXE"], inst.binary)
        self.assertEqual(pid["argv"], [os.path.join(inst.program_dir, "app", "launcher.py"),
                                       "--tauri"])
        inst.call("emit", [{"stand_in": "close"}])
        self.assertEqual(program.wait_exit(harness.START_LIMIT), 0)
        self.assertEqual(len([r for r in inst.records() if r.get("path") == "/api/tauri_quit"]), 1)
        self.assertFalse([r for r in inst.records() if r.get("kind") == "exit"])
        self.assertFalse(pid_alive(engine["pid"]), "the engine outlived the shell")


if __name__ == "__main__":
    harness.run([EngineRoad])
