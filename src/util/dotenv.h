#pragma once
// The `.env` loader: finds a file named `.env` in a directory or the nearest
// of its parents, and sets the variables it defines that the process does not
// have yet. Also the quoted form in which a loaded path is printed.
//
// Line syntax, one definition per line:
//   # a comment                        blank lines and comment lines are skipped
//   KEY=value                          unquoted: leading blanks skipped, trailing
//                                      blanks trimmed, ends at a blank before '#'
//   export KEY=value                   the word `export` and blanks may precede
//   KEY='literal $text'                single quotes: taken as written
//   KEY="a\tb \"c\" ${OTHER}"          double quotes: escapes \\ \" \' \$ \n \t \r
//   KEY=${OTHER}/bin:$HOME             ${NAME} and $NAME are substituted in
//                                      unquoted and double-quoted values from
//                                      the environment as it is at that line
//                                      (unset: empty); \$ is a literal dollar
// Blanks are allowed around '='. A line ending in "\r\n" loses its '\r'. A
// quoted value may be followed only by blanks and a comment.
//
// A line is unparseable, at the index (a byte offset into the line) given:
//   - a key character other than ASCII letters, digits, '_' and '.', or an
//     empty key: the index of that character ('=' for an empty key);
//   - no '=' after the key: the index of the first character after the key
//     and its blanks (the line's length when the line ends there);
//   - an unterminated quote: the line's length;
//   - an unknown escape in double quotes: the index of its backslash;
//   - an unterminated "${": the line's length; a bad character inside "${...}":
//     its index;
//   - anything but blanks or a comment after a closing quote: its index.
// The lines before an unparseable line have been applied; none after it are.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quellith::dotenv {

// The text of the failure when no directory up to the root holds a `.env`.
inline constexpr std::string_view kPathNotFound = "path not found";

// Loads the first `.env` found in the working directory or one of its parents;
// answers its full path, or one of the loader's error texts: "path not found",
// "Error parsing line: '<line>', error at line index: <n>", or the text of an
// input or output error (for example "Permission denied"). Only a regular
// file counts as found; a directory named `.env` is passed over.
Result<std::filesystem::path> load();

// The same search, starting at `start_dir` (an absolute path).
Result<std::filesystem::path> load_from(const std::filesystem::path& start_dir);

// Applies the definitions in `content` (the text of a `.env` file). Answers
// nothing, or the parse-error text for the first unparseable line.
Result<void> apply(std::string_view content);

// `path` in double quotes, with '"' and '\' escaped by a backslash, control
// characters as \t \r \n \0 or \u{hex}, and bytes that are not UTF-8 as \xHH.
std::string quoted_path(std::string_view path);

}  // namespace quellith::dotenv
