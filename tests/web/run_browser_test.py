#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The browser build against marbolo-headless: the same scripts in headless chromium give the same dumps and
pixel-equal game-screen shots, and a second page load gets the save back from IndexedDB.

usage: run_browser_test.py WEB_BUILD_DIR MARBOLO_HEADLESS [--server MARBOLO_SERVER] [--timeout SECONDS]
                           [--uploader-data DIR --replay MOVES,SCORE]

With --server the page comes from a local marbolo-server (--web-root, /play/), otherwise from a small
loopback server of this script that serves the same paths. With --uploader-data (a data folder whose saved
game has MOVES moves and SCORE points) marbolo-headless first uploads that game's replay to the server, and
the page then downloads, plays and keeps it.
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib
import struct

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, BrowserError  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = ['first-run.script', 'second-run.script']   # run in this order on one data folder / one profile
ONLINE_SCRIPTS = ['online.script']                     # then these, when a marbolo-server serves the page
UPLOAD_SCRIPT = 'upload.script'                        # run by marbolo-headless alone, before them
REPLAY_SCRIPT = 'replay-download.script'               # after them, when a replay was uploaded
RESUME_SCRIPT = 'resume.script'                        # the page's state after the pause check
SLOT_SCRIPTS = ['slot-save.script', 'slot-check.script']  # a slot kept by a page closed at once
WATCH_SCRIPT = 'watch.script'                          # a page opened by a link to an uploaded replay
# The test runs' own store (?data=NAME): the player's data is never what a test link touches.
TEST_DATA = '&data=runs'
# Handsets and windows the page must fit whole: width, height, device pixel ratio, a phone or tablet.
VIEWPORTS = [(320, 568, 2, True), (360, 800, 3, True), (390, 844, 3, True), (412, 915, 2.625, True),
             (768, 1024, 2, True), (844, 390, 3, True), (1366, 768, 1, False), (1920, 1080, 1, False)]


def decode_png(data):
    """RGB rows of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    i, idat = 8, b''
    width = height = colour = 0
    while i < len(data):
        n, = struct.unpack('>I', data[i:i + 4])
        kind, chunk = data[i + 4:i + 8], data[i + 8:i + 8 + n]
        i += 12 + n
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', chunk[:10])
            assert depth == 8 and colour in (2, 6), 'unexpected PNG format'
        elif kind == b'IDAT':
            idat += chunk
    raw = zlib.decompress(idat)
    bpp = 3 if colour == 2 else 4
    stride = width * bpp
    previous = bytearray(stride)
    pixels = []
    o = 0
    for _ in range(height):
        kind = raw[o]
        line = bytearray(raw[o + 1:o + 1 + stride])
        o += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        pixels.append(bytes(line[x] for x in range(stride) if bpp == 3 or x % 4 != 3))
        previous = line
    return width, height, pixels


def normalise_dump(dump):
    """The dump without what names the host's folders."""
    dump = dict(dump)
    if 'savePath' in dump:
        dump['savePath'] = os.path.basename(dump['savePath'])
    return dump


class PlayHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the web build under /play/ and the scripts under /play/scripts/."""
    web_root = None
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{'.wasm': 'application/wasm', '.js': 'text/javascript', '.data': 'application/octet-stream'})

    def translate_path(self, path):
        path = path.split('?', 1)[0].split('#', 1)[0]
        if path.startswith('/play/scripts/'):
            name = os.path.basename(path)
            return os.path.join(HERE, name)
        if path.startswith('/play/'):
            name = os.path.basename(path) or 'marbolo.html'
            return os.path.join(self.web_root, name)
        return os.path.join(self.web_root, 'missing')

    def log_message(self, *args):
        pass


def start_server(web_root):
    PlayHandler.web_root = web_root
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), PlayHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


class ServerProcess:
    """marbolo-server on a free loopback port with a fresh database, serving a web root at /play/."""

    def __init__(self, program, web_root, work):
        probe = socket.socket()
        probe.bind(('127.0.0.1', 0))
        self.port = probe.getsockname()[1]
        probe.close()
        os.makedirs(work, exist_ok=True)
        self.log = open(os.path.join(work, 'server.log'), 'wb')
        self.process = subprocess.Popen(
            [program, '--listen', '127.0.0.1:%d' % self.port, '--db', 'sqlite:' + os.path.join(work, 'server.db'),
             '--web-root', web_root, '--rate', '1000'],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=1):
                    return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.1)
        self.shutdown()
        raise SystemExit('marbolo-server did not start')

    def shutdown(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def run_headless(headless, script, data_dir, out_dir, server_url):
    """Runs a script in marbolo-headless, which writes its dumps and shots into out_dir."""
    command = [headless, '--script', os.path.join(HERE, script), '--data-dir', data_dir]
    if server_url:
        command += ['--server', server_url]
    subprocess.run(command, cwd=out_dir, check=True, timeout=300, stdout=subprocess.DEVNULL)
    return out_dir


def upload_replay(headless, uploader_data, work, port):
    """Uploads the saved game of a copy of uploader_data through marbolo-headless; what went wrong, or None."""
    data_dir = os.path.join(work, 'uploader-%d' % port)
    shutil.copytree(uploader_data, data_dir)
    out_dir = data_dir + '.out'
    os.makedirs(out_dir)
    run_headless(headless, UPLOAD_SCRIPT, data_dir, out_dir, 'http://127.0.0.1:%d' % port)
    with open(os.path.join(out_dir, 'upload-01.json')) as f:
        dump = json.load(f)
    if dump.get('message') != 'Upload successful!':
        return 'the upload was answered with %s' % json.dumps(dump.get('message'))
    return None


def check_replay_download(work, moves, score):
    """The page's dumps of the replay download: the online list, the played replay, the kept slot."""
    failures = []
    out = os.path.join(work, REPLAY_SCRIPT + '.out')
    try:
        listed, played, kept = [json.load(open(os.path.join(out, name)))
                                for name in ('replay-01.json', 'replay-02.json', 'replay-03.json')]
    except (OSError, ValueError) as error:
        return ['replay download: %s' % error]
    rows = (listed.get('onlineList') or {}).get('rows')
    if listed.get('screen') != 'list' or not rows or rows[0][:3] != [score, 'Ann', 2]:
        failures.append('replay download: the online list is %s' % json.dumps(listed.get('onlineList')))
    playback = played.get('playback') or {}
    if played.get('screen') != 'replay' or not playback.get('done') or played.get('score', [])[2:3] != [score]:
        failures.append('replay download: the replay did not play to its end with %d points: %s, score %s' %
                        (score, json.dumps(playback), played.get('score')))
    slot = (kept.get('slots') or [None])[0]
    if slot != {'nickname': 'Ann', 'score': score, 'mode': 2, 'entryCount': moves}:
        failures.append('replay download: slot 1 holds %s' % json.dumps(slot))
    return failures


def check_pause(browser, port, cursor):
    """Played by hand: hiding the page pauses the game without ending it, after saving and storing it;
    showing it again goes on. A page closed while hidden keeps the cursor moved just before."""
    failures = []
    base = 'http://127.0.0.1:%d/play/marbolo.html?screen=240x320' % port + TEST_DATA
    browser.navigate(base)
    browser.wait_for('window.marboloFrames || null', timeout=30)
    settle(browser, 15)
    press(browser, 13, 'Enter', 40)            # past the title: the board
    step = -1 if cursor[0] >= 2 else 1
    for _ in range(2):
        press(browser, 37 if step < 0 else 39, 'ArrowLeft' if step < 0 else 'ArrowRight', 5)
    # The frame pump's sleeps (milliseconds in all) show whether the game runs.
    slept = lambda: browser.evaluate('window.marboloSleptMs || 0')
    browser.set_hidden(True)
    browser.wait_for('window.marboloPaused || null', timeout=10)
    paused_at = slept()
    time.sleep(1.0)
    if slept() != paused_at:
        failures.append('pause: the game ran on for %d ms while the page was hidden' % (slept() - paused_at))
    if browser.evaluate('window.marboloStatus') is not None:
        failures.append('pause: hiding the page ended the game')
    print('pause: hidden for 1 s, the game ran %d ms and %s' % (slept() - paused_at, 'was not ended'
          if browser.evaluate('window.marboloStatus') is None else 'was ended'))
    browser.set_hidden(False)
    settle(browser, 10)
    if browser.evaluate('window.marboloPaused') or slept() <= paused_at:
        failures.append('pause: the game did not go on when the page was shown again')
    # Hidden again, then closed: the next load finds the moved cursor.
    browser.set_hidden(True)
    browser.wait_for('window.marboloPaused || null', timeout=10)
    browser.navigate('about:blank')
    time.sleep(0.3)
    browser.navigate(base + '&script=scripts/' + RESUME_SCRIPT)
    browser.wait_for('window.marboloStatus', timeout=60)
    dumps = browser.evaluate('window.marboloDumps')
    expected = [cursor[0] + 2 * step, cursor[1]]
    if not dumps or dumps[0].get('cursor') != expected:
        failures.append('pause: the cursor came back as %s, %s expected' %
                        (dumps[0].get('cursor') if dumps else None, expected))
    return failures


def page_url(port, query=''):
    return 'http://127.0.0.1:%d/play/marbolo.html%s' % (port, query)


def open_fresh(browser, url):
    """Navigates and waits until the new page has started (what the old one left is never read)."""
    browser.navigate('about:blank')
    browser.wait_for("location.href === 'about:blank' || null", 10)
    browser.navigate(url)
    browser.wait_for("location.href !== 'about:blank' && window.marboloDumps ? true : null", 30)


def load(browser, url, timeout=30):
    """Opens the page and waits for its first frame."""
    open_fresh(browser, url)
    return browser.wait_for('window.marboloFirstFrameMs || null', timeout)


# The bytes of a file in one of the page's IndexedDB stores (base64), or None when it is not there.
STORED_FILE = """new Promise(function(done, failed) {
  const request = indexedDB.open(%s);
  request.onerror = function() { failed(request.error); };
  request.onsuccess = function() {
    const db = request.result;
    if (!db.objectStoreNames.contains('FILE_DATA')) { db.close(); done(null); return; }
    const get = db.transaction(['FILE_DATA'], 'readonly').objectStore('FILE_DATA').get(%s);
    get.onsuccess = function() {
      db.close();
      const v = get.result;
      if (!v || !v.contents) { done(null); return; }
      let text = '';
      new Uint8Array(v.contents).forEach(function(b) { text += String.fromCharCode(b); });
      done(btoa(text));
    };
    get.onerror = function() { db.close(); failed(get.error); };
  };
})"""


def stored_file(browser, store, path):
    return browser.evaluate(STORED_FILE % (json.dumps(store), json.dumps(path)))


def check_layout(port):
    """Touch phones upright and sideways, a tablet and two desktop windows: the whole screen and both soft
    keys inside the window, keys a finger's size, labelled without key names, the game as large as fits."""
    failures = []
    browser = Browser()
    try:
        browser.open_page()
        for width, height, ratio, mobile in VIEWPORTS:
            browser.call('Emulation.setDeviceMetricsOverride', {'width': width, 'height': height,
                                                                 'deviceScaleFactor': ratio, 'mobile': mobile})
            browser.call('Emulation.setTouchEmulationEnabled', {'enabled': mobile, 'maxTouchPoints': 5})
            load(browser, page_url(port, '?data=layout'))
            settle(browser, 5)
            m = browser.evaluate("""(function() {
                const box = function(id) { const r = document.getElementById(id).getBoundingClientRect();
                    return [r.left, r.top, r.right, r.bottom]; };
                const label = function(id) { return document.getElementById(id).innerText.trim(); };
                return {vw: document.documentElement.clientWidth, vh: document.documentElement.clientHeight,
                        screen: box('screen'), left: box('softleft'), right: box('softright'),
                        handset: box('handset'), labels: [label('softleft'), label('softright')]};
            })()""")
            name = '%dx%d' % (width, height)
            for part in ('screen', 'left', 'right'):
                l, t, r, b = m[part]
                if l < -0.5 or t < -0.5 or r > m['vw'] + 0.5 or b > m['vh'] + 0.5:
                    failures.append('layout %s: the %s at %s is not inside the %dx%d window' %
                                    (name, part, [round(v, 1) for v in m[part]], m['vw'], m['vh']))
            for part in ('left', 'right'):
                l, t, r, b = m[part]
                if r - l < 44 or b - t < 44:
                    failures.append('layout %s: the %s soft key is %.0fx%.0f, under 44 px' % (name, part, r - l, b - t))
            l, t, r, b = m['handset']
            used = max((r - l) / m['vw'], (b - t) / m['vh'])
            if used < 0.7:
                failures.append('layout %s: the game uses %.0f %% of the window' % (name, used * 100))
            if any('F1' in x or 'F2' in x for x in m['labels']):
                failures.append('layout %s: soft keys read %s without a keyboard' % (name, m['labels']))
            print('layout %s: game %.0fx%.0f, %.0f %% of the window' % (name, r - l, b - t, used * 100))
        browser.call('Emulation.clearDeviceMetricsOverride')
    except Exception as error:
        failures.append('layout: %s' % error)
    finally:
        browser.close()
    return failures


def touch(browser, x, y):
    """A finger's tap at a point of the window (CSS pixels)."""
    point = [{'x': x, 'y': y, 'radiusX': 4, 'radiusY': 4, 'force': 1, 'id': 1}]
    browser.call('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': point})
    browser.call('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})


def touch_element(browser, element):
    r = browser.evaluate("(function(r) { return [r.left, r.top, r.width, r.height]; })"
                         "(document.getElementById('%s').getBoundingClientRect())" % element)
    touch(browser, r[0] + r[2] / 2, r[1] + r[3] / 2)


def reachable(board, start):
    """Empty cells a ball at start can glide to (through empty cells, four directions)."""
    seen, todo = set(), [start]
    while todo:
        x, y = todo.pop()
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if 0 <= nx < 9 and 0 <= ny < 9 and (nx, ny) not in seen and board[nx * 9 + ny] == 0:
                seen.add((nx, ny))
                todo.append((nx, ny))
    return seen


def check_touch_game(port):
    """A whole Standard game by a finger on a 390 x 844 phone: the title and the first-run question by
    taps, then moves by tapping a ball and an empty cell until the board is full."""
    failures = []
    browser = Browser()
    try:
        browser.open_page()
        browser.call('Emulation.setDeviceMetricsOverride', {'width': 390, 'height': 844, 'deviceScaleFactor': 3,
                                                             'mobile': True})
        browser.call('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 5})
        load(browser, page_url(port, '?data=touch'))
        settle(browser, 5)
        touch_element(browser, 'screen')                      # the title
        browser.wait_for("window.marboloScreen === 'message' || null", 20)
        touch_element(browser, 'softright')                   # "Cancel": no tutorial
        browser.wait_for("window.marboloScreen === 'game' || null", 20)
        state = browser.wait_for('window.marboloGame || null', 10)
        if state['mode'] != 0:
            failures.append('touch game: the new game is in mode %d, not Standard' % state['mode'])
        moves = taps = 0
        import random
        chooser = random.Random(7)
        while not state['over'] and taps < 800:
            board = state['board']
            choices = []
            for i, kind in enumerate(board):
                if kind:
                    targets = sorted(reachable(board, (i // 9, i % 9)))   # the board is stored column by column
                    if targets:
                        choices.append(((i // 9, i % 9), targets))
            if not choices:
                break
            (fx, fy), targets = chooser.choice(choices)
            tx, ty = chooser.choice(targets)
            box = browser.evaluate("(function(r, c) { return [r.left, r.top, r.width / marboloPage.frameWidth()]; })"
                                   "(document.getElementById('screen').getBoundingClientRect())")
            ox, oy, size = state['cell']
            for cx, cy in ((fx, fy), (tx, ty)):
                touch(browser, box[0] + (ox + (cx + 0.5) * size) * box[2], box[1] + (oy + (cy + 0.5) * size) * box[2])
                taps += 1
                settle(browser, 3)
            version = state['version']
            state = browser.wait_for('window.marboloGame.version > %d ? window.marboloGame : null' % version, 10)
            moves += 1
            settle(browser, 10)
            state = browser.evaluate('window.marboloGame')
        print('touch game: %d taps, %d turns, game over %s, %d balls on the board' %
              (taps, moves, state['over'], sum(1 for k in state['board'] if k)))
        if not state['over']:
            failures.append('touch game: no game over after %d taps' % taps)
        if browser.evaluate('window.marboloStatus') is not None:
            failures.append('touch game: the run ended')
    except Exception as error:
        failures.append('touch game: %s' % error)
    finally:
        browser.close()
    return failures


def check_hostile_links(port):
    """Links another site could hand a player: scripts from elsewhere, bad data names and replay numbers.
    Each is refused in the page with its reason, and the way back is the page without parameters; the
    player's stored game stays as it was."""
    failures = []
    other = 'http://localhost:%d' % port      # another origin, though the same server
    cases = [
        ('?script=%s/play/scripts/first-run.script' % other, 'must come from this site'),
        ('?script=//example.invalid/s.script', 'must come from this site'),
        ('?script=data:text/plain,quit', 'must come from this site'),
        ('?script=javascript:alert(1)', 'must come from this site'),
        ('?script=scripts/missing.script', 'Cannot read the script'),
        ('?data=../data', 'data name'),
        ('?data=runs%00', 'data name'),
        ('?watch=1;drop', 'no replay number'),
        ('?watch=99999999999', 'no replay number'),
    ]
    browser = Browser()
    try:
        browser.open_page()
        load(browser, page_url(port))
        press(browser, 13, 'Enter', 40)            # past the title: the first-run question
        press(browser, 113, 'F2', 40)              # "Cancel": the board, saved
        browser.wait_for("window.marboloStores || null", 10)
        before = stored_file(browser, '/data', '/data/sstate.dat')
        if not before:
            failures.append('links: the player game is not stored in IndexedDB')
        for query, reason in cases:
            open_fresh(browser, page_url(port, query))
            try:
                status = browser.wait_for('window.marboloStatus', 30)
            except BrowserError:
                status = None
            shown = browser.evaluate("document.getElementById('message').innerText")
            if status != 2 or reason not in shown:
                failures.append('links %s: status %s, the page shows %r' % (query, status, shown))
        # The way back: the page without the parameter.
        browser.evaluate("document.querySelector('#message button').click()")
        browser.wait_for('window.marboloFirstFrameMs && location.search === "" || null', 30)
        # A same-origin script without a store of its own plays on a folder of its own.
        open_fresh(browser, page_url(port, '?screen=240x320&script=scripts/first-run.script'))
        status = browser.wait_for('window.marboloStatus', 120)
        dumps = browser.evaluate('window.marboloDumps')
        if status != 0 or len(dumps) != 4:
            failures.append('links: the same-origin script ended with %s and %d dumps' % (status, len(dumps)))
        elif dumps[0].get('screen') != 'message':
            failures.append('links: the scripted run saw the player game (no first-run question)')
        after = stored_file(browser, '/data', '/data/sstate.dat')
        if after != before:
            failures.append('links: a scripted run changed the player stored game')
        print('links: %d hostile links refused in the page; a scripted run left the stored game %s' %
              (len(cases), 'as it was' if after == before else 'changed'))
    except Exception as error:
        failures.append('links: %s' % error)
    finally:
        browser.close()
    return failures


def check_slot_kept(browser, port):
    """A downloaded replay kept in slot 2 of the replay menu, the page closed at once while the menu is
    still open: the slot is there on the next load."""
    failures = []
    save, check = SLOT_SCRIPTS
    open_fresh(browser, page_url(port, '?screen=240x320&script=scripts/%s%s' % (save, TEST_DATA)))
    browser.wait_for('window.marboloDumps.length || null', 120)
    saved = browser.evaluate('window.marboloDumps[0]')
    open_fresh(browser, page_url(port, '?screen=240x320&script=scripts/%s%s' % (check, TEST_DATA)))
    browser.wait_for('window.marboloStatus', 120)
    dumps = browser.evaluate('window.marboloDumps')
    slot = (saved.get('slots') or [None, None])[1]
    if saved.get('screen') != 'replaymenu' or not slot:
        failures.append('slot: the save did not happen: %s, slots %s' % (saved.get('screen'), saved.get('slots')))
    elif not dumps or (dumps[0].get('slots') or [None, None])[1] != slot:
        failures.append('slot: after closing the page slot 2 holds %s, %s expected' %
                        ((dumps[0].get('slots') or [None, None])[1] if dumps else None, slot))
    print('slot: saved %s, found %s after closing the page' %
          (json.dumps(slot), json.dumps((dumps[0].get('slots') or [None, None])[1]) if dumps else None))
    return failures


def check_storage_failure(port):
    """A browser that refuses IndexedDB (a private window, storage denied): the player is told, once and
    plainly, and the game plays on."""
    failures = []
    browser = Browser()
    try:
        browser.open_page()
        browser.call('Page.addScriptToEvaluateOnNewDocument', {'source': """
            IDBFactory.prototype.open = function() {
                throw new DOMException('The user denied permission to access the database.', 'SecurityError');
            };"""})
        load(browser, page_url(port))
        text = browser.wait_for("(function(b) { return b.style.display === 'block' ? b.innerText : null; })"
                                "(document.getElementById('banner'))", 10)
        if 'lost when the page closes' not in text:
            failures.append('storage: the banner reads %r' % text)
        press(browser, 13, 'Enter', 40)
        press(browser, 113, 'F2', 40)
        if browser.evaluate('window.marboloScreen') != 'game' or browser.evaluate('window.marboloStatus') is not None:
            failures.append('storage: the game did not go on to the board (%s)' % browser.evaluate('window.marboloScreen'))
        banners = browser.evaluate("document.querySelectorAll('#banner').length")
        print('storage: refused IndexedDB told as %r, the game on the %s' % (text[:40], browser.evaluate('window.marboloScreen')))
        if banners != 1:
            failures.append('storage: %d banners' % banners)
    except Exception as error:
        failures.append('storage: %s' % error)
    finally:
        browser.close()
    return failures


# Each file of the page's folder it fetched, with when it started, and the page's first frame:
# [[[name, start ms], ...], first frame ms].
FETCHES = """[performance.getEntriesByType('resource').map(e => [new URL(e.name), e.startTime])
                .filter(([u]) => u.origin === location.origin && u.pathname.indexOf('/play/') === 0)
                .map(([u, at]) => [u.pathname.slice(6), at]),
              window.marboloFirstFrameMs]"""


def check_start(port):
    """A first visit in a fresh profile: the program, its script and the font package are each fetched once
    (what the page's head asks for early is what the game then uses), the progress display counts the whole
    program, and the favicon, the manifest and the offline copy wait for the first frame, then come.
    A second tab of the same profile says the game runs elsewhere and opens no store."""
    failures = []
    browser = Browser()
    try:
        browser.open_page()
        load(browser, page_url(port))
        fetched, first_frame = browser.evaluate(FETCHES)
        for name in ('marbolo.js', 'marbolo.wasm', 'marbolo.data'):
            times = sum(1 for n, _ in fetched if n == name)
            if times != 1:
                failures.append('start: %s fetched %d times' % (name, times))
        early = sorted(n for n, at in fetched if n in ('favicon.ico', 'manifest.webmanifest', 'sw.js') and at < first_frame)
        if early:
            failures.append('start: %s fetched before the first frame (%.0f ms)' % (', '.join(early), first_frame))
        counted, wasm = browser.evaluate('[window.marboloLoadedBytes || 0, marboloSizes.wasm]')
        if counted < wasm or wasm <= 0:
            failures.append('start: the progress display counted %d bytes of a %d-byte program' % (counted, wasm))
        browser.wait_for('navigator.serviceWorker.controller ? true : null', 30)
        links = browser.evaluate("['icon', 'manifest'].map(r => document.querySelectorAll('link[rel=' + r + ']').length)")
        if links != [1, 1]:
            failures.append('start: %d favicon and %d manifest links after the first frame' % tuple(links))
        fetched, _ = browser.evaluate(FETCHES)
        if 'favicon.ico' not in [n for n, _ in fetched]:
            failures.append('start: the favicon was never fetched')
        print('start: first frame at %.0f ms; progress counted %d of %d program bytes; favicon, manifest and '
              'offline copy after it' % (first_frame, counted, wasm))
        # A second tab while the first holds the game.
        first_session = browser.session
        target = browser.call('Target.createTarget', {'url': 'about:blank'}, session=False)['targetId']
        browser.session = browser.call('Target.attachToTarget', {'targetId': target, 'flatten': True},
                                       session=False)['sessionId']
        try:
            browser.call('Runtime.enable')
            browser.navigate(page_url(port))
            status = browser.wait_for("window.marboloStatus || null", 30)
            opened = browser.evaluate("marboloPage.earlyStore('/data') !== null")
            if status != 'elsewhere' or opened:
                failures.append('start: a second tab ended with %r and %s the store' %
                                (status, 'opened' if opened else 'left'))
        finally:
            browser.call('Target.closeTarget', {'targetId': target}, session=False)
            browser.session = first_session
    except Exception as error:
        failures.append('start: %s' % error)
    finally:
        browser.close()
    return failures


def check_offline(server_program, web_root, work):
    """The service worker keeps the game: with the server stopped, a reload starts the game all the same."""
    failures = []
    server = ServerProcess(server_program, web_root, os.path.join(work, 'offline-server'))
    browser = Browser()
    stopped = False
    try:
        browser.open_page()
        load(browser, page_url(server.port))
        browser.wait_for('navigator.serviceWorker.controller ? true : null', 30)
        server.shutdown()
        stopped = True
        load(browser, page_url(server.port, '?data=offline'))
        press(browser, 13, 'Enter', 40)
        screen = browser.evaluate('window.marboloScreen')
        print('offline: with the server stopped the page started and went on to the %s' % screen)
        if screen not in ('message', 'game'):
            failures.append('offline: the page stopped at %s' % screen)
    except Exception as error:
        failures.append('offline: %s' % error)
    finally:
        browser.close()
        if not stopped:
            server.shutdown()
    return failures


def check_watch(browser, port, replay_id, score):
    """A link to an uploaded replay: downloaded, checked, played to its score, and the player's game back;
    while it plays the page shows the link to copy."""
    failures = []
    open_fresh(browser, page_url(port, '?screen=240x320&watch=%d&script=scripts/%s' % (replay_id, WATCH_SCRIPT)))
    status = browser.wait_for('window.marboloStatus', 120)
    dumps = browser.evaluate('window.marboloDumps')
    if status != 0 or len(dumps) != 2:
        return ['watch: the page ended with %s and %d dumps' % (status, len(dumps))]
    played, back = dumps
    playback = played.get('playback') or {}
    if played.get('screen') != 'replay' or not playback.get('done') or played.get('score', [])[2:3] != [score]:
        failures.append('watch: the replay did not play to %d points: %s, %s' % (score, played.get('screen'), played.get('score')))
    if back.get('screen') != 'game' or any(back.get('score', [1])[:3]):
        failures.append('watch: afterwards %s with scores %s' % (back.get('screen'), back.get('score')))
    # By hand: the link to copy while the replay plays.
    load(browser, page_url(port, '?watch=%d&data=watch' % replay_id))
    press(browser, 13, 'Enter', 20)
    press(browser, 113, 'F2', 5)
    browser.wait_for("window.marboloScreen === 'replay' || null", 30)
    link = browser.evaluate("getComputedStyle(document.getElementById('watching')).display !== 'none' && "
                            "document.getElementById('watchlink').value")
    if not link or not link.endswith('/play/marbolo.html?watch=%d' % replay_id):
        failures.append('watch: the link shown is %r' % link)
    print('watch: replay %d played to %s points, link %s' % (replay_id, played.get('score', [])[2:3], link))
    return failures


def check_manners(browser, port):
    """The title says how to start; an idle board presents nothing; "Exit" asks first."""
    failures = []
    load(browser, page_url(port, '?screen=240x320' + TEST_DATA))
    settle(browser, 5)
    if browser.evaluate("getComputedStyle(document.getElementById('hint')).display") == 'none':
        failures.append('manners: the title does not say how to start')
    press(browser, 13, 'Enter', 40)
    if browser.evaluate("getComputedStyle(document.getElementById('hint')).display") != 'none':
        failures.append('manners: the start hint stays on the board')
    time.sleep(2)
    frames = browser.evaluate('window.marboloFrames')
    time.sleep(2)
    idle = browser.evaluate('window.marboloFrames') - frames
    if idle:
        failures.append('manners: the idle board presented %d frames in 2 s' % idle)
    browser.key(112, 'F1')
    asked = browser.wait_for("(function(o) { return o.style.display === 'flex' ? o.textContent : null; })"
                             "(document.getElementById('overlay'))", 10)
    if 'End Marbolo?' not in asked:
        failures.append('manners: "Exit" shows %r' % asked)
    browser.key(27, 'Escape')
    press(browser, 39, 'ArrowRight', 10)
    if browser.evaluate('window.marboloStatus') is not None or browser.evaluate('window.marboloScreen') != 'game':
        failures.append('manners: "Play on" did not go on with the game')
    print('manners: %d frames presented by the idle board in 2 s; Exit asked %r' % (idle, asked.split('\n')[0]))
    return failures


def settle(browser, pumps=20, timeout=20):
    """Waits until the game has run this many more frame pumps (each sleeps once)."""
    start = browser.evaluate('window.marboloSleeps || 0')
    browser.wait_for('(window.marboloSleeps || 0) >= %d || null' % (start + pumps), timeout)


def press(browser, code, name, pumps=20):
    browser.key(code, name)
    settle(browser, pumps)


def overlay_text(browser):
    return browser.evaluate("(function(o) { return o.style.display === 'flex' ? o.textContent : null; })"
                            "(document.getElementById('overlay'))")


def score_query(nickname, owner):
    """A score request's query with no best scores, its check value computed as the game does."""
    mask = 0xFFFFFFFF
    s = (40503 * min(len(nickname), 15)) & mask
    check = ((((s ^ owner) + 374761393) & mask) ^ owner) & 0x0FFFFFFF | 0x10000000
    return 'a=%s&b=%d&c=0&d=0&e=0&f=%d&rand=1' % (nickname, check, owner)


def check_first_visit(port):
    """Played by hand in a fresh profile: no sound before the first key, the cues play after it; the
    nickname is asked in the page's text-entry overlay, a nickname without one valid character brings
    the notice overlay, and a good one reaches the server's table."""
    failures = []
    browser = Browser()
    try:
        browser.open_page()
        browser.navigate('http://127.0.0.1:%d/play/marbolo.html?screen=240x320' % port)
        browser.wait_for('window.marboloFrames || null', timeout=30)
        settle(browser, 30)
        before_key = browser.evaluate('marboloPage.audioState()')
        if before_key == 'running':
            failures.append('sound: the page plays sound before any key or tap')
        press(browser, 13, 'Enter', 40)            # past the title: the first-run question
        press(browser, 113, 'F2', 40)              # "Cancel": no tutorial, the board
        press(browser, 13, 'Enter')                # on the board: a cue (a ball chosen, or the error)
        browser.wait_for('window.marboloSoundsStarted || null', timeout=10)
        if browser.evaluate('marboloPage.audioState()') != 'running':
            failures.append('sound: after a key the sound is %s' % browser.evaluate('marboloPage.audioState()'))
        for attempt, typed in enumerate(('!!!', 'Zoe7')):
            press(browser, 113, 'F2')              # "Menu"
            press(browser, 40, 'ArrowDown', 5)
            press(browser, 40, 'ArrowDown', 5)
            press(browser, 13, 'Enter')            # "highscores": the best scores
            browser.key(113, 'F2')                 # "Online...": the nickname is asked
            browser.wait_for("document.activeElement && document.activeElement.tagName === 'INPUT' || null", 20)
            prompt = overlay_text(browser) or ''
            if 'OK' not in prompt or 'Cancel' not in prompt:
                failures.append('text entry: the overlay shows %r' % prompt)
            browser.type_text(typed)
            browser.key(13, 'Enter')
            if attempt == 0:
                notice = browser.wait_for("(function(t) { return t && t.indexOf('Invalid nickname') >= 0 ? t : null; })"
                                          "(document.getElementById('overlay').textContent)", 20)
                if 'Latin letters, digits and spaces only' not in notice:
                    failures.append('notice: the overlay shows %r' % notice)
                browser.key(13, 'Enter')
                browser.wait_for("document.getElementById('overlay').style.display === 'none' || null", 10)
                settle(browser)
                press(browser, 113, 'F2')          # out of the main menu
            else:
                settle(browser, 60)                # the world table is fetched
        print('first visit: sound %s before the first key, %s cue(s) played after it; nickname asked twice' %
              (before_key, browser.evaluate('window.marboloSoundsStarted')))
        # A bare score request makes no row; it does claim the nickname for the page's owner code, so another
        # owner asking under it is refused with that reason.
        other = urllib.request.urlopen('http://127.0.0.1:%d/scores?%s' % (port, score_query('Zoe7', 1)),
                                       timeout=10).read().decode().split('\n')
        if other[:2] != ['MarboloNO', 'nickname belongs to another owner']:
            failures.append('text entry: the nickname typed in the page did not reach the server (%r)' % other)
    except Exception as error:   # a step that never came is a failure of this check, not of the script
        failures.append('first visit: %s' % error)
    finally:
        browser.close()
    return failures


def script_outputs(script):
    dumps, shots = [], []
    with open(os.path.join(HERE, script)) as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[0] == 'dump':
                dumps.append(words[1])
            if len(words) == 2 and words[0] == 'shot':
                shots.append(words[1])
    return dumps, shots


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('web_build')
    parser.add_argument('headless')
    parser.add_argument('--server')
    parser.add_argument('--timeout', type=float, default=240)
    parser.add_argument('--uploader-data')
    parser.add_argument('--replay', help='MOVES,SCORE of the uploaded replay')
    args = parser.parse_args()
    replay = [int(n) for n in args.replay.split(',')] if args.replay else None
    if bool(args.uploader_data) != bool(replay) or (replay and not args.server):
        parser.error('--uploader-data and --replay go together, and need --server')
    args.headless = os.path.abspath(args.headless)
    started = time.monotonic()
    failures = []
    work = tempfile.mkdtemp(prefix='marbolo-webtest-')
    if args.server:
        # The web root: the build and, beside it, the scripts the page fetches.
        web_root = os.path.join(work, 'play')
        os.makedirs(web_root)
        for name in os.listdir(args.web_build):
            if os.path.isfile(os.path.join(args.web_build, name)):
                shutil.copy(os.path.join(args.web_build, name), web_root)
        os.makedirs(os.path.join(web_root, 'scripts'))
        scripts = SCRIPTS + ONLINE_SCRIPTS + ([REPLAY_SCRIPT] if replay else [])
        for name in scripts + [RESUME_SCRIPT, WATCH_SCRIPT] + SLOT_SCRIPTS:
            shutil.copy(os.path.join(HERE, name), os.path.join(web_root, 'scripts'))
        server = ServerProcess(os.path.abspath(args.server), web_root, os.path.join(work, 'page-server'))
        port = server.port
        # The headless runs get a server of their own with an empty database, as the page's has.
        headless_server = ServerProcess(os.path.abspath(args.server), web_root, os.path.join(work, 'headless-server'))
        headless_url = 'http://127.0.0.1:%d' % headless_server.port
        if replay:
            # Another player uploads a replay to both servers, so that each holds it under the same number.
            for target in (server, headless_server):
                uploaded = upload_replay(args.headless, args.uploader_data, work, target.port)
                if uploaded:
                    failures.append('upload to port %d: %s' % (target.port, uploaded))
    else:
        scripts = SCRIPTS
        server = start_server(os.path.abspath(args.web_build))
        port = server.server_address[1]
        headless_server = None
        headless_url = None
    browser = Browser()
    try:
        browser.open_page()
        data_dir = os.path.join(work, 'data')
        os.makedirs(data_dir)
        for script in scripts:
            out_dir = os.path.join(work, script + '.out')
            os.makedirs(out_dir)
            run_headless(args.headless, script, data_dir, out_dir, headless_url)
            dump_names, shot_names = script_outputs(script)

            url = 'http://127.0.0.1:%d/play/marbolo.html?screen=240x320&script=scripts/%s%s' % (port, script, TEST_DATA)
            page_started = time.monotonic()
            browser.navigate(url)
            status = browser.wait_for('window.marboloStatus', timeout=max(args.timeout - (time.monotonic() - started), 5))
            elapsed = time.monotonic() - page_started
            result = browser.evaluate('({dumps: window.marboloDumps, shots: window.marboloShots, '
                                      'names: window.marboloShotNames})')
            print('%s: page run %.1f s, status %s, %d dumps, %d shots' %
                  (script, elapsed, status, len(result['dumps']), len(result['shots'])))
            if status != 0:
                failures.append('%s: the page ended with status %s' % (script, status))
            if len(result['dumps']) != len(dump_names):
                failures.append('%s: %d dumps in the page, %d expected' % (script, len(result['dumps']), len(dump_names)))
            for name, page_dump in zip(dump_names, result['dumps']):
                with open(os.path.join(out_dir, name)) as f:
                    expected = normalise_dump(json.load(f))
                got = normalise_dump(page_dump)
                if got != expected:
                    keys = sorted(k for k in set(got) | set(expected) if got.get(k) != expected.get(k))
                    failures.append('%s %s: dump differs in %s' % (script, name, ', '.join(keys)))
            if result['names'] != shot_names:
                failures.append('%s: shots %s, expected %s' % (script, result['names'], shot_names))
            for name, url_data in zip(result['names'], result['shots']):
                with open(os.path.join(out_dir, name), 'rb') as f:
                    expected = decode_png(f.read())
                got = decode_png(base64.b64decode(url_data.split(',', 1)[1]))
                if got != expected:
                    differing = sum(1 for a, b in zip(got[2], expected[2]) if a != b)
                    failures.append('%s %s: pixels differ (%d rows)' % (script, name, differing))
                    with open(os.path.join(work, 'browser-' + name), 'wb') as f:
                        f.write(base64.b64decode(url_data.split(',', 1)[1]))
        if replay:
            failures += check_replay_download(work, *replay)
        last_dump = os.path.join(work, scripts[-1] + '.out', script_outputs(scripts[-1])[0][-1])
        try:
            failures += check_pause(browser, port, json.load(open(last_dump))['cursor'])
        except BrowserError as error:   # a step that never came fails this check
            failures.append('pause: %s' % error)
        try:
            failures += check_manners(browser, port)
        except BrowserError as error:
            failures.append('manners: %s' % error)
        if replay:
            try:
                failures += check_slot_kept(browser, port)
            except BrowserError as error:
                failures.append('slot: %s' % error)
            try:
                listed = json.load(open(os.path.join(work, REPLAY_SCRIPT + '.out', 'replay-01.json')))
                failures += check_watch(browser, port, listed['onlineList']['rows'][0][3], replay[1])
            except (BrowserError, OSError, ValueError, KeyError, IndexError) as error:
                failures.append('watch: %s' % error)
        if args.server:
            failures += check_start(port)
            failures += check_first_visit(port)
            failures += check_hostile_links(port)
            failures += check_storage_failure(port)
            failures += check_layout(port)
            failures += check_touch_game(port)
            failures += check_offline(os.path.abspath(args.server), web_root, work)
        # The second run's restored game is the first run's last state.
        first = json.load(open(os.path.join(work, 'first-run.script.out', 'first-04.json')))
        second = json.load(open(os.path.join(work, 'second-run.script.out', 'second-01.json')))
        for key in ('board', 'score', 'announced', 'rng', 'mode'):
            if first.get(key) != second.get(key):
                failures.append('the saved game did not come back: %s differs' % key)
    finally:
        browser.close()
        server.shutdown()
        if headless_server:
            headless_server.shutdown()
    print('browser test: %.1f s' % (time.monotonic() - started))
    if failures:
        print('\n'.join(failures))
        print('outputs kept in', work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
