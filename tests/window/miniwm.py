#!/usr/bin/env python3
"""A very small X window manager for the window tests, so that minimising, restoring and
maximising have an effect under Xvfb (which has no window manager of its own).

It maps windows that ask to be mapped, applies their configure requests, iconifies a window that
asks for it (WM_CHANGE_STATE), maximises and restores on _NET_WM_STATE requests, and activates on
_NET_ACTIVE_WINDOW. It does not claim _NET_SUPPORTING_WM_CHECK, so GTK moves windows itself when
a move drag starts. Run it with DISPLAY set; it runs until it is killed.
"""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Display_p = ctypes.c_void_p
Window = ctypes.c_ulong
Atom = ctypes.c_ulong

x11.XOpenDisplay.restype = Display_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [Display_p]
x11.XDefaultScreen.argtypes = [Display_p]
x11.XDisplayWidth.argtypes = [Display_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [Display_p, ctypes.c_int]
x11.XSelectInput.argtypes = [Display_p, Window, ctypes.c_long]
x11.XNextEvent.argtypes = [Display_p, ctypes.c_void_p]
x11.XMapWindow.argtypes = [Display_p, Window]
x11.XUnmapWindow.argtypes = [Display_p, Window]
x11.XRaiseWindow.argtypes = [Display_p, Window]
x11.XSetInputFocus.argtypes = [Display_p, Window, ctypes.c_int, ctypes.c_ulong]
x11.XMoveResizeWindow.argtypes = [Display_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [Display_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [Display_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                ctypes.c_void_p, ctypes.c_int]
x11.XDeleteProperty.argtypes = [Display_p, Window, Atom]
x11.XSync.argtypes = [Display_p, ctypes.c_int]
x11.XFlush.argtypes = [Display_p]
x11.XGetGeometry.argtypes = [Display_p, Window, ctypes.POINTER(Window),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]


class XWindowChanges(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("sibling", Window), ("stack_mode", ctypes.c_int)]


x11.XConfigureWindow.argtypes = [Display_p, Window, ctypes.c_uint,
                                 ctypes.POINTER(XWindowChanges)]

ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, Display_p, ctypes.c_void_p)
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]

SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20
MAP_REQUEST, CONFIGURE_REQUEST, CLIENT_MESSAGE = 20, 23, 33
PROP_MODE_REPLACE = 0
XA_ATOM = 4
REVERT_TO_PARENT = 2
NORMAL_STATE, ICONIC_STATE = 1, 3


def _ignore_errors(_display, _event):
    return 0  # windows go away while we act on them; that is not our failure


_keep_handler = ERROR_HANDLER(_ignore_errors)


class Event(ctypes.Union):
    _fields_ = [("pad", ctypes.c_long * 24)]


def field(ev, offset, ctype):
    return ctype.from_buffer(ev, offset).value


def main():
    d = x11.XOpenDisplay(None)
    if not d:
        sys.exit("miniwm: no display")
    x11.XSetErrorHandler(_keep_handler)
    root = x11.XDefaultRootWindow(d)
    screen = x11.XDefaultScreen(d)
    sw, sh = x11.XDisplayWidth(d, screen), x11.XDisplayHeight(d, screen)
    atom = lambda name: x11.XInternAtom(d, name.encode(), 0)
    WM_STATE, WM_CHANGE_STATE = atom("WM_STATE"), atom("WM_CHANGE_STATE")
    NET_WM_STATE, NET_ACTIVE = atom("_NET_WM_STATE"), atom("_NET_ACTIVE_WINDOW")
    MAX_V, MAX_H = atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ")
    x11.XSelectInput(d, root, SUBSTRUCTURE_REDIRECT | SUBSTRUCTURE_NOTIFY)
    x11.XSync(d, 0)
    print("miniwm ready", flush=True)

    maximized = {}  # window -> geometry before it was maximised

    def set_wm_state(w, state):
        data = (ctypes.c_long * 2)(state, 0)
        x11.XChangeProperty(d, w, WM_STATE, WM_STATE, 32, PROP_MODE_REPLACE, data, 2)

    def activate(w):
        x11.XMapWindow(d, w)
        set_wm_state(w, NORMAL_STATE)
        x11.XRaiseWindow(d, w)
        x11.XSetInputFocus(d, w, REVERT_TO_PARENT, 0)

    def geometry(w):
        r = Window()
        x, y = ctypes.c_int(), ctypes.c_int()
        width, height, bw, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        x11.XGetGeometry(d, w, ctypes.byref(r), ctypes.byref(x), ctypes.byref(y),
                         ctypes.byref(width), ctypes.byref(height), ctypes.byref(bw),
                         ctypes.byref(depth))
        return x.value, y.value, width.value, height.value

    def set_maximized(w, on):
        if on and w not in maximized:
            maximized[w] = geometry(w)
            x11.XMoveResizeWindow(d, w, 0, 0, sw, sh)
            data = (ctypes.c_ulong * 2)(MAX_V, MAX_H)
            x11.XChangeProperty(d, w, NET_WM_STATE, XA_ATOM, 32, PROP_MODE_REPLACE, data, 2)
        elif not on and w in maximized:
            x, y, width, height = maximized.pop(w)
            x11.XMoveResizeWindow(d, w, x, y, width, height)
            x11.XChangeProperty(d, w, NET_WM_STATE, XA_ATOM, 32, PROP_MODE_REPLACE, None, 0)

    ev = Event()
    while True:
        x11.XNextEvent(d, ctypes.byref(ev))
        kind = field(ev, 0, ctypes.c_int)
        if kind == MAP_REQUEST:
            activate(field(ev, 40, ctypes.c_ulong))
        elif kind == CONFIGURE_REQUEST:
            w = field(ev, 40, ctypes.c_ulong)
            changes = XWindowChanges(field(ev, 48, ctypes.c_int), field(ev, 52, ctypes.c_int),
                                     field(ev, 56, ctypes.c_int), field(ev, 60, ctypes.c_int),
                                     field(ev, 64, ctypes.c_int), field(ev, 72, ctypes.c_ulong),
                                     field(ev, 80, ctypes.c_int))
            x11.XConfigureWindow(d, w, field(ev, 88, ctypes.c_ulong) & 0x7F,
                                 ctypes.byref(changes))
        elif kind == CLIENT_MESSAGE:
            w = field(ev, 32, ctypes.c_ulong)
            message = field(ev, 40, ctypes.c_ulong)
            data = [field(ev, 56 + 8 * i, ctypes.c_long) for i in range(5)]
            if message == WM_CHANGE_STATE and data[0] == ICONIC_STATE:
                x11.XUnmapWindow(d, w)
                set_wm_state(w, ICONIC_STATE)
            elif message == NET_WM_STATE and {data[1], data[2]} & {MAX_V, MAX_H}:
                action = data[0]  # 0 remove, 1 add, 2 toggle
                on = (w not in maximized) if action == 2 else action == 1
                set_maximized(w, on)
            elif message == NET_ACTIVE:
                activate(w)
        x11.XFlush(d)


if __name__ == "__main__":
    main()
