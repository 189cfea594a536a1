// Preloaded into kelp-invoke by the kill sweep: counts the calls that move or remove a path and
// ends the process with SIGKILL just before or just after call number KELP_KILL_AT, as a power
// cut or a force quit would. KELP_KILL_STEPS_FILE receives the running count of each kind;
// KELP_NO_EXCHANGE=1 makes renameat2 behave as on a file system that cannot exchange paths.
// KELP_SLOW_REMOVE_MS makes each removal that long, from the moment the file named by
// KELP_SLOW_REMOVE_AFTER exists (a slow disk, once the copy has begun).
// Only the program named kelp-invoke* is affected, not the tools it starts.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int active, kill_at = -1, kill_after, no_exchange;
static const char* kill_kind;  // "rename" or "remove"
static int counts[2];
static const char* steps_file;
static long slow_remove_ms;
static const char* slow_after;

__attribute__((constructor)) static void setup(void) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* base = strrchr(exe, '/');
  active = base && strncmp(base + 1, "kelp-invoke", 11) == 0;
  const char* at = getenv("KELP_KILL_AT");  // "rename:3:after", "remove:40:before"
  if (at) {
    static char copy[64];
    snprintf(copy, sizeof copy, "%s", at);
    char* colon = strchr(copy, ':');
    if (colon) {
      *colon = '\0';
      kill_kind = copy;
      kill_at = atoi(colon + 1);
      kill_after = strstr(colon + 1, ":after") != NULL;
    }
  }
  no_exchange = getenv("KELP_NO_EXCHANGE") != NULL;
  steps_file = getenv("KELP_KILL_STEPS_FILE");
  const char* slow = getenv("KELP_SLOW_REMOVE_MS");
  slow_remove_ms = slow ? atol(slow) : 0;
  slow_after = getenv("KELP_SLOW_REMOVE_AFTER");
}

static void slow_down(int kind) {
  if (!active || kind != 1 || slow_remove_ms <= 0) return;
  if (slow_after && access(slow_after, F_OK) != 0) return;
  struct timespec pause = {slow_remove_ms / 1000, (slow_remove_ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

static void step(int kind, int after) {
  if (!active) return;
  if (!after) {
    slow_down(kind);
    ++counts[kind];
    if (steps_file) {
      int fd = open(steps_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        dprintf(fd, "%d %d\n", counts[0], counts[1]);
        close(fd);
      }
    }
  }
  const char* name = kind == 0 ? "rename" : "remove";
  if (kill_kind && strcmp(kill_kind, name) == 0 && counts[kind] == kill_at && after == kill_after)
    kill(getpid(), SIGKILL);
}

// The next definition of `name` (libc's), as a function pointer of the given type.
#define LOOKUP(fn, name)                  \
  do {                                    \
    void* found = dlsym(RTLD_NEXT, name); \
    memcpy(&fn, &found, sizeof fn);       \
  } while (0)

int rename(const char* a, const char* b) {
  int (*real)(const char*, const char*);
  LOOKUP(real, "rename");
  step(0, 0);
  int r = real(a, b);
  step(0, 1);
  return r;
}

int renameat(int fa, const char* a, int fb, const char* b) {
  int (*real)(int, const char*, int, const char*);
  LOOKUP(real, "renameat");
  step(0, 0);
  int r = real(fa, a, fb, b);
  step(0, 1);
  return r;
}

int renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
  int (*real)(int, const char*, int, const char*, unsigned);
  LOOKUP(real, "renameat2");
  if (active && no_exchange && flags) {
    errno = EINVAL;
    return -1;
  }
  step(0, 0);
  int r = real(fa, a, fb, b, flags);
  step(0, 1);
  return r;
}

int unlink(const char* p) {
  int (*real)(const char*);
  LOOKUP(real, "unlink");
  step(1, 0);
  int r = real(p);
  step(1, 1);
  return r;
}

int unlinkat(int fd, const char* p, int flags) {
  int (*real)(int, const char*, int);
  LOOKUP(real, "unlinkat");
  step(1, 0);
  int r = real(fd, p, flags);
  step(1, 1);
  return r;
}

int rmdir(const char* p) {
  int (*real)(const char*);
  LOOKUP(real, "rmdir");
  step(1, 0);
  int r = real(p);
  step(1, 1);
  return r;
}
