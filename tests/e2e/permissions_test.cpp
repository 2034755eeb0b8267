// The permission check end to end: the query string's refusals in reading
// order, decisions on the decoded values with the question echoed as sent,
// admin shares, expiry to the millisecond, and an identifier that does not
// parse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/share_api.h"

namespace quellith::test::sharing {
namespace {

// Adds nothing to ShareApi but gives these tests a suite name of their own, to which the
// instantiation at the end applies.
class PermissionCheck : public ShareApi {};

// Writes the expected body as text in a fixed key order, since the replies are compared byte for
// byte. Values are inserted without escaping and must already be in decoded form.
std::string answer(bool has, const std::string& type, const std::string& id, const std::string& permission) {
  return std::string(R"({"has_permission":)") + (has ? "true" : "false") + R"(,"resource_type":")" + type +
         R"(","resource_id":")" + id + R"(","permission":")" + permission + R"("})";
}

// The calls pass nullptr for the account, so there is no token to accept. Getting 400 shows that
// the query is read before authentication could refuse the request.
TEST_P(PermissionCheck, query_refusals_come_in_reading_order_and_before_the_token) {
  struct Case {
    std::string query;  // empty: no query string at all
    std::string reason;
  };
  // With nothing sent, the first field in the fixed order is reported, not all three. Names are
  // case-sensitive: Resource_type counts as an unknown name, so resource_type is still missing. In
  // the last case permission is absent too, but the second resource_id is met first.
  const std::vector<Case> cases = {
      {"", "missing field `resource_type`"},
      {"resource_type=doc&resource_id=65a1b2c3d4e5f60718293a4b", "missing field `permission`"},
      {"resource_id=65a1b2c3d4e5f60718293a4b", "missing field `resource_type`"},
      {"Resource_type=doc&resource_id=65a1b2c3d4e5f60718293a4b&permission=read", "missing field `resource_type`"},
      // A repeated name stops the reading, even with a later name missing.
      {"resource_id=1&resource_type=doc&resource_id=2", "duplicate field `resource_id`"},
  };
  for (const Case& c : cases) {
    // An empty query leaves out the question mark as well, so the path is sent bare.
    const std::string path = "/api/permissions/check" + (c.query.empty() ? "" : "?" + c.query);
    HttpReply r = call("POST", path, nullptr);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "Failed to deserialize query string: " + c.reason);
  }
}

TEST_P(PermissionCheck, an_identifier_that_does_not_parse_fails_with_one_log_line) {
  const Account caller = register_account("checker");
  // The cause is worded alike whether the resource's or the caller's identifier is bad, so one
  // text serves both cases.
  const std::string line =
      "quellith_backend::handlers::permissions: Failed to check permission: invalid ObjectId: expected 24 hexadecimal digits";
  struct Case {
    Account caller;
    std::string resource_id;
  };
  // The first resource identifier has 23 digits, one too few. The second has the full 24, and
  // there it is the caller's subject that does not parse.
  const std::vector<Case> cases = {
      {caller, "65a1b2c3d4e5f60718293a4"},
      {with_subject("not-an-id"), "65a1b2c3d4e5f60718293a4b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.id + " " + c.resource_id);
    // The server's log grows from case to case, so the count is taken before the call and compared
    // after it: exactly one more line, neither none nor two.
    const std::size_t logged = log_lines_with(line);
    HttpReply r = check(c.caller, "resource_type=doc&resource_id=" + c.resource_id + "&permission=read");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"error":"failed to check permission"})");
    EXPECT_EQ(log_lines_with(line), logged + 1);
  }
}

TEST_P(PermissionCheck, decides_on_the_decoded_values_and_echoes_them_as_sent) {
  const Account owner = register_account("lender");
  const Account target = register_account("borrower");
  const std::string id = "65a1b2c3d4e5f60718293b01";
  const std::string id_upper = "65A1B2C3D4E5F60718293B01";
  // The one share behind the whole table: a type with a blank in it, a lower-case identifier and
  // write alone. If it were not created, the cases expecting false would pass for the wrong
  // reason.
  ASSERT_EQ(create(owner, target,
                   R"("resource_type":"photo album","resource_id":")" + id + R"(","permissions":["write"])")
                .status,
            201);

  // `caller` points to the accounts above, which outlive the table.
  struct Case {
    const Account* caller;
    std::string query;
    std::string expected;
  };
  // A plus sign and %20 both decode to a blank. Upper-case hex digits name the same identifier,
  // and WRITE matches the stored write, yet both come back in the case they were sent in. "+write"
  // decodes to " write", which is not trimmed and so matches nothing.
  const std::vector<Case> cases = {
      {&target, "resource_type=photo+album&resource_id=" + id + "&permission=write",
       answer(true, "photo album", id, "write")},
      {&target, "resource_type=photo%20album&resource_id=" + id_upper + "&permission=WRITE",
       answer(true, "photo album", id_upper, "WRITE")},
      // Other order, extra names.
      {&target, "permission=Write&x=1&resource_id=" + id + "&resource_type=photo%20album",
       answer(true, "photo album", id, "Write")},
      {&target, "resource_type=photo+album&resource_id=" + id + "&permission=read",
       answer(false, "photo album", id, "read")},
      {&target, "resource_type=photo+album&resource_id=" + id + "&permission=+write",
       answer(false, "photo album", id, " write")},
      // The resource type is compared byte for byte.
      {&target, "resource_type=Photo+album&resource_id=" + id + "&permission=write",
       answer(false, "Photo album", id, "write")},
      {&target, "resource_type=caf%C3%A9&resource_id=" + id + "&permission=write",
       answer(false, "caf\xC3\xA9", id, "write")},
      // Owning a share grants nothing.
      {&owner, "resource_type=photo+album&resource_id=" + id + "&permission=write",
       answer(false, "photo album", id, "write")},
  };
  for (const Case& c : cases) {
    HttpReply r = check(*c.caller, c.query);
    // A denied permission is an answer, not an error: the status is 200 for false as for true.
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.expected) << c.query;
  }
}

TEST_P(PermissionCheck, admin_grants_all_five_names_and_no_other) {
  const Account owner = register_account("admin-owner");
  const Account target = register_account("admin-target");
  const std::string id = "65a1b2c3d4e5f60718293b02";
  ASSERT_EQ(create(owner, target, R"("resource_type":"doc","resource_id":")" + id + R"(","permissions":["admin"])")
                .status,
            201);

  // The share stores only "admin", so the other names are granted through it. ADMIN shows again
  // that case is ignored in the match and kept in the echo.
  for (const char* name : {"read", "write", "delete", "share", "admin", "ADMIN"}) {
    EXPECT_EQ(check(target, std::string("resource_type=doc&resource_id=") + id + "&permission=" + name).body,
              answer(true, "doc", id, name));
  }
  // An empty permission is a present field with an unknown value, so it gives 200 and false, not
  // the 400 of a missing field. "read%20" keeps its trailing blank and is no longer read.
  for (const char* name : {"owner", "", "read%20"}) {
    HttpReply r = check(target, std::string("resource_type=doc&resource_id=") + id + "&permission=" + name);
    EXPECT_EQ(r.status, 200) << name;
    // Only the start of the body is compared, because `name` is in its encoded form here while the
    // reply carries the decoded one.
    EXPECT_NE(r.body.find(R"({"has_permission":false,)"), std::string::npos) << r.body;
  }
}

TEST_P(PermissionCheck, shares_past_expiry_without_resource_or_inactive_grant_nothing) {
  const Account owner = register_account("expirer");
  const Account target = register_account("expiree");
  const std::string lapsed = "65a1b2c3d4e5f60718293b03";
  const std::string lasting = "65a1b2c3d4e5f60718293b04";
  const std::string paused = "65a1b2c3d4e5f60718293b05";
  // All stored times derive from this single reading, so their distances are exact.
  const std::int64_t now = wall_millis();
  // Extended JSON for a share put straight into the store, which allows an expiry already in the
  // past without any waiting. $date with $numberLong carries milliseconds since the epoch as text.
  const auto doc = [&](const std::string& resource, std::int64_t expires_at) {
    return R"({"owner_id":{"$oid":")" + owner.id + R"("},"target_user_id":{"$oid":")" + target.id +
           R"("},"resource_type":"doc","resource_id":{"$oid":")" + resource +
           R"("},"permissions":["read"],"expires_at":{"$date":{"$numberLong":")" + std::to_string(expires_at) +
           R"("}},"created_at":{"$date":{"$numberLong":")" + std::to_string(now - 1000) + R"("}},"active":true})";
  };
  // Already one millisecond past when it is stored, so past at the check.
  insert_share(doc(lapsed, now - 1));
  // One hour ahead (3,600,000 ms). It is the counterpart to the lapsed share: built by the same
  // function and granting read, it shows that the refusal there is due to the expiry alone.
  insert_share(doc(lasting, now + 3'600'000));
  ASSERT_EQ(create(owner, target, R"("resource_type":"doc","permissions":["read"])").status, 201);
  // created() is used in place of create() because the share's identifier is needed for the PUT
  // that switches it off.
  const ShareAnswer inactive =
      created(owner, target, R"("resource_type":"doc","resource_id":")" + paused + R"(","permissions":["read"])");
  ASSERT_EQ(call("PUT", "/api/shares/" + inactive.id, owner, R"({"active":false})").status, 200);

  const auto decide = [&](const std::string& resource) {
    return check(target, "resource_type=doc&resource_id=" + resource + "&permission=read").body;
  };
  // The share without a resource is active during each of these checks, so every false here also
  // shows that it does not stand in for a particular resource.
  EXPECT_EQ(decide(lapsed), answer(false, "doc", lapsed, "read"));
  EXPECT_EQ(decide(lasting), answer(true, "doc", lasting, "read"));
  // The share without resource identifier never grants, whatever is asked.
  EXPECT_EQ(decide("65a1b2c3d4e5f60718293b06"), answer(false, "doc", "65a1b2c3d4e5f60718293b06", "read"));
  EXPECT_EQ(decide(paused), answer(false, "doc", paused, "read"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, PermissionCheck, ::testing::Values(HttpVersion::http1, HttpVersion::http2),
                         protocol_name);

}  // namespace
}  // namespace quellith::test::sharing
