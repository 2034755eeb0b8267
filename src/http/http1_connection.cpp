// The HTTP/1.1 connection loop over Beast's parser. One coroutine per
// connection reads a request head, hands the request to the service, writes
// the answer and, when the connection stays open, makes sure the unread rest
// of a body is skipped before the next request is parsed.

#include "http/http1_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "http/deadline.h"
#include "http/failure_report.h"
#include "http/http1_framing.h"
#include "http/http1_response.h"

namespace quellith::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Millis = std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After a refusal, how much of what the client still sends is read (and
// dropped) so that closing does not reset the connection under the answer.
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr Millis kLingerTime{2000};

using boost::beast::iequals;

// Time limits and lingering exist only on real sockets; the in-memory stream
// of tests and fuzzing has neither.
template <class Stream>
constexpr bool kRealSocket = std::is_same_v<Stream, asio::ip::tcp::socket>;

// Socket operations answer their error as a value. On a real socket they are
// awaited directly, with no coroutine frame of their own (as `use_awaitable`
// makes for each); the in-memory stream knows only `use_awaitable`.
template <class Stream>
constexpr auto use_ec = [] {
  if constexpr (kRealSocket<Stream>) {
    return asio::as_tuple(asio::deferred);
  } else {
    return asio::as_tuple(asio::use_awaitable);
  }
}();

BodyError too_large() { return BodyError{BodyError::Kind::too_large, "length limit exceeded"}; }

template <class Stream>
class Http1Connection;

// The body of the request being served, read on the road's demand.
template <class Stream>
class Http1Body final : public BodySource {
 public:
  explicit Http1Body(Http1Connection<Stream>* connection) : connection_(connection) {}

  asio::awaitable<Result<std::string, BodyError>> read_all(std::size_t limit) override {
    if (connection_ == nullptr) {
      co_return err(BodyError{BodyError::Kind::transport, "the request is already answered"});
    }
    co_return co_await connection_->read_body(limit);
  }

  // The answer is written: the body belongs to the connection again.
  void detach() { connection_ = nullptr; }

 private:
  Http1Connection<Stream>* connection_;
};

template <class Stream>
class Http1Connection {
 public:
  Http1Connection(Stream stream, beast::flat_buffer buffer, std::shared_ptr<const Service> service, Limits limits)
      : stream_(std::move(stream)),
        buffer_(std::move(buffer)),
        service_(std::move(service)),
        limits_(limits),
        deadline_(stream_) {
    // A send tried at once must return rather than wait.
    if constexpr (kRealSocket<Stream>) {
      error_code ec;
      stream_.non_blocking(true, ec);
      sends_at_once_ = !ec;
    }
  }
  Http1Connection(const Http1Connection&) = delete;
  Http1Connection& operator=(const Http1Connection&) = delete;

  asio::awaitable<void> run();
  asio::awaitable<Result<std::string, BodyError>> read_body(std::size_t limit);

 private:
  enum class Head { request, closed, malformed, line_too_long, header_too_large, bad_version, unsupported_coding };
  enum class Pull { done, too_large, failed };
  using Parser = bhttp::request_parser<bhttp::buffer_body>;

  asio::awaitable<Head> read_head();
  asio::awaitable<Pull> pull_body(std::string* out, std::size_t limit);
  asio::awaitable<error_code> read_some();
  asio::awaitable<error_code> read_some_within(std::chrono::milliseconds stall);
  asio::awaitable<error_code> write(std::span<const asio::const_buffer> buffers);
  asio::awaitable<error_code> write_rest(std::span<const asio::const_buffer> pending);
  using Unsent = std::array<asio::const_buffer, 2>;
  error_code send_at_once(std::span<const asio::const_buffer>& pending, Unsent& rest);
  asio::awaitable<bool> write_response(Response response, bool head_request, ConnectionHeader connection);
  asio::awaitable<void> refuse(unsigned status);
  asio::awaitable<void> linger_close();
  bool request_line_too_long() const;
  std::string_view buffered() const;
  error_code chunk_framing_fault(std::string_view bytes) const;

  Stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const Service> service_;
  Limits limits_;
  // One timer for whichever limit applies now.
  std::conditional_t<kRealSocket<Stream>, Deadline, NoDeadline> deadline_;
  std::optional<Parser> parser_;
  std::size_t head_bytes_ = 0;  // the current request's header block
  // Set by the parser when it has read a chunk-size line.
  bool chunk_header_read_ = false;
  std::function<void(std::uint64_t, beast::string_view, error_code&)> on_chunk_header_ =
      [this](std::uint64_t, beast::string_view, error_code&) { chunk_header_read_ = true; };
  std::string head_;
  bool sends_at_once_ = false;  // the socket is non-blocking: answers are sent before any wait

  // State of the current request's body.
  bool continue_pending_ = false;  // the client awaits "100 Continue"
  bool body_refused_ = false;      // too large, or its transport failed
  error_code body_error_;
};

template <class Stream>
asio::awaitable<void> Http1Connection<Stream>::run() {
  for (;;) {
    // Read the next request head within the idle and header-read times.
    Head head = co_await read_head();
    switch (head) {
      case Head::request: break;
      case Head::closed: co_return;
      case Head::malformed: co_await refuse(400); co_return;
      case Head::line_too_long: co_await refuse(414); co_return;
      case Head::header_too_large: co_await refuse(431); co_return;
      case Head::bad_version: co_await refuse(505); co_return;
      case Head::unsupported_coding: co_await refuse(501); co_return;
    }

    // Build the protocol-neutral request; its body stays in the socket.
    auto& message = parser_->get();
    const bool http10 = message.version() == 10;
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(without_fragment(message.target()));
    request.version = http10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : message) request.headers.add(field.name_string(), field.value());
    const bool head_request = request.method == "HEAD";

    std::shared_ptr<Http1Body<Stream>> body;
    continue_pending_ = false;
    body_refused_ = false;
    if (!parser_->is_done()) {
      body = std::make_shared<Http1Body<Stream>>(this);
      request.body = body;
      auto expect = request.headers.find("expect");
      continue_pending_ = !http10 && expect && iequals(*expect, "100-continue");
    }

    // Hand it to the road; a limit applies again once it reads the body or
    // the answer is written.
    deadline_.disarm();
    Response response = co_await service_->handle(std::move(request));
    if (body) body->detach();

    // Keep the connection only when the next request can be found: an unread
    // body the client may still be holding back, or one too large to skip,
    // means closing.
    bool keep = parser_->keep_alive();
    if (auto connection = response.headers.find("connection"); connection && iequals(*connection, "close")) {
      keep = false;
    }
    const bool unread = !parser_->is_done();
    if (body_refused_) keep = false;
    if (unread) {
      auto remaining = parser_->content_length_remaining();
      if (continue_pending_ || (remaining && *remaining > limits_.body_bytes)) keep = false;
    }
    ConnectionHeader connection = ConnectionHeader::none;
    if (!keep && !http10) connection = ConnectionHeader::close;
    if (keep && http10) connection = ConnectionHeader::keep_alive;

    // Write the answer.
    bool written = co_await write_response(std::move(response), head_request, connection);
    if (!written) co_return;
    if (!keep) {
      co_await linger_close();
      co_return;
    }

    // Skip what the road left of the body, up to the body limit; beyond it,
    // or when it cannot be read, the connection ends.
    if (unread) {
      Pull skipped = co_await pull_body(nullptr, limits_.body_bytes);
      if (skipped != Pull::done) {
        co_await linger_close();
        co_return;
      }
    }
  }
}

template <class Stream>
asio::awaitable<typename Http1Connection<Stream>::Head> Http1Connection<Stream>::read_head() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
  parser_->on_chunk_header(on_chunk_header_);
  // The road applies the body limit, after it has looked at the head.
  parser_->body_limit(boost::none);

  // Between requests the client may stay silent for the idle time.
  if (buffer_.size() == 0) {
    deadline_.arm(limits_.idle_time);
    error_code ec = co_await read_some();
    if (ec) co_return Head::closed;
  }

  // From its first byte, the head must be complete within the header-read time.
  // Beast consumes the request line (and whole fields) as it goes, so the
  // line is measured before it is parsed, and the block's size is counted here.
  deadline_.arm(limits_.header_read_time);
  std::size_t consumed = 0;
  bool after_lf = false;  // for folded lines across reads
  for (;;) {
    if (consumed == 0 && request_line_too_long()) co_return Head::line_too_long;
    if (buffer_.size() > 0) {
      error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      // A folded line is refused, never joined to the one before.
      if (has_folded_line(buffered().substr(0, used), after_lf)) co_return Head::malformed;
      // A request line ended by a bare line feed is malformed, whatever its version.
      if (ec == bhttp::error::bad_version && consumed == 0 && first_line_ends_in_bare_lf(buffered())) {
        co_return Head::malformed;
      }
      buffer_.consume(used);
      consumed += used;
      if (consumed > limits_.header_bytes || ec == bhttp::error::header_limit) co_return Head::header_too_large;
      if (!ec && parser_->is_header_done()) break;
      if (ec == bhttp::error::bad_version) co_return Head::bad_version;
      if (ec && ec != bhttp::error::need_more) co_return Head::malformed;
      if (!ec && used > 0) continue;
    }
    if (consumed + buffer_.size() > limits_.header_bytes) co_return Head::header_too_large;
    error_code ec = co_await read_some();
    if (ec) co_return Head::closed;
  }
  head_bytes_ = consumed;

  // The body is framed one way only: a Transfer-Encoding whose end the
  // service cannot find is refused before a byte of the body is read.
  std::vector<std::string_view> codings;
  for (const auto& field : parser_->get()) {
    if (field.name() == bhttp::field::transfer_encoding) codings.push_back(field.value());
  }
  switch (transfer_coding(codings)) {
    case TransferCoding::none:
    case TransferCoding::chunked: break;
    case TransferCoding::unreadable: co_return Head::malformed;
    case TransferCoding::unsupported: co_return Head::unsupported_coding;
  }
  co_return Head::request;
}

// Whether the buffered start of a request shows a request line over the limit
// (its length counted without the line end).
template <class Stream>
bool Http1Connection<Stream>::request_line_too_long() const {
  return line_longer_than(buffered(), limits_.request_line_bytes);
}

template <class Stream>
std::string_view Http1Connection<Stream>::buffered() const {
  return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
}

// `bytes` start at a chunk-size line: one just read, or one the parser holds
// back because it has not ended, or because it is the last chunk's and its
// trailers have not. The line has a limit of its own; the trailers count
// against the header limit with the head, and never fold.
template <class Stream>
error_code Http1Connection<Stream>::chunk_framing_fault(std::string_view bytes) const {
  if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);  // the end of the chunk before
  if (line_longer_than(bytes, limits_.chunk_line_bytes)) return bhttp::error::bad_chunk;
  const std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return {};
  const std::string_view trailers = bytes.substr(line_end + 1);
  if (head_bytes_ + trailers.size() > limits_.header_bytes) return bhttp::error::header_limit;
  bool after_lf = true;
  if (has_folded_line(trailers, after_lf)) return bhttp::error::bad_obs_fold;
  return {};
}

template <class Stream>
asio::awaitable<Result<std::string, BodyError>> Http1Connection<Stream>::read_body(std::size_t limit) {
  if (body_refused_) {
    co_return err(BodyError{BodyError::Kind::transport, body_error_ ? body_error_.message() : "body unavailable"});
  }
  // A declared length over the limit is refused before a byte is read.
  if (auto length = parser_->content_length(); length && *length > limit) {
    body_refused_ = true;
    co_return err(too_large());
  }

  // The body is going to be read: let a waiting client send it.
  if (continue_pending_) {
    continue_pending_ = false;
    deadline_.arm(limits_.write_time);
    const asio::const_buffer continue_line = asio::buffer(kContinue);
    error_code ec = co_await write(std::span(&continue_line, 1));
    if (ec) {
      body_refused_ = true;
      body_error_ = ec;
      co_return err(BodyError{BodyError::Kind::transport, ec.message()});
    }
  }

  std::string out;
  if (auto length = parser_->content_length()) out.reserve(static_cast<std::size_t>(*length));
  Pull pulled = co_await pull_body(&out, limit);
  switch (pulled) {
    case Pull::done: co_return out;
    case Pull::too_large: co_return err(too_large());
    case Pull::failed: break;
  }
  co_return err(BodyError{BodyError::Kind::transport, body_error_.message()});
}

// Reads the rest of the current body into `out`, or drops it when `out` is
// null; more than `limit` bytes, a malformed body or a stall ends it.
template <class Stream>
asio::awaitable<typename Http1Connection<Stream>::Pull> Http1Connection<Stream>::pull_body(std::string* out,
                                                                                          std::size_t limit) {
  std::array<char, 8192> scratch;
  std::size_t taken = out ? out->size() : 0;
  std::size_t framing = 0;  // bytes of chunk-size lines, line ends and trailers
  while (!parser_->is_done()) {
    if (buffer_.size() > 0) {
      auto remaining = parser_->content_length_remaining();
      std::size_t room = std::min<std::size_t>(kReadChunk * 4, limit + 1 - std::min(taken, limit));
      if (remaining) room = std::min<std::size_t>(room, static_cast<std::size_t>(*remaining));
      if (!out) room = std::min(room, scratch.size());
      room = std::max<std::size_t>(room, 1);

      char* target = scratch.data();
      if (out) {
        out->resize(taken + room);
        target = out->data() + taken;
      }
      auto& body = parser_->get().body();
      body.data = target;
      body.size = room;
      body.more = true;

      error_code ec;
      chunk_header_read_ = false;
      std::size_t used = parser_->put(buffer_.data(), ec);
      const std::size_t data = room - body.size;
      // A chunk-size line just read (with the trailers, for the last chunk).
      if (!ec && chunk_header_read_) ec = chunk_framing_fault(buffered().substr(0, used));
      buffer_.consume(used);
      taken += data;
      framing += used - data;
      if (out) out->resize(taken);

      if (taken > limit) {
        body_refused_ = true;
        co_return Pull::too_large;
      }
      // Waiting for more of a chunked body's framing: what is held back has
      // its limits.
      if (ec == bhttp::error::need_more && parser_->chunked()) {
        if (error_code fault = chunk_framing_fault(buffered())) ec = fault;
      }
      if (!ec && framing > limits_.body_bytes) ec = bhttp::error::bad_chunk;
      if (ec == bhttp::error::need_buffer || (!ec && used > 0)) continue;
      if (ec && ec != bhttp::error::need_more) {
        body_refused_ = true;
        body_error_ = ec;
        co_return Pull::failed;
      }
    }
    // Wait for more of the body, for at most the stall time.
    error_code ec = co_await read_some_within(limits_.body_stall_time);
    if (ec) {
      body_refused_ = true;
      body_error_ = ec;
      co_return Pull::failed;
    }
  }
  co_return Pull::done;
}

template <class Stream>
asio::awaitable<error_code> Http1Connection<Stream>::read_some() {
  if (deadline_.expired()) co_return asio::error::timed_out;
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), use_ec<Stream>);
  buffer_.commit(n);
  if (ec && deadline_.expired()) ec = asio::error::timed_out;
  co_return ec;
}

// A body read whose limit is up is cancelled rather than the socket closed,
// so the road can still answer.
template <class Stream>
asio::awaitable<error_code> Http1Connection<Stream>::read_some_within(std::chrono::milliseconds stall) {
  deadline_.arm(stall);
  co_return co_await read_some();
}

// An answer usually fits the socket's send buffer: it is sent at once, and
// only what the kernel does not take waits for the socket (a coroutine
// resumed through the scheduler for every answer costs more than the send).
template <class Stream>
asio::awaitable<error_code> Http1Connection<Stream>::write(std::span<const asio::const_buffer> buffers) {
  Unsent rest;
  if (error_code ec = send_at_once(buffers, rest)) co_return ec;
  if (buffers.empty()) co_return error_code{};
  co_return co_await write_rest(buffers);
}

// Sends what the socket takes now; `pending` is left with what it did not
// take (empty when all went), its first buffer's rest held in `rest`.
template <class Stream>
error_code Http1Connection<Stream>::send_at_once(std::span<const asio::const_buffer>& pending, Unsent& rest) {
  if (deadline_.expired()) return asio::error::timed_out;
  if (!sends_at_once_ || pending.size() > rest.size()) return {};
  error_code ec;
  std::size_t sent = stream_.write_some(pending, ec);
  if (ec && ec != asio::error::would_block) return ec;
  std::size_t count = 0;
  for (const auto& buffer : pending) {
    if (sent >= buffer.size()) {
      sent -= buffer.size();
      continue;
    }
    rest[count++] = buffer + sent;
    sent = 0;
  }
  pending = std::span<const asio::const_buffer>(rest.data(), count);
  return {};
}

// Writes what an at-once send left, waiting for the socket as long as the
// write time allows.
template <class Stream>
asio::awaitable<error_code> Http1Connection<Stream>::write_rest(std::span<const asio::const_buffer> pending) {
  auto [ec, n] = co_await asio::async_write(stream_, pending, use_ec<Stream>);
  if (ec && deadline_.expired()) ec = asio::error::timed_out;
  co_return ec;
}

template <class Stream>
asio::awaitable<bool> Http1Connection<Stream>::write_response(Response response, bool head_request,
                                                              ConnectionHeader connection) {
  head_.clear();
  bool with_body = append_http1_head(head_, response, head_request, connection);
  deadline_.arm(limits_.write_time);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(response.body)};
  std::span<const asio::const_buffer> pending(buffers.data(), with_body ? 2 : 1);
  // Usually the whole answer goes at once, with no coroutine of its own.
  Unsent rest;
  if (error_code ec = send_at_once(pending, rest)) co_return false;
  if (pending.empty()) co_return true;
  error_code ec = co_await write_rest(pending);
  co_return !ec;
}

// Answers a request the connection cannot serve, then closes.
template <class Stream>
asio::awaitable<void> Http1Connection<Stream>::refuse(unsigned status) {
  Response response = empty_response(status);
  bool written = co_await write_response(std::move(response), false, ConnectionHeader::close);
  if (written) co_await linger_close();
}

// Ends the connection after the last answer: stop sending, then read and drop
// a bounded amount of what the client is still sending, so that the kernel
// does not reset the connection before the client has read the answer.
template <class Stream>
asio::awaitable<void> Http1Connection<Stream>::linger_close() {
  if constexpr (kRealSocket<Stream>) {
    error_code ec;
    stream_.shutdown(asio::socket_base::shutdown_send, ec);
    if (ec) co_return;
    deadline_.arm(kLingerTime);
    std::size_t dropped = 0;
    while (dropped < kLingerBytes) {
      buffer_.clear();
      error_code read_ec = co_await read_some();
      if (read_ec) break;
      dropped += buffer_.size();
    }
    stream_.close(ec);
  } else {
    stream_.close();
  }
}

template <class Stream>
asio::awaitable<void> serve(Stream stream, beast::flat_buffer buffer, std::shared_ptr<const Service> service,
                            Limits limits) {
  try {
    Http1Connection<Stream> connection(std::move(stream), std::move(buffer), std::move(service), limits);
    co_await connection.run();
  } catch (...) {
    report_connection_failure(std::current_exception());
  }
}

}  // namespace

asio::awaitable<void> serve_http1(asio::ip::tcp::socket stream, beast::flat_buffer buffer,
                                  std::shared_ptr<const Service> service, Limits limits) {
  return serve(std::move(stream), std::move(buffer), std::move(service), limits);
}

asio::awaitable<void> serve_http1(beast::test::stream stream, beast::flat_buffer buffer,
                                  std::shared_ptr<const Service> service, Limits limits) {
  return serve(std::move(stream), std::move(buffer), std::move(service), limits);
}

}  // namespace quellith::http
