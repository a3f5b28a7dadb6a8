#!/usr/bin/env python3
"""The splash page in the real window: its first look, how each start-up status shows, and the
page without the global script object."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# What the page shows, read back in one go.
READ_LOOK = """
const $ = (id) => document.getElementById(id);
const bar = $('bar'), fill = $('fill');
return {
  text: $('txt').textContent,
  box: $('box').className,
  bar: bar.className,
  hint: $('hint').textContent,
  fillStyle: fill.style.width,
  fillRatio: Math.round(100 * fill.getBoundingClientRect().width / bar.getBoundingClientRect().width),
  txtColor: getComputedStyle($('txt')).color,
  barDisplay: getComputedStyle(bar).display,
  barOverflow: getComputedStyle(bar).overflow,
};
"""

# Records every "estado" the page receives, so a test knows when one has arrived.
RECORD_STATUSES = """
window.__seen = [];
await window.__QUORVEL__.event.listen('estado', (e) => window.__seen.push(e.payload));
return true;
"""



def settled_look(probe):
    """The look once the fill's width transition (0.3 s) has ended."""
    probe.wait_js("return document.getElementById('fill').getAnimations()"
                  ".every(a => !(a instanceof CSSTransition))", what="the bar to settle")
    return probe.eval(READ_LOOK)


PLAIN = "rgb(182, 182, 194)"
ERROR = "rgb(255, 138, 138)"
FIRST_TIME = "Solo pasa la primera vez."
REOPEN = "Cierra esta ventana y vuelve a abrir Quorvel Launcher."

# (status text, value) -> the look that follows it, in this order on one page.
LOOKS = [
    (("Preparando el motor…", -1),
     dict(text="Preparando el motor…", box="", bar="bar loop", hint=FIRST_TIME, fillStyle="",
          fillRatio=34, txtColor=PLAIN, barDisplay="block")),
    (("Descargando Python 3.13.3", 0),
     dict(text="Descargando Python 3.13.3", box="", bar="bar", hint=FIRST_TIME, fillStyle="0%",
          fillRatio=0, txtColor=PLAIN)),
    (("Instalando paquetes (música)", 50),
     dict(hint=FIRST_TIME, bar="bar", fillStyle="50%", fillRatio=50)),
    (("Abriendo…", 100),
     dict(text="Abriendo…", hint="", bar="bar", fillStyle="100%", fillRatio=100)),
    (("Abriendo…", 150),
     dict(fillStyle="150%", fillRatio=150, barOverflow="hidden", hint="")),
    (("Esperando al motor", -7),
     dict(text="Esperando al motor", bar="bar loop", hint="", fillStyle="", fillRatio=34)),
    (("No se pudo abrir: el launcher se cerró al abrir", -2),
     dict(box="err", hint=REOPEN, txtColor=ERROR, barDisplay="none")),
    (("No se pudo abrir: Descargando falló", -2),
     dict(text="No se pudo abrir: Descargando falló", box="err", hint=REOPEN, txtColor=ERROR,
          barDisplay="none")),
    # An empty text changes nothing, not even the bar.
    (("", 50),
     dict(text="No se pudo abrir: Descargando falló", box="err", hint=REOPEN, fillStyle="")),
    # Any later status leaves the error look.
    (("preparando (minúsculas)", 100),
     dict(box="", hint="", txtColor=PLAIN, barDisplay="block", fillStyle="100%")),
]


class SplashPage(harness.WindowTest):
    def test_first_look_and_status_looks(self):
        s = self.session()
        probe = self.start_probe(s)
        window = s.wait_for_window()
        self.wait_splash_loaded(probe)
        geometry = s.geometry(window)
        self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), (1240, 780))
        # Centred on the 1600 x 1000 screen.
        self.assertEqual((geometry["X"], geometry["Y"]), (180, 110))

        probe.wait_js("return window.__QUORVEL__ !== undefined")
        look = probe.eval(READ_LOOK)
        # The answer to estado_actual (["",-1]) leaves the first look alone.
        self.assertEqual(look["text"], "Abriendo…")
        self.assertEqual(look["bar"], "bar loop")
        self.assertEqual(look["hint"], "")
        self.assertEqual(look["box"], "")
        s.screenshot("00-first-look")

        self.assertTrue(probe.eval(RECORD_STATUSES))
        for n, ((text, value), expected) in enumerate(LOOKS, 1):
            with self.subTest(status=(text, value)):
                probe.request("status", text=text, value=value)
                probe.wait_js("return window.__seen.length >= %d" % n,
                              what="status %r to reach the page" % text)
                self.assertEqual(probe.eval("return window.__seen[%d]" % (n - 1)), [text, value])
                look = settled_look(probe)
                for key, want in expected.items():
                    self.assertEqual(look[key], want, "%s after %r" % (key, (text, value)))
                s.screenshot("%02d-status-%s" % (n, str(value).replace("-", "m")))

    def test_page_asks_for_the_current_status_when_it_loads(self):
        s = self.session()
        probe = self.start_probe(s)
        s.wait_for_window()
        self.wait_splash_loaded(probe)
        probe.request("status", text="Instalando paquetes", value=25)
        probe.eval("window.__before_reload = true; setTimeout(() => location.reload(), 0);"
                   "return true")
        probe.wait_js("return !window.__before_reload && document.readyState === 'complete' && "
                      "document.getElementById('txt').textContent === 'Instalando paquetes'",
                      what="the reloaded page to show the current status")
        look = settled_look(probe)
        self.assertEqual(look["fillStyle"], "25%")
        self.assertEqual(look["hint"], FIRST_TIME)

    def test_error_look_on_screen(self):
        s = self.session()
        probe = self.start_probe(s)
        window = s.wait_for_window()
        self.wait_splash_loaded(probe)
        probe.request("status", text="No se pudo abrir: sin red", value=-2)
        probe.wait_js("return document.getElementById('box').className === 'err'")
        rect = probe.eval("const r = document.getElementById('txt').getBoundingClientRect();"
                          "return {x: r.x, y: r.y, w: r.width, h: r.height};")
        # Let the logo's entry animation end before looking.
        probe.wait_js("return document.getAnimations().filter(a => a.animationName === 'in' && "
                      "a.playState !== 'finished').length === 0")
        shot = s.screenshot("error-look")
        g = s.geometry(window)
        # Some pixel of the status line is drawn in the error colour (anti-aliasing aside).
        pixels = s.pixels_in(shot, g["X"] + int(rect["x"]), g["Y"] + int(rect["y"]),
                             int(rect["w"]), int(rect["h"]))
        found = any(abs(r - 255) < 12 and abs(gr - 138) < 14 and abs(b - 138) < 14
                    for r, gr, b in pixels)
        self.assertTrue(found, "no pixel of the status line is #ff8a8a")

    def test_without_the_global_object_the_page_keeps_its_first_look(self):
        s = self.session()
        probe = self.start_probe(s, "--no-global-script")
        s.wait_for_window()
        self.wait_splash_loaded(probe)
        self.assertIsNone(probe.eval("return window.__QUORVEL__ ?? null"))
        probe.request("status", text="Instalando paquetes", value=50)
        probe.eval("document.getElementById('min').click();"
                   "document.getElementById('close').click(); return true")
        # A round trip through the bridge: anything the clicks started has been answered.
        probe.eval("return await new Promise(r => window.__quorvel_ipc.post('app|version', '{}',"
                   " () => r(true)))")
        look = probe.eval(READ_LOOK)
        self.assertEqual(look["text"], "Abriendo…")
        self.assertEqual(look["bar"], "bar loop")
        self.assertEqual(look["hint"], "")
        self.assertIsNone(probe.proc.poll(), "the close button closed the window")


if __name__ == "__main__":
    harness.run([SplashPage])
