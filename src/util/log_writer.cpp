// The log writer's thread buffers, its rounds and its time-ordered merge (see
// log_writer.h).
#include "util/log_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "util/fd_write.h"
#include "util/log_format.h"

namespace quellith::log {
namespace {

using namespace std::chrono_literals;

// Rounds with fewer events than this are followed by a pause, so that the
// next round finds a batch rather than one event.
constexpr std::size_t kSmallRound = 256;
constexpr auto kPause = 1ms;

// One event in a thread buffer: this head, then the target, span and message.
struct EventHead {
  std::int64_t time_ns;
  std::uint32_t target;
  std::uint32_t span;
  std::uint32_t message;
  Level level;
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

EventHead read_head(const char* at) {
  EventHead head;
  std::memcpy(&head, at, sizeof head);
  return head;
}

// An empty view may have no data at all, which memcpy must not see.
char* copy(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

std::size_t event_size(const EventHead& head) { return sizeof head + head.target + head.span + head.message; }

std::atomic<std::uint64_t> next_writer_id{1};

}  // namespace

struct LogWriter::ThreadBuffer {
  std::mutex mutex;
  std::condition_variable room;  // its thread waits here while the buffer is full
  std::vector<char> bytes;
  std::atomic<bool> has_events{false};
};

// What the writer has taken from one thread buffer and not written yet.
struct LogWriter::Taken {
  const ThreadBuffer* source;
  std::vector<char> bytes;
  std::size_t offset = 0;  // first unwritten event

  bool empty() const { return offset == bytes.size(); }
};

LogWriter::LogWriter(int fd, bool colour, std::size_t buffer_bytes)
    : fd_(fd), colour_(colour), buffer_bytes_(buffer_bytes), id_(next_writer_id.fetch_add(1)) {
  thread_ = std::thread([this] { run(); });
}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(wake_mutex_);
    stopping_ = true;
    woken_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

LogWriter::ThreadBuffer& LogWriter::local_buffer() {
  // The thread's buffer for the writer it last logged to; a thread that
  // switches writers (tests only) simply gets a fresh buffer.
  struct Local {
    std::uint64_t writer = 0;
    std::shared_ptr<ThreadBuffer> buffer;
  };
  thread_local Local local;
  if (local.writer != id_) {
    auto buffer = std::make_shared<ThreadBuffer>();
    {
      std::lock_guard lock(registry_mutex_);
      buffers_.push_back(buffer);
    }
    local.writer = id_;
    local.buffer = std::move(buffer);
  }
  return *local.buffer;
}

void LogWriter::push(Level level, std::string_view target, std::string_view span, std::string_view message) {
  ThreadBuffer& buffer = local_buffer();
  {
    std::unique_lock lock(buffer.mutex);
    buffer.room.wait(lock, [&] { return buffer.bytes.size() < buffer_bytes_; });
    // Stamped under the lock: the writer's round cutoff relies on it.
    const EventHead head{now_ns(), static_cast<std::uint32_t>(target.size()), static_cast<std::uint32_t>(span.size()),
                         static_cast<std::uint32_t>(message.size()), level};
    const std::size_t at = buffer.bytes.size();
    buffer.bytes.resize(at + event_size(head));
    char* out = buffer.bytes.data() + at;
    std::memcpy(out, &head, sizeof head);
    out = copy(out + sizeof head, target);
    out = copy(out, span);
    copy(out, message);
    buffer.has_events.store(true);
  }
  if (sleeping_.load()) {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
    wake_.notify_one();
  }
}

void LogWriter::flush() {
  const std::int64_t called = now_ns();
  std::unique_lock lock(wake_mutex_);
  ++flush_waiters_;
  woken_ = true;
  wake_.notify_one();
  written_.wait(lock, [&] { return written_up_to_ > called; });
  --flush_waiters_;
}

void LogWriter::run() {
  std::vector<Taken> taken;
  std::string out;
  for (;;) {
    const bool stopping = !wait_for_work(taken);

    // Every event stamped before the cutoff is in a buffer by now.
    const std::int64_t cutoff = stopping ? std::numeric_limits<std::int64_t>::max() : now_ns();
    take_buffers(taken);
    const std::size_t count = write_until(taken, cutoff, out);
    write_all(fd_, out);
    out.clear();

    bool flushing = false;
    {
      std::lock_guard lock(wake_mutex_);
      written_up_to_ = cutoff;
      flushing = flush_waiters_ > 0;
    }
    if (flushing) written_.notify_all();
    if (stopping) return;
    if (count < kSmallRound && !flushing) std::this_thread::sleep_for(kPause);
  }
}

// Sleeps until an event, a flush or the end is announced; answers false at
// the end. Events taken but not written yet mean there is work already.
bool LogWriter::wait_for_work(const std::vector<Taken>& taken) {
  for (const Taken& t : taken) {
    if (!t.empty()) return true;
  }
  std::unique_lock lock(wake_mutex_);
  sleeping_.store(true);
  auto pending = [&] {
    if (woken_) return true;
    std::lock_guard registry(registry_mutex_);
    for (const auto& buffer : buffers_) {
      if (buffer->has_events.load()) return true;
    }
    return false;
  };
  // A thread that queued its event before `sleeping_` was set is seen by
  // `pending`; one that queues after sees `sleeping_` and wakes us.
  if (!pending()) wake_.wait(lock, [&] { return woken_; });
  woken_ = false;
  sleeping_.store(false);
  return !stopping_;
}

void LogWriter::take_buffers(std::vector<Taken>& taken) {
  std::vector<std::shared_ptr<ThreadBuffer>> buffers;
  {
    std::lock_guard lock(registry_mutex_);
    // A buffer whose thread has ended (the registry holds the last
    // reference) is dropped once written out.
    std::erase_if(buffers_, [&](const std::shared_ptr<ThreadBuffer>& buffer) {
      if (buffer.use_count() > 1 || buffer->has_events.load()) return false;
      auto it = std::find_if(taken.begin(), taken.end(), [&](const Taken& t) { return t.source == buffer.get(); });
      if (it == taken.end()) return true;
      if (!it->empty()) return false;
      taken.erase(it);
      return true;
    });
    buffers = buffers_;
  }

  for (const auto& buffer : buffers) {
    if (!buffer->has_events.load()) continue;
    auto it = std::find_if(taken.begin(), taken.end(), [&](const Taken& t) { return t.source == buffer.get(); });
    if (it == taken.end()) it = taken.insert(taken.end(), Taken{buffer.get(), {}, 0});
    bool was_full = false;
    {
      std::lock_guard lock(buffer->mutex);
      was_full = buffer->bytes.size() >= buffer_bytes_;
      if (it->empty()) {
        it->bytes.clear();
        it->offset = 0;
        it->bytes.swap(buffer->bytes);  // the thread keeps our old capacity
      } else {
        it->bytes.insert(it->bytes.end(), buffer->bytes.begin(), buffer->bytes.end());
        buffer->bytes.clear();
      }
      buffer->has_events.store(false);
    }
    if (was_full) buffer->room.notify_all();
  }
}

// Formats, in time order, the taken events stamped before `cutoff` into
// `out`; answers how many.
std::size_t LogWriter::write_until(std::vector<Taken>& taken, std::int64_t cutoff, std::string& out) {
  std::size_t count = 0;
  for (;;) {
    Taken* first = nullptr;
    std::int64_t first_time = cutoff;
    for (Taken& t : taken) {
      if (t.empty()) continue;
      const std::int64_t time = read_head(t.bytes.data() + t.offset).time_ns;
      if (time < first_time) {
        first = &t;
        first_time = time;
      }
    }
    if (first == nullptr) break;

    const char* at = first->bytes.data() + first->offset;
    const EventHead head = read_head(at);
    const char* text = at + sizeof head;
    const std::string_view target(text, head.target);
    const std::string_view span(text + head.target, head.span);
    const std::string_view message(text + head.target + head.span, head.message);
    const auto time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(head.time_ns)));
    append_line(out, head.level, time, span, target, message, colour_);
    out += '\n';
    first->offset += event_size(head);
    ++count;
  }
  // Keep only what waits for a later round.
  for (Taken& t : taken) {
    if (t.empty()) {
      t.bytes.clear();
      t.offset = 0;
    } else if (t.offset > 0) {
      t.bytes.erase(t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(t.offset));
      t.offset = 0;
    }
  }
  return count;
}

}  // namespace quellith::log
