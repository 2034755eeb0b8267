// The `.env` loader: the upward search, the line parser and the quoted path
// form (the syntax and the parse errors are described in dotenv.h).
#include "util/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "util/utf8.h"

namespace quellith::dotenv {
namespace {

// Finds the nearest `.env` file, reads it whole and puts its definitions into the process
// environment. load starts from the working directory and hands over to load_from, which runs
// find, read_file and apply in turn and stops at the first error. apply gives each line to a fresh
// LineParser, which yields a definition, nothing, or an error index. The environment is the shared
// state: substitution reads it while apply adds to it, so the order of lines matters. quoted_path
// stands apart and formats a path for display.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
// Narrower than the rule for keys: a name after '$' takes no dot, so $A.B is the value of A
// followed by ".B".
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::size_t skip_blanks(std::string_view line, std::size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

// One line's parse: the definition, nothing (a blank or comment line), or the
// index at which the line stops making sense.
struct Definition {
  std::string key;
  std::string value;
};

// Parses a single line. parse() answers nullopt both for a line with nothing to define and for a
// malformed one, so the caller must check error_index() to tell them apart. The line is held as a
// view and must outlive the parser.
class LineParser {
 public:
  explicit LineParser(std::string_view line) : line_(line) {}

  // nullopt definition with no error: nothing to define.
  std::optional<Definition> parse() {
    std::size_t i = skip_blanks(line_, 0);
    if (i == line_.size() || line_[i] == '#') return std::nullopt;

    constexpr std::string_view kExport = "export";
    // The word counts as a prefix just when a blank follows it, so `export=1` defines a key named
    // "export".
    if (line_.substr(i).starts_with(kExport) && i + kExport.size() < line_.size() &&
        is_blank(line_[i + kExport.size()])) {
      i = skip_blanks(line_, i + kExport.size());
    }

    // The key.
    const std::size_t key_start = i;
    while (i < line_.size() && is_key_char(line_[i])) ++i;
    if (i == key_start) return fail(i);
    if (i < line_.size() && !is_blank(line_[i]) && line_[i] != '=') return fail(i);
    Definition definition{std::string(line_.substr(key_start, i - key_start)), {}};

    // The '='.
    i = skip_blanks(line_, i);
    if (i == line_.size() || line_[i] != '=') return fail(i);
    // Kept to tell `KEY= #x`, an empty value with a comment, from `KEY=#x`, whose value is "#x".
    const std::size_t equals = i;
    i = skip_blanks(line_, i + 1);

    // The value.
    if (i == line_.size()) return definition;
    if (line_[i] == '\'') {
      const std::size_t close = line_.find('\'', i + 1);
      if (close == std::string_view::npos) return fail(line_.size());
      definition.value = std::string(line_.substr(i + 1, close - i - 1));
      if (!rest_is_comment(close + 1)) return std::nullopt;
    } else if (line_[i] == '"') {
      std::optional<std::size_t> end = double_quoted(i + 1, definition.value);
      if (!end || !rest_is_comment(*end)) return std::nullopt;
    } else if (line_[i] == '#' && i > equals + 1) {
      // A comment after blanks: the value is empty.
    } else if (!unquoted(i, definition.value)) {
      return std::nullopt;
    }
    return definition;
  }

  std::optional<std::size_t> error_index() const { return error_; }

 private:
  // Keeps the first index reported. Returning nullopt_t lets parse and the helpers, whose
  // optionals hold different types, pass the failure on in one statement.
  std::nullopt_t fail(std::size_t index) {
    if (!error_) error_ = index;
    return std::nullopt;
  }

  bool rest_is_comment(std::size_t i) {
    i = skip_blanks(line_, i);
    if (i < line_.size() && line_[i] != '#') {
      fail(i);
      return false;
    }
    return true;
  }

  // Substitutes the variable reference at `i` (a '$'); answers the index
  // after it, or nullopt on a malformed reference.
  std::optional<std::size_t> substitute(std::size_t i, std::string& out) {
    const std::size_t next = i + 1;
    if (next < line_.size() && line_[next] == '{') {
      std::size_t j = next + 1;
      while (j < line_.size() && line_[j] != '}') {
        if (!is_name_char(line_[j])) return fail(j);
        ++j;
      }
      if (j == line_.size()) return fail(line_.size());
      // An empty name fails at its closing brace: `KEY=${}` reports index 6.
      if (j == next + 1) return fail(j);
      append_variable(line_.substr(next + 1, j - next - 1), out);
      return j + 1;
    }
    if (next < line_.size() && is_name_start(line_[next])) {
      std::size_t j = next;
      while (j < line_.size() && is_name_char(line_[j])) ++j;
      append_variable(line_.substr(next, j - next), out);
      return j;
    }
    // A '$' with no name after it, as in `$5` or at the end of the line, stands for itself; the
    // caller goes on with the next character.
    out += '$';
    return next;
  }

  // The inserted text is not scanned again, so a '$' or a quote inside a variable's value stays
  // literal. The name is copied because getenv needs a terminated string.
  static void append_variable(std::string_view name, std::string& out) {
    if (const char* value = std::getenv(std::string(name).c_str())) out += value;
  }

  // From just after the opening quote; answers the index after the closing one.
  std::optional<std::size_t> double_quoted(std::size_t i, std::string& out) {
    while (i < line_.size()) {
      const char c = line_[i];
      if (c == '"') return i + 1;
      if (c == '\\') {
        // A backslash as the last character leaves no escape to read, so it counts as an
        // unterminated quote.
        if (i + 1 == line_.size()) return fail(line_.size());
        switch (line_[i + 1]) {
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          case '\'': out += '\''; break;
          case '$': out += '$'; break;
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          // The index is still that of the backslash, not of the character after it.
          default: return fail(i);
        }
        i += 2;
      } else if (c == '$') {
        const auto after = substitute(i, out);
        if (!after) return std::nullopt;
        i = *after;
      } else {
        out += c;
        ++i;
      }
    }
    return fail(line_.size());
  }

  // Requires i to be at least 1, which the '=' before the value ensures, because the comment test
  // looks at line_[i - 1]. That test reads the source line, not `out`, so a substituted value
  // ending in a blank does not turn a following '#' into a comment. The final trim works on `out`
  // and does remove such blanks.
  bool unquoted(std::size_t i, std::string& out) {
    while (i < line_.size()) {
      const char c = line_[i];
      if (c == '#' && is_blank(line_[i - 1])) break;
      // A backslash before anything but '$' is copied as an ordinary character here, unlike in
      // double quotes.
      if (c == '\\' && i + 1 < line_.size() && line_[i + 1] == '$') {
        out += '$';
        i += 2;
      } else if (c == '$') {
        const auto after = substitute(i, out);
        if (!after) return false;
        i = *after;
      } else {
        out += c;
        ++i;
      }
    }
    while (!out.empty() && is_blank(out.back())) out.pop_back();
    return true;
  }

  std::string_view line_;
  std::optional<std::size_t> error_;
};

std::string os_error_text(int error) { return std::system_category().message(error); }

// The whole file, or the text of the failure.
Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; try again.
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return err(os_error_text(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// The nearest `.env` file at or above `start_dir`, or the loader's error
// text. Anything under that name that is not a file (a directory) is passed
// over like an absent one.
Result<std::filesystem::path> find(const std::filesystem::path& start_dir) {
  std::filesystem::path dir = start_dir;
  while (true) {
    std::filesystem::path candidate = dir / ".env";
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode)) return candidate;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // Other failures, such as a denied permission, end the search instead of letting a file
      // further up take over.
      return err(os_error_text(errno));
    }
    std::filesystem::path parent = dir.parent_path();
    // The root directory is its own parent, while a relative path runs out with an empty one;
    // either ends the search.
    if (parent == dir || parent.empty()) return err(std::string(kPathNotFound));
    dir = std::move(parent);
  }
}

void append_escaped_char(char32_t c, std::string& out) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\0': out += "\\0"; return;
    default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

}  // namespace

Result<void> apply(std::string_view content) {
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    // A last line without a newline ends with the content; `start` then becomes size + 1 and the
    // loop stops.
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);

    LineParser parser(line);
    const std::optional<Definition> definition = parser.parse();
    if (const auto index = parser.error_index()) {
      return err(fmt::format("Error parsing line: '{}', error at line index: {}", line, *index));
    }
    // Existing variables win, and so does the first of two definitions of one key. Set at once, so
    // that later lines can refer to it: with A unset beforehand, the lines `A=1`, `A=2`, `B=$A`
    // give B the value 1.
    if (definition) ::setenv(definition->key.c_str(), definition->value.c_str(), /*overwrite=*/0);
    start = end + 1;
  }
  return ok;
}

Result<std::filesystem::path> load_from(const std::filesystem::path& start_dir) {
  Result<std::filesystem::path> path = find(start_dir);
  if (!path) return path;
  Result<std::string> content = read_file(*path);
  if (!content) return err(std::move(content).error());
  if (Result<void> applied = apply(*content); !applied) return err(std::move(applied).error());
  return path;
}

Result<std::filesystem::path> load() {
  std::error_code error;
  // The error_code overload reports a failure, such as a removed working directory, as a value
  // instead of throwing.
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return err(error.message());
  return load_from(cwd);
}

std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t length = utf8_sequence_length(path, i);
    // Zero means that no valid sequence starts here. One byte is escaped and decoding resumes at
    // the next, so valid text after a bad byte stays readable.
    if (length == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(path[i]));
      ++i;
      continue;
    }
    std::size_t next = i;
    const char32_t cp = utf8_decode(path, next);
    // Besides the quote and the backslash, this catches the control characters below 0x20 and from
    // 0x7F to 0x9F; other characters keep their original bytes.
    if (cp == '"' || cp == '\\' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      append_escaped_char(cp, out);
    } else {
      out.append(path.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace quellith::dotenv
