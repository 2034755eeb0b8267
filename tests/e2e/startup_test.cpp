// Start-up of the real binary: the progress lines on standard error in their
// order and exact text, the log on standard output, the `.env` search, the
// configuration and binding failures, the store's fallbacks, colour, SIGTERM.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>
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

// Each test launches its own child process, lets it print, and compares the captured streams with
// text built from the same ports, paths and URIs the child was given. Starts that should reach the
// listening state go through ServerProcess. Starts that should end early use a bare Process and
// run_to_exit, which supplies the exit status. Captured lines are compared whole through joined,
// cut to a section by between, or read by fixed index, so a progress line added or moved shifts
// the expectations after it. The constant below is the third line whenever the upward search finds
// no `.env`, which depends on the machine's directories, so the tests expecting it consult
// dotenv_above.
constexpr const char* kNoDotenv = "No .env file found (this is OK in Docker): path not found";

// Whether a `.env` above `dir` would spoil "path not found".
bool dotenv_above(const std::filesystem::path& dir) {
  // The walk begins at the parent, so a `.env` in `dir` itself is not seen. For /tmp/x it tests
  // /tmp and then /, and it stops there because the root is its own parent; the root is tested
  // before the loop ends.
  for (auto d = dir.parent_path();; d = d.parent_path()) {
    if (std::filesystem::exists(d / ".env")) return true;
    if (d == d.parent_path()) return false;
  }
}

// The messages of the log lines, after their time, level and target.
std::vector<std::string> log_messages(const std::vector<std::string>& lines) {
  // The pattern must match the whole line, including six fractional digits and two spaces before
  // INFO. A colour escape in the line would therefore make it unexpected. It is static so the
  // regex is built once.
  static const std::regex kLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO quellith_backend: (.*)$)");
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      out.push_back(m[1]);
    } else {
      // A line that does not fit is kept in its place with a marker instead of being dropped, so a
      // stray line makes the comparison fail and shows up in the message.
      out.push_back("<unexpected line> " + line);
    }
  }
  return out;
}

// Turns a list into one text with a newline after every line, so that a mismatch is reported by
// gtest as a difference between two multi-line strings.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Runs the binary to its exit with `env` in `dir`.
ExitStatus run_to_exit(Process& process) {
  // The caller has already constructed the process; this only waits for its end. On a timeout it
  // records a non-fatal failure and returns a default status, because a fatal ASSERT cannot be
  // used in a function that returns a value. The caller's later checks still run.
  const auto status = process.wait_for_exit(30s);
  if (!status) {
    ADD_FAILURE() << "still running; standard error:\n" << process.stderr_text();
    return {};
  }
  return *status;
}

// The lines from `first` (inclusive) to `last` (exclusive), both matched by
// prefix; empty when either is missing.
std::vector<std::string> between(const std::vector<std::string>& lines, const std::string& first,
                                 const std::string& last) {
  const auto begin = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(first); });
  // The search for `last` starts at `begin`, so an earlier match is ignored. If `first` is
  // missing, this searches an empty range and also yields the end.
  const auto end = std::find_if(begin, lines.end(), [&](const std::string& l) { return l.starts_with(last); });
  if (begin == lines.end() || end == lines.end()) return {};
  return {begin, end};
}

TEST(StartupTest, prints_every_line_in_order_logs_and_ends_at_sigterm) {
  ServerProcess server;
  Process& p = server.process();
  const std::string port = std::to_string(server.port());
  const std::string store_uri = server.store_uri();
  const std::string address = "127.0.0.1:" + port;

  std::vector<std::string> expected_err = {
      "QUELLITH BACKEND STARTING...",
      "Loading environment variables...",
      kNoDotenv,
      "Initializing logging...",
      "Loading configuration...",
      "Config loaded: DB=quellith_test, Port=" + port,
      "Connecting to MongoDB...",
      "[MongoDB] Starting connection to: " + store_uri,
      "[MongoDB] URI parsed successfully",
      "[MongoDB] Connecting to server...",
      "[MongoDB] Client created successfully",
      "[MongoDB] Client created, selecting database...",
      "[MongoDB] Database selected: quellith_test",
      "MongoDB connection successful",
      "[MongoDB] Health check: pinging database...",
      "[MongoDB] Health check: OK",
      "MongoDB health check: OK",
      "Building router with security middleware...",
      "Binding to " + address + "...",
      "Server listening on " + address,
  };
  const TempDir probe;  // a sibling of the service's working directory
  // Only the third line depends on what lies above the temporary directory. With a `.env` up
  // there, the line actually printed is taken as expected, and the other lines are still compared
  // exactly.
  if (dotenv_above(probe.path())) expected_err[2] = p.lines(Stream::err).at(2);
  EXPECT_EQ(joined(p.lines(Stream::err)), joined(expected_err));

  const std::vector<std::string> expected_log = {
      "Configuration loaded successfully",
      "Connecting to MongoDB at " + store_uri,
      "Connected to MongoDB database: quellith_test",
      "MongoDB health check: OK",
      "Server listening on " + address,
  };
  // Standard output and standard error are separate streams, so having the last progress line does
  // not mean the last log line has arrived. The log is compared only after this wait.
  ASSERT_TRUE(p.wait_for_line(Stream::out, contains("Server listening on "), 10s)) << p.stdout_text();
  EXPECT_EQ(joined(log_messages(p.lines(Stream::out))), joined(expected_log));

  // The driver's shared-memory counters leave no name behind for a process
  // that ends by a signal.
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/mongoc-" + std::to_string(p.pid())));

  // Taken before the signal, so the comparison at the end shows that shutting down prints nothing
  // more on standard error.
  const std::string err_before = p.stderr_text();
  p.terminate();
  const ExitStatus status = run_to_exit(p);
  // The process must die from SIGTERM itself. A handler that caught the signal and exited with
  // some code would set `exited` and fail here.
  EXPECT_FALSE(status.exited) << describe(status);
  EXPECT_EQ(status.signal, SIGTERM) << describe(status);
  EXPECT_EQ(p.stderr_text(), err_before);
}

// The two lines after "Loading configuration...", exit 1 and nothing logged.
void expect_configuration_failure(const Environment& extra, const std::string& text) {
  TempDir dir;
  // GTEST_SKIP returns from this helper only, not from the test that called it, so the call to the
  // helper should stay the test's last statement.
  if (dotenv_above(dir.path())) GTEST_SKIP() << "a .env above " << dir.path();
  Environment env = base_environment();
  // Entries in `extra` replace base entries of the same name. The base must leave JWT_SECRET
  // unset, since the missing-secret test passes no extras.
  for (const auto& [k, v] : extra) env[k] = v;
  Process p({QUELLITH_BINARY, {}, env, dir.path()});
  const ExitStatus status = run_to_exit(p);
  EXPECT_TRUE(status.exited && status.code == 1) << describe(status);
  EXPECT_EQ(joined(p.lines(Stream::err)), joined({"QUELLITH BACKEND STARTING...", "Loading environment variables...",
                                                  kNoDotenv, "Initializing logging...", "Loading configuration...",
                                                  "FATAL: Failed to load configuration: " + text, "Error: " + text}));
  EXPECT_EQ(p.stdout_text(), "");
}

TEST(StartupTest, missing_jwt_secret_ends_with_status_1) {
  expect_configuration_failure({}, "JWT_SECRET must be set");
}

TEST(StartupTest, bad_port_is_reported_before_the_missing_secret) {
  // Both faults are present here, a bad port and no secret. The helper compares the complete
  // output, so a message about the secret would fail the test.
  expect_configuration_failure({{"SERVER_PORT", "abc"}}, "invalid digit found in string");
}

TEST(StartupTest, dotenv_two_directories_up_is_loaded_without_overriding_the_process) {
  TempDir tree;
  DevStore store;
  // The port has to be known before the start because it is written into the file and expected
  // again in the output.
  const int port = free_port();
  const auto file = tree.write_file("a/.env", "JWT_SECRET=from-file\nSERVER_PORT=" + std::to_string(port) +
                                                  "\nMONGODB_DATABASE=file_db\nMONGODB_URI=" + store.uri() + "\n");
  ServerOptions options;
  options.with_store = false;
  options.working_dir = tree.make_dir("a/b/c");
  // These are removed from the child's environment so that only the file can supply them.
  // MONGODB_DATABASE is set in both places, and process_db must win over file_db.
  options.unset = {"JWT_SECRET", "SERVER_PORT", "MONGODB_URI"};
  options.env = {{"MONGODB_DATABASE", "process_db"}};
  ServerProcess server(options);

  const std::vector<std::string> lines = server.process().lines(Stream::err);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[2], "Loaded .env from: \"" + file.string() + "\"");
  EXPECT_EQ(lines[5], "Config loaded: DB=process_db, Port=" + std::to_string(port));
  EXPECT_EQ(lines.back(), "Server listening on 127.0.0.1:" + std::to_string(port));
  // The bracketed line appears only when the ping succeeds, so it shows that the store URI from
  // the file was really used.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[MongoDB] Health check: OK"), lines.end());
}

TEST(StartupTest, dotenv_path_with_a_quote_is_escaped) {
  TempDir tree;
  // The backslash is an ordinary character in a Linux file name, so this is a single directory
  // named we"ird\dir. The bad port makes the process end early, with no store needed.
  const auto file = tree.write_file("we\"ird\\dir/.env", "SERVER_PORT=abc\n");
  Process p({QUELLITH_BINARY, {}, base_environment(), file.parent_path()});
  run_to_exit(p);
  const auto lines = p.lines(Stream::err);
  ASSERT_GE(lines.size(), 3u);
  // Without the C++ escaping, the printed name reads we\"ird\\dir: the quote and the backslash
  // each gain one backslash.
  EXPECT_EQ(lines[2], "Loaded .env from: \"" + tree.path().string() + "/we\\\"ird\\\\dir/.env\"");
  EXPECT_EQ(lines.back(), "Error: invalid digit found in string");
}

TEST(StartupTest, unparseable_dotenv_is_reported_and_start_up_goes_on) {
  TempDir tree;
  tree.write_file(".env", "SERVER_PORT=abc\nbad line\n");
  Process p({QUELLITH_BINARY, {}, base_environment(), tree.path()});
  run_to_exit(p);
  const auto lines = p.lines(Stream::err);
  ASSERT_GE(lines.size(), 3u);
  // A parse failure is reported with the same opening words as a missing file. The index is a
  // position inside the line, counted from 0: in 'bad line', 4 is the 'l' after the space, not a
  // line number.
  EXPECT_EQ(lines[2], "No .env file found (this is OK in Docker): Error parsing line: 'bad line', error at line index: 4");
  // The line before the bad one was applied.
  EXPECT_EQ(lines.back(), "Error: invalid digit found in string");
}

// The binding line is the last progress line, then "Error: " and the
// operating system's or the resolver's own text; no FATAL line.
TEST(StartupTest, binding_failures_end_after_the_binding_line) {
  // Keeps its port occupied until the test ends, so the first case meets a port in use.
  HeldPort held;
  struct Case {
    std::string host;
    std::string port;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1", std::to_string(held.port()), "Address already in use"},
      {"nonexistent.invalid", "8000", "Name or service not known"},
  };
  // Binding comes after the configuration and store steps, so both cases get a working store and a
  // secret to reach it.
  DevStore store;
  for (const Case& c : cases) {
    TempDir dir;
    Environment env = base_environment();
    env["SERVER_HOST"] = c.host;
    env["SERVER_PORT"] = c.port;
    env["MONGODB_URI"] = store.uri();
    env["JWT_SECRET"] = "s";
    Process p({QUELLITH_BINARY, {}, env, dir.path()});
    const ExitStatus status = run_to_exit(p);

    EXPECT_TRUE(status.exited && status.code == 1) << c.host << ": " << describe(status);
    const auto lines = p.lines(Stream::err);
    // Guards the index below: with fewer than two lines the unsigned subtraction would wrap
    // around.
    ASSERT_GE(lines.size(), 2u) << c.host;
    EXPECT_EQ(lines[lines.size() - 2], "Binding to " + c.host + ":" + c.port + "...");
    EXPECT_EQ(lines.back(), "Error: " + c.error);
    EXPECT_EQ(p.stderr_text().find("FATAL"), std::string::npos) << c.host;
  }
}

TEST(StartupTest, host_name_and_port_0_are_shown_as_configured) {
  ServerOptions options;
  // Port 0 lets the operating system pick a free port. The output must still show localhost:0,
  // neither the port picked nor the resolved address.
  options.env = {{"SERVER_HOST", "localhost"}, {"SERVER_PORT", "0"}};
  ServerProcess server(options);
  const auto lines = server.process().lines(Stream::err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Binding to localhost:0...");
  EXPECT_EQ(lines.back(), "Server listening on localhost:0");
  EXPECT_TRUE(server.process().wait_for_line(Stream::out, contains("Server listening on localhost:0"), 10s));
}

TEST(StartupTest, credentials_are_never_printed_or_logged) {
  DevStore store;
  const std::string hosts = "127.0.0.1:" + std::to_string(store.port());
  ServerOptions options;
  options.with_store = false;
  options.env = {{"MONGODB_URI", "mongodb://spine_user:spine_pass@" + hosts + "/?authSource=admin"}};
  options.ready_timeout = 40s;
  ServerProcess server(options);
  Process& p = server.process();
  ASSERT_TRUE(p.wait_for_line(Stream::out, contains("Server listening on "), 10s));

  // The same URI with spine_user:spine_pass@ cut out; host, port and query must survive unchanged.
  const std::string printable = "mongodb://" + hosts + "/?authSource=admin";
  const auto lines = p.lines(Stream::err);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[MongoDB] Starting connection to: " + printable), lines.end())
      << p.stderr_text();
  EXPECT_NE(p.stdout_text().find("Connecting to MongoDB at " + printable + "\n"), std::string::npos);
  // Name and password are searched for separately, so printing just one of them is caught too. The
  // wait above ensures the log has reached its listening line before its absence checks run.
  for (const char* secret : {"spine_user", "spine_pass"}) {
    EXPECT_EQ(p.stderr_text().find(secret), std::string::npos) << secret;
    EXPECT_EQ(p.stdout_text().find(secret), std::string::npos) << secret;
  }
}

TEST(StartupTest, store_down_fails_the_ping_and_serves_anyway) {
  ServerOptions options;
  options.with_store = false;  // MONGODB_URI names a free port
  options.ready_timeout = 60s;
  ServerProcess server(options);
  const auto lines = server.process().lines(Stream::err);
  const auto ping = between(lines, "MongoDB connection successful", "Building router");
  // The four lines are the connection message, the ping, its failure and the closing OK; the
  // router line is excluded. That closing OK follows even a failed ping, so only the bracketed
  // line tells the outcome.
  ASSERT_EQ(ping.size(), 4u) << joined(lines);
  EXPECT_EQ(ping[1], "[MongoDB] Health check: pinging database...");
  EXPECT_TRUE(ping[2].starts_with("[MongoDB] Health check: FAILED - ")) << ping[2];
  EXPECT_EQ(ping[3], "MongoDB health check: OK");
  // Creating the client succeeds with no server there, so the failure first shows at the ping.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[MongoDB] Client created successfully"), lines.end());
}

TEST(StartupTest, wrong_scheme_falls_back_to_the_local_client) {
  ServerOptions options;
  options.with_store = false;
  options.env = {{"MONGODB_URI", "http://localhost:27017"}};
  options.ready_timeout = 40s;
  ServerProcess server(options);
  const auto lines = server.process().lines(Stream::err);
  const auto store = between(lines, "Connecting to MongoDB...", "MongoDB connection successful");
  // Exactly four lines also rules out any client-created or database-selected message between the
  // parse error and the success line.
  ASSERT_EQ(store.size(), 4u) << joined(lines);
  EXPECT_EQ(store[1], "[MongoDB] Starting connection to: http://localhost:27017");
  EXPECT_TRUE(store[2].starts_with("[MongoDB] ERROR: Failed to parse URI: ")) << store[2];
  EXPECT_EQ(store[3], "[MongoDB] Will continue in degraded mode (database operations will fail)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MongoDB health check: OK"), lines.end());
}

TEST(StartupTest, unresolvable_seed_list_name_prints_the_dns_lines) {
  const std::string uri = "mongodb+srv://cluster0.nonexistent.invalid/";
  ServerOptions options;
  options.with_store = false;
  options.env = {{"MONGODB_URI", uri}};
  options.ready_timeout = 45s;
  ServerProcess server(options);
  const auto lines = server.process().lines(Stream::err);
  const auto store = between(lines, "Connecting to MongoDB...", "MongoDB connection successful");
  // Three lines more than for a wrong scheme: the DNS heading, the host line and the repeated
  // error. An srv URI gets its server list from DNS, so an unknown name fails before any server is
  // contacted.
  ASSERT_EQ(store.size(), 7u) << joined(lines);
  EXPECT_EQ(store[1], "[MongoDB] Starting connection to: " + uri);
  EXPECT_TRUE(store[2].starts_with("[MongoDB] ERROR: Failed to parse URI: ")) << store[2];
  EXPECT_EQ(store[3], "[MongoDB] DNS RESOLUTION ERROR DETECTED!");
  EXPECT_EQ(store[4], "[MongoDB] Cannot resolve hostname in: " + uri);
  // The driver's text varies, so it is taken from the earlier line by cutting off the prefix, and
  // the two lines must carry the same text.
  EXPECT_EQ(store[5], "[MongoDB] Error: " + store[2].substr(std::string("[MongoDB] ERROR: Failed to parse URI: ").size()));
  EXPECT_EQ(store[6], "[MongoDB] Will continue in degraded mode (database operations will fail)");
}

TEST(StartupTest, log_is_coloured_unless_no_color_is_non_empty) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  for (const Case& c : {Case{"1", false}, Case{std::nullopt, true}, Case{"", true}}) {
    ServerOptions options;
    // This tests presence, not emptiness: an empty string is still set in the environment, while
    // nullopt removes the variable. Both must give colour; only "1" turns it off.
    if (c.no_color) {
      options.env = {{"NO_COLOR", *c.no_color}};
    } else {
      options.unset = {"NO_COLOR"};
    }
    ServerProcess server(options);
    Process& p = server.process();
    ASSERT_TRUE(p.wait_for_line(Stream::out, contains("Server listening on "), 10s)) << p.stdout_text();
    const std::string out = p.stdout_text();
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.coloured) << "NO_COLOR=" << c.no_color.value_or("<unset>");
    // Standard error must stay free of escapes in all three cases, even when the log is coloured.
    EXPECT_EQ(p.stderr_text().find('\x1b'), std::string::npos);
    if (c.coloured) {
      // Code 32 is green and 0 resets it. The space that pads INFO to five characters lies inside
      // the coloured part.
      EXPECT_NE(out.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace quellith::test
