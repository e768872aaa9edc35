// Browser-side pieces linked into marbolo.js: flushing a file to disk becomes a request to store the data
// folder in IndexedDB once the game yields (waiting for IndexedDB inside a save would stall the game).
mergeInto(LibraryManager.library, {
  $marboloStore__deps: ['$FS'],
  $marboloStore: {
    scheduled: false,
    later: function() {
      if (marboloStore.scheduled) return;
      marboloStore.scheduled = true;
      setTimeout(function() {
        marboloStore.scheduled = false;
        FS.syncfs(false, function() {});
      }, 0);
    },
  },
  fd_sync__deps: ['$marboloStore'],
  fd_sync: function(fd) {
    marboloStore.later();
    return 0;
  },
  fd_sync__sig: 'ii',
});
