#!/usr/bin/env python3
"""Browser sign-in in the real window. The engine's page gets a button "Iniciar sesión con
Microsoft" that calls api("ms_browser"); the test presses it with the mouse. The shell opens the
system browser (a fake xdg-open first on PATH) on the sign-in address, the browser follows it to
the shell's loopback listener like a real one (the page icon and two errors
without the sign-in's state, as any local program could send, then the redirect), and the
shell completes the sign-in against loopback HTTPS fakes of the Microsoft token endpoint, Xbox
Live, XSTS and the Minecraft services, stores the account and tells the engine. A second case
cancels a waiting sign-in with the page's "Cancelar" button.

The launcher's test build reads the service addresses from QUORVEL_TEST_SETTINGS; nothing
reaches beyond this machine."""
import base64
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(HERE))
STANDIN = os.path.join(SOURCE, "tests", "engine_standin", "launcher.py")
ENGINE = os.path.join(HERE, "signin_engine.py")
IDENTIFIER = "org.quorvel.launcher"
MARKERS = (".motor", ".listo", ".musica", ".ritmo", ".portadas")

CLIENT_ID = "11111111-2222-3333-4444-555555555555"
PROFILE = {"id": "0123456789abcdef0123456789abcdef", "name": "Steve", "skins": []}
SCOPE = "XboxLive.signin offline_access"
NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"

FAKE_BROWSER = r"""#!/usr/bin/env python3
import json, os, socket, sys, urllib.parse
control = os.environ["QUORVEL_SIGNIN_BROWSER_DIR"]
address = sys.argv[-1]
with open(os.path.join(control, "address.tmp"), "w") as f:
    f.write(address)
os.replace(os.path.join(control, "address.tmp"), os.path.join(control, "address"))
if os.path.exists(os.path.join(control, "idle")):
    sys.exit(0)
query = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)
state = query["state"][0]
port = urllib.parse.urlsplit(query["redirect_uri"][0]).port
replies = []
for target in ("/favicon.ico", "/?error=access_denied&error_description=no",
               "/?error=access_denied&state=not-" + urllib.parse.quote(state),
               "/?code=the-code&state=" + urllib.parse.quote(state)):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: localhost:%d\r\nAccept: text/html\r\n\r\n"
                   % (target, port)).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    replies.append(data.decode("utf-8", "replace"))
with open(os.path.join(control, "replies.tmp"), "w") as f:
    json.dump(replies, f)
os.replace(os.path.join(control, "replies.tmp"), os.path.join(control, "replies"))
"""


def make_tls(folder):
    """A certificate authority of this test and a server certificate it signed for 127.0.0.1."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=harness.STEP_LIMIT)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=Quorvel sign-in test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
            "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return (os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"),
            os.path.join(folder, "server.key"))


class FakeServices:
    """The token endpoint, Xbox Live, XSTS, the Minecraft login and the profile over HTTPS, each
    answering a succeeding chain and checking what the previous step handed out."""

    def __init__(self, cert, key):
        self.requests = []
        self.lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, value):
                body = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def handle_any(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n).decode("utf-8", "replace") if n else ""
                with fake.lock:
                    fake.requests.append({"method": self.command, "path": self.path,
                                          "headers": dict(self.headers.items()), "body": body})
                status, value = fake.reply(self.path, self.headers, body)
                self.answer(status, value)

            do_GET = handle_any
            do_POST = handle_any

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.base = "https://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def reply(self, path, headers, body):
        if path == "/consumers/oauth2/v2.0/token":
            form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
            if form.get("code") != "the-code":
                return 400, {"error": "invalid_grant", "error_description": "unknown code"}
            return 200, {"access_token": "ms-access", "refresh_token": "ms-refresh",
                         "expires_in": 3600, "token_type": "Bearer"}
        document = json.loads(body) if body else {}
        if path == "/user/authenticate":
            ok = document.get("Properties", {}).get("RpsTicket") == "d=ms-access"
            return 200, ({"Token": "xbl-user", "DisplayClaims": {"xui": [{"uhs": "hash1"}]}}
                         if ok else {})
        if path == "/xsts/authorize":
            ok = document.get("Properties", {}).get("UserTokens") == ["xbl-user"]
            return 200, {"Token": "xsts"} if ok else {"XErr": 2148916233}
        if path == "/authentication/login_with_xbox":
            if document.get("identityToken") != "XBL3.0 x=hash1;xsts":
                return 401, {}
            return 200, {"access_token": "mc-access", "expires_in": 86400}
        if path == "/minecraft/profile":
            if headers.get("Authorization") != "Bearer mc-access":
                return 401, {}
            return 200, PROFILE
        return 404, {}

    def to(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"] == path]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SignInRun:
    """The test build of the launcher installed beside the sign-in engine, a complete engine
    folder, the fakes, and the fake browser first on PATH."""

    def __init__(self, test, idle_browser=False):
        launcher = os.path.join(os.path.dirname(test.launcher), "quorvel-launcher-test")
        if not os.path.exists(launcher):
            test.skipTest("the launcher's test build is not built")
        self.session = test.session(window_manager=True)
        self.root = tempfile.mkdtemp(prefix="quorvel-signin-")
        test.addCleanup(shutil.rmtree, self.root, True)
        binary = harness.copy_program(launcher, self.root, "quorvel-launcher")
        os.makedirs(os.path.join(self.root, "app"))
        shutil.copy2(ENGINE, os.path.join(self.root, "app", "launcher.py"))
        motor = os.path.join(self.session.env["XDG_DATA_HOME"], IDENTIFIER, "motor")
        os.makedirs(motor)
        os.symlink(shutil.which("python3"), os.path.join(motor, "python.exe"))
        for marker in MARKERS:
            with open(os.path.join(motor, marker), "w") as f:
                f.write("3.13.3" if marker == ".motor" else "listo")

        tls = os.path.join(self.root, "tls")
        os.makedirs(tls)
        ca, cert, key = make_tls(tls)
        self.services = FakeServices(cert, key)
        test.addCleanup(self.services.close)
        settings = os.path.join(self.root, "settings.json")
        with open(settings, "w") as f:
            json.dump({"client_id": CLIENT_ID, "microsoft_login_base": self.services.base,
                       "xbox_user_auth_base": self.services.base,
                       "xsts_base": self.services.base,
                       "minecraft_services_base": self.services.base, "ca_file": ca}, f)

        self.browser = os.path.join(self.root, "browser")
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(self.browser)
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(FAKE_BROWSER)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        if idle_browser:
            open(os.path.join(self.browser, "idle"), "w").close()

        self.data = os.path.join(self.root, "cuentas")
        self.log = os.path.join(self.session.artifacts, "engine.jsonl")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.program = self.session.start(binary, env={
            "QUORVEL_TEST_SETTINGS": settings,
            "QUORVEL_DATA": self.data,
            "QUORVEL_STANDIN_LOG": self.log,
            "QUORVEL_STANDIN_PAGE_CALLS": "0",
            "QUORVEL_SIGNIN_STANDIN": STANDIN,
            "QUORVEL_SIGNIN_BROWSER_DIR": self.browser,
            "PATH": bin_dir + os.pathsep + self.session.env.get("PATH", os.defpath),
        })

    def records(self):
        return harness.read_json_lines(self.log)

    def report(self, kind, limit=harness.START_LIMIT):
        # Wrapped in a list, since a report's data may be empty (and so false) itself.
        found = harness.wait_until(
            lambda: next(([r["report"]["data"]] for r in self.records()
                          if r.get("kind") == "report" and r["report"].get("kind") == kind),
                         None), limit, what="the page's report " + kind)
        return found[0]

    def press(self, button):
        """Moves the pointer onto one of the page's buttons and clicks it."""
        centres = self.report("buttons")
        window = self.session.wait_for_window()
        g = self.session.geometry(window)
        ratio = centres.get("ratio") or 1
        x = g["X"] + int(centres[button]["x"] * ratio)
        y = g["Y"] + int(centres[button]["y"] * ratio)
        self.session.x("mousemove", str(x), str(y))
        self.session.x("click", "1")
        self.report(button + "_pressed", harness.STEP_LIMIT)

    def browser_file(self, name):
        path = os.path.join(self.browser, name)
        harness.wait_until(lambda: os.path.exists(path), what="the fake browser's " + name)
        with open(path, encoding="utf-8") as f:
            return f.read()


def base64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class BrowserSignIn(harness.WindowTest):
    def test_the_page_signs_a_player_in_through_the_browser(self):
        run = SignInRun(self)
        run.report("ready")
        run.press("signin")
        answer = run.report("signin")
        self.assertEqual(answer, {"ok": True, "value": {"type": "microsoft", "username": "Steve",
                                                         "uuid": PROFILE["id"]}})
        run.session.screenshot("signed-in")

        # What the browser was given and what it was answered.
        address = run.browser_file("address")
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(address).query))
        self.assertTrue(address.startswith(run.services.base +
                                           "/consumers/oauth2/v2.0/authorize?client_id=" +
                                           CLIENT_ID + "&response_type=code"), address)
        self.assertEqual(query["scope"], SCOPE)
        self.assertEqual(query["code_challenge_method"], "S256")
        replies = json.loads(run.browser_file("replies"))
        # The page icon and the errors that do not carry the sign-in's state change nothing.
        self.assertEqual(replies[:3], [NOT_FOUND] * 3)
        self.assertTrue(replies[3].startswith("HTTP/1.1 200 OK\r\n"), replies[3])
        self.assertIn("¡Listo!", replies[3])

        # The code exchange carried the verifier of the challenge the browser saw.
        token = run.services.to("/consumers/oauth2/v2.0/token")
        self.assertEqual(len(token), 1)
        form = urllib.parse.parse_qsl(token[0]["body"], keep_blank_values=True)
        self.assertEqual([name for name, _ in form], ["client_id", "grant_type", "code",
                                                      "redirect_uri", "code_verifier", "scope"])
        verifier = dict(form)["code_verifier"]
        self.assertEqual(base64url(hashlib.sha256(verifier.encode()).digest()),
                         query["code_challenge"])
        self.assertEqual(dict(form)["redirect_uri"], query["redirect_uri"])
        self.assertNotIn(verifier, address)

        # The account is stored, and the engine was told which one it is.
        with open(os.path.join(run.data, "accounts.json"), encoding="utf-8") as f:
            accounts = json.load(f)["accounts"]
        self.assertEqual(len(accounts), 1)
        self.assertEqual({k: accounts[0][k] for k in ("client_id", "mc_token", "refresh_token",
                                                      "type", "username", "uuid")},
                         {"client_id": CLIENT_ID, "mc_token": "mc-access",
                          "refresh_token": "ms-refresh", "type": "microsoft",
                          "username": "Steve", "uuid": PROFILE["id"]})
        selected = [r for r in run.records()
                    if r.get("kind") == "request" and r.get("path") == "/api/select_account"]
        self.assertEqual([r["body"] for r in selected], ['["%s"]' % PROFILE["id"]])

    def test_the_page_cancels_a_waiting_sign_in(self):
        run = SignInRun(self, idle_browser=True)
        run.report("ready")
        run.press("signin")
        run.browser_file("address")  # the browser was started: the sign-in is waiting
        run.press("cancel")
        self.assertEqual(run.report("cancel"), {"ok": True, "value": True})
        self.assertEqual(run.report("signin"),
                         {"ok": False, "error": "Se canceló el inicio de sesión."})
        self.assertEqual(run.services.requests, [])
        self.assertFalse(os.path.exists(os.path.join(run.data, "accounts.json")))


if __name__ == "__main__":
    harness.run([BrowserSignIn])
