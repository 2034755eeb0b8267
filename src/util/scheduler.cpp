// The task scheduler's contexts and threads (see scheduler.h).
#include "util/scheduler.h"

#include <boost/asio/steady_timer.hpp>

namespace quellith {

namespace asio = boost::asio;

Scheduler::Scheduler(unsigned threads) {
  const unsigned count = threads == 0 ? 1 : threads;
  contexts_.reserve(count);
  guards_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    // One thread per context: Asio may then skip locking its own queue for
    // work posted from that thread.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
    // A context makes its reactor (an epoll set and two more descriptors) on
    // its first timer or socket; a timer makes it now, so that running out of
    // descriptors later fails an accept, not the thread that runs the
    // context. The reactor stays after the timer is gone.
    asio::steady_timer make_reactor(*contexts_.back());
  }
  try {
    threads_.reserve(count);
    for (auto& context : contexts_) threads_.emplace_back([&io = *context] { io.run(); });
  } catch (...) {
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
    throw;
  }
}

Scheduler::~Scheduler() {
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) thread.join();
}

asio::any_io_executor Scheduler::executor() const { return contexts_.front()->get_executor(); }

asio::any_io_executor Scheduler::next_executor() {
  const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[i]->get_executor();
}

}  // namespace quellith
