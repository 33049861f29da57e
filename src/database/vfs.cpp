/*
 * Builds a SQLite VFS by copying the default one and replacing its clock and its open call. Files
 * opened through it are wrappers that forward each method to the base file stored behind them.
 * Reads of a main database file first pass their offset to that file's ReadAhead, which may name a
 * range to request from the kernel through a separate descriptor.
 */
#include "database/vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <new>

#include "util/clock.h"

namespace hw::db {

// With 4 KiB steps down from 100 MiB, the first read only sets last_, and the next eight raise
// down_ to kSteps, so the ninth read returns the first range.
std::optional<std::pair<int64_t, int64_t>> ReadAhead::onRead(int64_t offset) {
    // Strays return before last_ is updated, so the walk resumes from its old position. The 64th
    // in a row falls through and its offset becomes the new position.
    if (last_ >= 0 && (offset > last_ + kNear || offset < last_ - kNear)) {
        // A read elsewhere (another table's page, the schema) is not part of the walk; many in a row end it.
        if (++strays_ < 64) return std::nullopt;
        down_ = 0;
        hintedLow_ = -1;
    }
    strays_ = 0;
    if (last_ >= 0 && offset < last_) {
        ++down_;
    } else if (last_ >= 0 && offset > last_) {
        // A forward step cancels one downward step instead of resetting the count, so a little
        // back and forth does not end a walk.
        down_ = std::max(0, down_ - 1);
    }
    last_ = offset;
    if (down_ < kSteps) return std::nullopt;
    // Ask again once the walk has used most of what was asked for (or has left it).
    if (hintedLow_ >= 0 && offset >= hintedLow_ + kWindow / 4 && offset < hintedLow_ + kWindow + kNear)
        return std::nullopt;
    // After a request for 92 to 100 MiB, reads stay silent down to 94 MiB; the first one below
    // that asks for the 8 MiB beneath itself.
    int64_t from = std::max<int64_t>(0, offset - kWindow);
    // Nothing lies below offset 0, and posix_fadvise would take a length of zero as "to the end of
    // the file".
    if (from == offset) return std::nullopt;
    hintedLow_ = from;
    return std::make_pair(from, offset - from);
}

namespace {

sqlite3_vfs* base() {
    static sqlite3_vfs* v = sqlite3_vfs_find(nullptr);
    return v;
}

int clockNowInt64(sqlite3_vfs*, sqlite3_int64* out) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(util::currentTime().time_since_epoch()).count();
    *out = static_cast<sqlite3_int64>(ms) + 210866760000000LL;  // milliseconds since the Julian epoch
    return SQLITE_OK;
}

// The Julian day as a fraction: the Unix epoch gives 210866760000000 / 86400000 = 2440587.5.
int clockNow(sqlite3_vfs* v, double* out) {
    sqlite3_int64 ms = 0;
    clockNowInt64(v, &ms);
    *out = static_cast<double>(ms) / 86400000.0;
    return SQLITE_OK;
}

// A file of the base system with a read-ahead watcher; the base file lives right behind it.
struct File {
    // Must stay the first member: SQLite holds only a sqlite3_file pointer, which self() casts
    // back to File.
    sqlite3_file head;
    sqlite3_file* real;
    int hintFd;  // a descriptor of its own for the requests (main database files only), else -1
    ReadAhead ahead;
};

File* self(sqlite3_file* f) {
    return reinterpret_cast<File*>(f);
}
sqlite3_file* real(sqlite3_file* f) {
    return self(f)->real;
}

int xClose(sqlite3_file* f) {
    File* p = self(f);
    int rc = p->real->pMethods ? p->real->pMethods->xClose(p->real) : SQLITE_OK;
    if (p->hintFd >= 0) ::close(p->hintFd);
    // SQLite owns the memory and xOpen constructed the object in place, so the destructor is
    // called by hand and nothing is deleted.
    p->ahead.~ReadAhead();
    return rc;
}
// The request is only advice and its result is ignored; the base file still does the read and
// supplies the return code.
int xRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
    File* p = self(f);
    if (p->hintFd >= 0)
        if (auto range = p->ahead.onRead(off))
            posix_fadvise(p->hintFd, range->first, range->second, POSIX_FADV_WILLNEED);
    return p->real->pMethods->xRead(p->real, buf, amt, off);
}
int xWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
    return real(f)->pMethods->xWrite(real(f), buf, amt, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
// Pages served from a memory map come through here rather than xRead, so ReadAhead does not see
// them.
int xFetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** out) {
    return real(f)->pMethods->xFetch(real(f), off, amt, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), off, p);
}

// Version 3 promises SQLite the shared-memory and fetch methods, which is why xOpen refuses a base
// file with an older table.
const sqlite3_io_methods kMethods = {3,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     xFetch,
                                     xUnfetch};

// Rounds the wrapper's size up so that the base file behind it is suitably aligned: with an
// alignment of 16, 72 bytes would become 80.
constexpr size_t kHeadSize =
    (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* p = new (f) File{};
    // Stays null until the open has succeeded, which tells SQLite not to call xClose on this file.
    p->head.pMethods = nullptr;
    p->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kHeadSize);
    p->hintFd = -1;
    int rc = base()->xOpen(base(), name, p->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // SQLite calls no method of a file that failed to open; the base file may still need closing.
        if (p->real->pMethods) p->real->pMethods->xClose(p->real);
        return rc;
    }
    if (p->real->pMethods->iVersion < 3) {
        p->real->pMethods->xClose(p->real);
        return SQLITE_CANTOPEN;
    }
    // Temporary files may have no name. If this open fails, hintFd is -1 and the file works
    // without requests.
    if ((flags & SQLITE_OPEN_MAIN_DB) && name) p->hintFd = ::open(name, O_RDONLY | O_CLOEXEC);
    p->head.pMethods = &kMethods;
    return SQLITE_OK;
}

}  // namespace

const char* programVfsName() {
    static const char* name = [] {
        // Static because SQLite keeps the pointer after registration.
        static sqlite3_vfs vfs = *base();
        vfs.zName = "hw";
        // SQLite allocates this many bytes per file, so it must cover the wrapper and the base
        // file together.
        vfs.szOsFile = static_cast<int>(kHeadSize) + base()->szOsFile;
        vfs.xOpen = xOpen;
        // This field exists only from version 2 of the structure.
        if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = clockNowInt64;
        vfs.xCurrentTime = clockNow;
        // The zero keeps the base system as the default, so base() cannot find this one instead.
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

}  // namespace hw::db
