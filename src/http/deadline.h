#pragma once
// Deadline: the time limit of a connection's current step (idle, header read,
// body stall, write) on one timer per connection. Arming is a clock read: the
// timer is only moved when the new limit falls before its expiry; when it
// fires early for a limit that has since moved later, it waits again. When a
// limit is up, the socket's pending operations are cancelled and `expired()`
// answers true until the next `arm`; the connection checks it before each
// read or write, since an operation that completed just before the limit does
// not see the cancellation.
//
// Re-arming a timer for every read and write (as a deadline per operation
// does) costs a timer-queue insertion and removal each time; this costs that
// about once per limit's length.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace quellith::http {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(boost::asio::ip::tcp::socket& socket)
      : timer_(socket.get_executor()), state_(std::make_shared<State>(&socket)) {}
  ~Deadline() { state_->socket = nullptr; }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The current step must end within `limit` from now.
  void arm(std::chrono::milliseconds limit) {
    State& s = *state_;
    s.deadline = Clock::now() + limit;
    s.expired = false;
    if (!s.waiting || s.deadline < s.timer_at) wait(s.deadline);
  }

  // No limit (while the service handles a request).
  void disarm() {
    state_->deadline = Clock::time_point::max();
    state_->expired = false;
  }

  bool expired() const { return state_->expired; }

 private:
  struct State {
    explicit State(boost::asio::ip::tcp::socket* s) : socket(s) {}
    boost::asio::ip::tcp::socket* socket;  // null once the deadline is gone
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point timer_at = Clock::time_point::max();
    std::uint64_t generation = 0;  // of the one wait that counts
    bool waiting = false;
    bool expired = false;
  };

  void wait(Clock::time_point at) {
    State& s = *state_;
    const std::uint64_t generation = ++s.generation;
    s.waiting = true;
    s.timer_at = at;
    timer_.expires_at(at);
    timer_.async_wait([state = state_, generation, this](const boost::system::error_code&) {
      // A wait replaced by a later one, or a connection already gone.
      if (state->socket == nullptr || state->generation != generation) return;
      state->waiting = false;
      if (state->deadline == Clock::time_point::max()) return;
      if (Clock::now() < state->deadline) {
        wait(state->deadline);
        return;
      }
      state->expired = true;
      boost::system::error_code ignored;
      state->socket->cancel(ignored);
    });
  }

  boost::asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// The in-memory stream of tests and fuzzing has no time limits.
struct NoDeadline {
  template <class Stream>
  explicit NoDeadline(Stream&) {}
  void arm(std::chrono::milliseconds) {}
  void disarm() {}
  bool expired() const { return false; }
};

}  // namespace quellith::http
