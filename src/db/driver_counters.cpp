// Dropping the name of the driver's counter segment (see driver_counters.h).
#include "db/driver_counters.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <iterator>

namespace quellith::db {
namespace {

// The signal mask the process was started with: written once before any
// library is initialised, read once at the start of main.
sigset_t mask_at_start;

// Unlinks "/mongoc-<pid>", the driver's name for this process's segment.
// Formats without allocating: it also runs before the C library is set up.
void unlink_counters_name() {
  char name[32] = "/mongoc-";
  char* const digits = name + std::strlen(name);
  *std::to_chars(digits, std::end(name) - 1, ::getpid()).ptr = '\0';
  ::shm_unlink(name);
}

// A segment left under this process ID by an earlier process would make the
// driver fall back to private counters with a warning on standard error, so
// it goes first; then every signal waits until the new one is unlinked.
void prepare_for_driver(int, char**, char**) {
  unlink_counters_name();
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &mask_at_start);
}

// The dynamic loader runs a program's pre-initialisation functions before the
// constructor of any shared library, the driver's among them.
[[gnu::used, gnu::section(".preinit_array")]] void (*const prepare_at_load)(int, char**, char**) =
    prepare_for_driver;

}  // namespace

void release_driver_counters() {
  unlink_counters_name();
  sigprocmask(SIG_SETMASK, &mask_at_start, nullptr);
}

}  // namespace quellith::db
