// The shared error answers.

#include "handlers/error_response.h"

#include <gtest/gtest.h>

namespace quellith::handlers {
namespace {

TEST(ErrorResponse, writes_the_error_body_compactly) {
  const http::Response r = error_response(404, "user not found");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, R"({"error":"user not found"})");
  EXPECT_EQ(r.headers.find("content-type"), "application/json");
}

// The details are plain text holding quotes and a line break, so inside the JSON string they must
// appear as \" and \n. In the raw literals below those are literally a backslash and a character.
// The break separates the two fields; none follows the last one.
TEST(ErrorResponse, validation_failure_escapes_the_details_text) {
  validation::ValidationErrors errors;
  errors.add("email", {validation::Email::code, {}});
  errors.add("password", {validation::MinLength::code, {{"min", 8}}});
  const http::Response r = validation_failure(errors);
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body,
            R"({"error":"validation failed","details":"email: Validation error: email [{}]\n)"
            R"(password: Validation error: length [{\"min\": Number(8)}]"})");
  EXPECT_EQ(r.headers.find("content-type"), "application/json");
}

}  // namespace
}  // namespace quellith::handlers
