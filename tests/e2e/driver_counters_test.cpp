// The driver's shared-memory counter segment (/dev/shm/mongoc-<pid>) outlives
// no run of the service: not a start that fails, not a signal during
// start-up, not SIGTERM while serving. The service is started without
// MONGOC_DISABLE_SHM, so the driver does create the segment.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/devstore_process.h"
#include "support/held_port.h"
#include "support/process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace quellith::test {
namespace {

using namespace std::chrono_literals;

std::string segment_of(pid_t pid) { return "/dev/shm/mongoc-" + std::to_string(pid); }

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the service in a fresh directory with `extra` over the base
// environment.
std::unique_ptr<Process> start(const TempDir& dir, const Environment& extra) {
  Environment env = base_environment();
  for (const auto& [name, value] : extra) env[name] = value;
  return std::make_unique<Process>(ProcessOptions{QUELLITH_BINARY, {}, env, dir.path()});
}

TEST(DriverCountersTest, failed_starts_leave_no_segment) {
  DevStore store;
  const HeldPort taken;
  struct Case {
    const char* what;
    Environment env;
  };
  // Each variable is set in the process, so no `.env` above can change it.
  const std::vector<Case> cases = {
      {"port that does not parse", {{"SERVER_PORT", "abc"}}},
      {"port out of range", {{"SERVER_PORT", "70000"}}},
      {"secret that is no text", {{"JWT_SECRET", "\xff"}}},
      {"port in use",
       {{"SERVER_HOST", "127.0.0.1"}, {"SERVER_PORT", std::to_string(taken.port())},
        {"MONGODB_URI", store.uri()}, {"JWT_SECRET", "s"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const auto p = start(dir, c.env);
    const auto status = p->wait_for_exit(30s);
    ASSERT_TRUE(status) << p->stderr_text();
    EXPECT_TRUE(status->exited && status->code == 1) << describe(*status) << "\n" << p->stderr_text();
    EXPECT_FALSE(std::filesystem::exists(segment_of(p->pid())));
  }
}

TEST(DriverCountersTest, a_signal_during_start_up_leaves_no_segment) {
  // The store is down, so start-up waits in its first ping.
  const std::string down = "mongodb://127.0.0.1:" + std::to_string(free_port());
  const Environment env = {{"SERVER_HOST", "127.0.0.1"}, {"SERVER_PORT", std::to_string(free_port())},
                           {"MONGODB_URI", down}, {"JWT_SECRET", "s"}};
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "signalled as soon as started" : "signalled while pinging the store");
    const TempDir dir;
    const auto p = start(dir, env);
    if (!at_once) {
      ASSERT_TRUE(p->wait_for_line(Stream::err, equals("[MongoDB] Health check: pinging database..."), 30s))
          << p->stderr_text();
    }
    p->send_signal(SIGINT);
    const auto status = p->wait_for_exit(30s);
    ASSERT_TRUE(status) << p->stderr_text();
    EXPECT_EQ(status->signal, SIGINT) << describe(*status);
    EXPECT_FALSE(std::filesystem::exists(segment_of(p->pid())));
  }
}

TEST(DriverCountersTest, serving_keeps_the_counters_mapped_without_a_name) {
  ServerProcess server;
  Process& p = server.process();
  const std::string segment = segment_of(p.pid());
  // The driver created the segment and still counts in it.
  EXPECT_NE(read_all("/proc/" + std::to_string(p.pid()) + "/maps").find(segment + " (deleted)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(segment));

  p.terminate();
  const auto status = p.wait_for_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM) << describe(*status);
  EXPECT_FALSE(std::filesystem::exists(segment));
}

TEST(DriverCountersTest, a_leftover_segment_named_after_the_process_id_is_replaced_silently) {
  // The shell leaves a segment under its own process ID and then becomes the
  // service, which keeps that ID.
  const TempDir dir;
  Environment env = base_environment();
  env["SERVER_PORT"] = "abc";
  Process p({"/bin/sh", {"-c", "touch /dev/shm/mongoc-$$ && exec \"$0\"", QUELLITH_BINARY}, env, dir.path()});
  const auto status = p.wait_for_exit(30s);
  ASSERT_TRUE(status) << p.stderr_text();
  EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
  const auto lines = p.lines(Stream::err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "QUELLITH BACKEND STARTING...") << p.stderr_text();
  EXPECT_EQ(p.stdout_text(), "");
  EXPECT_FALSE(std::filesystem::exists(segment_of(p.pid())));
}

}  // namespace
}  // namespace quellith::test
