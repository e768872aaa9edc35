#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Finishes OUTDIR after the program is built: the page with the sizes its progress display counts
against, the web app manifest, and the service worker with the list of files it keeps and a version made
of their contents (a changed file makes a new version, which the browser picks up on the next load).

usage: webpack.py PAGE SERVICE_WORKER_TEMPLATE OUTDIR   (OUTDIR holds marbolo.js, .wasm, .data, icons)
"""
import hashlib
import json
import os
import sys

MANIFEST = {
    'name': 'Marbolo',
    'short_name': 'Marbolo',
    'description': 'Move the balls, line up five, clear the board.',
    'start_url': 'marbolo.html',
    'scope': './',
    'display': 'standalone',
    'orientation': 'portrait',
    'background_color': '#000000',
    'theme_color': '#203048',
    'icons': [
        {'src': 'icon-192.png', 'sizes': '192x192', 'type': 'image/png'},
        {'src': 'icon-512.png', 'sizes': '512x512', 'type': 'image/png'},
        {'src': 'favicon.ico', 'sizes': '16x16 32x32', 'type': 'image/x-icon'},
    ],
}
# What the page loads; the large icons are fetched by the browser only when the game is installed.
KEPT = ['marbolo.html', 'marbolo.js', 'marbolo.wasm', 'marbolo.data', 'manifest.webmanifest', 'favicon.ico']


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    page_path, worker_path, out = sys.argv[1:]
    size = lambda name: os.path.getsize(os.path.join(out, name))
    page = open(page_path, encoding='utf-8').read()
    marker = 'const marboloSizes = {wasm: 0, data: 0};'
    if marker not in page:
        raise SystemExit('%s: the sizes line is missing' % page_path)
    page = page.replace(marker, 'const marboloSizes = {wasm: %d, data: %d};' % (size('marbolo.wasm'),
                                                                                 size('marbolo.data')))
    with open(os.path.join(out, 'marbolo.html'), 'w', encoding='utf-8') as f:
        f.write(page)
    with open(os.path.join(out, 'manifest.webmanifest'), 'w', encoding='utf-8') as f:
        json.dump(MANIFEST, f, indent=1)
        f.write('\n')
    digest = hashlib.sha256()
    for name in KEPT:
        digest.update(name.encode() + b'\0')
        digest.update(open(os.path.join(out, name), 'rb').read())
    worker = open(worker_path, encoding='utf-8').read()
    marker = "const files = [];"
    if marker not in worker or "const version = '';" not in worker:
        raise SystemExit('%s: the version and file lines are missing' % worker_path)
    worker = worker.replace("const version = '';", "const version = '%s';" % digest.hexdigest()[:16])
    worker = worker.replace(marker, 'const files = %s;' % json.dumps(KEPT))
    with open(os.path.join(out, 'sw.js'), 'w', encoding='utf-8') as f:
        f.write(worker)


if __name__ == '__main__':
    main()
