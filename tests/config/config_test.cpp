// Config::from_env: defaults, the number rules and their error texts, the
// order of the checks, non-UTF-8 values, and the silent `.env` load.
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace quellith {
namespace {

// Sets environment variables, calls Config::from_env and checks the fields or the error text it
// answers. The environment and the working directory belong to the whole process, so the fixture
// saves and clears the variables in this list before a test and puts them back afterwards. A
// variable that from_env reads but this list lacks would leak in from the developer's shell. Tests
// set what they need and then call from_env, which reads the environment anew on each call.
constexpr std::array<const char*, 6> kVariables{"SERVER_HOST",      "SERVER_PORT", "MONGODB_URI",
                                                "MONGODB_DATABASE", "JWT_SECRET",  "JWT_ACCESS_TOKEN_EXPIRY_MINUTES"};

// Runs each test in a fresh directory whose own (empty) `.env` stops the
// upward search, with the six variables unset; restores them afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < kVariables.size(); ++i) {
      // The value is copied into a string because getenv's pointer may become invalid once the
      // variable is changed. An unset variable leaves the slot empty, while one set to "" is saved
      // as an empty string.
      if (const char* value = std::getenv(kVariables[i])) saved_[i] = value;
      ::unsetenv(kVariables[i]);
    }
    // The file has to exist before the test moves into the directory and calls from_env. Without
    // it, the search would go on into the parent directories.
    dir_.write_file(".env", "");
    chdir_.emplace(dir_.path());
  }
  void TearDown() override {
    chdir_.reset();
    for (std::size_t i = 0; i < kVariables.size(); ++i) {
      // Tells a variable that was set, even to "", from one that was not. The second kind is
      // removed again, so a value set by one test does not reach the next.
      if (saved_[i]) {
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
  }

  // The final 1 replaces an existing value. The table tests need that, as they set the same
  // variable again for each row.
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  test::TempDir dir_;
  // Declared after dir_, so it is destroyed before it. It is optional because it can be created
  // only once SetUp has filled the directory.
  std::optional<test::ScopedChdir> chdir_;
  std::array<std::optional<std::string>, kVariables.size()> saved_;
};

TEST_F(ConfigTest, defaults_with_only_the_secret_set) {
  set("JWT_SECRET", "s");
  const Result<Config> config = Config::from_env();
  // error() is evaluated only if the assertion fails, so it is not called on a valid config.
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->server.host, "0.0.0.0");
  EXPECT_EQ(config->server.port, 8000);
  EXPECT_EQ(config->database.uri, "mongodb://localhost:27017");
  EXPECT_EQ(config->database.database_name, "quellith");
  EXPECT_EQ(config->jwt.secret, "s");
  EXPECT_EQ(config->jwt.access_token_expiry_minutes, 15);
}

// Spaces are kept, and an empty string counts as a value: the empty database name does not become
// the default, and the empty secret passes the check that it is set.
TEST_F(ConfigTest, values_are_taken_unchanged) {
  set("SERVER_HOST", " ::1 ");
  set("MONGODB_URI", "mongodb://db.example:27018/?replicaSet=rs0");
  set("MONGODB_DATABASE", "");
  set("JWT_SECRET", "");
  const Result<Config> config = Config::from_env();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->server.host, " ::1 ");
  EXPECT_EQ(config->database.uri, "mongodb://db.example:27018/?replicaSet=rs0");
  EXPECT_EQ(config->database.database_name, "");
  EXPECT_EQ(config->jwt.secret, "");
}

// A row holds either a port or an error text. When port is empty, error must be filled in; when
// port is set, error is null and is not read.
struct PortCase {
  const char* text;
  std::optional<std::uint16_t> port;
  const char* error;
};

TEST_F(ConfigTest, port_parse_table) {
  // One leading '+' is allowed, but no minus, not even for zero. The limit applies to the value
  // and not to the number of digits, so 65535 behind a long run of zeros still passes. In "70000x"
  // the fifth digit takes the value from 7000 to 70000, past 65535, before the 'x' is reached.
  const PortCase cases[] = {
      {"", std::nullopt, "cannot parse integer from empty string"},
      {" 8000", std::nullopt, "invalid digit found in string"},
      {"8000 ", std::nullopt, "invalid digit found in string"},
      {"80 00", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"-0", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"0x50", std::nullopt, "invalid digit found in string"},
      {"8_000", std::nullopt, "invalid digit found in string"},
      {"abc", std::nullopt, "invalid digit found in string"},
      {"65536", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999", std::nullopt, "number too large to fit in target type"},
      // Digits are read in order: the overflow comes before the bad character.
      {"70000x", std::nullopt, "number too large to fit in target type"},
      {"x70000", std::nullopt, "invalid digit found in string"},
      {"+8000", 8000, nullptr},
      {"08000", 8000, nullptr},
      {"0", 0, nullptr},
      {"65535", 65535, nullptr},
      {"000000000000000000000000000065535", 65535, nullptr},
  };
  set("JWT_SECRET", "s");
  for (const PortCase& c : cases) {
    set("SERVER_PORT", c.text);
    const Result<Config> config = Config::from_env();
    if (c.port) {
      ASSERT_TRUE(config) << "'" << c.text << "': " << config.error();
      EXPECT_EQ(config->server.port, *c.port) << c.text;
    } else {
      ASSERT_FALSE(config) << "'" << c.text << "'";
      EXPECT_EQ(config.error(), c.error) << "'" << c.text << "'";
    }
  }
}

// Built like PortCase, but with a signed 64-bit value, so negative minutes can be expected.
struct MinutesCase {
  const char* text;
  std::optional<std::int64_t> minutes;
  const char* error;
};

TEST_F(ConfigTest, expiry_minutes_parse_table) {
  // Both ends of the 64-bit range are accepted, and one step beyond them fails with "too large" or
  // "too small" according to the sign. Unlike the port, "-5" and "-0" are valid here. A sign
  // without digits is an invalid digit, not an empty string.
  const MinutesCase cases[] = {
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"--5", std::nullopt, "invalid digit found in string"},
      {"1.5", std::nullopt, "invalid digit found in string"},
      {" 15", std::nullopt, "invalid digit found in string"},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
      {"-5", -5, nullptr},
      {"+5", 5, nullptr},
      {"0", 0, nullptr},
      {"-0", 0, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
  };
  set("JWT_SECRET", "s");
  for (const MinutesCase& c : cases) {
    set("JWT_ACCESS_TOKEN_EXPIRY_MINUTES", c.text);
    const Result<Config> config = Config::from_env();
    if (c.minutes) {
      ASSERT_TRUE(config) << "'" << c.text << "': " << config.error();
      EXPECT_EQ(config->jwt.access_token_expiry_minutes, *c.minutes) << c.text;
    } else {
      ASSERT_FALSE(config) << "'" << c.text << "'";
      EXPECT_EQ(config.error(), c.error) << "'" << c.text << "'";
    }
  }
}

TEST_F(ConfigTest, first_failure_in_table_order_wins) {
  set("SERVER_PORT", "abc");
  set("JWT_ACCESS_TOKEN_EXPIRY_MINUTES", "abc");
  // Not const, because the same variable takes the result of each later step. Each step repairs
  // the failure found before it, so that the next one in order shows.
  Result<Config> config = Config::from_env();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "invalid digit found in string");  // port before the missing secret

  ::unsetenv("SERVER_PORT");
  config = Config::from_env();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "JWT_SECRET must be set");  // the secret before the minutes

  set("JWT_SECRET", "s");
  config = Config::from_env();
  ASSERT_FALSE(config);
  // The text is the same as for the port, but SERVER_PORT is unset by now, so it can come only
  // from the minutes.
  EXPECT_EQ(config.error(), "invalid digit found in string");
}

TEST_F(ConfigTest, non_utf8_values_count_as_unset) {
  set("SERVER_HOST", "\xff\xfe");
  set("SERVER_PORT", "80\xc0");
  set("MONGODB_DATABASE", "db\xed\xa0\x80");  // an encoded surrogate
  set("JWT_SECRET", "s");
  Result<Config> config = Config::from_env();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->server.host, "0.0.0.0");
  // "80\xc0" would be an invalid digit if it reached the number parser. Getting 8000 shows that
  // the value is dropped before parsing.
  EXPECT_EQ(config->server.port, 8000);
  EXPECT_EQ(config->database.database_name, "quellith");

  set("JWT_SECRET", "\x80");
  config = Config::from_env();
  ASSERT_FALSE(config);
  // The secret has no default to fall back on, so dropping its value ends in the same error as
  // leaving it unset.
  EXPECT_EQ(config.error(), "JWT_SECRET must be set");
}

TEST_F(ConfigTest, loads_dotenv_without_overriding_the_process) {
  // Replaces the empty file from SetUp; the test already runs in that directory.
  dir_.write_file(".env", "JWT_SECRET=from-file\nSERVER_PORT=9001\nMONGODB_DATABASE=file_db\n");
  set("MONGODB_DATABASE", "process_db");
  const Result<Config> config = Config::from_env();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->jwt.secret, "from-file");
  EXPECT_EQ(config->server.port, 9001);
  // Both sources set this name and the process wins. The other two names are unset in the process,
  // so the file supplies them, and the port from the file is parsed like any other.
  EXPECT_EQ(config->database.database_name, "process_db");
}

}  // namespace
}  // namespace quellith
