// SPDX-License-Identifier: GPL-3.0-or-later
// A SQLite file layer over the system's that gathers a commit's log writes into one write at its sync.
#include "server/walgather.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// SQLite writes each log frame as two writes (its header, then the page), so a batch of uploads costs
// hundreds of system calls before its one sync. Here the writes that follow each other are kept in memory
// and written at once when the log is synced, read, resized or closed, or when a write lands elsewhere.
// Readers of the log (in this process or another) only look at frames a commit has published, and a
// commit publishes them only after the sync, so none can see a frame still held here. The commits of this
// store always sync (synchronous=FULL): an answered commit is on the disk as before.
constexpr size_t GatherMost = 8 << 20;   // bytes held at most; beyond, written at once

struct GatherFile {
    sqlite3_file base;
    sqlite3_file* real;   // the system layer's file, right after this struct
    bool gathers;         // a log file
    char* held;
    size_t used, capacity;
    sqlite3_int64 start;   // file offset of held[0]
};

sqlite3_vfs* systemVfs = nullptr;
sqlite3_vfs gatherVfs;
sqlite3_io_methods gatherMethods;

GatherFile* of(sqlite3_file* file) { return reinterpret_cast<GatherFile*>(file); }
sqlite3_file* realOf(sqlite3_file* file) { return of(file)->real; }

// The system layer takes at most WriteMost bytes a call (it cuts larger writes down by a bit mask).
constexpr size_t WriteMost = 64 * 1024;

int flush(GatherFile* f) {
    int rc = SQLITE_OK;
    for (size_t done = 0; done < f->used && rc == SQLITE_OK; done += WriteMost) {
        const size_t n = f->used - done < WriteMost ? f->used - done : WriteMost;
        rc = f->real->pMethods->xWrite(f->real, f->held + done, static_cast<int>(n),
                                       f->start + static_cast<sqlite3_int64>(done));
    }
    f->used = 0;
    return rc;
}

int gatherClose(sqlite3_file* file) {
    GatherFile* f = of(file);
    const int flushed = flush(f);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    std::free(f->held);
    f->held = nullptr;
    f->capacity = 0;
    return flushed != SQLITE_OK ? flushed : rc;
}

int gatherRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    const int rc = flush(of(file));
    if (rc != SQLITE_OK) return rc;
    return realOf(file)->pMethods->xRead(realOf(file), out, amount, offset);
}

int gatherWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatherFile* f = of(file);
    sqlite3_file* real = f->real;
    if (!f->gathers) return real->pMethods->xWrite(real, data, amount, offset);
    const size_t n = static_cast<size_t>(amount);
    if (f->used > 0 && (offset != f->start + static_cast<sqlite3_int64>(f->used) || f->used + n > GatherMost)) {
        const int rc = flush(f);
        if (rc != SQLITE_OK) return rc;
    }
    if (n > WriteMost) return real->pMethods->xWrite(real, data, amount, offset);
    if (f->used + n > f->capacity) {
        size_t capacity = f->capacity ? f->capacity : 64 * 1024;
        while (capacity < f->used + n) capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(f->held, capacity));
        if (!grown) {
            const int rc = flush(f);
            return rc != SQLITE_OK ? rc : real->pMethods->xWrite(real, data, amount, offset);
        }
        f->held = grown;
        f->capacity = capacity;
    }
    if (f->used == 0) f->start = offset;
    std::memcpy(f->held + f->used, data, n);
    f->used += n;
    return SQLITE_OK;
}

int gatherTruncate(sqlite3_file* file, sqlite3_int64 size) {
    const int rc = flush(of(file));
    return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int gatherSync(sqlite3_file* file, int flags) {
    const int rc = flush(of(file));
    return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xSync(realOf(file), flags);
}

int gatherFileSize(sqlite3_file* file, sqlite3_int64* size) {
    const int rc = flush(of(file));
    return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int gatherLock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xLock(realOf(file), level); }
int gatherUnlock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xUnlock(realOf(file), level); }
int gatherCheckReserved(sqlite3_file* file, int* out) {
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}

int gatherFileControl(sqlite3_file* file, int op, void* arg) {
    const int rc = flush(of(file));
    return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}

int gatherSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int gatherDevice(sqlite3_file* file) { return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file)); }

// The shared-memory and memory-map calls exist from version 2 and 3 of the methods on: a system layer
// without them answers as SQLite expects of one that lacks them.
int version(sqlite3_file* file) { return realOf(file)->pMethods->iVersion; }

int gatherShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    if (version(file) < 2) return SQLITE_IOERR_SHMMAP;
    return realOf(file)->pMethods->xShmMap(realOf(file), page, size, extend, out);
}
int gatherShmLock(sqlite3_file* file, int offset, int n, int flags) {
    if (version(file) < 2) return SQLITE_IOERR_SHMLOCK;
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}
void gatherShmBarrier(sqlite3_file* file) {
    if (version(file) >= 2) realOf(file)->pMethods->xShmBarrier(realOf(file));
}
int gatherShmUnmap(sqlite3_file* file, int remove) {
    return version(file) < 2 ? SQLITE_OK : realOf(file)->pMethods->xShmUnmap(realOf(file), remove);
}

int gatherFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    *out = nullptr;
    if (version(file) < 3) return SQLITE_OK;
    const int rc = flush(of(file));
    return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xFetch(realOf(file), offset, amount, out);
}
int gatherUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return version(file) < 3 ? SQLITE_OK : realOf(file)->pMethods->xUnfetch(realOf(file), offset, page);
}

int gatherOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    GatherFile* f = of(file);
    std::memset(f, 0, sizeof *f);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    const int rc = systemVfs->xOpen(systemVfs, name, f->real, flags, outFlags);
    // Whatever the system layer opened is closed through these methods, even when opening failed.
    f->gathers = (flags & SQLITE_OPEN_WAL) != 0;
    if (f->real->pMethods) f->base.pMethods = &gatherMethods;
    return rc;
}

int gatherDelete(sqlite3_vfs*, const char* name, int syncDir) { return systemVfs->xDelete(systemVfs, name, syncDir); }
int gatherAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return systemVfs->xAccess(systemVfs, name, flags, out);
}
int gatherFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return systemVfs->xFullPathname(systemVfs, name, size, out);
}

}   // namespace

const char* walGatherVfs() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        systemVfs = sqlite3_vfs_find(nullptr);
        if (!systemVfs) return;
        gatherVfs = *systemVfs;
        gatherVfs.zName = "marbolo-gather";
        gatherVfs.szOsFile = static_cast<int>(sizeof(GatherFile)) + systemVfs->szOsFile;
        gatherVfs.pNext = nullptr;
        gatherVfs.xOpen = gatherOpen;
        gatherVfs.xDelete = gatherDelete;
        gatherVfs.xAccess = gatherAccess;
        gatherVfs.xFullPathname = gatherFullPathname;
        gatherMethods.iVersion = 3;
        gatherMethods.xClose = gatherClose;
        gatherMethods.xRead = gatherRead;
        gatherMethods.xWrite = gatherWrite;
        gatherMethods.xTruncate = gatherTruncate;
        gatherMethods.xSync = gatherSync;
        gatherMethods.xFileSize = gatherFileSize;
        gatherMethods.xLock = gatherLock;
        gatherMethods.xUnlock = gatherUnlock;
        gatherMethods.xCheckReservedLock = gatherCheckReserved;
        gatherMethods.xFileControl = gatherFileControl;
        gatherMethods.xSectorSize = gatherSectorSize;
        gatherMethods.xDeviceCharacteristics = gatherDevice;
        gatherMethods.xShmMap = gatherShmMap;
        gatherMethods.xShmLock = gatherShmLock;
        gatherMethods.xShmBarrier = gatherShmBarrier;
        gatherMethods.xShmUnmap = gatherShmUnmap;
        gatherMethods.xFetch = gatherFetch;
        gatherMethods.xUnfetch = gatherUnfetch;
        ok = sqlite3_vfs_register(&gatherVfs, 0) == SQLITE_OK;
    });
    return ok ? "marbolo-gather" : nullptr;
}
