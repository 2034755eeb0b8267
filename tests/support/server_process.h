#pragma once
// ServerProcess: the service under test, ready to take requests. Starts a
// development store on a free port (unless told not to), picks a free port
// for the service, runs the real binary (QUELLITH_BINARY) in a fresh
// temporary working directory and waits for "Server listening on " on its
// standard error. Stops both when it goes away.
//
//   ServerProcess server;                       // defaults below
//   curl(server.base_url() + "/health");
//   server.process().wait_for_line(Stream::out, contains("response failed"), 5s);

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/devstore_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quellith::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read
// back, closed).
int free_port();

struct ServerOptions {
  // Variables set on top of (and replacing) the defaults:
  //   SERVER_HOST=127.0.0.1, SERVER_PORT=<free port>, MONGODB_URI=<store uri>,
  //   MONGODB_DATABASE=quellith_test, JWT_SECRET=<a fixed test secret>,
  //   NO_COLOR=1, plus base_environment().
  Environment env;
  // Variables removed after that (e.g. "NO_COLOR").
  std::vector<std::string> unset;
  // Start a development store and point MONGODB_URI at it.
  bool with_store = true;
  // Empty: a fresh temporary directory, removed afterwards.
  std::filesystem::path working_dir;
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(30);
};

class ServerProcess {
 public:
  // Throws std::runtime_error (with the captured standard error) when the
  // service exits or is not listening within `ready_timeout`.
  ServerProcess();
  explicit ServerProcess(ServerOptions options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  // The environment the service was started with.
  const Environment& environment() const { return env_; }
  const std::string& database() const { return env_.at("MONGODB_DATABASE"); }
  const std::string& jwt_secret() const { return env_.at("JWT_SECRET"); }

  Process& process() { return *process_; }
  // The store; throws std::logic_error when started without one.
  DevStore& store();
  // MONGODB_URI as given to the service.
  const std::string& store_uri() const { return env_.at("MONGODB_URI"); }

 private:
  std::unique_ptr<DevStore> store_;
  std::unique_ptr<TempDir> temp_dir_;
  Environment env_;
  int port_ = 0;
  std::unique_ptr<Process> process_;  // stopped before the store
};

}  // namespace quellith::test
