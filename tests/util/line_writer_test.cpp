// The standard-error line writer: a caller never waits on a descriptor that
// takes nothing; what is written is whole lines in the order queued; lines
// beyond the backlog are dropped whole; once the reader comes back,
// everything queued goes out and flush returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/line_writer.h"

namespace quellith::log {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LineWriter, a_stalled_pipe_never_blocks_the_caller_and_keeps_whole_lines_in_order) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);  // fills after a few hundred lines
  constexpr int kLines = 20000;         // far more than pipe and backlog hold
  std::string drained;
  {
    LineWriter writer(fds[1], 64 * 1024);
    // Nobody reads yet: each push must return at once.
    for (int i = 0; i < kLines; ++i) writer.push("line " + std::to_string(i));

    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) drained.append(buf, static_cast<std::size_t>(n));
    });
    writer.flush();
    writer.push("after the stall");
    writer.flush();
    ::close(fds[1]);  // the writer's thread is idle: no write is in progress
    reader.join();
  }
  ::close(fds[0]);

  const std::vector<std::string> lines = split_lines(drained);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kLines) + 1) << "nothing was dropped";
  EXPECT_EQ(lines.back(), "after the stall");
  EXPECT_EQ(lines.front(), "line 0");
  int previous = -1;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].starts_with("line ")) << lines[i];
    const int n = std::stoi(lines[i].substr(5));
    ASSERT_EQ(lines[i], "line " + std::to_string(n));
    ASSERT_GT(n, previous);
    previous = n;
  }
}

TEST(LineWriter, flush_returns_with_every_line_on_the_file) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    LineWriter writer(::fileno(file));
    writer.push("first");
    writer.push("");
    writer.push("third");
    writer.flush();
    char buf[64];
    const ssize_t n = ::pread(::fileno(file), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "first\n\nthird\n");
  }
  std::fclose(file);
}

}  // namespace
}  // namespace quellith::log
