// The HTTP/2 connection: an nghttp2 server session driven by three coroutines
// on the connection's executor, which runs them one at a time — a reader that
// feeds received bytes into the session, a writer that sends what the session
// has queued, and a watchdog for the idle and stall times — plus one task per
// request stream.
//
// A stream's life follows nghttp2's callbacks: begin headers → header → frame
// received with END_STREAM (the request is complete and dispatched) → stream
// closed (its state is freed at once). A request's body is buffered up to the
// body limit; past it the stream only counts bytes and is answered "too large".

#include "http/http2_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/failure_report.h"
#include "http/http1_response.h"
#include "http/http_date.h"
#include "http/nghttp2_arena.h"
#include "util/logging.h"

namespace quellith::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto use_ec = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "quellith_backend::http";
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
constexpr std::size_t kUsualAnswerFields = 24;

struct SessionDeleter {
  void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* c) const { nghttp2_session_callbacks_del(c); }
};
struct OptionDeleter {
  void operator()(nghttp2_option* o) const { nghttp2_option_del(o); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;

std::string_view view(const uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

nghttp2_nv make_nv(std::string_view name, std::string_view value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// Headers that have no place in an HTTP/2 answer, or that we write ourselves.
bool dropped_in_h2(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade" || name == "content-length" || name == "date";
}

// A body received before the request was dispatched: whole, too large, or
// cut short by the stall time.
class Http2Body final : public BodySource {
 public:
  Http2Body(std::string body, bool too_large, std::string transport_error)
      : body_(std::move(body)), too_large_(too_large), transport_error_(std::move(transport_error)) {}

  asio::awaitable<Result<std::string, BodyError>> read_all(std::size_t limit) override {
    if (too_large_ || body_.size() > limit) co_return err(BodyError{BodyError::Kind::too_large, "length limit exceeded"});
    if (!transport_error_.empty()) co_return err(BodyError{BodyError::Kind::transport, transport_error_});
    co_return std::move(body_);
  }

 private:
  std::string body_;
  bool too_large_;
  std::string transport_error_;
};

template <class Socket>
class Http2Session : public std::enable_shared_from_this<Http2Session<Socket>> {
 public:
  Http2Session(Socket socket, std::shared_ptr<const Service> service, Limits limits)
      : socket_(std::move(socket)),
        service_(std::move(service)),
        limits_(limits),
        wake_(socket_.get_executor()),
        watchdog_(socket_.get_executor()) {}

  asio::awaitable<void> run(std::string received);

 private:
  struct StreamState {
    Request request;
    std::size_t header_bytes = 0;
    std::string body;
    bool has_body = false;
    bool body_too_large = false;
    bool dispatched = false;
    Clock::time_point last_data = Clock::now();
    std::string body_error;  // set when the body stalled
    bool stalled = false;    // answered before its body ended: reset once the answer is out
    std::string scheme;      // ":scheme" and ":authority", for the request URI
    std::string authority;
    std::string response_body;
    std::size_t response_sent = 0;
  };

  // A stream's record lives in the connection's arena, as nghttp2's own does.
  using StreamMap = std::unordered_map<int32_t, ArenaPtr<StreamState>, std::hash<int32_t>, std::equal_to<int32_t>,
                                       ArenaAllocator<std::pair<const int32_t, ArenaPtr<StreamState>>>>;

  bool start();
  asio::awaitable<void> write_loop();
  asio::awaitable<void> watch();
  static asio::awaitable<void> handle_stream(std::shared_ptr<Http2Session> self, int32_t id, Request request);
  void dispatch(int32_t id);
  void submit(int32_t id, StreamState& stream, Response response, bool head_request);
  void notify_writer();
  void close();
  StreamState* find(int32_t id);

  // nghttp2 callbacks: each catches everything and answers an nghttp2 code.
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t flags, void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_data_chunk(nghttp2_session*, uint8_t flags, int32_t id, const uint8_t* data, size_t len, void* user);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t error_code, void* user);
  static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void* user);

  Socket socket_;
  std::shared_ptr<const Service> service_;
  Limits limits_;
  // Declared before everything that holds its blocks, so that it ends last.
  Nghttp2Arena arena_;
  SessionPtr session_;
  StreamMap streams_{typename StreamMap::allocator_type(arena_)};
  std::size_t active_handlers_ = 0;  // requests in the service, reset streams included

  asio::steady_timer wake_;  // the writer waits on it for new output
  bool wake_pending_ = false;
  asio::steady_timer watchdog_;
  Clock::time_point last_read_ = Clock::now();
  std::optional<Clock::time_point> writing_since_;
  bool closed_ = false;
  std::string out_;
};

template <class Socket>
bool Http2Session<Socket>::start() {
  nghttp2_session_callbacks* raw_callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
  std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(raw_callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), &on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), &on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), &on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), &on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), &on_stream_close);

  nghttp2_option* raw_option = nullptr;
  if (nghttp2_option_new(&raw_option) != 0) return false;
  std::unique_ptr<nghttp2_option, OptionDeleter> option(raw_option);
#ifdef QUELLITH_HAVE_NGHTTP2_RESET_RATE_LIMIT
  nghttp2_option_set_stream_reset_rate_limit(option.get(), limits_.h2_reset_burst, limits_.h2_reset_rate_per_second);
#endif
#ifdef QUELLITH_HAVE_NGHTTP2_MAX_CONTINUATIONS
  nghttp2_option_set_max_continuations(option.get(), limits_.h2_max_continuations);
#endif

  nghttp2_session* raw_session = nullptr;
  if (nghttp2_session_server_new3(&raw_session, callbacks.get(), this, option.get(), arena_.mem()) != 0) return false;
  session_.reset(raw_session);

  // Our SETTINGS go first; nghttp2's default stream count is unlimited.
  const std::array<nghttp2_settings_entry, 3> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.h2_max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(limits_.h2_stream_window)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits_.h2_max_header_list_bytes},
  }};
  if (nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) return false;
  return nghttp2_session_set_local_window_size(session_.get(), NGHTTP2_FLAG_NONE, 0,
                                               limits_.h2_connection_window) == 0;
}

template <class Socket>
asio::awaitable<void> Http2Session<Socket>::run(std::string received) {
  if (!start()) {
    log::error(kTarget, "could not create an HTTP/2 session");
    co_return;
  }
  auto self = this->shared_from_this();
  asio::co_spawn(socket_.get_executor(), [self]() { return self->write_loop(); }, report_connection_failure);
  asio::co_spawn(socket_.get_executor(), [self]() { return self->watch(); }, report_connection_failure);

  // Feed the session the bytes read while telling the protocols apart (the
  // preface among them), then everything the client sends.
  std::array<uint8_t, kReadChunk> buffer;
  std::string_view pending = received;
  while (!closed_) {
    if (!pending.empty()) {
      ssize_t used = nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const uint8_t*>(pending.data()),
                                              pending.size());
      if (used < 0) {
        // Malformed beyond recovery: say goodbye and let the writer end it.
        nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR);
        notify_writer();
        break;
      }
      pending = {};
      notify_writer();
    }
    if (closed_ || !nghttp2_session_want_read(session_.get())) break;
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), use_ec);
    if (ec) {
      close();
      break;
    }
    last_read_ = Clock::now();
    pending = view(buffer.data(), n);
  }
  notify_writer();
}

template <class Socket>
asio::awaitable<void> Http2Session<Socket>::write_loop() {
  auto self = this->shared_from_this();
  while (!closed_) {
    nghttp2_session* s = session_.get();
    if (!nghttp2_session_want_read(s) && !nghttp2_session_want_write(s)) break;

    // Gather what the session has queued, then send it in one write.
    out_.clear();
    bool failed = false;
    while (out_.size() < kWriteBatch) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(s, &data);
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (failed) break;
    if (!out_.empty()) {
      writing_since_ = Clock::now();
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(out_), use_ec);
      writing_since_.reset();
      if (ec) break;
      continue;
    }

    // Nothing to send: wait until the reader or a stream has news.
    if (wake_pending_) {
      wake_pending_ = false;
      continue;
    }
    wake_.expires_at(Clock::time_point::max());
    co_await wake_.async_wait(use_ec);
    wake_pending_ = false;
  }
  close();
}

// Ends a connection that stays silent: the idle time without streams, the
// stall time while streams wait for the client, the write time for a client
// that does not take our bytes.
template <class Socket>
asio::awaitable<void> Http2Session<Socket>::watch() {
  auto self = this->shared_from_this();
  auto shortest = std::min({limits_.idle_time, limits_.body_stall_time, limits_.write_time});
  auto tick = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                                    std::chrono::milliseconds(1000));
  while (!closed_) {
    watchdog_.expires_after(tick);
    co_await watchdog_.async_wait(use_ec);
    if (closed_) break;
    auto now = Clock::now();
    if (writing_since_ && now - *writing_since_ >= limits_.write_time) break;
    // A body that stops arriving is answered as a failed transport, and its
    // stream reset once the answer is out; the other streams go on.
    std::vector<int32_t> stalled;
    for (auto& [id, stream] : streams_) {
      if (stream->has_body && !stream->dispatched && now - stream->last_data >= limits_.body_stall_time) {
        stalled.push_back(id);
      }
    }
    for (int32_t id : stalled) {
      if (StreamState* stream = find(id)) {
        stream->body_error = error_code(asio::error::timed_out).message();
        stream->stalled = true;
      }
      dispatch(id);
    }
    if (!stalled.empty()) notify_writer();
    // Quiet: nothing in the service and nothing left to send.
    if (active_handlers_ == 0 && !writing_since_ && !nghttp2_session_want_write(session_.get())) {
      auto quiet = streams_.empty() ? limits_.idle_time : limits_.body_stall_time;
      if (now - last_read_ >= quiet) break;
    }
  }
  close();
}

template <class Socket>
void Http2Session<Socket>::notify_writer() {
  wake_pending_ = true;
  wake_.cancel();
}

template <class Socket>
void Http2Session<Socket>::close() {
  if (closed_) return;
  closed_ = true;
  if constexpr (requires(error_code ec) { socket_.close(ec); }) {
    error_code ec;
    socket_.close(ec);
  } else {
    socket_.close();
  }
  wake_.cancel();
  watchdog_.cancel();
  streams_.clear();
}

template <class Socket>
typename Http2Session<Socket>::StreamState* Http2Session<Socket>::find(int32_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

// The request is complete: hand it to the service in a task of its own.
template <class Socket>
void Http2Session<Socket>::dispatch(int32_t id) {
  StreamState* stream = find(id);
  if (stream == nullptr || stream->dispatched) return;
  // Streams reset while their request is still being served count too, so
  // that opening and resetting streams cannot pile up work.
  if (active_handlers_ >= limits_.h2_max_concurrent_streams) {
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
    return;
  }
  stream->dispatched = true;
  Request& request = stream->request;
  request.version = "HTTP/2.0";
  if (!stream->scheme.empty() && !stream->authority.empty()) request.origin = stream->scheme + "://" + stream->authority;
  if (stream->has_body) {
    request.body = std::make_shared<Http2Body>(std::move(stream->body), stream->body_too_large,
                                               std::move(stream->body_error));
  }
  ++active_handlers_;
  asio::co_spawn(socket_.get_executor(), handle_stream(this->shared_from_this(), id, std::move(stream->request)),
                 [](std::exception_ptr) {});
}

template <class Socket>
asio::awaitable<void> Http2Session<Socket>::handle_stream(std::shared_ptr<Http2Session> self, int32_t id,
                                                          Request request) {
  const bool head_request = request.method == "HEAD";
  std::optional<Response> response;
  try {
    response = co_await self->service_->handle(std::move(request));
  } catch (const std::exception& e) {
    log::error(kTarget, std::string("request failed: ") + e.what());
  } catch (...) {
    log::error(kTarget, "request failed: unknown failure");
  }
  --self->active_handlers_;
  if (self->closed_) co_return;
  // The client may have reset the stream meanwhile.
  StreamState* stream = self->find(id);
  if (stream == nullptr) co_return;
  if (response) {
    self->submit(id, *stream, std::move(*response), head_request);
  } else {
    nghttp2_submit_rst_stream(self->session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
  }
  self->notify_writer();
}

template <class Socket>
void Http2Session<Socket>::submit(int32_t id, StreamState& stream, Response response, bool head_request) {
  char status[8];
  auto status_end = std::to_chars(status, status + sizeof status, response.status).ptr;
  const bool no_body = head_request || status_without_body(response.status);
  std::string length;
  if (!status_without_body(response.status)) {
    auto given = response.headers.find("content-length");
    length = head_request && given ? std::string(*given) : std::to_string(response.body.size());
  }

  // The header list: on the stack for a usual answer.
  const std::size_t most = response.headers.fields().size() + 3;
  std::array<nghttp2_nv, kUsualAnswerFields> usual;
  std::vector<nghttp2_nv> many;
  if (most > usual.size()) many.resize(most);
  nghttp2_nv* nv = most > usual.size() ? many.data() : usual.data();
  std::size_t count = 0;
  nv[count++] = make_nv(":status", std::string_view(status, static_cast<std::size_t>(status_end - status)));
  for (const auto& field : response.headers.fields()) {
    if (!dropped_in_h2(field.name)) nv[count++] = make_nv(field.name, field.value);
  }
  nv[count++] = make_nv("date", http_date_now());
  if (!length.empty()) nv[count++] = make_nv("content-length", length);

  nghttp2_data_provider provider{};
  const bool with_data = !no_body && !response.body.empty();
  if (with_data) {
    stream.response_body = std::move(response.body);
    provider.source.ptr = &stream;
    provider.read_callback = &read_body;
  }
  // nghttp2 copies the header list.
  if (nghttp2_submit_response(session_.get(), id, nv, count, with_data ? &provider : nullptr) != 0) {
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
  }
}

template <class Socket>
int Http2Session<Socket>::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  try {
    auto* self = static_cast<Http2Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    self->streams_[frame->hd.stream_id] = make_in_arena<StreamState>(self->arena_);
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

template <class Socket>
int Http2Session<Socket>::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                                    size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  try {
    auto* self = static_cast<Http2Session*>(user);
    int32_t id = frame->hd.stream_id;
    StreamState* stream = self->find(id);
    if (stream == nullptr || stream->dispatched) return 0;  // trailers of a dispatched request are dropped

    // The advertised header list size, counted as the protocol counts it.
    stream->header_bytes += namelen + valuelen + 32;
    if (stream->header_bytes > self->limits_.h2_max_header_list_bytes) {
      self->streams_.erase(id);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // nghttp2 resets the stream
    }

    std::string_view n = view(name, namelen);
    std::string_view v = view(value, valuelen);
    Request& request = stream->request;
    if (n == ":method") {
      request.method = v;
    } else if (n == ":path") {
      request.target = without_fragment(v);
    } else if (n == ":scheme") {
      stream->scheme = v;
    } else if (n == ":authority") {
      stream->authority = v;
      if (!request.headers.contains("host")) request.headers.add("host", v);
    } else if (!n.empty() && n.front() != ':') {
      request.headers.add(n, v);
    }
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

template <class Socket>
int Http2Session<Socket>::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  try {
    auto* self = static_cast<Http2Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      self->dispatch(frame->hd.stream_id);
    } else if (frame->hd.type == NGHTTP2_HEADERS) {
      // A body follows the request head.
      if (StreamState* stream = self->find(frame->hd.stream_id)) {
        stream->has_body = true;
        stream->last_data = Clock::now();
      }
    }
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

template <class Socket>
int Http2Session<Socket>::on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                                        void* user) {
  try {
    auto* self = static_cast<Http2Session*>(user);
    StreamState* stream = self->find(id);
    if (stream == nullptr || stream->dispatched) return 0;
    stream->last_data = Clock::now();
    if (stream->body_too_large) return 0;
    if (stream->body.size() + len > self->limits_.body_bytes) {
      // Past the limit only the verdict is kept; nghttp2 still opens the
      // window for what arrives, so the client can finish and hear it.
      stream->body_too_large = true;
      std::string().swap(stream->body);
      return 0;
    }
    stream->body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

// The last frame of an answer to a stalled request is out: the client is told
// to stop sending its body.
template <class Socket>
int Http2Session<Socket>::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Http2Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
  StreamState* stream = self->find(frame->hd.stream_id);
  if (stream != nullptr && stream->stalled) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
  }
  return 0;
}

template <class Socket>
int Http2Session<Socket>::on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
  auto* self = static_cast<Http2Session*>(user);
  self->streams_.erase(id);
  return 0;
}

template <class Socket>
ssize_t Http2Session<Socket>::read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                                        nghttp2_data_source* source, void*) {
  auto* stream = static_cast<StreamState*>(source->ptr);
  std::size_t left = stream->response_body.size() - stream->response_sent;
  std::size_t n = std::min(left, length);
  std::memcpy(buf, stream->response_body.data() + stream->response_sent, n);
  stream->response_sent += n;
  if (stream->response_sent == stream->response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

template <class Socket>
asio::awaitable<void> serve(Socket socket, std::string received, std::shared_ptr<const Service> service,
                            Limits limits) {
  auto session = std::make_shared<Http2Session<Socket>>(std::move(socket), std::move(service), limits);
  try {
    co_await session->run(std::move(received));
  } catch (...) {
    report_connection_failure(std::current_exception());
  }
}

}  // namespace

asio::awaitable<void> serve_http2(asio::ip::tcp::socket socket, std::string received,
                                  std::shared_ptr<const Service> service, Limits limits) {
  return serve(std::move(socket), std::move(received), std::move(service), limits);
}

asio::awaitable<void> serve_http2(beast::test::stream stream, std::string received,
                                  std::shared_ptr<const Service> service, Limits limits) {
  return serve(std::move(stream), std::move(received), std::move(service), limits);
}

}  // namespace quellith::http
