// Many requests on one account at once, end to end: a change held between its
// read and its save (the store's blockConnection) loses nothing to a change
// that arrives meanwhile, same-password changes race to one winner, and
// parallel wrong logins cannot get past the lockout.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/account_api.h"

namespace quellith::test {
namespace {

using namespace std::chrono_literals;

// A missing user or key gives -1, which no expected count or version equals, so absence shows up
// as a failed comparison. An int32 field is widened. The iterator points into `doc`, which
// therefore has to live until the value is read.
std::int64_t stored_int(AccountApi& api, const std::string& email, const char* key) {
  auto doc = api.user_document(email);
  bson_iter_t it;
  if (!doc || !bson_iter_init_find(&it, doc->get(), key)) return -1;
  return bson_iter_as_int64(&it);
}

// A missing user also gives false, so a negative check has meaning only once the user is known to
// exist.
bool stored_has(AccountApi& api, const std::string& email, const char* key) {
  auto doc = api.user_document(email);
  bson_iter_t it;
  return doc && bson_iter_init_find(&it, doc->get(), key);
}

// Holds the next save of a user for a while (and answers once it is held).
void hold_next_user_save(AccountApi& api) {
  // `times: 1` holds just the first update on "users"; the save of the request that arrives
  // meanwhile passes freely. It must be set before the request that is to be held is sent, and
  // 1500 ms is the time the other request has to finish in.
  configure_fail_point(api.server().store_uri(),
                       R"({"configureFailPoint":"failCommand","mode":{"times":1},"data":{"failCommands":["update"],)"
                       R"("blockConnection":true,"blockTimeMS":1500,"collection":"users"}})");
}

// The passwords are pasted in without escaping, so they must not contain quotes or backslashes.
std::string change_body(const std::string& current, const std::string& next) {
  return R"({"current_password":")" + current + R"(","new_password":")" + next + R"("})";
}

TEST(OneAccountAtATime, a_change_arriving_during_a_held_password_change_keeps_both) {
  struct Case {
    const char* name;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"settings", "/api/users/me/settings", R"({"recovery_enabled":false})"},
      {"profile", "/api/users/me", R"({"username":"renamed"})"},
  };
  // A new AccountApi for each case lets the same address be registered again and starts the token
  // version at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountApi api;
    Account ann = api.register_account("ann@example.com", "old-password", "my phrase", "ann");

    // The password change reads the user, hashes, and is held at its save.
    hold_next_user_save(api);
    // std::launch::async is needed: a deferred task would run only at get(), and the wait below
    // would find no held save.
    auto change = std::async(std::launch::async, [&] {
      return api.post("/api/users/me/change-password", change_body("old-password", "new-password"), ann.token);
    });
    // Without this wait it would be chance which request reads the user first. Once it returns,
    // the password change has read the user and not yet saved it.
    wait_for_fail_point(api.server().store_uri(), 1);

    // Meanwhile the other change arrives.
    HttpReply other = api.put(c.path, c.body, ann.token);
    // Both requests have to succeed. Refusing one of them would also avoid a lost update, but is
    // not accepted here.
    EXPECT_EQ(other.status, 200) << other.body;
    HttpReply changed = change.get();
    EXPECT_EQ(changed.status, 204) << changed.body;
    clear_fail_point(api.server().store_uri());

    // The password change stands: new password, one version higher, the old
    // token revoked.
    EXPECT_EQ(api.login("ann@example.com", "new-password").status, 200);
    EXPECT_EQ(api.login("ann@example.com", "old-password").status, 401);
    // Registration stores version 0 and the password change adds one. The settings or profile
    // change must neither raise it nor write back the 0.
    EXPECT_EQ(stored_int(api, "ann@example.com", "token_version"), 1);
    EXPECT_EQ(api.get("/api/users/me", ann.token).status, 401);

    // And so does the other change.
    if (std::string(c.name) == "settings") {
      // A password save built on the user as first read would bring the hash back. The recovery
      // attempt with the once valid phrase then checks the same through the API.
      EXPECT_FALSE(stored_has(api, "ann@example.com", "recovery_phrase_hash"));
      HttpReply recovered = api.post(
          "/api/auth/recover-password",
          R"({"email":"ann@example.com","recovery_phrase":"my phrase","new_password":"third-password"})");
      EXPECT_EQ(recovered.status, 401);
    } else {
      auto doc = api.user_document("ann@example.com");
      bson_iter_t it;
      ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "username"));
      // bson_iter_utf8 returns a pointer into the document, so `doc` stays in scope through the
      // comparison.
      EXPECT_STREQ(bson_iter_utf8(&it, nullptr), "renamed");
    }
  }
}

// Each request asks for a different new password, so a login afterwards can prove whose change was
// stored.
TEST(OneAccountAtATime, twenty_changes_with_the_same_current_password_have_one_winner) {
  AccountApi api(HttpVersion::http2);
  Account bo = api.register_account("bo@example.com", "old-password");
  constexpr int kChanges = 20;
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < kChanges; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    replies.push_back(std::async(std::launch::async, [&, i] {
      return api.post("/api/users/me/change-password", change_body("old-password", "new-password-" + std::to_string(i)),
                      bo.token);
    }));
  }
  std::vector<int> winners;
  int refused = 0;
  for (int i = 0; i < kChanges; ++i) {
    // Replies are taken in order of sending, not of arrival, so the index kept in `winners` is
    // also the number in the winning password.
    HttpReply reply = replies[i].get();
    if (reply.status == 204) {
      winners.push_back(i);
    } else {
      EXPECT_EQ(reply.status, 401);
      // The body matters as well as the status: a revoked token answers 401 too, but with "token
      // revoked". The losers have to fail on the current password.
      EXPECT_EQ(reply.body, error_body("invalid credentials"));
      ++refused;
    }
  }
  // ASSERT, not EXPECT, because winners[0] is read below.
  ASSERT_EQ(winners.size(), 1u);
  EXPECT_EQ(refused, kChanges - 1);
  // One accepted change gives version 1; a second change that had slipped through would leave 2.
  EXPECT_EQ(stored_int(api, "bo@example.com", "token_version"), 1);
  EXPECT_EQ(api.login("bo@example.com", "new-password-" + std::to_string(winners[0])).status, 200);
  EXPECT_EQ(api.login("bo@example.com", "old-password").status, 401);
}

TEST(OneAccountAtATime, fifty_wrong_logins_at_once_count_five_failures_then_lock) {
  AccountApi api;
  api.register_account("cy@example.com", "right-password");
  std::vector<std::future<long>> statuses;
  for (int i = 0; i < 50; ++i) {
    statuses.push_back(std::async(std::launch::async, [&] { return api.login("cy@example.com", "wrong").status; }));
  }
  int unauthorised = 0;
  int locked = 0;
  for (auto& status : statuses) {
    const long s = status.get();
    // A status other than 401 or 429 is counted in neither, so 5 + 45 = 50 also shows that no
    // request ended differently.
    if (s == 401) ++unauthorised;
    if (s == 429) ++locked;
  }
  EXPECT_EQ(unauthorised, 5);
  EXPECT_EQ(locked, 45);
  // Attempts refused by the lock are not counted, so the stored number stops at 5 and does not run
  // on to 50.
  EXPECT_EQ(stored_int(api, "cy@example.com", "failed_login_attempts"), 5);
}

TEST(OneAccountAtATime, the_right_password_behind_forty_wrong_ones_is_refused) {
  AccountApi api;
  api.register_account("di@example.com", "right-password");

  // Forty wrong attempts, all arrived before the right one is sent.
  std::vector<std::future<long>> wrong;
  for (int i = 0; i < 40; ++i) {
    wrong.push_back(std::async(std::launch::async, [&] { return api.login("di@example.com", "wrong").status; }));
  }
  // Counts arrivals from the server's log, since the replies may come much later. Both texts must
  // be on one line, so other log lines of the same request are not counted.
  const auto arrived = [&] {
    int n = 0;
    for (const std::string& line : api.server().process().lines(Stream::out)) {
      if (line.find("uri=/api/auth/login") != std::string::npos &&
          line.find("started processing request") != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (arrived() < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The right password may go out only once all forty are in; sent earlier, it could be handled
  // before the fifth failure and succeed.
  ASSERT_EQ(arrived(), 40);

  HttpReply right = api.login("di@example.com", "right-password");
  // Alone this login would answer 200. It gets 429 because five of the attempts ahead of it have
  // failed and locked the account by the time it is decided.
  EXPECT_EQ(right.status, 429) << right.body;
  EXPECT_EQ(right.body.find("token"), std::string::npos);

  std::vector<long> seen;
  // Collecting every reply first means no wrong attempt is still running when the stored count is
  // read. Of the forty, 5 fail on the password and 35 on the lock.
  for (auto& status : wrong) seen.push_back(status.get());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 401), 5);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 429), 35);
  EXPECT_EQ(stored_int(api, "di@example.com", "failed_login_attempts"), 5);
}

}  // namespace
}  // namespace quellith::test
