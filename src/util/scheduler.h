#pragma once
// Scheduler: the task scheduler of the service, one io_context per thread (as
// many as the machine has cores). Each io_context is run by exactly one
// thread, so the handlers of everything placed on it run one at a time
// without locks or strands, and the I/O path never contends across threads:
// the start-up sequence and the accept loop run on the first, and accepted
// connections are spread over all of them in turn. Work posted from another
// thread (a store call or a password hash finishing on its pool) still
// resumes on the context of the task that started it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace quellith {

class Scheduler {
 public:
  // Starts `threads` threads (at least one), each running its own io_context
  // until the process ends. Every context's reactor exists before this
  // returns. Throws when a context, its reactor or a thread cannot be made.
  explicit Scheduler(unsigned threads);
  // Stops every context and joins the threads.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The first context: start-up and the accept loop.
  boost::asio::any_io_executor executor() const;
  // The contexts in turn; safe from any thread.
  boost::asio::any_io_executor next_executor();
  std::size_t size() const { return contexts_.size(); }

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace quellith
