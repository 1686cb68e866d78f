"""Real input on the test's X display through the XTEST extension: the pointer moved and
its buttons pressed, keys pressed and text typed, as a person's hand gives them to the
window (GTK and the web engine see them as any other input, trusted by the page).

A step is a list: ["move", x, y] (screen pixels), ["down", button], ["up", button],
["key", keysym name] (a press and release, with Shift where the keysym asks for it),
["chord", modifier keysym name, keysym name] (the key pressed while the modifier is held),
["type", text] (each character as its key), ["paste", text] (the text put on the clipboard
and pasted with Ctrl+V, where a field's completion would take typed keys), ["wait", milliseconds], ["window", name] (the
pointer to the middle of the top-level window of that name, such as a native dialog, once
it shows)."""

import ctypes
import ctypes.util
import os
import subprocess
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
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
_x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Characters whose keysym names are not the characters themselves.
_NAMES = {" ": "space", "\n": "Return", ".": "period", ",": "comma", "-": "minus", "+": "plus", "=": "equal",
          "[": "bracketleft", "]": "bracketright", "?": "question", "!": "exclam", "'": "apostrophe",
          "/": "slash", "_": "underscore"}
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

    def windows(self):
        """The top-level windows shown, by name: their boxes on the screen."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        _x11.XQueryTree(self._display, _x11.XDefaultRootWindow(self._display), ctypes.byref(root), ctypes.byref(parent),
                        ctypes.byref(children), ctypes.byref(count))
        found = {}
        for i in range(count.value):
            name = ctypes.c_char_p()
            if _x11.XFetchName(self._display, children[i], ctypes.byref(name)) and name.value:
                x, y, width, height, border, depth = ctypes.c_int(), ctypes.c_int(), *(ctypes.c_uint() for _ in range(4))
                _x11.XGetGeometry(self._display, children[i], ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                  ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
                found[name.value.decode(errors="replace")] = (x.value, y.value, width.value, height.value)
                _x11.XFree(name)
        if children:
            _x11.XFree(children)
        return found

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
            elif kind == "window":
                for _ in range(600):
                    box = self.windows().get(step[1])
                    if box:
                        break
                    time.sleep(0.05)
                assert box, ("no window", step[1], sorted(self.windows()))
                time.sleep(0.5)  # mapped, then laid out and given its first frame
                _xtst.XTestFakeMotionEvent(self._display, -1, box[0] + box[2] // 2, box[1] + box[3] // 2, 0)
            elif kind == "paste":
                # The text on the clipboard (xclip serves it until another takes it), then Ctrl+V.
                subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=step[1].encode(), check=True, timeout=30)
                self.play([["chord", "Control_L", "v"]])
            elif kind == "wait":
                time.sleep(step[1] / 1000)
            self._sync()
            time.sleep(0.01)
