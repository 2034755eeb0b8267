#pragma once
// Process: runs a program with an environment of the test's choosing and a
// working directory, captures its standard output and standard error
// separately (each read by a thread of its own), waits for lines and for the
// exit, and signals it. The child is killed (SIGKILL) if the thread that
// started it ends first, so a crashed test leaves no process behind; start
// processes from the test's own thread.
//
//   Process p({.program = QUELLITH_BINARY, .env = env, .working_dir = dir});
//   auto line = p.wait_for_line(Stream::err, starts_with("Server listening on "), 30s);
//   p.terminate();
//   auto status = p.wait_for_exit(5s);   // status->signal == SIGTERM

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quellith::test {

// The whole environment of a child: nothing is inherited unless put here.
using Environment = std::map<std::string, std::string>;

// What every child needs from the test process, when set there: PATH, HOME,
// TMPDIR and the sanitizer options (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS).
Environment base_environment();

struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` holds its status
  int code = -1;
  int signal = 0;  // the terminating signal otherwise
};
// "exit status 1" or "killed by signal 15".
std::string describe(const ExitStatus& status);

struct ProcessOptions {
  std::string program;              // an absolute path; not looked up in PATH
  std::vector<std::string> args;    // after argv[0], which is `program`
  Environment env;                  // the child's entire environment
  std::filesystem::path working_dir;  // empty: the test's working directory
};

enum class Stream { out, err };

using LinePredicate = std::function<bool(std::string_view line)>;
LinePredicate starts_with(std::string prefix);
LinePredicate contains(std::string text);
LinePredicate equals(std::string text);

class Process {
 public:
  // Starts the child; throws std::runtime_error when it cannot be started
  // (the text of the exec failure included).
  explicit Process(ProcessOptions options);
  // Sends SIGTERM when it is still running, SIGKILL 5 s later, reaps it and
  // stops the readers.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Everything captured so far.
  std::string text(Stream stream) const;
  std::string stdout_text() const { return text(Stream::out); }
  std::string stderr_text() const { return text(Stream::err); }
  // The complete lines so far, without their line feeds; once the stream has
  // ended, a last line without a line feed too.
  std::vector<std::string> lines(Stream stream) const;

  // The first line (from the start of the stream) that satisfies `matches`,
  // waiting up to `timeout` for it; nothing when the time runs out or the
  // stream ends without one.
  std::optional<std::string> wait_for_line(Stream stream, const LinePredicate& matches,
                                           std::chrono::milliseconds timeout);
  // Waits until the stream has ended (the child and everything that inherited
  // the stream have closed it); false on timeout.
  bool wait_for_end(Stream stream, std::chrono::milliseconds timeout);

  // Reaps the child within `timeout` and then waits (within the same time)
  // for both streams to end, so that all output is captured; nothing when it
  // is still running.
  std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout);
  // Whether the child has not been reaped and is still running.
  bool running();

  void send_signal(int signal);
  void terminate();  // SIGTERM
  void kill();       // SIGKILL

 private:
  struct Capture {
    std::string text;
    bool ended = false;
  };
  void read_loop(int fd, Stream stream);
  bool try_reap();
  Capture& capture(Stream stream) { return stream == Stream::out ? out_ : err_; }
  const Capture& capture(Stream stream) const { return stream == Stream::out ? out_ : err_; }

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Capture out_;
  Capture err_;
  bool stopping_ = false;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace quellith::test
