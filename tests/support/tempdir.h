#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zt {

// Throws std::system_error for the current errno; `what` names the call that failed.
[[noreturn]] void throw_errno(const std::string& what);

// A fresh private directory for one test. Everything in it is removed at the
// end, even files and subdirectories a test (or the program) made read-only,
// so a failing test never leaves debris that breaks the next run.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // path()/name; `name` may contain subdirectories ("sub/a.txt").
  std::string file(std::string_view name) const;

  // Creates or replaces the file with exactly `bytes` and exactly `mode`
  // (the umask does not apply). Missing parent directories are created.
  void write(std::string_view name, std::string_view bytes, mode_t mode = 0644) const;

  // The whole file, or nullopt when it does not exist.
  std::optional<std::string> read(std::string_view name) const;

  // True for any kind of entry, a dangling symlink included.
  bool exists(std::string_view name) const;

  // Every entry below the directory (subdirectories too, as "sub" and
  // "sub/name"), sorted, so tests can compare the whole directory at once.
  std::vector<std::string> list() const;

  // mkdtemp() makes the directory private; a program started under another
  // uid needs it world-writable to work in it.
  void open_to_everyone() const;

 private:
  std::string path_;
};

// Base fixture for tests that need a scratch working directory.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir dir;
};

}  // namespace zt
