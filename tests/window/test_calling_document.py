#!/usr/bin/env python3
"""A page call is judged by the document that makes it, never by the address its frame is about
to load: a document that starts a navigation keeps its own permissions, in the gap before the
next document arrives and in its own pagehide and unload handlers.

Every document here calls `api` in a loop after it has sent its frame to a slow page, and reports
each answer (and each call it makes while it goes away) to the test's server by beacon; the
probe reports every call that reached the command handler."""
import base64
import http.server
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

REFUSAL = "el comando api no está permitido en esta página"
# What `api` itself answers in the probe, which starts no engine: the call was let through.
PASSED = "el launcher todavía está abriendo"
SLOW_SECONDS = 2.5
LEAVE_PAGE = """<!doctype html><meta charset="utf-8"><title>leaving</title><script>
(() => {
  const tag = %(tag)s, target = %(target)s, report = %(report)s;
  const beacon = (o) => navigator.sendBeacon(report, JSON.stringify(Object.assign({tag}, o)));
  let n = 0;
  const call = (phase) => {
    const i = n++;
    if (phase !== 'gap') beacon({kind: 'sent', phase, n: i});
    window.__QUORVEL__.core.invoke('api', {name: 'list_accounts', args: [tag, phase, i]})
      .then((v) => beacon({kind: 'answer', phase, n: i, text: String(v)}),
            (e) => beacon({kind: 'answer', phase, n: i, text: String(e)}));
  };
  addEventListener('pagehide', () => call('pagehide'));
  addEventListener('unload', () => call('unload'));
  addEventListener('load', () => {
    location.href = target;
    setInterval(() => call('gap'), 20);
  });
})();
</script><p>leaving"""
ARRIVED_PAGE = """<!doctype html><meta charset="utf-8"><title>arrived</title><script>
navigator.sendBeacon(%(report)s, JSON.stringify({tag: %(tag)s, kind: 'arrived'}));
</script><p>arrived"""


class Pages(http.server.BaseHTTPRequestHandler):
    """/leave?tag=T&to=URL: a document that leaves for URL; /slow?tag=T: a document that takes
    SLOW_SECONDS to arrive; POST /report: a beacon."""

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/leave":
            body = leave_page(query["tag"], query["to"], self.server.site.report_url())
        elif url.path == "/slow":
            time.sleep(SLOW_SECONDS)
            body = ARRIVED_PAGE % {"tag": json.dumps(query["tag"]),
                                   "report": json.dumps(self.server.site.report_url())}
        else:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        try:
            self.server.site.add(json.loads(body))
        except ValueError:
            pass

    def log_message(self, *args):
        pass


def leave_page(tag, target, report):
    return LEAVE_PAGE % {"tag": json.dumps(tag), "target": json.dumps(target),
                         "report": json.dumps(report)}


class V6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


class Site:
    """The same pages on 127.0.0.1 and on [::1]; the beacons they send."""

    def __init__(self):
        self.reports = []
        self.lock = threading.Lock()
        self.servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages),
                        V6Server(("::1", 0), Pages)]
        for server in self.servers:
            server.site = self
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.port = self.servers[0].server_address[1]
        self.port6 = self.servers[1].server_address[1]

    def report_url(self):
        return "http://127.0.0.1:%d/report" % self.port

    def add(self, report):
        with self.lock:
            self.reports.append(report)

    def of(self, tag, kind=None):
        with self.lock:
            return [r for r in self.reports
                    if r.get("tag") == tag and (kind is None or r.get("kind") == kind)]

    def address(self, host, path):
        if host == "[::1]":
            return "http://[::1]:%d%s" % (self.port6, path)
        return "http://%s:%d%s" % (host, self.port, path)

    def leave(self, host, tag, target):
        """The address of a document at `host` that leaves for `target`."""
        if host == "data":
            html = leave_page(tag, target, self.report_url())
            return "data:text/html;charset=utf-8;base64," + base64.b64encode(
                html.encode()).decode()
        return self.address(host, "/leave?" + urllib.parse.urlencode({"tag": tag, "to": target}))

    def slow(self, host, tag):
        return self.address(host, "/slow?" + urllib.parse.urlencode({"tag": tag}))

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()


class CallingDocument(harness.WindowTest):
    def setUp(self):
        self.site = Site()
        self.addCleanup(self.site.close)

    def handled(self, probe, tag):
        """The calls of `tag` that reached the command handler."""
        return [e for e in list(probe.events) if e["event"] == "call" and
                isinstance(e.get("args"), dict) and
                (e["args"].get("args") or [None])[0] == tag]

    def run_case(self, probe, in_frame, start, tag):
        """Sends a frame (or the top page) to `start`, which leaves at once, and waits until the
        next document has arrived."""
        if in_frame:
            probe.eval("""
                const f = document.createElement('iframe');
                f.src = %s;
                document.body.appendChild(f);
                return true;""" % json.dumps(start))
        else:
            probe.request("navigate", url=start)
        harness.wait_until(lambda: self.site.of(tag, "arrived"), harness.START_LIMIT,
                           what="the slow page of " + tag)

    def answers(self, tag):
        return self.site.of(tag, "answer")

    def gone_calls(self, tag):
        """The calls the document made in its pagehide and unload handlers, once both ran."""
        def both():
            sent = self.site.of(tag, "sent")
            return {c["phase"] for c in sent} == {"pagehide", "unload"} and sent
        return harness.wait_until(both, what="the calls of pagehide and unload")

    def test_a_leaving_document_keeps_its_own_refusal(self):
        s = self.session()
        probe = self.start_probe(s)
        s.wait_for_window()
        self.wait_splash_loaded(probe)
        places = [("frame", True), ("top", False)]
        for place, in_frame in places:
            for host in ["localhost", "[::1]", "data"]:
                tag = "%s-%s" % (place, host.strip("[]").replace(":", ""))
                with self.subTest(place=place, page=host):
                    self.run_case(probe, in_frame,
                                  self.site.leave(host, tag, self.site.slow("127.0.0.1", tag)),
                                  tag)
                    # A call that the handler sees after the case: every call of the leaving
                    # document was delivered before it.
                    marker = tag + "-marker"
                    if not in_frame:
                        probe.wait_js("return location.href === %s && document.readyState === "
                                      "'complete'" % json.dumps(self.site.slow("127.0.0.1", tag)),
                                      harness.START_LIMIT)
                    probe.eval("await window.__QUORVEL__.core.invoke('api', {name: 'x', "
                               "args: [%s]}).catch(() => 0); return true" % json.dumps(marker))
                    harness.wait_until(lambda: self.handled(probe, marker),
                                       what="the marker call")
                    answers = self.answers(tag)
                    self.assertGreater(len([a for a in answers if a["phase"] == "gap"]), 5)
                    self.assertEqual({a["text"] for a in answers}, {REFUSAL})
                    self.gone_calls(tag)
                    self.assertEqual(self.handled(probe, tag), [])
            if in_frame:
                probe.eval("document.querySelectorAll('iframe').forEach((f) => f.remove()); "
                           "return true")

    def test_a_leaving_engine_page_keeps_its_own_permissions(self):
        s = self.session()
        probe = self.start_probe(s)
        s.wait_for_window()
        self.wait_splash_loaded(probe)
        for place, in_frame in [("frame", True), ("top", False)]:
            for host in ["localhost", "[::1]"]:
                tag = "mirror-%s-%s" % (place, host.strip("[]").replace(":", ""))
                with self.subTest(place=place, next_page=host):
                    self.run_case(probe, in_frame,
                                  self.site.leave("127.0.0.1", tag, self.site.slow(host, tag)),
                                  tag)
                    gone = self.gone_calls(tag)
                    # Every call made, the ones in pagehide and unload included, reached the
                    # handler.
                    made = {(a["phase"], a["n"]) for a in self.answers(tag) + gone}
                    harness.wait_until(
                        lambda: made <= {(c["args"]["args"][1], c["args"]["args"][2])
                                         for c in self.handled(probe, tag)},
                        what="every call of the leaving document at the handler")
                    answers = self.answers(tag)
                    self.assertGreater(len([a for a in answers if a["phase"] == "gap"]), 5)
                    self.assertEqual({a["text"] for a in answers}, {PASSED})
            if in_frame:
                probe.eval("document.querySelectorAll('iframe').forEach((f) => f.remove()); "
                           "return true")


if __name__ == "__main__":
    harness.run([CallingDocument])
