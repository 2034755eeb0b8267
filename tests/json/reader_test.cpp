// The JSON reader: accepted forms, and the wording, path, kind and position
// of each fault.

#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/test_records.h"

namespace quellith::json {
namespace {

using testing::Login;
using testing::Numbers;
using testing::Profile;
using testing::Share;
using testing::Update;

// All three parts are compared exactly, so a change of wording or of a column in the reader shows
// up here.
struct FaultCase {
  std::string input;
  Error::Kind kind;
  std::string message;
};

// T picks the record that the inputs are read into. The ASSERT must come before error() is used;
// when it fails it leaves this helper and skips the rest of the list, but the calling test goes on
// with its next list.
template <class T>
void expect_faults(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    const auto r = read<T>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
    EXPECT_EQ(r.error().kind, c.kind) << c.input;
  }
}

// Marks text the parser cannot go on with. That takes in two less obvious cases: a number too
// large for a double, such as 1e999, and surplus values in a record's array form.
constexpr auto syntax = Error::Kind::syntax;
// Marks values that parse but do not fit the record: wrong type, out of range for the field,
// missing, duplicate, or too few array values.
constexpr auto data = Error::Kind::data;

// The array form has no keys, so values go to members in the order of the record's fields tuple:
// "x" to email, "y" to password.
TEST(JsonReader, reads_object_and_array_forms) {
  auto a = read<Login>(R"({"email":"a@b.c","password":"pw"})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->email, "a@b.c");
  EXPECT_EQ(a->password, "pw");

  auto b = read<Login>(" [ \"x\" ,\n\"y\" ] ");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->email, "x");
  EXPECT_EQ(b->password, "y");
}

// Reading stops at the brace that closes the first value, so the junk is not looked at.
// read_whole, tested further down, refuses such text.
TEST(JsonReader, ignores_what_follows_the_first_value) {
  auto r = read<Login>(R"({"email":"a","password":"b"} trailing junk {)");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->password, "b");
}

// The 100000 nested arrays are there to exhaust the call stack of a skipper that recurses once per
// level. The nesting limit of read_whole does not apply to read. Declared keys are still found
// after the skipped ones, and "n" shows that skipping goes on once all fields are filled.
TEST(JsonReader, skips_undeclared_keys_of_any_shape_and_depth) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  const std::string body = R"({"x":{"a":[1,-2.5e3,true,null,"s\n\u00e9"],"b":{}},"email":"e","deep":)" + deep +
                           R"(,"password":"p","n":-0})";
  auto r = read<Login>(body);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->email, "e");
}

TEST(JsonReader, decodes_escapes_and_keys) {
  auto r = read<Login>(R"({"em\u0061il":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","password":"ü"})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->email, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(r->password, "\xC3\xBC");
}

TEST(JsonReader, reads_optional_lists_and_numbers) {
  // A null leaves an optional empty, and 18446744073709551615 is 2^64 - 1, the largest value that
  // expires_days can hold.
  auto s = read<Share>(R"({"target_user_email":"t","resource_type":"doc","resource_id":null,)"
                       R"("permissions":["read","write"],"expires_days":18446744073709551615})");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_FALSE(s->resource_id.has_value());
  EXPECT_EQ(s->permissions, (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(s->expires_days, 18446744073709551615ULL);

  // The array form may end before the trailing field.
  auto a = read<Share>(R"(["t","doc","id",[]])");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->resource_id, "id");
  EXPECT_FALSE(a->expires_days.has_value());

  // One value is enough for Update because its last two fields are trailing ones. In the object
  // form a missing optional needs no such mark, so "{}" is accepted as well.
  auto u = read<Update>("[null]");
  ASSERT_TRUE(u.has_value());
  EXPECT_FALSE(u->permissions.has_value());
  auto empty = read<Update>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->active.has_value());

  auto n = read<Numbers>(R"({"exp":0,"version":-2147483648,"offset":-9223372036854775808,"flag":false})");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  // Written as a difference because 2147483648 does not fit a 32-bit int, so the plain literal
  // would have a wider type.
  EXPECT_EQ(n->version, -2147483647 - 1);
  EXPECT_EQ(n->offset, INT64_MIN);
  EXPECT_FALSE(n->flag);
}

// Faults inside a member's value start with the member's key, as in "email: ". Faults of the
// record itself, such as a bad key, a missing colon or a stray comma, carry no prefix.
TEST(JsonReader, words_syntax_faults_with_their_position) {
  expect_faults<Login>({
      {"", syntax, "EOF while parsing a value at line 1 column 0"},
      {"x", syntax, "expected value at line 1 column 1"},
      {"  \n  ", syntax, "EOF while parsing a value at line 2 column 2"},
      {"{", syntax, "EOF while parsing an object at line 1 column 1"},
      {"[", syntax, "EOF while parsing a list at line 1 column 1"},
      {R"({"email)", syntax, "EOF while parsing a string at line 1 column 7"},
      {R"({"email":tru})", syntax, "email: expected ident at line 1 column 13"},
      {R"({"email":nul)", syntax, "email: EOF while parsing a value at line 1 column 12"},
      {R"({"email" "a"})", syntax, "expected `:` at line 1 column 10"},
      {R"({"email":"a" "password":"b"})", syntax, "expected `,` or `}` at line 1 column 14"},
      {R"({"email":"a",})", syntax, "trailing comma at line 1 column 14"},
      {R"({"email":"a",)", syntax, "EOF while parsing a value at line 1 column 13"},
      {R"({5:1})", syntax, "key must be a string at line 1 column 2"},
      {R"({"email":"a","password":"b")", syntax, "EOF while parsing an object at line 1 column 27"},
      {R"(["a" "b"])", syntax, "expected `,` or `]` at line 1 column 6"},
      {R"(["a",])", syntax, "trailing comma at line 1 column 6"},
      {R"({"email":"\x"})", syntax, "email: invalid escape at line 1 column 12"},
      {R"({"email":"\u12g4"})", syntax, "email: invalid escape at line 1 column 16"},
      {R"({"email":"\u12)", syntax, "email: EOF while parsing a string at line 1 column 14"},
      {R"({"email":"\uDC00"})", syntax, "email: lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"email":"\uD800"})", syntax, "email: unexpected end of hex escape at line 1 column 17"},
      {R"({"email":"\uD800\n"})", syntax, "email: unexpected end of hex escape at line 1 column 18"},
      {R"({"email":"\uD800\u0041"})", syntax, "email: lone leading surrogate in hex escape at line 1 column 22"},
      {"{\"email\":\"a\tb\"}", syntax,
       "email: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"email\":\"a\nb\"}", syntax,
       "email: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"email\":\"\xff\"}", syntax, "email: invalid unicode code point at line 1 column 12"},
      {"{\"em\xc3\"", syntax, "invalid unicode code point at line 1 column 6"},
      {R"({"email":1.})", syntax, "email: invalid number at line 1 column 12"},
      {R"({"email":01})", syntax, "email: invalid number at line 1 column 11"},
      {R"({"email":-})", syntax, "email: invalid number at line 1 column 11"},
      {R"({"email":1e+})", syntax, "email: invalid number at line 1 column 13"},
      // Skipped values are checked too, with their own wording.
      {R"({"other":[1,]})", syntax, "other: expected value at line 1 column 13"},
      {R"({"other":{"a":1,}})", syntax, "other: key must be a string at line 1 column 17"},
      {R"({"other":[1 2]})", syntax, "other: expected `,` or `]` at line 1 column 13"},
      {R"({"other":{"a" 1}})", syntax, "other: expected `:` at line 1 column 15"},
      {R"({"other":-)", syntax, "other: invalid number at line 1 column 10"},
      {R"({"other":1.})", syntax, "other: invalid number at line 1 column 12"},
      {"{\"other\":\"a\tb\"}", syntax,
       "other: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"other":[)", syntax, "other: EOF while parsing a list at line 1 column 10"},
      {R"({"other":[1)", syntax, "other: EOF while parsing a list at line 1 column 11"},
      // A record array with more values than fields.
      {R"(["a","b","c"])", syntax, "trailing characters at line 1 column 10"},
      {R"(["a","b",])", syntax, "trailing comma at line 1 column 10"},
      {R"(["a","b"})", syntax, "trailing characters at line 1 column 9"},
      {R"(["a","b")", syntax, "EOF while parsing a list at line 1 column 8"},
  });
  // The path here stops at "permissions", without an index, because the fault lies between
  // elements and not in one. 1e999 fails as a number before its type is weighed, whereas 1e3
  // further down parses and fails for being a float.
  expect_faults<Share>({
      {R"({"expires_days":1e999})", syntax, "expires_days: number out of range at line 1 column 21"},
      {R"({"permissions":["a" "b"]})", syntax, "permissions: expected `,` or `]` at line 1 column 21"},
      {R"({"permissions":["a",]})", syntax, "permissions: trailing comma at line 1 column 21"},
  });
}

// A scalar of the wrong type is reported after it was read, a list or map before it is opened:
// {"email":5} gives column 10, {"email":[1]} column 9.
TEST(JsonReader, words_shape_faults_with_their_path) {
  // Missing fields are noticed at the closing brace, so a space before it moves the column from 13
  // to 14. A duplicate is noticed before the second value is read: the second "email" ends at
  // column 20, and a space before its colon is counted too, giving 21. In the array form the path
  // is an index, as in "[0]".
  expect_faults<Login>({
      {R"({"email":5})", data, "email: invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"("x")", data, "invalid type: string \"x\", expected struct LoginRequest at line 1 column 3"},
      {"5", data, "invalid type: integer `5`, expected struct LoginRequest at line 1 column 1"},
      {"null", data, "invalid type: null, expected struct LoginRequest at line 1 column 4"},
      {R"({"email":"a"})", data, "missing field `password` at line 1 column 13"},
      {R"({"email":"a" })", data, "missing field `password` at line 1 column 14"},
      {R"({"password":"b"})", data, "missing field `email` at line 1 column 16"},
      {R"({"email":"a","email":"b"})", data, "duplicate field `email` at line 1 column 20"},
      {R"({"email":"a","email" :"b"})", data, "duplicate field `email` at line 1 column 21"},
      {R"({"email":true})", data, "email: invalid type: boolean `true`, expected a string at line 1 column 13"},
      {R"({"email":[1]})", data, "email: invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"email":{}})", data, "email: invalid type: map, expected a string at line 1 column 9"},
      {R"({"email":null})", data, "email: invalid type: null, expected a string at line 1 column 13"},
      {R"({"email":1.5})", data, "email: invalid type: floating point `1.5`, expected a string at line 1 column 12"},
      {"[]", data, "invalid length 0, expected struct LoginRequest with 2 elements at line 1 column 2"},
      {R"(["a"])", data, "invalid length 1, expected struct LoginRequest with 2 elements at line 1 column 5"},
      {R"([5,"b"])", data, "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
  });
  // -1 is an integer outside u64, hence "invalid value". 18446744073709551616 is 2^64, too large
  // for any integer kind, so it is taken as a float and becomes "invalid type"; -0 is a float as
  // well. Four values would satisfy the array form of Share, yet the message for three names all 5
  // fields. The path "[3][0]" is the first element of the fourth field.
  expect_faults<Share>({
      {R"({"target_user_email":"a","resource_type":"b","permissions":["x",5]})", data,
       "permissions[1]: invalid type: integer `5`, expected a string at line 1 column 65"},
      {R"({"target_user_email":"a","resource_type":"b","permissions":[],"expires_days":-1})", data,
       "expires_days: invalid value: integer `-1`, expected u64 at line 1 column 79"},
      {R"({"expires_days":18446744073709551616})", data,
       "expires_days: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 36"},
      {R"({"expires_days":"5"})", data,
       "expires_days: invalid type: string \"5\", expected u64 at line 1 column 19"},
      {R"({"expires_days":1e3})", data,
       "expires_days: invalid type: floating point `1000.0`, expected u64 at line 1 column 19"},
      {R"({"expires_days":-0})", data,
       "expires_days: invalid type: floating point `-0.0`, expected u64 at line 1 column 18"},
      {R"({"permissions":"p"})", data,
       "permissions: invalid type: string \"p\", expected a sequence at line 1 column 18"},
      {R"({"target_user_email":"a","resource_type":"b"})", data, "missing field `permissions` at line 1 column 45"},
      {R"(["a","b",null])", data,
       "invalid length 3, expected struct CreateShareRequest with 5 elements at line 1 column 14"},
      {R"(["a","b",null,[[]]])", data,
       "[3][0]: invalid type: sequence, expected a string at line 1 column 15"},
  });
  // The first field of Update is not a trailing one, so the empty array is too short although all
  // three members are optional.
  expect_faults<Update>({
      {"[]", data, "invalid length 0, expected struct UpdateShareRequest with 3 elements at line 1 column 2"},
      {R"({"active":1})", data, "active: invalid type: integer `1`, expected a boolean at line 1 column 11"},
  });
  // The duplicate is found although the first "username" was null and left the member empty, so
  // having seen a key must be tracked apart from the member's value. The length message uses the
  // singular for one field.
  expect_faults<Profile>({
      {"[]", data, "invalid length 0, expected struct UpdateProfileRequest with 1 element at line 1 column 2"},
      {R"({"username":null,"username":"x"})", data, "duplicate field `username` at line 1 column 27"},
  });
  // 3000000000 exceeds the i32 maximum of 2147483647, and 9223372036854775808 is 2^63, one past
  // the i64 maximum; both still parse as integers, so they are invalid values.
  // -9223372036854775809 is below the i64 minimum and turns into a float, so it is an invalid
  // type. The other required fields are absent in these inputs, but the bad value is reported
  // first.
  expect_faults<Numbers>({
      {R"({"version":3000000000})", data,
       "version: invalid value: integer `3000000000`, expected i32 at line 1 column 21"},
      {R"({"version":-3000000000})", data,
       "version: invalid value: integer `-3000000000`, expected i32 at line 1 column 22"},
      {R"({"offset":9223372036854775808})", data,
       "offset: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {R"({"exp":-9223372036854775809})", data,
       "exp: invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 27"},
      {R"({"flag":"yes"})", data, "flag: invalid type: string \"yes\", expected a boolean at line 1 column 13"},
  });
}

// The boolean field serves as a probe: no string or number fits it, so the message has to quote
// what was found. Control characters, the combining accent U+0301 and the zero-width U+200B are
// escaped, while é is kept. Whole floats keep ".0", so that 1.0 is not mistaken for an integer.
TEST(JsonReader, quotes_found_texts_and_prints_found_floats_shortest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("\t\n\r\u0000\u0001\u007f")", R"(string "\t\n\r\0\u{1}\u{7f}")"},
      {R"("é\u0301\u200b")", R"(string "é\u{301}\u{200b}")"},
      {"1.0", "floating point `1.0`"},
      {"1e300", "floating point `1e300`"},
      {"0.0001", "floating point `0.0001`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"123.25", "floating point `123.25`"},
  };
  for (const auto& [value, found] : cases) {
    const auto r = read<Numbers>(R"({"flag":)" + value + "}");
    ASSERT_FALSE(r.has_value());
    // Searches for a part of the message, because the position at its end changes with the length
    // of the value.
    EXPECT_NE(r.error().message.find("invalid type: " + found + ", expected a boolean"), std::string::npos)
        << r.error().message;
  }
}

// Blanks around the value are allowed, other text is not: the object ends at column 28, so the x
// after the space is at 30. The fault in email has the same wording and column as in read, but
// without the "email: " prefix.
TEST(JsonReader, whole_document_form_refuses_trailing_text_and_names_no_path) {
  EXPECT_TRUE(read_whole<Login>(R"( {"email":"a","password":"b"} )").has_value());
  auto trailing = read_whole<Login>(R"({"email":"a","password":"b"} x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 30");
  auto wrong = read_whole<Login>(R"({"email":5})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "invalid type: integer `5`, expected a string at line 1 column 10");
}

// crit records whether its key was present and not what it held; a document without the key is
// still accepted.
struct Marked {
  std::string alg;
  KeyGiven crit;
};

}  // namespace

// The unnamed namespace is closed around this specialization because a template can be specialized
// only in a namespace that encloses it. Marked stays visible here.
template <>
struct Record<Marked> {
  static constexpr std::string_view name = "Marked";
  static constexpr auto fields = std::make_tuple(field("alg", &Marked::alg), field("crit", &Marked::crit));
};

namespace {

// read_whole has no array form: the list is refused before its bracket is taken, which is why the
// column is 0.
TEST(JsonReader, whole_document_form_takes_one_object_and_checks_skipped_values) {
  const auto array = read_whole<Login>(R"(["a","b"])");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().kind, data);
  EXPECT_EQ(array.error().message, "invalid type: sequence, expected struct LoginRequest at line 1 column 0");

  // Skipped values: the request form checks their grammar only.
  for (const std::string skipped : {R"("\ud800")", R"(["\udc00"])", "{\"k\":\"\xff\"}", "{\"\xc0\xaf\":1}"}) {
    const std::string text = R"({"email":"a","x":)" + skipped + R"(,"password":"b"})";
    EXPECT_TRUE(read<Login>(text).has_value()) << text;
    const auto whole = read_whole<Login>(text);
    ASSERT_FALSE(whole.has_value()) << text;
    EXPECT_EQ(whole.error().kind, syntax) << text;
  }

  // At most 128 open containers, the outer object included.
  const auto nested = [](std::size_t levels) {
    return R"({"email":"a","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + R"(,"password":"b"})";
  };
  EXPECT_TRUE(read_whole<Login>(nested(128)).has_value());
  const auto deep = read_whole<Login>(nested(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 145");
}

// Presence counts even for null, which would leave an optional empty, and the value may have any
// shape. A second "crit" is still refused as a duplicate.
TEST(JsonReader, a_given_key_is_marked_whatever_it_holds) {
  for (const std::string value : {"null", "[1,{}]", R"("x")", "0"}) {
    const auto r = read_whole<Marked>(R"({"alg":"a","crit":)" + value + "}");
    ASSERT_TRUE(r.has_value()) << value;
    EXPECT_TRUE(r->crit.given) << value;
  }
  const auto absent = read_whole<Marked>(R"({"alg":"a"})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->crit.given);
  EXPECT_FALSE(read_whole<Marked>(R"({"alg":"a","crit":1,"crit":2})").has_value());
}

}  // namespace
}  // namespace quellith::json
