// The real binary under conditions an operator or a hostile client can
// bring about: standard error that nobody reads, the descriptor limit
// reached, the store gone while many requests wait on it. In each the
// process lives and keeps answering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/devstore_process.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace quellith::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPing = "[MongoDB] Health check: pinging database...";
constexpr const char* kPingOk = "[MongoDB] Health check: OK";
constexpr const char* kPingFailed = "[MongoDB] Health check: FAILED - ";

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// A loopback TCP connection to `port` (its descriptor), or -1.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

// Standard error is a FIFO with a small buffer that the test holds open but
// does not read: the store's "/health" lines soon fill it. Requests and fresh
// connections go on being answered; once the test reads, every line comes
// out whole and in order.
TEST(HostileConditions, stalled_standard_error_blocks_neither_requests_nor_accepting) {
  DevStore store;
  TempDir dir;
  const std::string fifo = (dir.path() / "stderr").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETPIPE_SZ, 4096);

  const int port = free_port();
  Environment env = base_environment();
  env["SERVER_HOST"] = "127.0.0.1";
  env["SERVER_PORT"] = std::to_string(port);
  env["MONGODB_URI"] = store.uri();
  env["JWT_SECRET"] = "s";
  env["NO_COLOR"] = "1";
  Process p({"/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", QUELLITH_BINARY, fifo}, env, dir.path()});
  ASSERT_TRUE(p.wait_for_line(Stream::out, contains("Server listening on "), 30s)) << p.stdout_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // About ninety bytes of standard error each: far more than the FIFO holds.
  constexpr int kHealthCalls = 200;
  for (int i = 0; i < kHealthCalls; ++i) {
    ASSERT_EQ(http_request({.url = base + "/health"}).status, 200) << "call " << i;
  }
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(http_request({.url = base + "/ready"}).status, 200) << "fresh connection " << i;
  }

  // Now read: everything queued comes out.
  std::string text;
  const auto until = Clock::now() + 30s;
  while (count_lines(split_lines(text), kPingOk) < kHealthCalls + 1 && Clock::now() < until) {
    pollfd ready{reader, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(reader);

  const std::vector<std::string> lines = split_lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "QUELLITH BACKEND STARTING...");
  const auto listening = std::find(lines.begin(), lines.end(), "Server listening on 127.0.0.1:" + std::to_string(port));
  ASSERT_NE(listening, lines.end()) << text;
  // The requests came one after another: their lines alternate.
  const std::vector<std::string> pings(listening + 1, lines.end());
  ASSERT_EQ(pings.size(), 2u * kHealthCalls) << text;
  for (std::size_t i = 0; i < pings.size(); ++i) {
    ASSERT_EQ(pings[i], i % 2 == 0 ? kPing : kPingOk) << "line " << i;
  }
}

// The limit on open descriptors is lowered, while serving, to a few above
// what the process holds; eighty connections then run it out. Accepting
// fails with the logged accept error and resumes; once the connections are
// gone the service answers again.
TEST(HostileConditions, running_out_of_descriptors_pauses_accepting_and_recovers) {
  ServerProcess server;
  Process& p = server.process();
  ASSERT_EQ(http_request({.url = server.base_url() + "/ready"}).status, 200);

  const rlim_t limit = open_descriptors(p.pid()) + 8;
  const rlimit lowered{limit, limit};
  ASSERT_EQ(::prlimit(p.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

  std::vector<int> clients;
  for (int i = 0; i < 80; ++i) {
    const int fd = connect_to(server.port());
    if (fd >= 0) clients.push_back(fd);
  }
  EXPECT_TRUE(p.wait_for_line(Stream::out, contains("ERROR quellith_backend::http: accept error: Too many open files"),
                              30s))
      << p.stdout_text();
  EXPECT_TRUE(p.running()) << p.stderr_text();

  for (const int fd : clients) ::close(fd);
  // The paused accept loop takes the next connection within a second or so.
  EXPECT_EQ(http_request({.url = server.base_url() + "/ready"}).status, 200);
  EXPECT_TRUE(p.running()) << p.stderr_text();
}

// With the store stopped, two hundred "/health" calls wait on their pings at
// once. Each ping fails at its own server-selection timeout (10 s), so all of
// them are answered well before a second timeout has passed; queued behind
// one another they would take several. When the store is back, pings succeed
// again without any restart.
TEST(HostileConditions, store_outage_fails_every_waiting_call_at_its_own_timeout_and_recovers) {
  const int store_port = free_port();
  auto store = std::make_unique<DevStore>(store_port);
  ServerOptions options;
  options.with_store = false;
  options.env = {{"MONGODB_URI", store->uri()}};
  ServerProcess server(options);
  Process& p = server.process();
  ASSERT_EQ(http_request({.url = server.base_url() + "/health"}).status, 200);
  // Start-up's ping and this one.
  for (int i = 0; i < 100 && count_lines(p.lines(Stream::err), kPingOk) < 2; ++i) std::this_thread::sleep_for(50ms);
  const std::size_t ok_before = count_lines(p.lines(Stream::err), kPingOk);
  ASSERT_EQ(ok_before, 2u) << p.stderr_text();

  store.reset();
  constexpr int kWaiting = 200;
  std::atomic<int> answered{0};
  const auto started = Clock::now();
  std::vector<std::thread> calls;
  for (int i = 0; i < kWaiting; ++i) {
    calls.emplace_back([&] {
      try {
        if (http_request({.url = server.base_url() + "/health"}).status == 200) ++answered;
      } catch (const std::exception&) {
      }
    });
  }
  for (std::thread& t : calls) t.join();
  const auto took = Clock::now() - started;

  EXPECT_EQ(answered.load(), kWaiting);
  // A generous bound that only queuing breaks: 32 at a time would take 70 s.
  EXPECT_LT(took, 20s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  auto failed = [&] { return count_lines(p.lines(Stream::err), kPingFailed); };
  for (int i = 0; i < 100 && failed() < kWaiting; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(failed(), static_cast<std::size_t>(kWaiting));
  EXPECT_EQ(count_lines(p.lines(Stream::err), kPingOk), ok_before);

  // The store comes back where the service looks for it.
  store = std::make_unique<DevStore>(store_port);
  bool recovered = false;
  for (int i = 0; i < 30 && !recovered; ++i) {
    ASSERT_EQ(http_request({.url = server.base_url() + "/health"}).status, 200);
    // The ping's line is out before the answer, but the reader thread may
    // not have taken it in yet.
    std::this_thread::sleep_for(200ms);
    recovered = count_lines(p.lines(Stream::err), kPingOk) > ok_before;
    if (!recovered) std::this_thread::sleep_for(1s);
  }
  EXPECT_TRUE(recovered) << p.stderr_text();
}

}  // namespace
}  // namespace quellith::test
