#pragma once
// TempDir: a fresh directory under $TMPDIR (or /tmp), removed with everything
// in it when the object goes away. `write_file` creates parent directories.

#include <filesystem>
#include <string_view>

namespace quellith::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The canonical path (symbolic links resolved), as getcwd would show it.
  const std::filesystem::path& path() const { return path_; }
  // Creates `relative` (and its parents) with `content`; answers its path.
  std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content) const;
  // Creates the directory `relative` and its parents; answers its path.
  std::filesystem::path make_dir(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// Changes the working directory for the life of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace quellith::test
