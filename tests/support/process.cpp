// Process (see process.h): fork and exec with pipes for the two output
// streams, a reader thread per stream, and waits on a condition variable.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quellith::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts a child program with its output streams on pipes, collects what it writes and lets a test
// wait for lines, stream ends or the exit. The constructor forks and learns over a third pipe
// whether exec worked, then starts one reader thread per stream. The readers append to captures
// guarded by mutex_ and signal changed_, on which the waiting methods sleep. The exit status is
// polled separately and kept in status_ once the child is reaped.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A last line without a newline counts only once the stream has ended, as more of it may still
// arrive: "a\nb" gives {"a"} while open and {"a", "b"} after the end.
std::vector<std::string> split_lines(const std::string& text, bool ended) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (ended && start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace

// The child gets only these variables from the test's environment, and those that are unset are
// left out, so other settings of the machine do not leak in.
Environment base_environment() {
  Environment env;
  for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

std::string describe(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  return "killed by signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) + ")";
}

LinePredicate starts_with(std::string prefix) {
  return [prefix = std::move(prefix)](std::string_view line) { return line.starts_with(prefix); };
}
LinePredicate contains(std::string text) {
  return [text = std::move(text)](std::string_view line) { return line.find(text) != std::string_view::npos; };
}
LinePredicate equals(std::string text) {
  return [text = std::move(text)](std::string_view line) { return line == text; };
}

Process::Process(ProcessOptions options) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed.
  std::vector<std::string> env_entries;
  for (const auto& [name, value] : options.env) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string dir = options.working_dir.string();

  int out_pipe[2];
  int err_pipe[2];
  int exec_pipe[2];  // carries errno of a failed exec; closed by a good one
  // O_CLOEXEC keeps the pipe ends out of the new program; the copies dup2 makes on descriptors 1
  // and 2 do not inherit the flag and stay open across exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail_errno("pipe2");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail_errno("pipe2");
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) fail_errno("pipe2");
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ < 0) fail_errno("fork");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, in which case no death signal would ever
    // come; a changed parent pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    int error = 0;
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
      error = errno;
    } else if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      error = errno;
    } else {
      ::execve(argv[0], argv.data(), envp.data());
      error = errno;
    }
    [[maybe_unused]] const ssize_t ignored = ::write(exec_pipe[1], &error, sizeof error);
    ::_exit(127);
  }

  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  // This read blocks until the child has either exec'd or failed. A good exec closes the last
  // write end and gives 0 bytes; a failure delivers the child's errno. The parent's own write ends
  // must be closed first, or the end of file would never come.
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(exec_pipe[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (n > 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("cannot start " + options.program + ": " + std::strerror(child_error));
  }

  out_reader_ = std::thread([this, fd = out_pipe[0]] { read_loop(fd, Stream::out); });
  err_reader_ = std::thread([this, fd = err_pipe[0]] { read_loop(fd, Stream::err); });
}

// Asks with SIGTERM, allows 5 seconds, then uses SIGKILL. The child is reaped before the readers
// are joined, so neither a zombie nor a running thread outlives the object.
Process::~Process() {
  if (running()) {
    terminate();
    if (!wait_for_exit(std::chrono::seconds(5))) {
      kill();
      wait_for_exit(std::chrono::seconds(5));
    }
  }
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  {
    std::lock_guard lock(mutex_);
    // A descendant of the child may still hold a pipe open, so the readers cannot count on an end
    // of file; they see this flag after at most one 100 ms poll.
    stopping_ = true;
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

// Polls with a timeout rather than blocking in read, so that stopping_ is checked regularly.
// However the loop ends, the descriptor is closed and the capture marked ended, which wakes the
// waiters.
void Process::read_loop(int fd, Stream stream) {
  char buffer[4096];
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    capture(stream).text.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  int closing = fd;
  close_fd(closing);
  std::lock_guard lock(mutex_);
  capture(stream).ended = true;
  changed_.notify_all();
}

std::string Process::text(Stream stream) const {
  std::lock_guard lock(mutex_);
  return capture(stream).text;
}

std::vector<std::string> Process::lines(Stream stream) const {
  std::lock_guard lock(mutex_);
  return split_lines(capture(stream).text, capture(stream).ended);
}

// Looks at output captured before the call too, so a line that came early is not missed. Gives
// nothing at the deadline, or as soon as the stream ends without a match. The predicate runs with
// mutex_ held.
std::optional<std::string> Process::wait_for_line(Stream stream, const LinePredicate& matches,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // Captured text only grows, so a line's index stays valid between wakeups and each line is
  // tested once.
  std::size_t checked = 0;  // complete lines already looked at
  while (true) {
    const Capture& c = capture(stream);
    const std::vector<std::string> all = split_lines(c.text, c.ended);
    for (; checked < all.size(); ++checked) {
      if (matches(all[checked])) return all[checked];
    }
    if (c.ended) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      return std::nullopt;
    }
  }
}

bool Process::wait_for_end(Stream stream, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return capture(stream).ended; });
}

// Never blocks. The result is cached because a child can be reaped only once; later calls answer
// from status_.
bool Process::try_reap() {
  if (status_) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  ExitStatus result;
  if (got == pid_ && WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (got == pid_ && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  status_ = result;
  return true;
}

// Once the child has exited, this also waits for both streams to end, so that the captured output
// is complete. With a timeout of 1000 ms and an exit after 300 ms, stdout gets up to about 1200
// ms. A stream still open after that does not change the result.
std::optional<ExitStatus> Process::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!try_reap()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  wait_for_end(Stream::out, left() + std::chrono::milliseconds(500));
  wait_for_end(Stream::err, left() + std::chrono::milliseconds(500));
  return status_;
}

bool Process::running() { return !try_reap(); }

void Process::send_signal(int signal) {
  // After reaping, the system may give the pid to another process, so no signal is sent any more.
  if (!status_) ::kill(pid_, signal);
}
void Process::terminate() { send_signal(SIGTERM); }
void Process::kill() { send_signal(SIGKILL); }

}  // namespace quellith::test
