#include "RealtimeChecks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace
{
thread_local bool watching = false;
thread_local merrow::test::RealtimeCounts counts;

inline void noteAllocation() noexcept { if (watching) ++counts.allocations; }
inline void noteLock() noexcept { if (watching) ++counts.locks; }
inline void noteSleep() noexcept { if (watching) ++counts.sleeps; }

template <typename Fn>
Fn real (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

namespace merrow::test
{
RealtimeCounts realtimeCountsOnThisThread() noexcept { return counts; }

void setRealtimeWatch (bool on) noexcept
{
    if (on)
        counts = {};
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
}
