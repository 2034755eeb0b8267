#pragma once
// The outcome of validating a record: the failed rules, grouped by field in
// field order, and the "details" text that the validation-failure answer
// carries:
//   email: Validation error: email [{}]
//   password: Validation error: length [{"min": Number(8)}]

#include <string>
#include <string_view>
#include <vector>

#include "validation/rules.h"

namespace quellith::validation {

struct Failure {
  std::string_view code;
  std::vector<Param> params;
};

struct FieldFailures {
  std::string_view field;  // the JSON key
  std::vector<Failure> failures;
};

class ValidationErrors {
 public:
  bool empty() const { return fields_.empty(); }
  const std::vector<FieldFailures>& fields() const { return fields_; }
  // Adds a failure of `field`; failures of one field stay together.
  void add(std::string_view field, Failure failure);

 private:
  std::vector<FieldFailures> fields_;
};

// One line per failing field, joined by "\n", no line feed after the last.
std::string render_details(const ValidationErrors& errors);

}  // namespace quellith::validation
