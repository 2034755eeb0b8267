// AccountLockout against the development store: the stored count and lock
// through five failures, the lock at the bound, counts that are not 32-bit
// integers, the reset, unknown addresses, and concurrent failures on a
// multi-threaded context all counted.
#include "security/account_lockout.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/record_store_fixture.h"

namespace quellith {
namespace {

// Runs AccountLockout's coroutines against real documents in the "users" collection and reads
// those documents back, so that both the answers and the persisted fields are checked. The tests
// seed accounts with add_user, drive the object from lockout() through run(), and compare what
// stored() finds with the expected count, types and instants. Clock readings taken around a call
// bracket the expected lock end, since the exact millisecond cannot be known. The concurrent test
// leaves run() aside and uses its own io_context on four threads.
class AccountLockoutTest : public test::RecordStoreTest {
 protected:
  // With these values the fifth failure locks for 15 minutes, the sixth for 30, and so on in steps
  // of 15 up to 1440 minutes.
  AccountLockout lockout() const { return AccountLockout(store().get_database().collection("users"), 5, 15, 1440); }

  // `extra` is pasted in before the closing brace, so it must bring its own leading comma. Neither
  // argument is escaped.
  void add_user(const std::string& email, const std::string& extra = "") const {
    inspector().insert_json("users", R"({"email": ")" + email + R"(", "username": "u")" + extra + "}");
  }

  struct Stored {
    // BSON_TYPE_EOD stands for a missing key or a missing document.
    bson_type_t count_type = BSON_TYPE_EOD;
    std::int32_t count = 0;
    std::optional<Instant> last_failed;
    bson_type_t locked_type = BSON_TYPE_EOD;
    Instant locked_until = 0;
  };
  Stored stored(const std::string& email) const {
    Stored out;
    const auto doc = inspector().find_one("users", R"({"email": ")" + email + R"("})");
    if (!doc) return out;
    bson_iter_t iter;
    if (bson_iter_init_find(&iter, doc->get(), "failed_login_attempts")) {
      out.count_type = bson_iter_type(&iter);
      // For another type the count stays 0, so a test that expects 0 has to check count_type as
      // well.
      if (out.count_type == BSON_TYPE_INT32) out.count = bson_iter_int32(&iter);
    }
    if (bson_iter_init_find(&iter, doc->get(), "last_failed_login")) out.last_failed = bson_iter_date_time(&iter);
    if (bson_iter_init_find(&iter, doc->get(), "locked_until")) {
      out.locked_type = bson_iter_type(&iter);
      if (out.locked_type == BSON_TYPE_DATE_TIME) out.locked_until = bson_iter_date_time(&iter);
    }
    return out;
  }
};

TEST_F(AccountLockoutTest, FiveFailuresLockForFifteenMinutes) {
  add_user("a@x");
  const AccountLockout l = lockout();
  for (int n = 1; n <= 4; ++n) {
    auto locked = run(l.record_failed_attempt("a@x"));
    ASSERT_TRUE(locked) << locked.error();
    EXPECT_FALSE(*locked) << n;
    const Stored s = stored("a@x");
    EXPECT_EQ(s.count_type, BSON_TYPE_INT32);
    EXPECT_EQ(s.count, n);
    ASSERT_TRUE(s.last_failed);
    // Not locked: the lock ends at the failure itself (read just before it).
    EXPECT_LE(s.locked_until, *s.last_failed);
    // One second of slack between the two clock readings keeps a slow run from failing here.
    EXPECT_GE(s.locked_until, *s.last_failed - 1000);
    EXPECT_FALSE(*run(l.check_lockout("a@x")));
  }
  // Read before the call, while now_millis() below is read after it, so the lock end must fall
  // between the two plus 900,000 ms.
  const Instant before = now_millis();
  ASSERT_TRUE(*run(l.record_failed_attempt("a@x")));
  const Stored s = stored("a@x");
  EXPECT_EQ(s.count, 5);
  EXPECT_GE(s.locked_until, before + 15 * 60'000);
  EXPECT_LE(s.locked_until, now_millis() + 15 * 60'000);
  EXPECT_TRUE(*run(l.check_lockout("a@x")));
  // Another address is not locked, nor is an unknown one.
  EXPECT_FALSE(*run(l.check_lockout("A@x")));
}

TEST_F(AccountLockoutTest, FailuresFromTheHundredthOnLockForADay) {
  // The next failure makes 100, the first count to reach the bound: (100 - 4) * 15 = 1440 minutes.
  // At 101 the product is 1455 and is cut to 1440.
  add_user("a@x", R"(, "failed_login_attempts": 99)");
  add_user("b@x", R"(, "failed_login_attempts": 2147483647)");
  const AccountLockout l = lockout();
  for (const char* email : {"a@x", "a@x", "b@x"}) {
    const Instant before = now_millis();
    ASSERT_TRUE(*run(l.record_failed_attempt(email)));
    const Stored s = stored(email);
    EXPECT_GE(s.locked_until, before + 1440 * 60'000) << email;
    EXPECT_LE(s.locked_until, *s.last_failed + 1440 * 60'000) << email;
  }
  EXPECT_EQ(stored("a@x").count, 101);
  // 2147483647 + 1 wraps to the smallest 32-bit value, and the account still has to lock for the
  // full day.
  EXPECT_EQ(stored("b@x").count, -2147483648);
}

TEST_F(AccountLockoutTest, ACountThatIsNotA32BitIntegerStartsAgainAtOne) {
  // Had the 7 been taken over, this failure would be the eighth and would lock. The false answer
  // and the count of 1 show that it was not.
  add_user("long@x", R"(, "failed_login_attempts": {"$numberLong": "7"})");
  add_user("text@x", R"(, "failed_login_attempts": "7")");
  const AccountLockout l = lockout();
  for (const char* email : {"long@x", "text@x"}) {
    EXPECT_FALSE(*run(l.record_failed_attempt(email)));
    EXPECT_EQ(stored(email).count_type, BSON_TYPE_INT32);
    EXPECT_EQ(stored(email).count, 1);
  }
}

TEST_F(AccountLockoutTest, ResetClearsCountAndLockButKeepsTheLastFailure) {
  // Starting from 9, one failure gives 10 and a lock, so the reset has both a count and a lock to
  // clear.
  add_user("a@x", R"(, "failed_login_attempts": 9)");
  const AccountLockout l = lockout();
  ASSERT_TRUE(*run(l.record_failed_attempt("a@x")));
  const std::optional<Instant> last = stored("a@x").last_failed;
  ASSERT_TRUE(run(l.reset_attempts("a@x")));
  const Stored s = stored("a@x");
  EXPECT_EQ(s.count_type, BSON_TYPE_INT32);
  EXPECT_EQ(s.count, 0);
  // The key stays in the document and holds null; a removed key would read as BSON_TYPE_EOD.
  EXPECT_EQ(s.locked_type, BSON_TYPE_NULL);
  EXPECT_EQ(s.last_failed, last);
  EXPECT_FALSE(*run(l.check_lockout("a@x")));
  EXPECT_FALSE(*run(l.record_failed_attempt("a@x")));
  EXPECT_EQ(stored("a@x").count, 1);
}

TEST_F(AccountLockoutTest, AnUnknownAddressStoresNothing) {
  add_user("a@x");
  // Comparing the whole collection catches an inserted document for the unknown address as well as
  // a change to a@x.
  const auto before = inspector().find_json("users");
  const AccountLockout l = lockout();
  EXPECT_FALSE(*run(l.record_failed_attempt("nobody@x")));
  ASSERT_TRUE(run(l.reset_attempts("nobody@x")));
  EXPECT_FALSE(*run(l.check_lockout("nobody@x")));
  EXPECT_EQ(inspector().find_json("users"), before);
}

TEST_F(AccountLockoutTest, StoreFailuresAnswerTheDriverMessage) {
  add_user("a@x");
  const AccountLockout l = lockout();
  // With "times": 1 the refusal is used up by the first update on "users", so the second attempt
  // below goes through.
  test::configure_fail_point(uri(), R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
      "data": {"failCommands": ["update"], "errorCode": 2, "errmsg": "refused by test", "collection": "users"}})");
  auto counted = run(l.record_failed_attempt("a@x"));
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), "refused by test");
  // The lock was released on the failing path.
  EXPECT_FALSE(*run(l.record_failed_attempt("a@x")));
  // A count of 1 after two attempts shows that the refused update left nothing behind.
  EXPECT_EQ(stored("a@x").count, 1);
  test::clear_fail_point(uri());
}

// If two coroutines read the same count n, both would store n + 1 and the total would end below
// 100.
TEST_F(AccountLockoutTest, ConcurrentFailuresAreAllCounted) {
  add_user("a@x");
  const AccountLockout l = lockout();
  boost::asio::io_context io(4);
  constexpr int kAttempts = 100;
  std::atomic<int> failed{0};
  for (int i = 0; i < kAttempts; ++i) {
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          // Copies share the one lock, as each request's copy does.
          const AccountLockout copy = l;
          auto r = co_await copy.record_failed_attempt("a@x");
          if (!r) ++failed;
        },
        boost::asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
  // run() returns once no coroutine is left, so after the joins the totals are final and the
  // locals captured by reference are no longer in use.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(stored("a@x").count, kAttempts);
}

}  // namespace
}  // namespace quellith
