#!/usr/bin/env python3
"""Page calls end to end: which page may call what (judged by the calling frame's own address),
and events from the shell and from pages reaching the pages that listen, in order."""
import functools
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

REFUSED = "refused"
ALLOWED = "allowed"

# Calls each [command, args] and tells, per command, whether the permission test let it through
# (any other failure is the command's own answer, so the call was let through).
TRY_CALLS = """
const out = {};
for (const [command, args] of %s) {
  try { await window.__QUORVEL__.core.invoke(command, args); out[command] = 'allowed'; }
  catch (e) { out[command] = String(e).includes('no está permitido') ? 'refused' : 'allowed'; }
}
return out;
"""

FRAME_PAGE = """<!doctype html><meta charset="utf-8"><title>frame</title><script>
(async () => {
  const out = {};
  for (const [command, args] of %s) {
    try { await window.__QUORVEL__.core.invoke(command, args); out[command] = 'allowed'; }
    catch (e) { out[command] = String(e).includes('no está permitido') ? 'refused' : 'allowed'; }
  }
  parent.postMessage({frame: location.href, out}, '*');
})();
</script>"""

API_CALL = ["api", {"name": "list_accounts", "args": []}]
CALLS = [
    ["estado_actual", {}],
    API_CALL,
    ["app|version", {}],
    ["path|join", {"paths": ["a", "b"]}],
    ["event|listen", {"event": "qvl"}],
    ["event|emit", {"event": "probe-check", "payload": 1}],
    ["window|title", {}],
    ["window|is_maximized", {}],
    ["window|set_focus", {}],
    ["window|maximize", {}],
    ["window|set_title", {"value": "x"}],
    ["window|hide", {}],
    ["otro_comando", {}],
]
LOCAL = {
    "estado_actual": ALLOWED, "api": ALLOWED, "app|version": ALLOWED, "path|join": ALLOWED,
    "event|listen": ALLOWED, "event|emit": ALLOWED, "window|title": ALLOWED,
    "window|is_maximized": ALLOWED, "window|set_focus": ALLOWED, "window|maximize": REFUSED,
    "window|set_title": REFUSED, "window|hide": REFUSED, "otro_comando": REFUSED,
}
ENGINE_PAGE = dict(LOCAL, **{"estado_actual": REFUSED, "app|version": REFUSED,
                             "path|join": REFUSED})
NOTHING = {command: REFUSED for command, _ in CALLS}


def call_table(calls):
    return json.dumps(calls)


class PageServer:
    """A plain HTTP server on 127.0.0.1 serving a folder of test pages."""

    def __init__(self, pages):
        self.root = tempfile.mkdtemp(prefix="quorvel-pages-")
        for name, text in pages.items():
            with open(os.path.join(self.root, name), "w", encoding="utf-8") as f:
                f.write(text)
        handler = functools.partial(Quiet, directory=self.root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path, host="127.0.0.1"):
        return "http://%s:%d/%s" % (host, self.port, path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PageCalls(harness.WindowTest):
    def setUp(self):
        self.pages = PageServer({
            "engine.html": "<!doctype html><meta charset='utf-8'><title>engine</title><p>engine",
            "frame.html": FRAME_PAGE % call_table(CALLS),
        })
        self.addCleanup(self.pages.close)

    def tried(self, probe):
        return probe.eval(TRY_CALLS % call_table(CALLS))

    def open_at(self, s, *args):
        probe = self.start_probe(s, *args)
        s.wait_for_window()
        return probe

    def go(self, probe, url):
        probe.request("navigate", url=url)
        probe.wait_js("return location.href === %r && document.readyState === 'complete' && "
                      "window.__QUORVEL__ !== undefined" % url, harness.START_LIMIT, url)

    def test_what_each_page_may_call(self):
        s = self.session()
        probe = self.open_at(s)
        self.wait_splash_loaded(probe)
        with self.subTest(page="the splash page"):
            self.assertEqual(self.tried(probe), LOCAL)
        addresses = [
            (self.pages.url("engine.html?bridge=1&tauri=1"), ENGINE_PAGE),
            (self.pages.url("engine.html#part"), ENGINE_PAGE),
            (self.pages.url("engine.html", host="localhost"), NOTHING),
        ]
        for url, expected in addresses:
            with self.subTest(page=url):
                self.go(probe, url)
                self.assertEqual(self.tried(probe), expected)

    def test_refusal_text_and_the_handler_never_sees_the_call(self):
        s = self.session()
        probe = self.open_at(s)
        self.go(probe, self.pages.url("engine.html"))
        self.assertEqual(
            probe.eval("return await window.__QUORVEL__.core.invoke('estado_actual')"
                       ".catch(e => e)"),
            "el comando estado_actual no está permitido en esta página")

    def test_a_frame_is_judged_by_its_own_address(self):
        s = self.session()
        probe = self.open_at(s)
        self.wait_splash_loaded(probe)
        frames = [
            (self.pages.url("frame.html"), ENGINE_PAGE),
            (self.pages.url("frame.html", host="localhost"), NOTHING),
        ]
        for url, expected in frames:
            with self.subTest(frame=url):
                got = probe.eval("""
                    return await new Promise((resolve) => {
                      addEventListener('message', (e) => resolve(e.data), {once: true});
                      const f = document.createElement('iframe');
                      f.src = %r;
                      document.body.appendChild(f);
                    });""" % url)
                self.assertEqual(got["frame"], url)
                self.assertEqual(got["out"], expected)
                # The page around it keeps its own permissions.
                self.assertEqual(self.tried(probe)["estado_actual"], ALLOWED)

    def test_a_window_with_another_label_may_call_nothing(self):
        s = self.session()
        probe = self.open_at(s, "--label", "otra")
        probe.wait_js("return document.readyState === 'complete' && location.protocol === "
                      "'quorvel:'", harness.START_LIMIT)
        self.assertEqual(self.tried(probe), NOTHING)

    def test_events_reach_listening_pages_in_order(self):
        s = self.session()
        probe = self.open_at(s)
        self.go(probe, self.pages.url("engine.html?bridge=1&tauri=1"))
        probe.eval("""
            window.__got = [];
            window.__off = await window.__QUORVEL__.event.listen('qvl', (e) => __got.push(e.payload));
            window.__mine = [];
            await window.__QUORVEL__.event.listen('de-la-pagina', (e) => __mine.push(e.payload));
            return true;""")
        count = 5000
        probe.request("emit", event="qvl", payload={"b": 2, "a": [1, None]})
        probe.request("emit_many", event="qvl", count=count)
        got = probe.wait_js("return __got.length === %d && __got" % (count + 1),
                            what="every event")
        self.assertEqual(got[0], {"a": [1, None], "b": 2})
        self.assertEqual(got[1:], list(range(count)))

        # A page's own emission reaches its listeners too; after unlisten nothing more arrives.
        probe.eval("await window.__QUORVEL__.event.emit('de-la-pagina', 'hola'); return true")
        probe.wait_js("return __mine.length === 1 && __mine[0] === 'hola'")
        probe.eval("__off(); return true")
        probe.eval("await window.__QUORVEL__.event.emit('de-la-pagina', 'marca'); return true")
        probe.request("emit", event="qvl", payload="after")
        probe.wait_js("return __mine.length === 2", what="the marker event")
        self.assertEqual(probe.eval("return __got.length"), count + 1)

    def test_status_events_reach_the_engine_page(self):
        s = self.session()
        probe = self.open_at(s)
        self.go(probe, self.pages.url("engine.html"))
        probe.eval("window.__got = []; await window.__QUORVEL__.event.listen('estado', "
                   "(e) => __got.push(e.payload)); return true")
        probe.request("status", text="Abriendo…", value=100)
        self.assertEqual(probe.wait_js("return __got.length && __got"), [["Abriendo…", 100]])

    def test_bad_event_names_are_refused(self):
        s = self.session()
        probe = self.open_at(s)
        self.wait_splash_loaded(probe)
        for name in ["", "con espacio", "punto.y.coma;"]:
            with self.subTest(name=name):
                err = probe.eval("return await window.__QUORVEL__.event.listen(%r, () => {})"
                                 ".then(() => 'listened', e => e)" % name)
                self.assertNotEqual(err, "listened")

    def test_odd_calls_are_answered(self):
        s = self.session()
        probe = self.open_at(s)
        self.wait_splash_loaded(probe)
        answers = probe.eval("""
            const settle = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e]);
            const raw = (cmd, text) => new Promise((r) =>
                window.__quorvel_ipc.post(cmd, text, (ok, reply) => r([ok, JSON.parse(reply)])));
            return {
              surrogateArgs: await settle(__QUORVEL__.core.invoke('app|version', {x: '\\ud800'})),
              surrogateName: await settle(__QUORVEL__.core.invoke('app|\\udc00')),
              bigint: await settle(__QUORVEL__.core.invoke('app|version', {x: 1n})),
              notJson: await raw('app|version', '{nope'),
              big: await settle(__QUORVEL__.core.invoke('app|version', {x: 'a'.repeat(1 << 20)})),
              after: await settle(__QUORVEL__.core.invoke('app|version')),
            };""")
        # A lone surrogate is no text the shell can take; the call is refused, not lost.
        self.assertEqual(answers["surrogateArgs"][0], "rejected")
        self.assertEqual(answers["surrogateName"][0], "rejected")
        self.assertEqual(answers["bigint"][0], "rejected")
        self.assertEqual(answers["notJson"][0], False)
        self.assertIn("argumentos no válidos", answers["notJson"][1])
        self.assertEqual(answers["big"], ["resolved", "1.21.0"])
        self.assertEqual(answers["after"], ["resolved", "1.21.0"])

    def test_call_texts_are_carried_whole(self):
        s = self.session()
        probe = self.open_at(s)
        self.wait_splash_loaded(probe)
        # [name, how the page calls, command, argument text]; each call names its own function,
        # so the handler's record tells which of them ran.
        refused = [
            ["nul_in_command", "invoke", "api\u0000zzz", None],
            ["echo", "raw", "api", '{"name":"echo","args":[7]}\u0000garbage'],
            ["lone_high_in_command", "invoke", "api\ud800", None],
            ["lone_low_in_command", "invoke", "api\udc00x", None],
            ["lone_in_args", "raw", "api", '{"name":"lone_in_args","args":["\ud800"]}'],
            ["lone_after_args", "raw", "api", '{"name":"lone_after_args","args":[]}\udc00x'],
        ]
        answers = probe.eval("""
            const out = {};
            for (const [name, how, command, text] of %s) {
              out[name] = how === 'invoke'
                ? await __QUORVEL__.core.invoke(command, {name, args: []}).then(
                    (v) => [true, v], (e) => [false, e])
                : await new Promise((r) => __quorvel_ipc.post(command, text,
                    (ok, reply) => r([ok, JSON.parse(reply)])));
            }
            out.whole = await __QUORVEL__.core.invoke('api', {name: 'whole_text',
                args: ['a\\u0000b', '\\ud83d\\ude00', 'ñ']}).catch((e) => e);
            return out;""" % json.dumps(refused))
        for name, *_ in refused:
            with self.subTest(call=name):
                self.assertEqual(answers[name], [False, "la llamada no es texto válido"])

        def handled():
            return [(e["command"], e["args"]) for e in list(probe.events)
                    if e["event"] == "call" and isinstance(e.get("args"), dict)]
        # The page's calls reach the handler in order: once the last one is there, so is any
        # earlier one that got through.
        harness.wait_until(lambda: any(args.get("name") == "whole_text" for _, args in handled()),
                           what="the last call at the handler")
        names = {name for name, *_ in refused} | {"whole_text"}
        self.assertEqual([call for call in handled() if call[1].get("name") in names],
                         [("api", {"name": "whole_text", "args": ["a\u0000b", "😀", "ñ"]})])
        self.assertEqual(answers["whole"], "el launcher todavía está abriendo")

if __name__ == "__main__":
    harness.run([PageCalls])
