#!/usr/bin/env python3
"""The engine of the sign-in window test: the stand-in engine (its path in
QUORVEL_SIGNIN_STANDIN) with two buttons added to its page, "Iniciar sesión con Microsoft",
which calls api("ms_browser"), and "Cancelar", which calls api("ms_browser_cancel"). The page
reports where the buttons are ("buttons") and each answer ("signin", "cancel") to /report."""
import importlib.util
import os
import sys

BUTTONS = """
  <p style="margin:0 0 16px">
    <button id="signin" style="font:18px system-ui;padding:14px 28px">Iniciar sesión con Microsoft</button>
    <button id="cancel" style="font:18px system-ui;padding:14px 28px">Cancelar</button>
  </p>
  <p id="signin-answer">sin sesión</p>
"""

SCRIPT = """
<script>
(function () {
  function report(kind, data) {
    return fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                             body: JSON.stringify({kind: kind, seq: 0, data: data})});
  }
  var g = window.__QUORVEL__;
  function press(id, name) {
    document.getElementById(id).addEventListener("click", function () {
      report(id + "_pressed", {});
      g.core.invoke("api", {name: name, args: []}).then(function (value) {
        if (id === "signin") document.getElementById("signin-answer").textContent =
            "sesión: " + JSON.stringify(value);
        report(id, {ok: true, value: value});
      }, function (error) {
        if (id === "signin") document.getElementById("signin-answer").textContent =
            "error: " + JSON.stringify(error);
        report(id, {ok: false, error: error});
      });
    });
  }
  press("signin", "ms_browser");
  press("cancel", "ms_browser_cancel");
  function centre(id) {
    var r = document.getElementById(id).getBoundingClientRect();
    return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
  }
  report("buttons", {signin: centre("signin"), cancel: centre("cancel"),
                     ratio: window.devicePixelRatio});
})();
</script>
"""


def main():
    module_spec = importlib.util.spec_from_file_location("standin", os.environ["QUORVEL_SIGNIN_STANDIN"])
    standin = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(standin)
    standin.PAGE = standin.PAGE.replace("<main>", "<main>" + BUTTONS, 1).replace(
        "</body>", SCRIPT + "</body>", 1)
    return standin.main()


if __name__ == "__main__":
    sys.exit(main())
