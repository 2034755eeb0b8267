#pragma once
// LogWriter: the hand-off between the threads that log and the one thread that
// formats and writes. Each logging thread appends its events, raw, to a buffer
// of its own, stamped with the time while that buffer's lock is held, so
// threads never contend with each other, only (briefly) with the writer when
// it takes their buffer. The writer takes every buffer in turn, merges the
// events in time order up to the moment its round began (later ones wait for
// the next round, so an event is never written after one that followed it on
// another thread), formats them and writes the lot with one write(2). Between
// small rounds it pauses for a millisecond so that events arriving under load
// travel in batches; a line is still out within a few milliseconds.
//
// A thread whose buffer is full waits for the writer: no event is dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "util/logging.h"

namespace quellith::log {

class LogWriter {
 public:
  static constexpr std::size_t kBufferBytes = 1 << 20;

  // Starts the writing thread; lines go to `fd`. `buffer_bytes` is how much one
  // thread may have queued before it waits.
  LogWriter(int fd, bool colour, std::size_t buffer_bytes = kBufferBytes);
  // Writes everything queued, then stops the thread.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void push(Level level, std::string_view target, std::string_view span, std::string_view message);
  // Returns once every event pushed before the call is written.
  void flush();

 private:
  struct ThreadBuffer;
  struct Taken;

  ThreadBuffer& local_buffer();
  void run();
  bool wait_for_work(const std::vector<Taken>& taken);
  void take_buffers(std::vector<Taken>& taken);
  std::size_t write_until(std::vector<Taken>& taken, std::int64_t cutoff, std::string& out);

  const int fd_;
  const bool colour_;
  const std::size_t buffer_bytes_;
  const std::uint64_t id_;  // tells this writer's thread buffers from another's

  std::mutex registry_mutex_;
  std::vector<std::shared_ptr<ThreadBuffer>> buffers_;

  // The writer sleeps on `wake_` only after announcing it in `sleeping_`;
  // a thread that queues an event while it is set wakes it.
  std::atomic<bool> sleeping_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopping_ = false;
  std::size_t flush_waiters_ = 0;
  std::int64_t written_up_to_ = INT64_MIN;  // cutoff of the last round written
  std::condition_variable written_;

  std::thread thread_;
};

}  // namespace quellith::log
