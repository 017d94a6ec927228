// A stress library to preload under a GL program: in Mesa llvmpipe's own
// rasteriser threads ("llvmpipe-N"), the mutex unlocked right after a
// condition broadcast waits 50 us first. Debian 12's llvmpipe (Mesa 22.3)
// signals a finished scene's fence that way while the drawing thread may
// already see it done, free it, and let the unlock write into freed memory:
// the delay makes that rare crash a common one in a program that draws many
// scenes on those threads. A program whose rasteriser runs on its drawing
// thread (LP_NUM_THREADS=0) has no such threads and runs as without it. At
// exit it tells how many unlocks it delayed.
//
//   LD_PRELOAD=build/tests/libqm_scene_fence_delay.so LP_NUM_THREADS=4 build/quagmor
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

typedef int (*Broadcast)(pthread_cond_t*);
typedef int (*Unlock)(pthread_mutex_t*);

static _Atomic(Broadcast) g_broadcast;
static _Atomic(Unlock) g_unlock;
static atomic_uint g_delayed;
// Set by a broadcast in a rasteriser thread, for the unlock that follows it.
static _Thread_local int g_signalled;

static void Load(void) {
    atomic_store(&g_broadcast, (Broadcast)dlsym(RTLD_NEXT, "pthread_cond_broadcast"));
    atomic_store(&g_unlock, (Unlock)dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
}

__attribute__((constructor)) static void Loaded(void) { Load(); }

__attribute__((destructor)) static void Unloaded(void) {
    fprintf(stderr, "scene fence delay: %u unlocks delayed in rasteriser threads\n", atomic_load(&g_delayed));
}

static int InRasteriserThread(void) {
    char name[17] = {0};
    return prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && strncmp(name, "llvmpipe-", 9) == 0;
}

int pthread_cond_broadcast(pthread_cond_t* cond) {
    if (!atomic_load(&g_broadcast)) Load();
    g_signalled = InRasteriserThread();
    return atomic_load(&g_broadcast)(cond);
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (!atomic_load(&g_unlock)) Load();
    if (g_signalled) {
        g_signalled = 0;
        atomic_fetch_add(&g_delayed, 1);
        const struct timespec pause = {0, 50 * 1000};
        nanosleep(&pause, NULL);
    }
    return atomic_load(&g_unlock)(mutex);
}
