# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives Debian's headless chromium through the DevTools protocol (over a pipe, standard library only)."""
import json
import os
import shutil
import subprocess
import tempfile
import time

CHROMIUM_FLAGS = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-pipe', '--mute-audio', '--autoplay-policy=user-gesture-required', '--disable-extensions', '--disable-dev-shm-usage',
]


class BrowserError(Exception):
    pass


class Browser:
    """One chromium process with a fresh profile; pages are driven through one attached session."""

    def __init__(self, executable='/usr/bin/chromium', profile=None, log=None):
        self.profile = profile or tempfile.mkdtemp(prefix='marbolo-chromium-')
        self.own_profile = profile is None
        # The protocol runs over file descriptors 3 (commands to the browser) and 4 (its answers).
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        os.set_inheritable(to_browser_r, True)
        os.set_inheritable(from_browser_w, True)

        def arrange():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(
            [executable] + CHROMIUM_FLAGS + ['--user-data-dir=' + self.profile, 'about:blank'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log or subprocess.DEVNULL,
            preexec_fn=arrange, pass_fds=(3, 4))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b''
        self.next_id = 0
        self.session = None
        self.console = []

    def close(self):
        try:
            self.call('Browser.close', session=False, timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        if self.own_profile:
            shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self, deadline):
        import select
        while b'\0' not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError('chromium did not answer in time')
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserError('chromium ended')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        request = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            request['sessionId'] = self.session
        data = json.dumps(request).encode() + b'\0'
        while data:
            data = data[os.write(self.to_browser, data):]
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if message.get('method') == 'Runtime.consoleAPICalled':
                args = message['params'].get('args', [])
                self.console.append(' '.join(str(a.get('value', a.get('description', ''))) for a in args))
            if message.get('id') == self.next_id:
                if 'error' in message:
                    raise BrowserError('%s: %s' % (method, message['error']))
                return message.get('result', {})

    def open_page(self):
        targets = self.call('Target.getTargets', session=False)['targetInfos']
        pages = [t for t in targets if t['type'] == 'page']
        if pages:
            target = pages[0]['targetId']
        else:
            target = self.call('Target.createTarget', {'url': 'about:blank'}, session=False)['targetId']
        self.session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True},
                                 session=False)['sessionId']
        self.call('Page.enable')
        self.call('Runtime.enable')

    def navigate(self, url):
        self.call('Page.navigate', {'url': url})

    def key(self, code, name):
        """Presses and releases a key as the keyboard would (code: its virtual-key code)."""
        for kind in ('rawKeyDown', 'keyUp'):
            self.call('Input.dispatchKeyEvent', {'type': kind, 'windowsVirtualKeyCode': code, 'key': name,
                                                 'code': name})

    def type_text(self, text):
        """Types text into the focused field."""
        self.call('Input.insertText', {'text': text})

    def set_hidden(self, hidden):
        """Makes the page see itself hidden or shown, as when its tab goes to the background and back."""
        self.evaluate("""(function(hidden) {
            Object.defineProperty(document, 'visibilityState', {configurable: true,
                get: function() { return hidden ? 'hidden' : 'visible'; }});
            Object.defineProperty(document, 'hidden', {configurable: true, get: function() { return hidden; }});
            document.dispatchEvent(new Event('visibilitychange'));
        })(%s)""" % ('true' if hidden else 'false'))

    def evaluate(self, expression, timeout=30):
        result = self.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True,
                                                'awaitPromise': True}, timeout=timeout)
        if 'exceptionDetails' in result:
            raise BrowserError('page script failed: %s' % result['exceptionDetails'].get('text'))
        return result['result'].get('value')

    def wait_for(self, expression, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(expression)
            except BrowserError as error:
                # The page may be between two documents (a navigation under way): ask again.
                if 'navigated' not in str(error) and 'context' not in str(error):
                    raise
                value = None
            if value is not None:
                return value
            time.sleep(0.1)
        raise BrowserError('timed out waiting for %s' % expression)
