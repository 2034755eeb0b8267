// Collecting validation failures and rendering the "details" text.

#include "validation/errors.h"

namespace quellith::validation {

// Groups failures by field as they arrive and later writes them out as text. A linear search finds
// the field's group, so fields keep the order of their first failure, and failures within a field
// the order of adding. Field names and codes are held as views, so their text must outlive the
// collection.
void ValidationErrors::add(std::string_view field, Failure failure) {
  for (FieldFailures& f : fields_) {
    if (f.field == field) {
      f.failures.push_back(std::move(failure));
      return;
    }
  }
  fields_.push_back({field, {std::move(failure)}});
}

std::string render_details(const ValidationErrors& errors) {
  std::string out;
  bool first_line = true;
  for (const FieldFailures& field : errors.fields()) {
    if (!first_line) out += '\n';
    first_line = false;
    out += field.field;
    out += ": ";
    bool first_failure = true;
    for (const Failure& failure : field.failures) {
      if (!first_failure) out += ", ";
      first_failure = false;
      out += "Validation error: ";
      out += failure.code;
      out += " [{";
      // A rule without parameters leaves the braces empty, as in [{}].
      bool first_param = true;
      for (const Param& p : failure.params) {
        if (!first_param) out += ", ";
        first_param = false;
        out += '"';
        out += p.name;
        out += "\": Number(";
        out += std::to_string(p.value);
        out += ')';
      }
      out += "}]";
    }
  }
  return out;
}

}  // namespace quellith::validation
