// The process entry: builds the task scheduler (an io_context per core, each
// run by one thread; see util/scheduler.h), runs the start-up sequence on it — progress lines on standard
// error, `.env`, the logger, configuration, the store, the services, the
// router, the listener — and then serves until the process is killed. There
// is no signal handling: SIGTERM and SIGINT take their default action.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sched.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config/app_state.h"
#include "config/config.h"
#include "db/driver_counters.h"
#include "db/mongodb_impl.h"
#include "handlers/routes.h"
#include "http/listener.h"
#include "util/dotenv.h"
#include "util/logging.h"
#include "util/name_resolution.h"
#include "util/offload.h"
#include "util/result.h"
#include "util/scheduler.h"


namespace asio = boost::asio;
using asio::ip::tcp;

namespace quellith {
namespace {

constexpr std::string_view kTarget = log::kRoot;

// A line on standard error, queued in order with the store's lines: the
// start-up sequence runs on an I/O thread, which never waits on the stream.
void print_line(std::string_view text) { log::print(text); }

// The cores the process may run on: its affinity mask, which `taskset` or a
// container's CPU set narrows (the machine's count ignores it, and so would
// start more I/O threads than there are cores to run them).
unsigned worker_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// Every connection holds a descriptor: take the whole of the hard limit, as
// servers do, rather than the soft default (often 1024).
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// The executor for each accepted connection.
using ConnectionExecutors = std::function<asio::any_io_executor()>;

// The endpoint when `text` is an IPv4 address and port or an IPv6 address in
// square brackets and port.
std::optional<tcp::endpoint> literal_endpoint(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;

  boost::system::error_code error;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const auto address = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), error);
    if (error) return std::nullopt;
    return tcp::endpoint(address, port);
  }
  const auto address = asio::ip::make_address_v4(std::string(host), error);
  if (error) return std::nullopt;
  return tcp::endpoint(address, port);
}

// Opens, binds and listens on `endpoint` with the runtime's default options.
boost::system::error_code try_bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return error;
}

// A literal address is bound at once; otherwise the host (the text before the
// last colon) is resolved off this thread and its addresses tried in order.
asio::awaitable<Result<tcp::acceptor>> bind_listener(std::string address_text) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);

  if (const auto endpoint = literal_endpoint(address_text)) {
    if (const auto error = try_bind(acceptor, *endpoint)) co_return err(error.message());
    co_return std::move(acceptor);
  }

  const std::size_t colon = address_text.rfind(':');
  const std::string host = address_text.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : address_text.substr(colon + 1);
  asio::thread_pool resolving(1);
  const auto results = co_await offload(resolving, [&] { return resolve_tcp(host, port); });
  if (!results) co_return err(results.error());
  if (results->empty()) co_return err("could not resolve to any address");

  boost::system::error_code last_error;
  for (const tcp::endpoint& endpoint : *results) {
    last_error = try_bind(acceptor, endpoint);
    if (!last_error) co_return std::move(acceptor);
  }
  co_return err(last_error.message());
}

// The start-up sequence; answers only when it fails (serving never ends).
asio::awaitable<Result<void>> start_up(ConnectionExecutors connection_executors) {
  print_line("QUELLITH BACKEND STARTING...");

  // Environment.
  print_line("Loading environment variables...");
  if (Result<std::filesystem::path> loaded = dotenv::load()) {
    print_line("Loaded .env from: " + dotenv::quoted_path(loaded->native()));
  } else {
    print_line("No .env file found (this is OK in Docker): " + loaded.error());
  }

  // Logging.
  print_line("Initializing logging...");
  log::install();

  // Configuration.
  print_line("Loading configuration...");
  Result<Config> config = Config::from_env();
  if (!config) {
    print_line("FATAL: Failed to load configuration: " + config.error());
    co_return err(std::move(config).error());
  }
  log::info(kTarget, "Configuration loaded successfully");
  print_line("Config loaded: DB=" + config->database.database_name + ", Port=" + std::to_string(config->server.port));

  // The store.
  log::info(kTarget, "Connecting to MongoDB at " + printable_uri(config->database.uri));
  print_line("Connecting to MongoDB...");
  Result<MongoDb> db = co_await MongoDb::create(config->database.uri, config->database.database_name);
  if (!db) {
    print_line("FATAL: Failed to connect to MongoDB: " + db.error());
    co_return err(std::move(db).error());
  }
  log::info(kTarget, "Connected to MongoDB database: " + config->database.database_name);
  print_line("MongoDB connection successful");

  // One ping; its answer does not stop start-up.
  (void)co_await db->check_health();
  log::info(kTarget, "MongoDB health check: OK");
  print_line("MongoDB health check: OK");

  // Services and state: the token service, the audit logger, the lockout.
  AppState state(std::move(*db), *config, worker_count());

  print_line("Building router with security middleware...");
  std::shared_ptr<const http::Service> service = build_router(std::move(state));

  // Listener.
  const std::string address_text = config->server.host + ":" + std::to_string(config->server.port);
  print_line("Binding to " + address_text + "...");
  Result<tcp::acceptor> acceptor = co_await bind_listener(address_text);
  if (!acceptor) co_return err(std::move(acceptor).error());
  print_line("Server listening on " + address_text);
  log::info(kTarget, "Server listening on " + address_text);

  co_await http::serve(std::move(*acceptor), std::move(service), http::Limits{}, std::move(connection_executors));
  co_return ok;
}

}  // namespace
}  // namespace quellith

int main() {
  using namespace quellith;

  // First of all: see db/driver_counters.h.
  db::release_driver_counters();
  raise_open_file_limit();

  // The task scheduler.
  std::unique_ptr<Scheduler> scheduler;
  try {
    scheduler = std::make_unique<Scheduler>(worker_count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }

  // Run the start-up sequence and wait for its outcome here.
  std::promise<Result<void>> outcome;
  ConnectionExecutors connection_executors = [s = scheduler.get()] { return s->next_executor(); };
  asio::co_spawn(scheduler->executor(), start_up(std::move(connection_executors)), [&outcome](std::exception_ptr failure, Result<void> result) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        result = err(std::string(e.what()));
      } catch (...) {
        result = err("unknown failure");
      }
    }
    outcome.set_value(std::move(result));
  });
  const Result<void> result = outcome.get_future().get();

  // Worker threads, the store and the logger are still alive: leave without
  // tearing them down.
  if (!result) {
    print_line("Error: " + result.error());
    log::flush();
    std::_Exit(1);
  }
  log::flush();
  std::_Exit(0);
}
