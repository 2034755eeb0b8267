// libFuzzer target: the JSON reader over records of every field kind, in the
// request form and the whole-document form. Every input must give a record or
// a positioned fault, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/json/test_records.h"
#include "json/reader.h"
#include "util/utf8.h"

namespace {

using namespace quellith;

template <class T>
void check(std::string_view text) {
  for (const bool whole : {false, true}) {
    auto r = whole ? json::read_whole<T>(text) : json::read<T>(text);
    if (r.has_value()) continue;
    const std::string& m = r.error().message;
    if (m.find(" at line ") == std::string::npos) std::abort();
  }
}

void check_texts(const json::testing::Share& s) {
  // Every text read is valid UTF-8.
  if (!is_valid_utf8(s.target_user_email) || !is_valid_utf8(s.resource_type)) std::abort();
  for (const auto& p : s.permissions) {
    if (!is_valid_utf8(p)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<json::testing::Login>(text);
  check<json::testing::Share>(text);
  check<json::testing::Update>(text);
  check<json::testing::Profile>(text);
  check<json::testing::Numbers>(text);
  if (auto s = json::read<json::testing::Share>(text)) check_texts(*s);
  return 0;
}
