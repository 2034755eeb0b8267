// The structured logger on spdlog: an asynchronous logger whose one worker
// thread formats each event (time, colours) and writes it to standard output
// at once, so that the threads that log only filter and queue. The filter is
// precomputed at install time and read without a lock.
#include "util/logging.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>

#include "util/log_filter.h"
#include "util/log_format.h"
#include "util/utf8.h"

namespace quellith::log {
namespace {

constexpr std::size_t kQueueSize = 8192;

// An event travels through spdlog's queue as one payload:
//   "<target length>:<span length>:" target span message
void encode(fmt::memory_buffer& out, std::string_view target, std::string_view span, std::string_view message) {
  fmt::format_to(std::back_inserter(out), "{}:{}:", target.size(), span.size());
  out.append(target.data(), target.data() + target.size());
  out.append(span.data(), span.data() + span.size());
  out.append(message.data(), message.data() + message.size());
}

bool read_length(std::string_view& payload, std::size_t& length) {
  const auto [end, ec] = std::from_chars(payload.data(), payload.data() + payload.size(), length);
  if (ec != std::errc() || end == payload.data() + payload.size() || *end != ':') return false;
  payload.remove_prefix(static_cast<std::size_t>(end - payload.data()) + 1);
  return true;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report it
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Runs on the logger's worker thread only, hence no mutex of its own.
class LineSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit LineSink(bool colour) : colour_(colour) {}

  // Blocks until the worker has handled a flush posted after the call.
  void wait_for_flush(spdlog::logger& logger) {
    std::unique_lock lock(flush_mutex_);
    const std::uint64_t before = flushes_;
    lock.unlock();
    logger.flush();
    lock.lock();
    flushed_.wait(lock, [&] { return flushes_ != before; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view payload(msg.payload.data(), msg.payload.size());
    std::size_t target_length = 0;
    std::size_t span_length = 0;
    if (!read_length(payload, target_length) || !read_length(payload, span_length) ||
        target_length + span_length > payload.size()) {
      return;
    }
    const std::string_view target = payload.substr(0, target_length);
    const std::string_view span = payload.substr(target_length, span_length);
    const std::string_view message = payload.substr(target_length + span_length);

    line_.clear();
    append_line(line_, static_cast<Level>(msg.level), msg.time, span, target, message, colour_);
    line_ += '\n';
    write_all(STDOUT_FILENO, line_);
  }

  void flush_() override {
    std::lock_guard lock(flush_mutex_);
    ++flushes_;
    flushed_.notify_all();
  }

 private:
  const bool colour_;
  std::string line_;  // reused between events
  std::mutex flush_mutex_;
  std::condition_variable flushed_;
  std::uint64_t flushes_ = 0;
};

struct Installed {
  LogFilter filter;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<LineSink> sink;
  std::shared_ptr<spdlog::async_logger> logger;
};

// Set once by install() and never freed: events may be written until the
// process ends.
std::atomic<const Installed*> installed{nullptr};

// The variable's value when it is set and valid UTF-8.
const char* read_text_var(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && is_valid_utf8(value)) ? value : nullptr;
}

}  // namespace

void install() {
  if (installed.load(std::memory_order_acquire) != nullptr) return;

  const char* no_color = read_text_var("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';

  std::optional<LogFilter> filter;
  if (const char* spec = read_text_var("SPDLOG_LEVEL")) filter = LogFilter::parse(spec);

  auto state = std::make_unique<Installed>(Installed{filter.value_or(LogFilter::default_filter()), {}, {}, {}});
  state->pool = std::make_shared<spdlog::details::thread_pool>(kQueueSize, 1);
  state->sink = std::make_shared<LineSink>(colour);
  state->logger = std::make_shared<spdlog::async_logger>("quellith_backend", state->sink, state->pool,
                                                         spdlog::async_overflow_policy::block);
  state->logger->set_level(spdlog::level::trace);  // the filter above decides
  state->logger->flush_on(spdlog::level::off);     // every line is written at once
  installed.store(state.release(), std::memory_order_release);
}

bool enabled(std::string_view target, Level level) {
  const Installed* state = installed.load(std::memory_order_acquire);
  return state != nullptr && state->filter.enabled(target, level);
}

void write(Level level, std::string_view target, std::string_view span, std::string_view message) {
  const Installed* state = installed.load(std::memory_order_acquire);
  if (state == nullptr || !state->filter.enabled(target, level)) return;
  fmt::memory_buffer payload;
  encode(payload, target, span, message);
  state->logger->log(static_cast<spdlog::level::level_enum>(level),
                     spdlog::string_view_t(payload.data(), payload.size()));
}

void flush() {
  const Installed* state = installed.load(std::memory_order_acquire);
  if (state != nullptr) state->sink->wait_for_flush(*state->logger);
}

}  // namespace quellith::log
