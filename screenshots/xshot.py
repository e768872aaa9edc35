# SPDX-License-Identifier: GPL-3.0-or-later
# Drives a program on an X display for screenshots: presses keys (XTest) and saves an area of the screen as
# a PNG. Arguments, in order: a key name (X keysym: space, Return, Down, F1...), sleep:SECONDS,
# shot:PATH:X:Y:W:H. Needs only libX11 and libXtst.
import ctypes, sys, zlib, struct, time
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
d = x11.XOpenDisplay(None)
if not d: sys.exit("no display")
root = x11.XDefaultRootWindow(d)
def key(name):
    code = x11.XKeysymToKeycode(d, x11.XStringToKeysym(name.encode()))
    xtst.XTestFakeKeyEvent(d, code, 1, 0); x11.XFlush(d); time.sleep(0.05)
    xtst.XTestFakeKeyEvent(d, code, 0, 0); x11.XFlush(d); time.sleep(0.25)
def shot(path, left, top, w, h):
    img = x11.XGetImage(d, root, left, top, w, h, 0xFFFFFFFF, 2)
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            p = x11.XGetPixel(img, x, y)
            row += bytes([(p >> 16) & 255, (p >> 8) & 255, p & 255])
        rows.append(bytes(row))
    def chunk(t, data): return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
    open(path, "wb").write(png)
for arg in sys.argv[1:]:
    if arg.startswith("sleep:"): time.sleep(float(arg[6:]))
    elif arg.startswith("shot:"):
        _, path, left, top, w, h = arg.split(":")
        shot(path, int(left), int(top), int(w), int(h))
    else: key(arg)
