// Standard HTTP/2 clients against the real binary: nghttp's verbose frame
// trace and an h2load run show no protocol error, reset stream or failed
// request.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/server_process.h"

namespace quellith::test {
namespace {

using namespace std::chrono_literals;

// Runs a client to its end and answers its standard output.
std::string run_client(const std::string& program, std::vector<std::string> args) {
  // The client gets the base environment with nothing added, and the program is given by its full
  // path.
  Process client(ProcessOptions{.program = program, .args = std::move(args), .env = base_environment(), .working_dir = {}});
  const auto status = client.wait_for_exit(60s);
  // A timeout leaves `status` empty, which the message reports as "still running". EXPECT is used
  // because ASSERT macros return without a value and so do not compile in a function that returns
  // a string; after a failure the output still reaches the caller's own checks.
  EXPECT_TRUE(status && status->exited && status->code == 0)
      << program << ": " << (status ? describe(*status) : "still running") << "\n"
      << client.stdout_text() << client.stderr_text();
  return client.stdout_text();
}

TEST(Http2Clients, nghttp_sees_only_clean_frames) {
  ServerProcess server;
  const std::string out = run_client("/usr/bin/nghttp", {"-v", "-n", server.base_url() + "/ready",
                                                         server.base_url() + "/health", server.base_url() + "/nope"});
  EXPECT_NE(out.find(":status: 200"), std::string::npos) << out;
  EXPECT_NE(out.find(":status: 404"), std::string::npos) << out;
  EXPECT_EQ(out.find("RST_STREAM"), std::string::npos) << out;
  std::istringstream lines(out);
  // A connection's closing GOAWAY frame carries an error code even when all went well, so finding
  // the field is no failure in itself. A line passes with error_code=NO_ERROR and fails with any
  // other code.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("error_code=") != std::string::npos) {
      EXPECT_NE(line.find("error_code=NO_ERROR"), std::string::npos) << line;
    }
  }
}

TEST(Http2Clients, h2load_requests_all_succeed) {
  ServerProcess server;
  // The 2000 requests are spread over 8 connections with up to 16 streams open on each, so as many
  // as 128 are in flight at once.
  const std::string out =
      run_client("/usr/bin/h2load", {"-n", "2000", "-c", "8", "-m", "16", server.base_url() + "/ready"});
  EXPECT_NE(out.find("requests: 2000 total, 2000 started, 2000 done, 2000 succeeded, 0 failed, 0 errored, 0 timeout"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("status codes: 2000 2xx"), std::string::npos) << out;
}

}  // namespace
}  // namespace quellith::test
