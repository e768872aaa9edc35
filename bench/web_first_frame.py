#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Time to the browser game's first frame, served by a loopback marbolo-server (--web-root), side by side for
one or more built web roots in the same run.

For each web root and each run: a fresh headless chromium profile opens /play/marbolo.html and waits for the
first frame (window.marboloFirstFrameMs, counted from the start of the navigation); then the page is
reloaded in the same profile (the files revalidated or taken from the service worker's copy) and the first
frame is timed again. The runs of the web roots take turns, so a busy machine slows them alike. Between the
browser and each server a counting relay measures the bytes over the wire (both directions, HTTP headers
included): until the first frame, and until the page has gone quiet (the service worker's copy made).

Builds nothing: give it web roots made by platform/web/build.sh and a built marbolo-server.

With --direct the browser talks to the server itself (no relay: on a busy machine the relay's own hops
add to the times) and the bytes are those the page's resource timing reports (the service worker's own
fetches are not seen).

usage: bench/web_first_frame.py SERVER [NAME=]WEB_ROOT... [--runs N] [--timeline] [--window WxH] [--direct]
"""
import argparse
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'web'))
from browser import Browser  # noqa: E402
from run_browser_test import ServerProcess  # noqa: E402

QUIET_SECONDS = 1.0   # no bytes for this long after the first frame: the page has loaded all it wants


class CountingRelay:
    """A loopback port that forwards every connection to the server's port and counts the bytes both ways."""

    def __init__(self, target_port):
        self.target = target_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.bytes = 0
        self.last = time.monotonic()
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def counted(self):
        with self.lock:
            return self.bytes, self.last

    def _add(self, n):
        with self.lock:
            self.bytes += n
            self.last = time.monotonic()

    def _accept(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(('127.0.0.1', self.target))
            except OSError:
                client.close()
                continue
            for a, b in ((client, upstream), (upstream, client)):
                a.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    def _pump(self, source, sink):
        try:
            while True:
                chunk = source.recv(1 << 16)
                if not chunk:
                    break
                self._add(len(chunk))
                sink.sendall(chunk)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.stopped = True
        self.listener.close()


class Site:
    """One web root: its server, the relay in front of it and the figures gathered."""

    def __init__(self, name, root, server, work, direct):
        self.name = name
        # The server reads its web root at start; a copy keeps the build folder as it is.
        self.root = os.path.join(work, name, 'play')
        shutil.copytree(root, self.root)
        self.server = ServerProcess(server, self.root, os.path.join(work, name, 'server'))
        self.relay = None if direct else CountingRelay(self.server.port)
        self.figures = {key: [] for key in ('cold', 'cold_bytes', 'cold_all', 'reload', 'reload_bytes',
                                            'reload_all')}

    def url(self, query):
        return 'http://127.0.0.1:%d/play/marbolo.html%s' % (self.relay.port if self.relay else self.server.port, query)

    def close(self):
        if self.relay:
            self.relay.close()
        self.server.shutdown()


def bytes_until_quiet(relay, limit=15):
    """Waits until no byte has passed for QUIET_SECONDS; answers the bytes counted by then."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        count, last = relay.counted()
        if time.monotonic() - last >= QUIET_SECONDS:
            return count
        time.sleep(0.1)
    return relay.counted()[0]


TIMELINE = """performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))
  .map(e => [e.name.split('/').pop().split('?')[0] || e.name, Math.round(e.startTime), Math.round(e.responseStart),
             Math.round(e.responseEnd), e.transferSize, e.encodedBodySize])"""


# Bytes the page has received so far by its own count (headers included): without the relay.
PAGE_BYTES = """performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))
  .reduce((sum, e) => sum + e.transferSize, 0)"""


def load_once(site, browser, query, reload, timeline):
    """One load (or reload) to the first frame: milliseconds, bytes until then, bytes until quiet."""
    if not site.relay:
        if reload:
            browser.evaluate('window.marboloOldPage = true')
            browser.call('Page.reload', {'ignoreCache': False})
        else:
            browser.navigate(site.url(query))
        first = browser.wait_for('!window.marboloOldPage && window.marboloFirstFrameMs || null', 60)
        at_frame = browser.evaluate(PAGE_BYTES)
        time.sleep(QUIET_SECONDS * 2)
        return first, at_frame, browser.evaluate(PAGE_BYTES)
    before, _ = site.relay.counted()
    if reload:
        browser.evaluate('window.marboloOldPage = true')
        browser.call('Page.reload', {'ignoreCache': False})
    else:
        browser.navigate(site.url(query))
    first = browser.wait_for('!window.marboloOldPage && window.marboloFirstFrameMs || null', 60)
    at_frame, _ = site.relay.counted()
    settled = bytes_until_quiet(site.relay)
    if timeline:
        print('%s %s: first frame at %.0f ms' % (site.name, 'reload' if reload else 'cold load', first))
        print('  %-22s %7s %7s %7s %9s %9s' % ('file', 'start', 'reply', 'end', 'wire', 'encoded'))
        for name, start, reply, end, wire, encoded in browser.evaluate(TIMELINE):
            print('  %-22s %7d %7d %7d %9d %9d' % (name[-22:], start, reply, end, wire, encoded))
        marks = browser.evaluate("performance.getEntriesByType('mark').map(m => [m.name, Math.round(m.startTime)])")
        for name, at in marks or []:
            print('  mark %-17s %7d' % (name, at))
    return first, at_frame - before, settled - before


def summary(values, unit):
    ordered = sorted(values)
    p90 = ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]
    return 'median %7.0f %s, p90 %7.0f %s' % (statistics.median(ordered), unit, p90, unit)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('server')
    parser.add_argument('roots', nargs='+', help='[NAME=]WEB_ROOT')
    parser.add_argument('--runs', type=int, default=10)
    parser.add_argument('--timeline', action='store_true', help="print each page's fetches of the first run")
    parser.add_argument('--window', default='390x844', help='the browser window, WxH')
    parser.add_argument('--query', default='', help="page parameters, e.g. '?screen=240x320'")
    parser.add_argument('--direct', action='store_true', help='no relay: bytes by the page\'s resource timing')
    args = parser.parse_args()
    width, height = (int(v) for v in args.window.split('x'))
    work = tempfile.mkdtemp(prefix='marbolo-firstframe-')
    sites = []
    try:
        for i, given in enumerate(args.roots):
            name, _, root = given.rpartition('=')
            name = name or 'root%d' % (i + 1)
            if not os.path.isfile(os.path.join(root, 'marbolo.html')):
                raise SystemExit('%s: no marbolo.html (build it with platform/web/build.sh)' % root)
            sites.append(Site(name, root, os.path.abspath(args.server), work, args.direct))
        for run in range(args.runs):
            for site in sites:
                browser = Browser()   # a fresh profile: nothing cached, no service worker, no saved game
                try:
                    browser.open_page()
                    browser.call('Emulation.setDeviceMetricsOverride',
                                 {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})
                    for reload in (False, True):
                        first, at_frame, settled = load_once(site, browser, args.query, reload,
                                                             args.timeline and run == 0)
                        kind = 'reload' if reload else 'cold'
                        site.figures[kind].append(first)
                        site.figures[kind + '_bytes'].append(at_frame)
                        site.figures[kind + '_all'].append(settled)
                finally:
                    browser.close()
            sys.stderr.write('run %d of %d done\n' % (run + 1, args.runs))
    finally:
        for site in sites:
            site.close()
        shutil.rmtree(work, ignore_errors=True)
    print('first frame and bytes over the wire (headers included%s), %d runs each, window %s' %
          (', as the page counts them' if args.direct else '', args.runs, args.window))
    for site in sites:
        f = site.figures
        print('%s:' % site.name)
        print('  cold load  first frame %s; bytes to first frame %s; until quiet %s' %
              (summary(f['cold'], 'ms'), summary(f['cold_bytes'], 'B'), summary(f['cold_all'], 'B')))
        print('  reload     first frame %s; bytes to first frame %s; until quiet %s' %
              (summary(f['reload'], 'ms'), summary(f['reload_bytes'], 'B'), summary(f['reload_all'], 'B')))


if __name__ == '__main__':
    main()
