/*
 * Replaces the C library's allocation, locking, sleeping and file functions with functions of the
 * same names. Each one counts the call on the calling thread while watching is on, then passes the
 * call on. Allocation goes straight to glibc's internal entry points, and the other wrappers look
 * up the next definition of their own name once and keep it in a function-local static. Watching
 * and counts are per thread, so one thread's watch never sees another thread's calls, while the
 * trap mask is shared and rewritten whenever a watch starts.
 */
#include "RealtimeChecks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <string>

extern "C"
{
// These are glibc's own allocators, called directly so that the allocation wrappers need no symbol
// lookup.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace
{
// Set only by setRealtimeWatch, on its own thread.
thread_local bool watching = false;
thread_local merrow::test::RealtimeCounts counts;

// Which hazards stop the watched thread (MERROW_REALTIME_TRAP).
enum Trap : unsigned { trapAllocations = 1, trapLocks = 2, trapSleeps = 4, trapFiles = 8 };
// Shared by every thread rather than held per thread; the latest watch to start decides it.
unsigned trapMask = 0;

// Each kind is a single bit, so one mask can select any mix: a mask of 10 traps locks and files
// only.
inline void hazard (long& count, unsigned kind) noexcept
{
    ++count;
    if ((trapMask & kind) != 0)
        raise (SIGTRAP);
}

inline void noteAllocation() noexcept { if (watching) hazard (counts.allocations, trapAllocations); }
inline void noteLock() noexcept { if (watching) hazard (counts.locks, trapLocks); }
inline void noteSleep() noexcept { if (watching) hazard (counts.sleeps, trapSleeps); }
inline void noteFile() noexcept { if (watching) hazard (counts.files, trapFiles); }

template <typename Fn>
Fn real (const char* name) noexcept
{
    // RTLD_NEXT skips this object and finds the definition that would have been used without it.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

namespace merrow::test
{
RealtimeCounts realtimeCountsOnThisThread() noexcept { return counts; }

void setRealtimeWatch (bool on) noexcept
{
    if (on)
    {
        // Each watch starts from zero, and the counts are not cleared when it ends, so they can
        // still be read afterwards.
        counts = {};
        const char* trap = std::getenv ("MERROW_REALTIME_TRAP");
        const std::string kinds = trap != nullptr ? trap : "";
        trapMask = 0;
        // These are substring matches, so "locks,files" sets bits 2 and 8, and "allocations"
        // matches "alloc".
        if (kinds.find ("alloc") != std::string::npos) trapMask |= trapAllocations;
        if (kinds.find ("lock") != std::string::npos) trapMask |= trapLocks;
        if (kinds.find ("sleep") != std::string::npos) trapMask |= trapSleeps;
        if (kinds.find ("file") != std::string::npos) trapMask |= trapFiles;
        if (kinds == "1" || kinds == "all") trapMask = ~0u;
    }
    // Set last, so that when no watch was running, the lookup and the string built above are not
    // counted.
    watching = on;
}
} // namespace merrow::test

extern "C"
{
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

// Writes to out only on success.
int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    static auto fn = real<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    noteLock();
    return fn (m);
}

// A trylock counts as a lock even though it never waits.
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static auto fn = real<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    noteLock();
    return fn (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static auto fn = real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    noteLock();
    return fn (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static auto fn = real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    noteLock();
    return fn (l);
}

int sem_wait (sem_t* s)
{
    static auto fn = real<int (*) (sem_t*)> ("sem_wait");
    noteLock();
    return fn (s);
}

int sem_timedwait (sem_t* s, const struct timespec* t)
{
    static auto fn = real<int (*) (sem_t*, const struct timespec*)> ("sem_timedwait");
    noteLock();
    return fn (s, t);
}

int nanosleep (const struct timespec* req, struct timespec* rem)
{
    static auto fn = real<int (*) (const struct timespec*, struct timespec*)> ("nanosleep");
    noteSleep();
    return fn (req, rem);
}

int usleep (useconds_t us)
{
    static auto fn = real<int (*) (useconds_t)> ("usleep");
    noteSleep();
    return fn (us);
}

// File calls. The variadic mode argument of open/openat is read only when the
// flags create a file, as the C library itself does.
#define MERROW_READ_OPEN_MODE(flags) \
    mode_t mode = 0; \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) \
    { \
        va_list args; \
        va_start (args, flags); \
        mode = (mode_t) va_arg (args, int); \
        va_end (args); \
    }

// Expands to a wrapper: MERROW_FILE_CALL (int, close, (int fd), (fd)) gives int close (int fd),
// which counts a file call and returns the real close (fd).
#define MERROW_FILE_CALL(ret, name, params, args) \
    ret name params \
    { \
        static auto fn = real<ret (*) params> (#name); \
        noteFile(); \
        return fn args; \
    }

int open (const char* path, int flags, ...)
{
    static auto fn = real<int (*) (const char*, int, ...)> ("open");
    noteFile();
    // The call is counted before the mode is read; the mode is 0 unless the flags create a file,
    // and it is always passed on.
    MERROW_READ_OPEN_MODE (flags);
    return fn (path, flags, mode);
}

int open64 (const char* path, int flags, ...)
{
    static auto fn = real<int (*) (const char*, int, ...)> ("open64");
    noteFile();
    MERROW_READ_OPEN_MODE (flags);
    return fn (path, flags, mode);
}

int openat (int dir, const char* path, int flags, ...)
{
    static auto fn = real<int (*) (int, const char*, int, ...)> ("openat");
    noteFile();
    MERROW_READ_OPEN_MODE (flags);
    return fn (dir, path, flags, mode);
}

// read and write count on any descriptor of a watched thread, not only on files.
MERROW_FILE_CALL (FILE*, fopen, (const char* path, const char* mode), (path, mode))
MERROW_FILE_CALL (FILE*, fopen64, (const char* path, const char* mode), (path, mode))
MERROW_FILE_CALL (ssize_t, read, (int fd, void* data, size_t size), (fd, data, size))
MERROW_FILE_CALL (ssize_t, write, (int fd, const void* data, size_t size), (fd, data, size))
MERROW_FILE_CALL (ssize_t, pread, (int fd, void* data, size_t size, off_t at), (fd, data, size, at))
MERROW_FILE_CALL (ssize_t, pwrite, (int fd, const void* data, size_t size, off_t at), (fd, data, size, at))
MERROW_FILE_CALL (int, close, (int fd), (fd))
MERROW_FILE_CALL (int, fsync, (int fd), (fd))
MERROW_FILE_CALL (int, fdatasync, (int fd), (fd))
MERROW_FILE_CALL (int, rename, (const char* from, const char* to), (from, to))
MERROW_FILE_CALL (int, unlink, (const char* path), (path))
#undef MERROW_FILE_CALL
#undef MERROW_READ_OPEN_MODE
}
