#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the browser build in headless chromium, served gzipped by a loopback marbolo-server: bytes
over the wire per file, time to the first frame on a cold load, the frame pump's own work per frame
(33 ms less the sleep it asks for) on the idle title and board, the renderer's main-thread work per second
on the idle board, and the cost of a scripted frame in the
page against marbolo-headless running the same script.

usage: platform/web/measure.py OUTDIR build/marbolo-headless build/server/marbolo-server [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'web'))
from browser import Browser  # noqa: E402
from run_browser_test import ServerProcess  # noqa: E402

SCRIPT = 'measure.script'
SCRIPT_TEXT = ''.join('key %s\nwait 40\n' % k for k in ['enter', 'left', 'left', 'enter', 'down', 'enter'] * 8)


def pumps_of(text):
    return sum(int(line.split()[1]) for line in text.splitlines() if line.startswith('wait '))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('web_build')
    parser.add_argument('headless')
    parser.add_argument('server')
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    args.headless = os.path.abspath(args.headless)
    work = tempfile.mkdtemp(prefix='marbolo-measure-')
    root = os.path.join(work, 'play')
    os.makedirs(os.path.join(root, 'scripts'))
    for name in os.listdir(args.web_build):
        if os.path.isfile(os.path.join(args.web_build, name)):
            shutil.copy(os.path.join(args.web_build, name), root)
    with open(os.path.join(root, 'scripts', SCRIPT), 'w') as f:
        f.write(SCRIPT_TEXT)
    server = ServerProcess(os.path.abspath(args.server), root, os.path.join(work, 'server'))
    base = 'http://127.0.0.1:%d/play/marbolo.html?screen=240x320' % server.port
    first_frames, title_work, board_work, page_pump, idle_main = [], [], [], [], []
    try:
        for run in range(args.runs):
            browser = Browser()   # a fresh profile: nothing cached, no saved game
            try:
                browser.open_page()
                browser.navigate(base)
                first_frames.append(browser.wait_for('window.marboloFirstFrameMs || null', 60))
                if run == 0:
                    entries = browser.evaluate(
                        "performance.getEntriesByType('resource').concat(performance.getEntriesByType('navigation'))"
                        ".map(e => [e.name.split('/').pop().split('?')[0], e.transferSize, e.encodedBodySize,"
                        " e.decodedBodySize])")
                    print('%-14s %10s %10s %10s' % ('file', 'wire', 'encoded', 'decoded'))
                    for name, wire, encoded, decoded in sorted(entries):
                        print('%-14s %10d %10d %10d' % (name, wire, encoded, decoded))
                    print('%-14s %10d %10d %10d' % ('total', sum(e[1] for e in entries),
                                                    sum(e[2] for e in entries), sum(e[3] for e in entries)))

                def work_over(seconds):
                    before = browser.evaluate('[window.marboloSleptMs || 0, window.marboloSleeps || 0]')
                    time.sleep(seconds)
                    after = browser.evaluate('[window.marboloSleptMs || 0, window.marboloSleeps || 0]')
                    frames = after[1] - before[1]
                    return 33 - (after[0] - before[0]) / frames if frames else float('nan')
                title_work.append(work_over(1.5))
                # The first-run question, answered, then the board.
                browser.key(13, 'Enter')
                time.sleep(0.5)
                browser.key(113, 'F2')
                time.sleep(2)
                board_work.append(work_over(3))
                # The renderer's main thread on the idle board: all its tasks (script, style, paint).
                browser.call('Performance.enable')
                task = lambda: {m['name']: m['value'] for m in browser.call('Performance.getMetrics')['metrics']}['TaskDuration']
                time.sleep(1)
                before = task()
                time.sleep(4)
                idle_main.append((task() - before) * 1000 / 4)
                # Scripted frames: the page's pump cost without any sleeping.
                browser.navigate('about:blank')
                started = time.monotonic()
                browser.navigate(base + '&script=scripts/' + SCRIPT)
                browser.wait_for('window.marboloStatus', 120)
                loaded = browser.evaluate('window.marboloFirstFrameMs')
                page_pump.append(((time.monotonic() - started) * 1000 - loaded) / pumps_of(SCRIPT_TEXT))
            finally:
                browser.close()
    finally:
        server.shutdown()
    native = []
    for run in range(args.runs):
        data = os.path.join(work, 'native-%d' % run)
        os.makedirs(data)
        started = time.monotonic()
        subprocess.run([args.headless, '--script', os.path.join(root, 'scripts', SCRIPT), '--data-dir', data],
                       cwd=data, check=True, stdout=subprocess.DEVNULL, timeout=300)
        native.append((time.monotonic() - started) * 1000 / pumps_of(SCRIPT_TEXT))
    shutil.rmtree(work, ignore_errors=True)
    print('time to first frame (cold load): %s ms, median %.0f' %
          (', '.join('%.0f' % t for t in first_frames), statistics.median(first_frames)))
    print('frame work in the page, idle title: median %.2f ms; board: median %.2f ms' %
          (statistics.median(title_work), statistics.median(board_work)))
    print('main thread on the idle board: %s ms per second, median %.1f' %
          (', '.join('%.1f' % t for t in idle_main), statistics.median(idle_main)))
    print('scripted frame: page %.2f ms, marbolo-headless %.2f ms (medians of %d runs, %d frames each)' %
          (statistics.median(page_pump), statistics.median(native), args.runs, pumps_of(SCRIPT_TEXT)))


if __name__ == '__main__':
    main()
