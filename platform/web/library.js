// SPDX-License-Identifier: GPL-3.0-or-later
// Browser-side pieces linked into marbolo.js: the data folder's IndexedDB store. A flushed file marks the
// folder changed; the game stores it at its next frame and waits until IndexedDB has it. Stores run one
// after the other, never two at once. Storage that fails is reported to the page once, and play goes on.
mergeInto(LibraryManager.library, {
  $marboloStore__deps: ['$FS', '$IDBFS'],
  $marboloStore: {
    mounted: false,
    failed: false,
    changed: false,
    queue: null,   // the last store asked for (stores run in turn)
    fail: function(error) {
      if (marboloStore.failed) return;
      marboloStore.failed = true;
      console.warn('marbolo: storage failed: ' + error);
      marboloPage.storageFailed(String(error && error.message || error));
    },
    // Mounts the folder on IndexedDB and reads what it holds. The page may have opened the database already
    // (while the program downloaded); it is used when it has the data folder's version and file store.
    open: function(path) {
      const early = marboloPage.earlyStore(path);
      if (!early) return marboloStore.mount(path);
      return early.then(function(db) {
        if (db && db.version === IDBFS.DB_VERSION && db.objectStoreNames.contains(IDBFS.DB_STORE_NAME)) {
          IDBFS.dbs[path] = db;
        } else if (db) {
          db.close();
        }
        return marboloStore.mount(path);
      });
    },
    mount: function(path) {
      try {
        FS.mount(IDBFS, {}, path);
        marboloStore.mounted = true;
      } catch (e) {
        marboloStore.fail(e);
        return Promise.resolve();
      }
      return marboloStore.sync(true);
    },
    sync: function(populate) {
      const run = function() {
        if (!marboloStore.mounted || marboloStore.failed) return Promise.resolve();
        if (!populate) marboloStore.changed = false;
        window.marboloStoresRunning = (window.marboloStoresRunning || 0) + 1;
        window.marboloStoresMost = Math.max(window.marboloStoresMost || 0, window.marboloStoresRunning);
        return new Promise(function(done) {
          let answered = false;
          try {
            FS.syncfs(populate, function(error) {
              answered = true;
              window.marboloStoresRunning--;
              if (error) marboloStore.fail(error);
              else if (!populate) window.marboloStores = (window.marboloStores || 0) + 1;
              done();
            });
          } catch (e) {
            if (!answered) window.marboloStoresRunning--;
            marboloStore.fail(e);
            done();
          }
        });
      };
      marboloStore.queue = (marboloStore.queue || Promise.resolve()).then(run, run);
      return marboloStore.queue;
    },
    store: function() { return marboloStore.sync(false); },
  },
  fd_sync__deps: ['$marboloStore'],
  fd_sync: function(fd) {
    marboloStore.changed = true;
    return 0;
  },
  fd_sync__sig: 'ii',
  marboloStoreChanged__deps: ['$marboloStore'],
  marboloStoreChanged: function() { return marboloStore.changed ? 1 : 0; },
  marboloStoreChanged__sig: 'i',
});
