// Accepting connections and telling HTTP/1.1 from HTTP/2 by the first bytes.

#include "http/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "http/deadline.h"
#include "http/failure_report.h"
#include "http/http1_connection.h"
#include "http/http2_connection.h"
#include "util/logging.h"

namespace quellith::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto use_ec = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "quellith_backend::http";
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::chrono::seconds kAcceptPause{1};

// Failures of one connection that never reached us: not worth a line.
bool passed_over(const error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

enum class Protocol { http1, http2, none };

// Reads until the bytes either differ from the HTTP/2 preface or hold all of
// it: the first within the idle time, the whole preface within the
// header-read time from its first byte. The bytes read stay in `buffer` for
// whichever side serves them.
asio::awaitable<Protocol> tell_protocol(tcp::socket& socket, beast::flat_buffer& buffer, Limits limits) {
  Deadline deadline(socket);
  deadline.arm(limits.idle_time);
  for (;;) {
    if (deadline.expired()) co_return Protocol::none;
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(4096), use_ec);
    if (ec) co_return Protocol::none;
    if (buffer.size() == 0) deadline.arm(limits.header_read_time);
    buffer.commit(n);
    std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    std::size_t common = std::min(seen.size(), kPreface.size());
    if (seen.substr(0, common) != kPreface.substr(0, common)) co_return Protocol::http1;
    if (seen.size() >= kPreface.size()) co_return Protocol::http2;
  }
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Service> service, Limits limits) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer;
  Protocol protocol = co_await tell_protocol(socket, buffer, limits);
  switch (protocol) {
    case Protocol::none:
      co_return;
    case Protocol::http1:
      co_await serve_http1(std::move(socket), std::move(buffer), std::move(service), limits);
      co_return;
    case Protocol::http2: {
      std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
      co_await serve_http2(std::move(socket), std::move(received), std::move(service), limits);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> serve(tcp::acceptor acceptor, std::shared_ptr<const Service> service, Limits limits,
                            ConnectionExecutors next_executor) {
  asio::steady_timer pause(acceptor.get_executor());
  while (acceptor.is_open()) {
    asio::any_io_executor executor = next_executor();
    auto [ec, socket] = co_await acceptor.async_accept(executor, use_ec);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (passed_over(ec)) continue;
      log::error(kTarget, "accept error: " + ec.message());
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(use_ec);
      continue;
    }
    asio::co_spawn(executor, serve_connection(std::move(socket), service, limits), report_connection_failure);
  }
}

}  // namespace quellith::http
