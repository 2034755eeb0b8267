#pragma once
// LineWriter: plain lines for a descriptor (standard error), written in the
// order they were queued by a thread of its own, so that no caller ever waits
// on the descriptor. While the descriptor takes nothing (a pipe that nobody
// reads), up to `backlog_bytes` of lines wait in memory; a line that does not
// fit is dropped whole, so memory stays bounded and every line that is
// written is complete and in order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quellith::log {

class LineWriter {
 public:
  static constexpr std::size_t kBacklogBytes = 1 << 20;

  explicit LineWriter(int fd, std::size_t backlog_bytes = kBacklogBytes);
  // Writes everything queued, then stops the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` and a line feed.
  void push(std::string_view line);
  // Returns once every line queued before the call is written.
  void flush();

 private:
  void run();

  const int fd_;
  const std::size_t backlog_bytes_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable written_;
  std::string queued_;
  std::uint64_t queued_count_ = 0;   // lines queued (or dropped) so far
  std::uint64_t written_count_ = 0;  // of those, handled by the thread
  bool stopping_ = false;

  std::thread thread_;
};

}  // namespace quellith::log
