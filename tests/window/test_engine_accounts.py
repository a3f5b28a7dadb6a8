#!/usr/bin/env python3
"""The account calls in the real window: from the engine's page, list_accounts, remove_account
and ms_browser_cancel are answered by the shell from accounts.json, while every other call,
an account call for an account the shell does not manage included, still reaches the engine."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_engine_road import Installation  # noqa: E402

STORED = {
    "accounts": [
        {"client_id": "c", "mc_expires": 1.0, "mc_token": "t1", "refresh_token": "r1",
         "type": "microsoft", "username": "Steve", "uuid": "u-1"},
        {"type": "offline", "username": "Alex", "uuid": "u-2"},
    ],
    "zz_engine_setting": 7,
}


class EngineAccounts(harness.WindowTest):
    def test_account_calls_from_the_engine_page(self):
        s = self.session(window_manager=True)
        inst = Installation(self.launcher, s)
        self.addCleanup(inst.close)
        data = os.path.join(s.root, "cuentas")
        os.makedirs(data)
        with open(os.path.join(data, "accounts.json"), "w", encoding="utf-8") as f:
            json.dump(STORED, f)
        s.start(inst.binary, env={"QUORVEL_STANDIN_LOG": inst.log, "QUORVEL_DATA": data,
                                  "QUORVEL_STANDIN_PAGE_CALLS": "0"})
        s.wait_for_window()
        inst.wait_report("ready")

        def call(label, name, args):
            inst.call("emit", [{"stand_in": "call", "label": label, "name": name, "args": args}])
            return harness.wait_until(
                lambda: ([r["data"] for r in inst.reports("api") if r["data"]["label"] == label]
                         or [None])[0], what="the answer to " + label)

        public = [{"type": "microsoft", "username": "Steve", "uuid": "u-1"},
                  {"type": "offline", "username": "Alex", "uuid": "u-2"}]
        self.assertEqual(call("list", "list_accounts", []), {"label": "list", "ok": True,
                                                            "value": public})
        self.assertEqual(call("cancel", "ms_browser_cancel", []),
                         {"label": "cancel", "ok": True, "value": True})
        # An account the shell does not manage: the engine answers (here: it does not know it).
        self.assertEqual(call("head", "account_head", ["u-2"]),
                         {"label": "head", "ok": False,
                          "error": "función desconocida: account_head"})
        self.assertEqual(call("remove", "remove_account", ["u-2"]),
                         {"label": "remove", "ok": True, "value": public[:1]})
        self.assertEqual(call("echo", "echo", ["sigue"]),
                         {"label": "echo", "ok": True, "value": ["sigue"]})

        paths = [r.get("path") for r in inst.records() if r.get("kind") == "request"]
        for answered_by_shell in ("/api/list_accounts", "/api/remove_account",
                                  "/api/ms_browser_cancel"):
            self.assertNotIn(answered_by_shell, paths)
        self.assertIn("/api/account_head", paths)
        with open(os.path.join(data, "accounts.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual([a["uuid"] for a in saved["accounts"]], ["u-1"])
        self.assertEqual(saved["zz_engine_setting"], 7)
        s.screenshot("engine-page")


if __name__ == "__main__":
    harness.run([EngineAccounts])
