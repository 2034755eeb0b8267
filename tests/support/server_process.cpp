// ServerProcess and free_port (see server_process.h).
#include "support/server_process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quellith::test {
namespace {

constexpr const char* kTestSecret = "e2e-test-secret-0123456789abcdef0123456789abcdef";

}  // namespace

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close() may overwrite errno, so it is saved first.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("bind: ") + std::strerror(error));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

ServerProcess::ServerProcess() : ServerProcess(ServerOptions{}) {}

ServerProcess::ServerProcess(ServerOptions options) {
  // The store comes first because its URI goes into the service's environment below.
  if (options.with_store) store_ = std::make_unique<DevStore>();
  std::filesystem::path dir = options.working_dir;
  if (dir.empty()) {
    temp_dir_ = std::make_unique<TempDir>();
    dir = temp_dir_->path();
  }
  port_ = free_port();

  env_ = base_environment();
  env_["SERVER_HOST"] = "127.0.0.1";
  env_["SERVER_PORT"] = std::to_string(port_);
  // Without a store the URI names a port that was free a moment ago, so the service has an address
  // where nothing is expected to answer.
  env_["MONGODB_URI"] = store_ ? store_->uri() : "mongodb://127.0.0.1:" + std::to_string(free_port());
  env_["MONGODB_DATABASE"] = "quellith_test";
  env_["JWT_SECRET"] = kTestSecret;
  env_["NO_COLOR"] = "1";
  // The order matters: overrides replace the defaults, then `unset` removes names, so a name given
  // in both ends up absent.
  for (const auto& [name, value] : options.env) env_[name] = value;
  for (const std::string& name : options.unset) env_.erase(name);
  // Follows an overridden SERVER_PORT so that base_url() names the port the service was told to
  // use. When the variable was unset, `port_` keeps the free port picked above.
  if (const auto it = env_.find("SERVER_PORT"); it != env_.end()) {
    try {
      port_ = std::stoi(it->second);
    } catch (const std::exception&) {
      // Not a number: the service will refuse it.
    }
  }

  process_ = std::make_unique<Process>(ProcessOptions{QUELLITH_BINARY, {}, env_, dir});
  // The wait gives nothing both on timeout and when standard error ends early; running() then
  // tells the two apart for the message. Throwing here skips the destructor, but the members
  // already built are still destroyed, `process_` first.
  if (!process_->wait_for_line(Stream::err, starts_with("Server listening on "), options.ready_timeout)) {
    const bool exited = !process_->running();
    throw std::runtime_error(std::string("the service ") + (exited ? "exited" : "is not listening") +
                             "; its standard error:\n" + process_->stderr_text());
  }
}

// Stops the service while its store and working directory still exist.
ServerProcess::~ServerProcess() { process_.reset(); }

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

DevStore& ServerProcess::store() {
  if (!store_) throw std::logic_error("this ServerProcess runs without a store");
  return *store_;
}

}  // namespace quellith::test
