#!/usr/bin/env python3
"""Start-up of the framework: the first page from the app's own origin, its assets, and a setup
hook that fails."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class Startup(harness.WindowTest):
    def test_first_page_and_assets_come_from_the_apps_own_origin(self):
        s = self.session()
        probe = self.start_probe(s)
        s.wait_for_window()
        self.wait_splash_loaded(probe)
        seen = probe.eval("""
            const page = await fetch('/index.html');
            const missing = await fetch('/nada.html');
            const logo = document.querySelector('#box img');
            await logo.decode();
            return {
              url: location.href,
              title: document.title,
              lang: document.documentElement.lang,
              status: page.status,
              type: page.headers.get('content-type'),
              csp: page.headers.get('content-security-policy'),
              missing: missing.status,
              logo: [logo.naturalWidth > 0, logo.currentSrc],
            };""")
        self.assertEqual(seen["url"], "quorvel://localhost/index.html")
        self.assertEqual(seen["title"], "Quorvel Launcher")
        self.assertEqual(seen["lang"], "es")
        self.assertEqual(seen["status"], 200)
        self.assertTrue(seen["type"].startswith("text/html"))
        self.assertIsNone(seen["csp"])
        self.assertEqual(seen["missing"], 404)
        self.assertEqual(seen["logo"], [True, "quorvel://localhost/logo.png"])

    def test_folders(self):
        s = self.session()
        probe = self.start_probe(s)
        dirs = probe.request("dirs")
        self.assertEqual(dirs["resource_dir"], os.path.dirname(harness.probe_path(self.launcher)))
        self.assertEqual(dirs["local_data_dir"],
                         os.path.join(s.env["XDG_DATA_HOME"], "org.quorvel.launcher"))
        # Without XDG_DATA_HOME the data folder lies under the home folder.
        other = self.start_probe(s, env={"XDG_DATA_HOME": "", "XDG_RUNTIME_DIR":
                                         os.path.join(s.root, "home")})
        self.assertEqual(other.request("dirs")["local_data_dir"],
                         os.path.join(s.env["HOME"], ".local", "share", "org.quorvel.launcher"))

    def test_a_failing_setup_hook_stops_the_program_with_its_message(self):
        s = self.session()
        probe = s.start(harness.probe_path(self.launcher), ["--label", "otra",
                                                            "--setup-window", "main"])
        code = probe.wait_exit(harness.START_LIMIT)
        self.assertNotEqual(code, 0)
        self.assertIn("ventana main", probe.stderr_tail())
        self.assertEqual([e for e in probe.events if e["event"] == "ready"], [])


if __name__ == "__main__":
    harness.run([Startup])
