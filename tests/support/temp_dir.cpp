// TempDir and ScopedChdir (see temp_dir.h).
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quellith::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X characters in
  // place, so `pattern` has to be mutable and holds the real path afterwards.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quellith-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write_file(const std::filesystem::path& relative, std::string_view content) const {
  // `relative` must not be absolute: operator/ would then drop `path_` and the file would land
  // outside the directory.
  const std::filesystem::path target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::filesystem::path TempDir::make_dir(const std::filesystem::path& relative) const {
  const std::filesystem::path target = path_ / relative;
  std::filesystem::create_directories(target);
  return target;
}

// The working directory belongs to the whole process, so other threads see the change too. Declare
// this after the TempDir it enters, so that the directory is left before it is removed.
ScopedChdir::ScopedChdir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace quellith::test
