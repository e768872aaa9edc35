#!/usr/bin/env python3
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
    base = 'http://127.0.0.1:%d/play/marbolo.html?screen=240x320' % port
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
            if name.startswith('marbolo.'):
                shutil.copy(os.path.join(args.web_build, name), web_root)
        os.makedirs(os.path.join(web_root, 'scripts'))
        scripts = SCRIPTS + ONLINE_SCRIPTS + ([REPLAY_SCRIPT] if replay else [])
        for name in scripts + [RESUME_SCRIPT]:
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

            url = 'http://127.0.0.1:%d/play/marbolo.html?screen=240x320&script=scripts/%s' % (port, script)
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
        if args.server:
            failures += check_first_visit(port)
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
