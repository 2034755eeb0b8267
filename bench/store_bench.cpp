// The MongoDB C driver alone, doing the finds that an authenticated profile
// read sends: find-one by `_id` in "users" with {limit: 1, singleBatch: true},
// the found document copied out, from a client popped from a pool with the
// same options as the service's (error API 2, pool of 32, 10 s timeouts).
// Each thread pops a client per find and pushes it back, as the service once
// did (its store threads now keep theirs, which costs it a little less).
//
//   store_bench --uri mongodb://127.0.0.1:PORT --id HEX24 [--db quellith]
//               [--threads 1] [--seconds 10] [--max-finds 2000000]
//
// After a warm-up it runs for --seconds (or --max-finds), then prints one line
//   finds=N seconds=S cpu_us=C cpu_us_per_find=F
// where C is this process's user plus system CPU over the measured part.
#include <mongoc/mongoc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string uri;
  std::string database = "quellith";
  std::string id;
  int threads = 1;
  double seconds = 10;
  std::uint64_t max_finds = 2000000;
};

struct UriDeleter {
  void operator()(mongoc_uri_t* u) const { mongoc_uri_destroy(u); }
};
struct PoolDeleter {
  void operator()(mongoc_client_pool_t* p) const { mongoc_client_pool_destroy(p); }
};
struct CollectionDeleter {
  void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
struct CursorDeleter {
  void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};

// A client popped from the pool, pushed back at scope end.
class Popped {
 public:
  explicit Popped(mongoc_client_pool_t* pool) : pool_(pool), client_(mongoc_client_pool_pop(pool)) {}
  ~Popped() { mongoc_client_pool_push(pool_, client_); }
  Popped(const Popped&) = delete;
  Popped& operator=(const Popped&) = delete;
  mongoc_client_t* get() const { return client_; }

 private:
  mongoc_client_pool_t* pool_;
  mongoc_client_t* client_;
};

std::int64_t cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// One find by `_id`; true when the document was found.
bool find_by_id(mongoc_client_pool_t* pool, const Options& options, const bson_oid_t& oid) {
  Popped client(pool);
  std::unique_ptr<mongoc_collection_t, CollectionDeleter> collection(
      mongoc_client_get_collection(client.get(), options.database.c_str(), "users"));
  bson_t* filter = bson_new();
  BSON_APPEND_OID(filter, "_id", &oid);
  bson_t opts = BSON_INITIALIZER;
  BSON_APPEND_INT64(&opts, "limit", 1);
  BSON_APPEND_BOOL(&opts, "singleBatch", true);
  std::unique_ptr<mongoc_cursor_t, CursorDeleter> cursor(
      mongoc_collection_find_with_opts(collection.get(), filter, &opts, nullptr));
  bson_destroy(&opts);
  const bson_t* doc = nullptr;
  bool found = false;
  if (mongoc_cursor_next(cursor.get(), &doc)) {
    bson_t* copy = bson_copy(doc);
    found = copy != nullptr;
    bson_destroy(copy);
  }
  bson_error_t error{};
  if (mongoc_cursor_error(cursor.get(), &error)) {
    std::fprintf(stderr, "store_bench: find failed: %s\n", error.message);
    found = false;
  }
  bson_destroy(filter);
  return found;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--uri") {
      options.uri = value;
    } else if (key == "--db") {
      options.database = value;
    } else if (key == "--id") {
      options.id = value;
    } else if (key == "--threads") {
      options.threads = std::atoi(value);
    } else if (key == "--seconds") {
      options.seconds = std::atof(value);
    } else if (key == "--max-finds") {
      options.max_finds = std::strtoull(value, nullptr, 10);
    } else {
      return false;
    }
  }
  return (argc % 2) == 1 && !options.uri.empty() && bson_oid_is_valid(options.id.c_str(), options.id.size()) &&
         options.threads > 0 && options.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: store_bench --uri URI --id HEX24 [--db NAME] [--threads N] [--seconds S] "
                 "[--max-finds N]\n");
    return 2;
  }

  mongoc_init();
  bson_error_t error{};
  std::unique_ptr<mongoc_uri_t, UriDeleter> uri(mongoc_uri_new_with_error(options.uri.c_str(), &error));
  if (!uri) {
    std::fprintf(stderr, "store_bench: %s\n", error.message);
    return 1;
  }
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, 10000);
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 10000);
  std::unique_ptr<mongoc_client_pool_t, PoolDeleter> pool(mongoc_client_pool_new_with_error(uri.get(), &error));
  if (!pool) {
    std::fprintf(stderr, "store_bench: %s\n", error.message);
    return 1;
  }
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  mongoc_client_pool_max_size(pool.get(), 32);

  bson_oid_t oid;
  bson_oid_init_from_string(&oid, options.id.c_str());

  // Warm-up: every thread's first finds open connections and select a server.
  {
    std::vector<std::thread> warm;
    std::atomic<bool> failed{false};
    for (int t = 0; t < options.threads; ++t) {
      warm.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          if (!find_by_id(pool.get(), options, oid)) failed = true;
        }
      });
    }
    for (auto& w : warm) w.join();
    if (failed) {
      std::fprintf(stderr, "store_bench: no document with _id %s in %s.users\n", options.id.c_str(),
                   options.database.c_str());
      return 1;
    }
  }

  std::atomic<std::uint64_t> finds{0};
  std::atomic<bool> failed{false};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(options.seconds));
  const std::int64_t cpu_start = cpu_us();
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; ++t) {
      workers.emplace_back([&] {
        while (std::chrono::steady_clock::now() < deadline && !failed) {
          if (finds.fetch_add(1) >= options.max_finds) break;
          if (!find_by_id(pool.get(), options, oid)) failed = true;
        }
      });
    }
    for (auto& w : workers) w.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::int64_t cpu = cpu_us() - cpu_start;
  if (failed) return 1;
  const std::uint64_t done = std::min<std::uint64_t>(finds.load(), options.max_finds);

  std::printf("finds=%llu seconds=%.2f cpu_us=%lld cpu_us_per_find=%.1f\n", static_cast<unsigned long long>(done),
              seconds, static_cast<long long>(cpu), done ? static_cast<double>(cpu) / static_cast<double>(done) : 0.0);
  pool.reset();
  uri.reset();
  mongoc_cleanup();
  return 0;
}
