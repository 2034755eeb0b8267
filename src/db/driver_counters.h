#pragma once
// The C driver's statistics counters. When the driver is loaded, before main
// runs, it creates a shared-memory segment for them named after the process
// (/dev/shm/mongoc-<pid>), and only mongoc_cleanup() removes that name again.
// The service never gets there: it ends with _Exit or by a signal's default
// action. So the program drops the name at once and keeps the mapping, which
// the driver goes on counting in.
//
// Linking this file into a program also acts before the first library is
// initialised: it removes a segment an earlier process left under the same
// process ID (the driver would otherwise warn and count privately), and holds
// every signal until release_driver_counters() runs, so that no signal during
// loading can end the process while the name exists; a signal that arrives
// meanwhile takes its default action at that call.

namespace quellith::db {

// Unlinks this process's counter segment and restores the signal mask the
// process started with. Call it as the first statement of main.
void release_driver_counters();

}  // namespace quellith::db
