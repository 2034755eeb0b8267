#pragma once
// A loopback server running the real listener over a small echo service, on
// the service's own scheduler (one io_context per thread, connections taken in
// turn), and the two kinds of client the connection tests use: libcurl
// (HTTP/1.1 and HTTP/2 with prior knowledge) and a raw socket for byte-exact
// edge cases (support/raw_client.h).

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/limits.h"
#include "http/listener.h"
#include "http/service.h"
#include "support/raw_client.h"
#include "util/scheduler.h"

namespace quellith::http::testing {

namespace asio = boost::asio;

// Requests the test holds inside the service until it lets them go, so that
// the test can act while their handlers run (reset their streams, open more).
class Hold {
 public:
  // In the service: counts the request in, waits until the test lets go,
  // counts it out.
  asio::awaitable<void> wait() {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    bool released = false;
    {
      std::lock_guard lock(mutex_);
      ++entered_;
      released = released_;
      // Cancelled on the timer's own executor, which runs one handler at a
      // time: never before the wait below has begun.
      if (!released) waiting_.push_back({executor, timer});
    }
    changed_.notify_all();
    if (!released) co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    {
      std::lock_guard lock(mutex_);
      ++left_;
    }
    changed_.notify_all();
  }

  // In the test: lets every held request go, and every later one pass.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    // The timer is touched only on its own thread.
    for (const Waiting& waiting : waiting_) {
      asio::post(waiting.executor, [timer = waiting.timer] {
        if (auto held = timer.lock()) held->cancel();
      });
    }
    waiting_.clear();
  }

  // In the test: until `count` requests have come in (or left), at most 5 s.
  bool wait_entered(std::size_t count) { return wait_for(entered_, count); }
  bool wait_left(std::size_t count) { return wait_for(left_, count); }
  std::size_t entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  bool wait_for(const std::size_t& counter, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return counter >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t entered_ = 0;
  std::size_t left_ = 0;
  bool released_ = false;
  struct Waiting {
    asio::any_io_executor executor;
    std::weak_ptr<asio::steady_timer> timer;
  };
  std::vector<Waiting> waiting_;
};

// Answers "<method> <target> <version> len=<n>[ body=<text>]", having read the
// body (when there is one) with the 2 MiB limit. Special paths:
//   /refuse   415 without reading the body
//   /head     a HEAD answer with the road's content-length 42
//   /barrier/N  waits until N such requests are in the service at once
//   /hold     waits until the test releases the held requests (see Hold)
class EchoService final : public Service {
 public:
  explicit EchoService(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}

  asio::awaitable<Response> handle(Request request) const override {
    std::string_view path = request.path();
    if (path == "/hold") {
      co_await hold_->wait();
      co_return text_response(200, "released");
    }
    if (path == "/refuse") co_return text_response(415, "Expected request with `Content-Type: application/json`");
    if (path == "/head" && request.method == "HEAD") {
      Response r = empty_response(200);
      r.headers.set("content-type", "application/json");
      r.headers.set("content-length", "42");
      co_return r;
    }
    if (path.starts_with("/barrier/")) co_return co_await barrier(std::stoul(std::string(path.substr(9))));

    std::string text = request.method + " " + request.target + " " + request.version;
    if (request.body) {
      auto body = co_await request.body->read_all(kBodyLimit);
      if (!body) {
        if (body.error().kind == BodyError::Kind::too_large) {
          co_return text_response(413, "Failed to buffer the request body: " + body.error().text);
        }
        co_return text_response(400, "Failed to buffer the request body: " + body.error().text);
      }
      text += " len=" + std::to_string(body->size());
      if (body->size() <= 64) text += " body=" + *body;
    }
    Response r = text_response(200, std::move(text));
    r.headers.set("x-echo-Mixed", "1");
    co_return r;
  }

 private:
  asio::awaitable<Response> barrier(std::size_t count) const {
    ++waiting_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 1000 && waiting_.load() < count; ++i) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
    bool met = waiting_.load() >= count;
    co_return text_response(200, met ? "met" : "alone");
  }

  std::shared_ptr<Hold> hold_;
  mutable std::atomic<std::size_t> waiting_{0};
};

class TestServer {
 public:
  explicit TestServer(Limits limits = {}) {
    asio::ip::tcp::acceptor acceptor(scheduler_.executor(), {asio::ip::address_v4::loopback(), 0});
    port_ = acceptor.local_endpoint().port();
    ConnectionExecutors next = [s = &scheduler_] { return s->next_executor(); };
    asio::co_spawn(scheduler_.executor(),
                   serve(std::move(acceptor), std::make_shared<EchoService>(hold_), limits, std::move(next)),
                   asio::detached);
  }

  unsigned short port() const { return port_; }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  Hold& hold() { return *hold_; }

 private:
  // Declared first: the scheduler's contexts, and the timers on them, go first.
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  Scheduler scheduler_{4};
  unsigned short port_ = 0;
};

using ::quellith::test::RawClient;

struct CurlReply {
  long status = 0;
  std::string body;
  std::string headers;  // raw header lines as received
  long connects = 0;    // new connections this transfer opened
  CURLcode code = CURLE_OK;
};

// One reusable libcurl handle: successive HTTP/1.1 requests share its
// connection. This libcurl (7.88.1) cannot reuse a prior-knowledge HTTP/2
// connection (curl/curl#10643, fixed in 8.0), so each HTTP/2 request opens
// its own; tests of several streams per connection use an nghttp2 client.
class CurlClient {
 public:
  explicit CurlClient(bool http2) : curl_(curl_easy_init()), http2_(http2) {}
  ~CurlClient() { curl_easy_cleanup(curl_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  CurlReply request(const std::string& url, const std::string& method = "GET", const std::string* body = nullptr,
                    std::vector<std::string> extra_headers = {}) {
    CurlReply reply;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION,
                     http2_ ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply.headers);
    if (http2_) {
      curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
    }
    if (method == "HEAD") {
      curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_slist* list = nullptr;
    for (auto& h : extra_headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    reply.code = curl_easy_perform(curl_);
    curl_slist_free_all(list);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.connects);
    return reply;
  }

 private:
  static size_t append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  CURL* curl_;
  bool http2_;
};

}  // namespace quellith::http::testing
