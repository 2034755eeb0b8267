// The line writer's queue and thread (see line_writer.h).
#include "util/line_writer.h"

#include <utility>

#include "util/fd_write.h"

namespace quellith::log {

LineWriter::LineWriter(int fd, std::size_t backlog_bytes) : fd_(fd), backlog_bytes_(backlog_bytes) {
  thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void LineWriter::push(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    ++queued_count_;
    // The extra 1 is the line feed: with a backlog of 10 and 6 bytes queued, a line of 3 still
    // fits (6 + 3 + 1), one of 4 does not.
    if (queued_.size() + line.size() + 1 > backlog_bytes_) return;
    queued_ += line;
    queued_ += '\n';
  }
  work_.notify_one();
}

void LineWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_count_;
  written_.wait(lock, [&] { return written_count_ >= target; });
}

void LineWriter::run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !queued_.empty() || stopping_ || written_count_ < queued_count_; });
    if (queued_.empty() && stopping_) return;
    batch.swap(queued_);
    // Read under the same lock as the swap, so it counts no line that is missing from the queue
    // just taken. Lines pushed during the unlocked write raise only `queued_count_` and wait for
    // the next pass.
    const std::uint64_t up_to = queued_count_;
    lock.unlock();
    write_all(fd_, batch);
    batch.clear();
    lock.lock();
    written_count_ = up_to;
    written_.notify_all();
  }
}

}  // namespace quellith::log
