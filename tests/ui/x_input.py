"""Real input on the test's X display through the XTEST extension: the pointer moved and
its buttons pressed, keys pressed and text typed, as a person's hand gives them to the
window (GTK and the web engine see them as any other input, trusted by the page).

A step is a list: ["move", x, y] (screen pixels), ["down", button], ["up", button],
["key", keysym name] (a press and release, with Shift where the keysym asks for it),
["chord", modifier keysym name, keysym name] (the key pressed while the modifier is held),
["type", text] (each character as its key), ["wait", milliseconds]."""

import ctypes
import ctypes.util
import os
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XKeycodeToKeysym.restype = ctypes.c_ulong
_x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Characters whose keysym names are not the characters themselves.
_NAMES = {" ": "space", "\n": "Return", ".": "period", ",": "comma", "-": "minus", "+": "plus", "=": "equal",
          "[": "bracketleft", "]": "bracketright", "?": "question", "!": "exclam", "'": "apostrophe"}
_KEY_GAP = 0.03  # seconds between a key's press and release, and between keys


class Display:
    def __init__(self, name=None):
        self._display = _x11.XOpenDisplay((name or os.environ["DISPLAY"]).encode())
        assert self._display, "cannot open the X display"
        self._shift = _x11.XKeysymToKeycode(self._display, _x11.XStringToKeysym(b"Shift_L"))

    def _sync(self):
        _x11.XSync(self._display, 0)

    def _key(self, name):
        keysym = _x11.XStringToKeysym(name.encode())
        assert keysym, "no keysym " + name
        code = _x11.XKeysymToKeycode(self._display, keysym)
        assert code, "no key for " + name
        # A keysym on the key's second level (an upper-case letter, "+") needs Shift.
        shifted = _x11.XKeycodeToKeysym(self._display, code, 0) != keysym
        if shifted:
            _xtst.XTestFakeKeyEvent(self._display, self._shift, 1, 0)
        _xtst.XTestFakeKeyEvent(self._display, code, 1, 0)
        self._sync()
        time.sleep(_KEY_GAP)
        _xtst.XTestFakeKeyEvent(self._display, code, 0, 0)
        if shifted:
            _xtst.XTestFakeKeyEvent(self._display, self._shift, 0, 0)
        self._sync()
        time.sleep(_KEY_GAP)

    def play(self, steps):
        for step in steps:
            kind = step[0]
            if kind == "move":
                _xtst.XTestFakeMotionEvent(self._display, -1, int(round(step[1])), int(round(step[2])), 0)
            elif kind in ("down", "up"):
                _xtst.XTestFakeButtonEvent(self._display, int(step[1]), 1 if kind == "down" else 0, 0)
            elif kind == "key":
                self._key(step[1])
            elif kind == "chord":
                held = _x11.XKeysymToKeycode(self._display, _x11.XStringToKeysym(step[1].encode()))
                assert held, "no key for " + step[1]
                _xtst.XTestFakeKeyEvent(self._display, held, 1, 0)
                self._sync()
                self._key(step[2])
                _xtst.XTestFakeKeyEvent(self._display, held, 0, 0)
            elif kind == "type":
                for char in step[1]:
                    self._key(_NAMES.get(char, char))
            elif kind == "wait":
                time.sleep(step[1] / 1000)
            self._sync()
            time.sleep(0.01)
