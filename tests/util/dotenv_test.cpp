// The `.env` loader: the upward search and its outcomes, the line syntax and
// its parse errors, and the quoted path form.
#include "util/dotenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace quellith::dotenv {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Unsets every variable a test may define, before and after it.
class DotenvTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"DT_A", "DT_B", "DT_C", "DT_D", "DT_KEPT", "DT_REF", "DT.DOTTED", "export"};
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : kNames) ::unsetenv(name);
  }
};

TEST_F(DotenvTest, finds_the_file_two_directories_up) {
  test::TempDir tree;
  const auto file = tree.write_file("a/.env", "DT_A=from-file\nDT_KEPT=from-file\n");
  const auto start = tree.make_dir("a/b/c");
  ::setenv("DT_KEPT", "from-process", 1);

  const Result<std::filesystem::path> loaded = load_from(start);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, file);
  EXPECT_EQ(quoted_path(loaded->native()), "\"" + file.string() + "\"");
  EXPECT_EQ(env("DT_A"), "from-file");
  EXPECT_EQ(env("DT_KEPT"), "from-process");
}

TEST_F(DotenvTest, nearest_file_wins) {
  test::TempDir tree;
  tree.write_file(".env", "DT_A=outer\nDT_B=outer\n");
  tree.write_file("a/.env", "DT_A=inner\n");
  const Result<std::filesystem::path> loaded = load_from(tree.make_dir("a"));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(env("DT_A"), "inner");
  EXPECT_EQ(env("DT_B"), std::nullopt);
}

TEST_F(DotenvTest, load_uses_the_working_directory) {
  test::TempDir tree;
  const auto file = tree.write_file(".env", "DT_A=1\n");
  test::ScopedChdir chdir(tree.make_dir("x/y"));
  const Result<std::filesystem::path> loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, file);
}

TEST_F(DotenvTest, path_not_found_when_no_directory_up_to_the_root_holds_one) {
  test::TempDir tree;
  // Anything above the temporary directory would be found first.
  for (auto dir = tree.path().parent_path();; dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / ".env")) GTEST_SKIP() << "a .env exists in " << dir;
    if (dir == dir.parent_path()) break;
  }
  const Result<std::filesystem::path> loaded = load_from(tree.make_dir("a/b"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "path not found");
}

TEST_F(DotenvTest, io_errors_answer_their_text) {
  test::TempDir tree;
  // A symbolic-link loop is neither a file nor absent.
  const auto looped = tree.make_dir("loop");
  std::filesystem::create_symlink(".env", looped / ".env");
  Result<std::filesystem::path> loaded = load_from(looped);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Too many levels of symbolic links");

  // A dangling link counts as absent, and a directory named `.env` is no
  // file: the search goes on upwards past both.
  const auto file = tree.write_file("up/.env", "DT_A=up\n");
  const auto dangling = tree.make_dir("up/dangling");
  std::filesystem::create_symlink("missing", dangling / ".env");
  const auto with_dir = tree.make_dir("up/dangling/sub/.env").parent_path();
  loaded = load_from(with_dir);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, file);
  EXPECT_EQ(env("DT_A"), "up");
}

TEST_F(DotenvTest, parse_error_keeps_the_lines_before_it) {
  test::TempDir tree;
  tree.write_file(".env", "DT_A=1\nDT_B=2\nDT C=3\nDT_D=4\n");
  const Result<std::filesystem::path> loaded = load_from(tree.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Error parsing line: 'DT C=3', error at line index: 3");
  EXPECT_EQ(env("DT_A"), "1");
  EXPECT_EQ(env("DT_B"), "2");
  EXPECT_EQ(env("DT_D"), std::nullopt);
}

struct ValueCase {
  const char* line;
  const char* value;  // of DT_A
};

TEST_F(DotenvTest, value_syntax) {
  ::setenv("DT_REF", "ref", 1);
  const ValueCase cases[] = {
      {"DT_A=plain", "plain"},
      {"DT_A=", ""},
      {"  DT_A  =  spaced out  ", "spaced out"},
      {"export DT_A=exported", "exported"},
      {"DT_A=a#b", "a#b"},
      {"DT_A=a #comment", "a"},
      {"DT_A= #comment", ""},
      {"DT_A=#x", "#x"},
      {"DT_A=a\r", "a"},
      {"DT_A='single $DT_REF \\n \"q\"'", "single $DT_REF \\n \"q\""},
      {"DT_A='x' # note", "x"},
      {"DT_A=\"tab\\tnl\\ncr\\rbs\\\\q\\\"s\\'d\\$\"", "tab\tnl\ncr\rbs\\q\"s'd$"},
      {"DT_A=\"a # not a comment\"", "a # not a comment"},
      {"DT_A=\"${DT_REF}-$DT_REF\"", "ref-ref"},
      {"DT_A=${DT_REF}/bin:$DT_REF.x", "ref/bin:ref.x"},
      {"DT_A=$UNSET_DT_VARIABLE|${UNSET_DT_VARIABLE}", "|"},
      {"DT_A=cost \\$5 $ and $1", "cost $5 $ and $1"},
      {"DT_A=it's \"fine\"", "it's \"fine\""},
  };
  for (const ValueCase& c : cases) {
    ::unsetenv("DT_A");
    const Result<void> applied = apply(c.line);
    ASSERT_TRUE(applied) << c.line << ": " << applied.error();
    EXPECT_EQ(env("DT_A"), c.value) << c.line;
  }
}

TEST_F(DotenvTest, comments_blank_lines_and_odd_keys) {
  const Result<void> applied = apply("# comment\n\n   \n\t# indented\nDT.DOTTED=1\nexport=2\nDT_A=1\nDT_A=2\n");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(env("DT.DOTTED"), "1");
  EXPECT_EQ(env("export"), "2");
  EXPECT_EQ(env("DT_A"), "1");  // the first definition sets it; the second finds it set
}

TEST_F(DotenvTest, substitution_sees_earlier_lines) {
  const Result<void> applied = apply("DT_A=base\nDT_B=${DT_A}/more\n");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(env("DT_B"), "base/more");
}

struct ErrorCase {
  const char* line;
  std::size_t index;
};

TEST_F(DotenvTest, parse_error_index) {
  const ErrorCase cases[] = {
      {"DT-A=1", 2},            // a bad key character
      {"=1", 0},                // an empty key
      {"DT_A", 4},              // no '=' at the end of the line
      {"DT_A 1", 5},            // no '=' after the key and blanks
      {"DT_A:1", 4},            // a bad character right after the key
      {"DT_A='open", 10},       // an unterminated single quote
      {"DT_A=\"open", 10},      // an unterminated double quote
      {"DT_A=\"a\\qb\"", 7},    // an unknown escape: its backslash
      {"DT_A=\"a\\", 8},        // a backslash at the end
      {"DT_A='a' b", 9},        // text after the closing quote
      {"DT_A=${DT_REF", 13},    // an unterminated ${
      {"DT_A=${DT-REF}", 9},    // a bad character inside ${...}
      {"DT_A=${}", 7},          // an empty name
      {"export", 6},            // the bare word: a key without '='
  };
  for (const ErrorCase& c : cases) {
    const Result<void> applied = apply(c.line);
    ASSERT_FALSE(applied) << c.line;
    EXPECT_EQ(applied.error(), "Error parsing line: '" + std::string(c.line) +
                                   "', error at line index: " + std::to_string(c.index));
  }
}

TEST_F(DotenvTest, quoted_path_escapes) {
  EXPECT_EQ(quoted_path("/srv/app/.env"), "\"/srv/app/.env\"");
  EXPECT_EQ(quoted_path("/a \"b\"\\c/.env"), "\"/a \\\"b\\\"\\\\c/.env\"");
  EXPECT_EQ(quoted_path("/a\nb\tc\rd\x01" "e\x1b" "f\x7f/.env"), "\"/a\\nb\\tc\\rd\\u{1}e\\u{1b}f\\u{7f}/.env\"");
  EXPECT_EQ(quoted_path(std::string_view("/n\0ul", 5)), "\"/n\\0ul\"");
  EXPECT_EQ(quoted_path("/caf\xc3\xa9/\xe2\x82\xac/.env"), "\"/caf\xc3\xa9/\xe2\x82\xac/.env\"");
  EXPECT_EQ(quoted_path("/bad\xff\xc3/.env"), "\"/bad\\xFF\\xC3/.env\"");
}

}  // namespace
}  // namespace quellith::dotenv
