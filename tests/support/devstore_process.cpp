// Starts and stops the development store for tests, and reads stored
// documents back through the C driver (see devstore_process.h).
//
// The store runs in its own process group with two pipes: its stdout, read
// until the ready line and then closed, and its stdin, which it watches
// (--exit-with-stdin) so that it ends even when the test process dies
// without running destructors.
#include "support/devstore_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

// Runs the Python development store as a child process and gives tests a direct view of its data.
// The DevStore constructor spawns the script, waits on a pipe for the ready line and takes the
// port from it; stop() ends the process group and reaps the child. The fail point functions and
// MongoInspector connect by URI with clients of their own, separate from the code under test.
// Problems on these paths are thrown as std::runtime_error through fail(), while stop() throws
// nothing.
extern char** environ;

namespace quellith::test {
namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kReadyPrefix = "devstore ready on ";

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("devstore: " + what);
}

// Reads errno, so it has to follow the failing call closely, before another call can overwrite the
// value.
[[noreturn]] void fail_errno(const std::string& what) {
  fail(what + ": " + std::strerror(errno));
}

// A file descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 keeps a later reset() or the destructor from closing a descriptor number that has
    // since been reused.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Waits for `pid` up to `timeout`; answers true once it is reaped (or was
// never our child).
bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    // With WNOHANG, waitpid answers 0 while the child still runs. An error other than EINTR, such
    // as ECHILD, means there is nothing left to wait for.
    if (got == pid || (got < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads from `fd` until a full line arrives, EOF, or the deadline.
std::string read_ready_line(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  std::string buffer;
  while (buffer.find('\n') == std::string::npos) {
    // Worked out anew in each round, so that signals and partial lines do not stretch the total
    // beyond the timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("no ready line within 15 s");
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail_errno("poll");
    }
    // poll timed out; the check at the top of the loop then reports it.
    if (ready == 0) continue;
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("read");
    }
    // End of file arrives only when no write end is open, which is why the constructor closes its
    // own copy before reading.
    if (n == 0) fail("process exited before it was ready (output: \"" +
                     buffer + "\")");
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return buffer.substr(0, buffer.find('\n'));
}

int parse_port(const std::string& line) {
  const std::string prefix = kReadyPrefix;
  const auto colon = line.rfind(':');
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    fail("unexpected ready line \"" + line + "\"");
  }
  try {
    const int port = std::stoi(line.substr(colon + 1));
    // Caught just below, so a number out of range and text that is no number end in the same
    // message.
    if (port <= 0 || port > 65535) throw std::out_of_range("port");
    return port;
  } catch (const std::exception&) {
    fail("unexpected ready line \"" + line + "\"");
  }
}

struct ClientDeleter {
  void operator()(mongoc_client_t* c) const { mongoc_client_destroy(c); }
};
using ClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;

struct UriDeleter {
  void operator()(mongoc_uri_t* u) const { mongoc_uri_destroy(u); }
};
struct CollectionDeleter {
  void operator()(mongoc_collection_t* c) const {
    mongoc_collection_destroy(c);
  }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
struct CursorDeleter {
  void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

ClientPtr make_client(const std::string& uri_text) {
  ensure_mongoc_initialised();
  bson_error_t error;
  std::unique_ptr<mongoc_uri_t, UriDeleter> uri(
      mongoc_uri_new_with_error(uri_text.c_str(), &error));
  if (!uri) fail("bad uri \"" + uri_text + "\": " + error.message);
  // A timeout given in the URI wins. Otherwise 2 seconds replace the driver's much longer default,
  // so a dead store fails a test quickly.
  if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS)) {
    mongoc_uri_set_option_as_int32(uri.get(),
                                   MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 2000);
  }
  ClientPtr client(mongoc_client_new_from_uri_with_error(uri.get(), &error));
  if (!client) fail("cannot create client: " + std::string(error.message));
  // Version 2 keeps errors sent by the server apart from the driver's own by giving them a
  // separate error domain.
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  return client;
}

BsonPtr run_command(mongoc_client_t* client, const std::string& database,
                    const std::string& json_command) {
  const BsonPtr command = bson_from_json(json_command);
  bson_error_t error;
  bson_t raw_reply;
  const bool ok = mongoc_client_command_simple(
      client, database.c_str(), command.get(), nullptr, &raw_reply, &error);
  // The driver sets the reply on failure too, so it is copied and destroyed before `ok` is looked
  // at. The heap copy is what BsonPtr can own.
  BsonPtr reply(bson_copy(&raw_reply));
  bson_destroy(&raw_reply);
  if (!ok) {
    fail("command " + json_command + " failed: " + error.message);
  }
  return reply;
}

}  // namespace

void ensure_mongoc_initialised() {
  static std::once_flag once;
  // mongoc_init must come before other driver calls; call_once makes concurrent first callers wait
  // until it has finished.
  std::call_once(once, [] { mongoc_init(); });
}

BsonPtr bson_from_json(const std::string& json) {
  bson_error_t error;
  BsonPtr doc(bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                 static_cast<ssize_t>(json.size()), &error));
  if (!doc) fail("bad extended JSON " + json + ": " + error.message);
  return doc;
}

// Canonical form writes the BSON types out, so an int32 and an int64 of equal value give different
// text.
std::string canonical_json(const bson_t* doc) {
  size_t length = 0;
  char* text = bson_as_canonical_extended_json(doc, &length);
  if (text == nullptr) fail("document cannot be written as JSON");
  std::string out(text, length);
  // The text was allocated by libbson and must go back through bson_free.
  bson_free(text);
  return out;
}

// -- DevStore ---------------------------------------------------------------

DevStore::DevStore(int port) {
  const std::string script =
      std::string(QUELLITH_SOURCE_DIR) + "/tools/devstore/devstore.py";
  int out_fds[2];
  int in_fds[2];
  // O_CLOEXEC keeps the original pipe ends out of the child. If it inherited the write end of its
  // own stdin, it would never see that pipe close. The copies made by dup2 do not carry the flag.
  if (::pipe2(out_fds, O_CLOEXEC) != 0) fail_errno("pipe2");
  Fd out_read(out_fds[0]);
  Fd out_write(out_fds[1]);
  if (::pipe2(in_fds, O_CLOEXEC) != 0) fail_errno("pipe2");
  Fd in_read(in_fds[0]);
  // A plain member and not an Fd, since it must stay open as long as the store runs; closing it is
  // the store's signal to exit.
  stdin_write_ = in_fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A spawned child inherits blocked and ignored signals. The empty mask and the default actions
  // make sure that SIGTERM from stop() works whatever the test process has set.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGTERM);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  // Group 0 means a new group whose id is the child's pid, so kill(-pid_) reaches the store and
  // its children but not the test process.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP |
                                            POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);

  // argv takes pointers to non-const char, hence the local strings, which must live until
  // posix_spawn returns.
  std::string python = kPython;
  std::string port_flag = "--port";
  std::string port_value = std::to_string(port);
  std::string watch_flag = "--exit-with-stdin";
  char* argv[] = {python.data(), const_cast<char*>(script.c_str()),
                  port_flag.data(), port_value.data(), watch_flag.data(),
                  nullptr};
  const int spawn_error =
      posix_spawn(&pid_, kPython, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    pid_ = -1;
    ::close(stdin_write_);
    stdin_write_ = -1;
    // posix_spawn returns its error number and need not set errno, so it is copied there for
    // fail_errno.
    errno = spawn_error;
    fail_errno("cannot start " + std::string(kPython) + " " + script);
  }
  out_write.reset();  // the child holds its own copy
  in_read.reset();
  try {
    port_ = parse_port(read_ready_line(out_read.get()));
  } catch (...) {
    // The destructor does not run when a constructor throws, so the child has to be stopped here.
    stop();
    throw;
  }
  // out_read closes here: the store writes nothing to stdout after this.
}

DevStore::~DevStore() { stop(); }

std::string DevStore::uri() const {
  return "mongodb://127.0.0.1:" + std::to_string(port_);
}

std::string DevStore::client_uri() const {
  return uri() + "/?serverSelectionTimeoutMS=2000";
}

// Closes stdin, sends SIGTERM to the group, waits up to 5 seconds and only then sends SIGKILL.
// Both members are set to -1, so a second call, such as the destructor's, does nothing.
void DevStore::stop() noexcept {
  if (stdin_write_ >= 0) {
    ::close(stdin_write_);
    stdin_write_ = -1;
  }
  // Negating these values would be harmful: kill(0) signals the caller's own group, and -1 would
  // turn into process 1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  if (!reap_within(pid_, kStopTimeout)) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught or ignored, so this blocking wait ends; it is repeated if a signal
    // interrupts it, so that no zombie stays behind.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

// -- fail points ------------------------------------------------------------

void configure_fail_point(const std::string& uri,
                          const std::string& json_command) {
  const ClientPtr client = make_client(uri);
  run_command(client.get(), "admin", json_command);
}

void clear_fail_point(const std::string& uri) {
  configure_fail_point(uri,
                       R"({"configureFailPoint": "failCommand", "mode": "off"})");
}

// Lets a test wait until the store has entered the fail point this many times. The command carries
// a limit of 30 seconds, and a failed command is thrown by run_command.
void wait_for_fail_point(const std::string& uri, int times_entered) {
  const ClientPtr client = make_client(uri);
  run_command(client.get(), "admin",
              R"({"waitForFailPoint": "failCommand", "timesEntered": )" + std::to_string(times_entered) +
                  R"(, "maxTimeMS": 30000})");
}

// -- MongoInspector ---------------------------------------------------------

MongoInspector::MongoInspector(const std::string& uri, std::string database)
    : client_(make_client(uri).release()), database_(std::move(database)) {}

// client_ was released from its ClientPtr in the constructor, so this is where it is freed.
MongoInspector::~MongoInspector() { mongoc_client_destroy(client_); }

std::vector<BsonPtr> MongoInspector::find(
    const std::string& collection, const std::string& filter_json) const {
  const CollectionPtr handle(mongoc_client_get_collection(
      client_, database_.c_str(), collection.c_str()));
  const BsonPtr filter = bson_from_json(filter_json);
  // Declared after the collection handle and therefore destroyed before it.
  const CursorPtr cursor(mongoc_collection_find_with_opts(
      handle.get(), filter.get(), nullptr, nullptr));
  std::vector<BsonPtr> out;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    // The cursor owns `doc` and may reuse it on the next step, so a copy is kept.
    out.emplace_back(bson_copy(doc));
  }
  bson_error_t error;
  // mongoc_cursor_next answers false both at the end and on an error; without this check a failed
  // query would look like an empty result.
  if (mongoc_cursor_error(cursor.get(), &error)) {
    fail("find in " + collection + " failed: " + error.message);
  }
  return out;
}

std::vector<std::string> MongoInspector::find_json(
    const std::string& collection, const std::string& filter_json) const {
  std::vector<std::string> out;
  for (const auto& doc : find(collection, filter_json)) {
    out.push_back(canonical_json(doc.get()));
  }
  return out;
}

std::optional<BsonPtr> MongoInspector::find_one(
    const std::string& collection, const std::string& filter_json) const {
  auto docs = find(collection, filter_json);
  if (docs.empty()) return std::nullopt;
  // Moves the first match out in the order the store returned it; further matches are dropped
  // without an error.
  return std::move(docs.front());
}

std::size_t MongoInspector::count(const std::string& collection,
                                  const std::string& filter_json) const {
  // Fetches the matching documents and counts them here, which suits small test collections.
  return find(collection, filter_json).size();
}

void MongoInspector::insert(const std::string& collection,
                            const bson_t* doc) const {
  const CollectionPtr handle(mongoc_client_get_collection(
      client_, database_.c_str(), collection.c_str()));
  bson_error_t error;
  if (!mongoc_collection_insert_one(handle.get(), doc, nullptr, nullptr,
                                    &error)) {
    fail("insert into " + collection + " failed: " + error.message);
  }
}

void MongoInspector::insert_json(const std::string& collection,
                                 const std::string& json) const {
  // The temporary document lives until the end of this statement, so the pointer is valid for the
  // whole insert.
  insert(collection, bson_from_json(json).get());
}

BsonPtr MongoInspector::command(const std::string& json_command) const {
  // Runs on the inspector's own database, whereas the fail point functions use "admin".
  return run_command(client_, database_, json_command);
}

std::vector<FieldInfo> MongoInspector::fields(const bson_t* doc) {
  std::vector<FieldInfo> out;
  bson_iter_t iter;
  if (!bson_iter_init(&iter, doc)) fail("corrupt document");
  // Walks the top level in stored order. Nested documents appear as one field, and a repeated key
  // is listed each time it occurs.
  while (bson_iter_next(&iter)) {
    out.push_back({bson_iter_key(&iter), bson_iter_type(&iter)});
  }
  return out;
}

std::vector<std::string> MongoInspector::keys(const bson_t* doc) {
  std::vector<std::string> out;
  // The loop keeps the temporary vector alive, so the keys can be moved out of it.
  for (auto& field : fields(doc)) out.push_back(std::move(field.key));
  return out;
}

}  // namespace quellith::test
