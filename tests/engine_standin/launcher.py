#!/usr/bin/env python3
"""Stand-in for the Quorvel engine, for the shell's tests and for scripts/run.sh.

It speaks the engine's side of the shell's protocol: started as
``launcher.py --tauri`` it binds 127.0.0.1 on a port the system picks, prints
``QUORVEL_PORT=<port>`` on standard output, and serves

  GET  /index.html?bridge=1&tauri=1  a page that calls ``api`` through the
                                     framework's global script object, listens
                                     to ``qvl`` and reports what it sees to
                                     POST /report
  GET  /events                       the queued events as one JSON array; an
                                     empty queue holds the request up to
                                     QUORVEL_STANDIN_EVENTS_HOLD seconds
  GET  /events_direct                the same for a second queue, which the page
                                     polls itself (the relay benchmark's floor)
  POST /api/<name>                   the scripted functions below
  POST /api/tauri_quit               recorded, then the engine exits
  POST /report                       what the page saw, recorded
  GET  /log                          every record so far, as a JSON array

Every request (method, path, Content-Type, all headers, body) and every page report is
appended as one JSON line to the file named by QUORVEL_STANDIN_LOG.

Functions (the body is the JSON array of arguments):
  echo            {"result": <the arguments as received>}
  fail            {"error": args[0] or "falló"}
  error_value     {"error": args[0]}  (any JSON value)
  raw             answers the text args[0] verbatim with the status args[1]
                  (default 200) and no other processing
  raw_bytes       like raw, args[0] given as a list of byte values
  slow            sleeps args[0] seconds (default QUORVEL_STANDIN_SLOW, 1),
                  then {"result": "slow"}
  emit            queues each argument as one event; {"result": <count>}
  emit_many       queues the numbers 0 .. args[0]-1 as events
  emit_stream     queues the numbers 0 .. args[0]-1 from a thread of its own, args[1]
                  (default 1000) at a time with a millisecond between
  emit_sized      queues args[0] events {"seq": i, "text": ...} of args[1] bytes each
  emit_sized_direct  the same into the queue of /events_direct
  select_account  records args[0] as the selected account; {"result": true}
  selected        {"result": <the selected account or null>}
  whoami          {"result": {"argv": ..., "cwd": ..., "env": {...}}}: the
                  engine's start as the shell made it
  anything else   {"error": "función desconocida: <name>"}

Switches, all optional (environment variables):
  QUORVEL_STANDIN_LOG          the JSON-lines log file
  QUORVEL_STANDIN_PORT_LINE    how the port is announced:
                                 plain      "QUORVEL_PORT=<port>\\n" (default)
                                 none       nothing; the engine exits at once
                                 padded     "   QUORVEL_PORT=<port>\\r\\n"
                                 no_lf      "QUORVEL_PORT=<port>", then the
                                            output ends (the engine serves on)
                                 empty      "QUORVEL_PORT=\\n"
                                 space      "QUORVEL_PORT= <port>\\n"
                                 abc        "QUORVEL_PORT=abc\\n"
                                 lower      "quorvel_port=<port>\\n", then the
                                            output ends
                                 not_utf8   a line holding the byte 0xff
                                            before the port line
  QUORVEL_STANDIN_LINES_BEFORE number of other lines printed before the port line
  QUORVEL_STANDIN_FLOOD_MB     megabytes written to standard output after the
                               port line (a second port line among them); a
                               record {"kind": "flood_done", "stdout_closed": ...}
                               follows (a closed pipe is recorded, not fatal)
  QUORVEL_STANDIN_IGNORE_QUIT  "1": tauri_quit is recorded but ignored
  QUORVEL_STANDIN_REFUSE       "1": exit right after printing the port, so
                               every connection is refused
  QUORVEL_STANDIN_EVENTS       a JSON array of events queued at the start
  QUORVEL_STANDIN_EVENTS_HOLD  seconds an empty /events request is held (20)
  QUORVEL_STANDIN_EVENTS_MAX_BYTES  a reply of /events holds events up to about
                               this many bytes (at least one); unset: all of them
  QUORVEL_STANDIN_SLOW         default seconds of the "slow" function (1)
  QUORVEL_STANDIN_PAGE_CALLS   "0": the page makes no api calls of its own
  QUORVEL_STANDIN_PORT_GATE    a file path: the port line waits until it exists

The page takes orders from the tests as qvl events (queue them with "emit"):
  {"stand_in": "close"}        closes its window through the framework
  {"stand_in": "call", "label": L, "name": N, "args": A}
                               calls api N with A and reports {"kind": "api", "data":
                               {"label": L, "ok": ..., "value" or "error": ...}}
  {"stand_in": "count", "n": N}  reports {"kind": "counted", "ms": ..., "wall": ...}
                               (first to last in ms; the wall clock at the last) once N more
                               events have arrived (the relay benchmark)
  {"stand_in": "bench_api", "n": N, "rounds": R, "inflight": K, "name": ..., "args": [...]}
                               times rounds of N calls through the shell's api
                               command and of N direct fetches of "/api/<name>",
                               R of each, interleaved, K calls under way at a time
                               (default 1), and reports {"kind": "bench_api", "api":
                               [...], "fetch": [...]}: each round's time per call
                               in milliseconds
  {"stand_in": "bench_relay", "way": "relay" or "direct", "count": N, "size": S}
                               queues N events of S bytes (emit_sized, or
                               emit_sized_direct and polls /events_direct itself),
                               and reports {"kind": "bench_relay", "ms": ...} once
                               all have arrived, timed from the engine's answer
                               to the queueing
Each report carries "seq", its place in the page's own order. It reports "loaded", each of its own api calls ("api"), the first 50 other
events ("qvl") and "ready" when its own calls are done.
"""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def env(name, default=""):
    return os.environ.get("QUORVEL_STANDIN_" + name, default)


LOG_PATH = env("LOG")
LOG_LOCK = threading.Lock()
# Queued events as JSON texts; the relay's queue and the one the page polls itself.
EVENTS = []
EVENTS_CV = threading.Condition()
DIRECT_EVENTS = []
DIRECT_CV = threading.Condition()
SELECTED = {"uuid": None}
STDOUT = {"closed": False}
HOLD_SECONDS = float(env("EVENTS_HOLD", "20"))
MAX_REPLY_BYTES = int(env("EVENTS_MAX_BYTES", "0"))
SLOW_SECONDS = float(env("SLOW", "1"))


def record(entry):
    if not LOG_PATH:
        return
    entry.setdefault("time", time.time())
    line = json.dumps(entry, ensure_ascii=False, sort_keys=True)
    with LOG_LOCK:
        with open(LOG_PATH, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def read_log():
    if not LOG_PATH or not os.path.exists(LOG_PATH):
        return []
    with LOG_LOCK:
        with open(LOG_PATH, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]


def queue_texts(texts, queue=EVENTS, cv=EVENTS_CV):
    with cv:
        queue.extend(texts)
        cv.notify_all()


def queue_events(items):
    queue_texts([json.dumps(item, ensure_ascii=False) for item in items])


def sized_events(count, size):
    """Events of about `size` bytes each: {"seq": i, "text": ...}, mostly ASCII, valid UTF-8."""
    words = "canción ♪ número veintitrés del álbum, "
    text = (words * (size // len(words.encode("utf-8")) + 1)).encode("utf-8")[:max(0, size - 30)]
    rest = ',"text":"' + text.decode("utf-8", "ignore") + '"}'
    return ['{"seq":' + str(i) + rest for i in range(count)]


def stream_events(total, chunk):
    record({"kind": "stream_started"})
    sent = 0
    while sent < total:
        n = min(chunk, total - sent)
        queue_texts([str(i) for i in range(sent, sent + n)])
        sent += n
        time.sleep(0.001)
    record({"kind": "stream_done", "count": total})


def take_events(queue=EVENTS, cv=EVENTS_CV):
    """The queued events as the text of one JSON array."""
    deadline = time.monotonic() + HOLD_SECONDS
    with cv:
        while not queue:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            cv.wait(left)
        taken = len(queue)
        if MAX_REPLY_BYTES:
            size, taken = 0, 0
            while taken < len(queue) and (taken == 0 or size + len(queue[taken]) <= MAX_REPLY_BYTES):
                size += len(queue[taken]) + 1
                taken += 1
        out = queue[:taken]
        del queue[:taken]
    return "[" + ",".join(out) + "]"


PAGE = r"""<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>Quorvel (motor de prueba)</title>
<style>
  body { margin: 0; font: 15px system-ui, sans-serif; background: #10151d; color: #e8edf4; }
  header { padding: 18px 24px; background: #1b2a3d; font-size: 20px; font-weight: 600; }
  main { padding: 18px 24px; }
  li { margin: 4px 0; font-family: monospace; }
  .ok { color: #7fd88f; } .err { color: #ff8a80; }
</style>
</head>
<body>
<header>Quorvel — motor de prueba</header>
<main>
  <p id="bridge">puente: buscando…</p>
  <h3>Llamadas</h3><ul id="calls"></ul>
  <h3>Eventos qvl</h3><ul id="events"></ul>
</main>
<script>
(async function () {
  // Reports travel on concurrent requests; "seq" gives the order in which the page made them.
  var seq = 0;
  function report(kind, data) {
    seq += 1;
    return fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                             body: JSON.stringify({kind: kind, seq: seq, data: data})});
  }
  function line(list, text, cls) {
    var li = document.createElement("li");
    li.textContent = text;
    if (cls) li.className = cls;
    document.getElementById(list).appendChild(li);
  }
  var g = window.__QUORVEL__;
  var b = g && g.core && g.event ? {invoke: g.core.invoke, listen: g.event.listen} : null;
  await report("loaded", {href: location.href, bridge: !!b});
  if (!b) { document.getElementById("bridge").textContent = "puente: no hay"; return; }
  document.getElementById("bridge").textContent = "puente: listo";

  // The page's clock is coarse (whole milliseconds), so a round of n calls is timed as one;
  // `inflight` calls are under way at a time.
  async function roundTrips(n, inflight, viaShell, name, args) {
    var started = 0;
    async function worker() {
      while (started < n) {
        started += 1;
        if (viaShell) {
          await b.invoke("api", {name: name, args: args});
        } else {
          var r = await fetch("/api/" + name, {method: "POST",
            headers: {"Content-Type": "application/json"}, body: JSON.stringify(args)});
          await r.json();
        }
      }
    }
    var s = performance.now();
    var workers = [];
    for (var w = 0; w < inflight; w++) workers.push(worker());
    await Promise.all(workers);
    return (performance.now() - s) / n;
  }

  function post(path, value) {
    return fetch(path, {method: "POST", headers: {"Content-Type": "application/json"},
                        body: JSON.stringify(value)}).then(function (r) { return r.json(); });
  }

  // Orders from the tests arrive as qvl events {"stand_in": ...}; every other event is counted
  // (for the relay benchmark) and the first ones are reported.
  var counter = {target: 0, count: 0, first: 0};
  var relayDone = null;  // resolves when a relay round's events have all arrived
  var reported = 0;
  function counted() {
    var now = performance.now();
    if (counter.count === 0) counter.first = now;
    counter.count += 1;
    if (counter.count === counter.target) {
      counter.target = 0;
      if (relayDone) {
        relayDone();
        relayDone = null;
      } else {
        report("counted", {count: counter.count, ms: now - counter.first, wall: Date.now() / 1000});
      }
    }
  }
  async function order(o) {
    if (o.stand_in === "close") {
      await report("closing", {});
      await g.window.getCurrentWindow().close();
    } else if (o.stand_in === "call") {
      await call(o.label, o.name, o.args);
    } else if (o.stand_in === "count") {
      counter = {target: o.n, count: 0, first: 0};
    } else if (o.stand_in === "bench_api") {
      var out = {api: [], fetch: []};
      // Interleaved rounds, so that both ways see the same machine load.
      for (var r = 0; r < o.rounds; r++) {
        out.api.push(await roundTrips(o.n, o.inflight || 1, true, o.name, o.args));
        out.fetch.push(await roundTrips(o.n, o.inflight || 1, false, o.name, o.args));
      }
      await report("bench_api", out);
    } else if (o.stand_in === "bench_relay") {
      counter = {target: o.count, count: 0, first: 0};
      var s;
      if (o.way === "relay") {
        var arrived = new Promise(function (resolve) { relayDone = resolve; });
        await post("/api/emit_sized", [o.count, o.size]);
        s = performance.now();
        await arrived;
      } else {
        relayDone = function () {};
        await post("/api/emit_sized_direct", [o.count, o.size]);
        s = performance.now();
        while (counter.target) {
          var events = await (await fetch("/events_direct")).json();
          for (var k = 0; k < events.length; k++) counted(events[k]);
        }
      }
      await report("bench_relay", {way: o.way, size: o.size, count: o.count,
                                   ms: performance.now() - s});
    }
  }
  await b.listen("qvl", function (event) {
    var p = event.payload;
    if (p && typeof p === "object" && !Array.isArray(p) && typeof p.stand_in === "string") {
      order(p);
      return;
    }
    if (counter.target) {
      counted(p);
      return;
    }
    if (reported < 50) {
      reported += 1;
      line("events", JSON.stringify(p));
      report("qvl", p);
    }
  });

  function call(label, name, args) {
    return b.invoke("api", {name: name, args: args}).then(function (value) {
      line("calls", label + " → " + JSON.stringify(value), "ok");
      return report("api", {label: label, ok: true, value: value});
    }, function (error) {
      line("calls", label + " ✗ " + JSON.stringify(error), "err");
      return report("api", {label: label, ok: false, error: error});
    });
  }
  if (PAGE_CALLS) {
    await call("echo", "echo", [1, "dos", {"b": 2, "a": 1}]);
    await call("fail", "fail", ["sin suerte"]);
    await call("invalid", "a-b", []);
    await call("unknown", "nada", []);
    await call("emit", "emit", [1, {"b": 2, "a": 1}, null, [3]]);
  }
  await report("ready", {});
})();
</script>
</body>
</html>
"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def answer(self, status, body, content_type="application/json"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def answer_json(self, value, status=200):
        self.answer(status, json.dumps(value, ensure_ascii=False))

    def record_request(self, body):
        record({
            "kind": "request",
            "method": self.command,
            "path": self.path,
            "content_type": self.headers.get("Content-Type"),
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        })

    def do_GET(self):
        self.record_request(b"")
        path, _, _ = self.path.partition("?")
        if path == "/index.html":
            page = PAGE.replace("PAGE_CALLS", "true" if env("PAGE_CALLS", "1") != "0" else "false")
            self.answer(200, page, "text/html; charset=utf-8")
        elif path == "/events":
            self.answer(200, take_events())
        elif path == "/events_direct":
            self.answer(200, take_events(DIRECT_EVENTS, DIRECT_CV))
        elif path == "/log":
            self.answer_json(read_log())
        else:
            self.answer(404, "no encontrado", "text/plain; charset=utf-8")

    def do_POST(self):
        body = self.read_body()
        self.record_request(body)
        if self.path == "/report":
            try:
                report = json.loads(body)
            except ValueError:
                report = {"kind": "bad_report", "data": body.decode("utf-8", "replace")}
            record({"kind": "report", "report": report})
            self.answer_json({"result": True})
            return
        if not self.path.startswith("/api/"):
            self.answer(404, "no encontrado", "text/plain; charset=utf-8")
            return
        name = self.path[len("/api/"):]
        try:
            args = json.loads(body) if body else None
        except ValueError:
            args = None
        if not isinstance(args, list):
            self.answer_json({"error": "los argumentos no son una lista"})
            return
        self.call(name, args)

    def call(self, name, args):
        first = args[0] if args else None
        if name == "echo":
            self.answer_json({"result": args})
        elif name == "fail":
            self.answer_json({"error": first if isinstance(first, str) else "falló"})
        elif name == "error_value":
            self.answer_json({"error": first})
        elif name == "raw":
            self.answer(int(args[1]) if len(args) > 1 else 200, first or "")
        elif name == "raw_bytes":
            self.answer(int(args[1]) if len(args) > 1 else 200, bytes(first or []))
        elif name == "slow":
            time.sleep(float(first) if isinstance(first, (int, float)) else SLOW_SECONDS)
            self.answer_json({"result": "slow"})
        elif name == "emit":
            queue_events(args)
            self.answer_json({"result": len(args)})
        elif name == "emit_many":
            queue_texts([str(i) for i in range(int(first or 0))])
            self.answer_json({"result": int(first or 0)})
        elif name in ("emit_sized", "emit_sized_direct"):
            texts = sized_events(int(first or 0), int(args[1]) if len(args) > 1 else 1024)
            if name == "emit_sized":
                queue_texts(texts)
            else:
                queue_texts(texts, DIRECT_EVENTS, DIRECT_CV)
            self.answer_json({"result": len(texts)})
        elif name == "emit_stream":
            total, chunk = int(first or 0), int(args[1]) if len(args) > 1 else 1000
            threading.Thread(target=stream_events, args=(total, chunk), daemon=True).start()
            self.answer_json({"result": total})
        elif name == "select_account":
            SELECTED["uuid"] = first
            self.answer_json({"result": True})
        elif name == "selected":
            self.answer_json({"result": SELECTED["uuid"]})
        elif name == "whoami":
            keys = ("QUORVEL_TAURI_EXE", "PYTHONIOENCODING", "QUORVEL_PARENT_PID")
            self.answer_json({"result": {
                "argv": sys.argv,
                "cwd": os.getcwd(),
                "env": {k: os.environ.get(k) for k in keys},
            }})
        elif name == "tauri_quit":
            self.answer_json({"result": True})
            if env("IGNORE_QUIT") != "1":
                record({"kind": "exit"})
                os._exit(0)
        else:
            self.answer_json({"error": "función desconocida: " + name})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # Many calls may arrive at once (the shell makes one connection per call).
    request_queue_size = 1024


def write_out(data):
    # A shell that closed its end of the pipe must not take the engine down with it.
    try:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    except (BrokenPipeError, OSError) as e:
        STDOUT["closed"] = True
        record({"kind": "stdout_closed", "error": str(e)})
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        except OSError:
            pass


def flood(megabytes):
    chunk = (b"x" * 1023 + b"\n") * 1024
    for i in range(megabytes):
        if i == megabytes // 2:
            write_out(b"QUORVEL_PORT=1\n")
        write_out(chunk)
    record({"kind": "flood_done", "megabytes": megabytes, "stdout_closed": STDOUT["closed"]})


def main():
    queued = env("EVENTS")
    if queued:
        queue_events(json.loads(queued))
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    record({"kind": "start", "port": port, "pid": os.getpid(), "argv": sys.argv,
            "cwd": os.getcwd()})

    for i in range(int(env("LINES_BEFORE", "0"))):
        write_out(("línea %d antes del puerto\n" % i).encode("utf-8"))
    gate = env("PORT_GATE")
    while gate and not os.path.exists(gate):
        time.sleep(0.05)
    mode = env("PORT_LINE", "plain")
    lines = {
        "plain": b"QUORVEL_PORT=%d\n" % port,
        "padded": b"   QUORVEL_PORT=%d\r\n" % port,
        "no_lf": b"QUORVEL_PORT=%d" % port,
        "empty": b"QUORVEL_PORT=\n",
        "space": b"QUORVEL_PORT= %d\n" % port,
        "abc": b"QUORVEL_PORT=abc\n",
        "lower": b"quorvel_port=%d\n" % port,
        "not_utf8": b"ruido \xff\nQUORVEL_PORT=%d\n" % port,
    }
    if mode == "none":
        return 0
    write_out(lines[mode])
    if env("REFUSE") == "1":
        return 0
    if mode in ("no_lf", "lower"):
        sys.stdout.close()
        os.close(1)
    megabytes = int(env("FLOOD_MB", "0"))
    if megabytes:
        threading.Thread(target=flood, args=(megabytes,), daemon=True).start()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
