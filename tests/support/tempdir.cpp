/*
 * Gives each test a private directory made by mkdtemp under the system temp directory. Helpers
 * write, read, test and list entries by names relative to it, and POSIX failures throw
 * std::system_error through throw_errno. The destructor first restores owner permissions on every
 * directory, then removes the whole tree.
 */
#include "support/tempdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace zt {

// errno is read only when the exception is built, so callers call this straight after the failing
// call.
void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

namespace {

// remove_all() cannot empty a directory that lacks write or search permission,
// so give every directory back to its owner first. Symlinks are never followed:
// a test may plant one pointing outside the directory.
void make_removable(const fs::path& p) {
  struct stat st{};
  // lstat keeps a symlink to a directory from being followed; anything that is not a directory is
  // left as it is.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  // chmod comes first because listing needs read and search permission; an error ends this
  // directory's listing quietly.
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    make_removable(it->path());
  }
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X's in the buffer itself and creates the directory with mode 0700.
  std::string templ = (fs::temp_directory_path() / "zlatok-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw_errno("mkdtemp " + templ);
  path_ = std::move(templ);
}

TempDir::~TempDir() {
  make_removable(path_);
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; a failure only prints a warning.
  fs::remove_all(path_, ec);
  if (ec) std::cerr << "warning: cannot remove " << path_ << ": " << ec.message() << '\n';
}

std::string TempDir::file(std::string_view name) const {
  std::string p = path_;
  p += '/';
  p += name;
  return p;
}

void TempDir::write(std::string_view name, std::string_view bytes, mode_t mode) const {
  const fs::path p = file(name);
  fs::create_directories(p.parent_path());
  // O_NOFOLLOW makes open fail on a symlink instead of writing through it. The mode comes later
  // from fchmod, so the umask has no effect.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw_errno("open " + p.string());
  // Close on every path out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write " + p.string());
    }
    // Short writes are resumed from where they stopped.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Applied after writing through the open descriptor, so even mode 0000 works.
  if (::fchmod(fd, mode) != 0) throw_errno("fchmod " + p.string());
}

std::optional<std::string> TempDir::read(std::string_view name) const {
  const std::string p = file(name);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Any other error, such as EACCES, throws; an empty file gives "", not nullopt.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw_errno("open " + p);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("read " + p);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

bool TempDir::exists(std::string_view name) const {
  std::error_code ec;
  // symlink_status counts dangling links; a status error gives false.
  return fs::exists(fs::symlink_status(file(name), ec));
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  const fs::path root = path_;
  for (const auto& entry :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    names.push_back(entry.path().lexically_relative(root).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void TempDir::open_to_everyone() const {
  if (::chmod(path_.c_str(), 0777) != 0) throw_errno("chmod " + path_);
}

}  // namespace zt
