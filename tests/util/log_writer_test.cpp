// The log writer: every event written, once, as one line each; a thread's
// events in their order; an event that followed another on a different thread
// written after it; a full thread buffer waits rather than dropping; flush
// returns with the lines on the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/log_writer.h"

namespace quellith::log {
namespace {

class TempFile {
 public:
  TempFile() : file_(std::tmpfile()) {}
  ~TempFile() { std::fclose(file_); }
  int fd() const { return ::fileno(file_); }
  std::vector<std::string> lines() const {
    std::string text;
    char buf[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd(), buf, sizeof buf, at);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::FILE* file_;
};

// The message at the end of a plain line ("... t: <message>").
std::string message_of(const std::string& line) { return line.substr(line.rfind(": ") + 2); }

TEST(LogWriterTest, writes_every_event_once_in_each_threads_order_through_full_buffers) {
  TempFile file;
  constexpr int kThreads = 6;
  constexpr int kEvents = 5000;
  {
    LogWriter writer(file.fd(), false, 256);  // a few events fill a buffer
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kEvents; ++i) {
          writer.push(Level::info, "t", "", std::to_string(t) + " " + std::to_string(i));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    writer.flush();
    EXPECT_EQ(file.lines().size(), static_cast<std::size_t>(kThreads * kEvents));
  }

  std::map<int, int> next;
  for (const std::string& line : file.lines()) {
    ASSERT_TRUE(line.find(" INFO t: ") != std::string::npos) << line;
    std::istringstream in(message_of(line));
    int t = -1, i = -1;
    in >> t >> i;
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEvents);
}

TEST(LogWriterTest, an_event_that_followed_another_on_a_different_thread_is_written_after_it) {
  TempFile file;
  constexpr int kRounds = 2000;
  {
    LogWriter writer(file.fd(), false);
    // Two threads take turns: each event happens after the other thread's last.
    std::atomic<int> turn{0};
    auto player = [&](int me) {
      for (int i = me; i < 2 * kRounds; i += 2) {
        while (turn.load() != i) std::this_thread::yield();
        writer.push(Level::debug, "t", "span{a=1}", std::to_string(i));
        turn.store(i + 1);
      }
    };
    std::thread a(player, 0), b(player, 1);
    a.join();
    b.join();
  }  // the destructor writes what is left

  const auto lines = file.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kRounds));
  for (int i = 0; i < 2 * kRounds; ++i) {
    ASSERT_EQ(message_of(lines[i]), std::to_string(i));
    ASSERT_NE(lines[i].find(" DEBUG span{a=1}: t: "), std::string::npos) << lines[i];
  }
}

TEST(LogWriterTest, flush_returns_with_earlier_events_written) {
  TempFile file;
  LogWriter writer(file.fd(), false);
  for (int i = 0; i < 3; ++i) {
    writer.push(Level::warn, "t", "", "event " + std::to_string(i));
    writer.flush();
    const auto lines = file.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(message_of(lines.back()), "event " + std::to_string(i));
  }
}

}  // namespace
}  // namespace quellith::log
