// SPDX-License-Identifier: GPL-3.0-or-later
// The offline copy of the game: the page's files kept under their content version. Kept files come from the
// copy, so the game starts with the server down; everything else (scores, replays) goes to the network and
// fails there as it would without this worker. A new version is fetched whole, then replaces the old copy;
// the page running at the time keeps its files and the next load gets the new ones.
'use strict';
const version = '';
const files = [];
const cacheName = 'marbolo-' + version;

self.addEventListener('install', function(event) {
  event.waitUntil(caches.open(cacheName).then(function(cache) {
    return cache.addAll(files.map(function(name) { return new Request(name, {cache: 'no-cache'}); }));
  }).then(function() { return self.skipWaiting(); }));
});

self.addEventListener('activate', function(event) {
  event.waitUntil(caches.keys().then(function(names) {
    return Promise.all(names.filter(function(name) {
      return name.indexOf('marbolo-') === 0 && name !== cacheName;
    }).map(function(name) { return caches.delete(name); }));
  }).then(function() { return self.clients.claim(); }));
});

// The kept file a request asks for (the page whatever its parameters, the folder as the page), or null.
function keptName(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || url.pathname.indexOf(scope.pathname) !== 0) return null;
  const name = url.pathname.slice(scope.pathname.length) || 'marbolo.html';
  return files.indexOf(name) >= 0 ? name : null;
}

self.addEventListener('fetch', function(event) {
  const name = keptName(event.request);
  if (!name) return;
  event.respondWith(caches.open(cacheName).then(function(cache) {
    return cache.match(name).then(function(kept) { return kept || fetch(event.request); });
  }));
});
