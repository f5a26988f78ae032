#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace files {
namespace {

// The named temporary file of the writer that is open, for the signal handlers.
char pending_temp[4096];
volatile std::sig_atomic_t pending_set = 0;

void set_pending(const std::string& path) {
    pending_set = 0;
    std::size_t n = std::min(path.size(), sizeof pending_temp - 1);
    std::memcpy(pending_temp, path.data(), n);
    pending_temp[n] = '\0';
    pending_set = 1;
}
void clear_pending() { pending_set = 0; }

int open_regular(const std::string& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_fully(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

mode_t current_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

std::string temp_name() {
    static unsigned counter = 0;
    return ".zlatok-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

constexpr std::size_t write_chunk = 1u << 20;

}  // namespace

bool can_read(const std::string& path) {
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool can_read_write(const std::string& path) {
    int fd = open_regular(path, O_RDWR);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void delete_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

void make_folder(const std::string& path) { ::mkdir(path.c_str(), 0777); }

void make_read_only(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), st.st_mode & 07555);
}

std::vector<std::string> list_files(const std::string& folder, std::string_view suffix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat st {};
        if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> read_small(const std::string& path, bool text_mode, std::size_t limit) {
    Source src;
    if (!src.open(path)) return std::nullopt;
    std::string raw;
    char buf[4096];
    while (raw.size() < limit) {
        long got = src.read(buf, std::min(sizeof buf, limit - raw.size()));
        if (got <= 0) break;
        raw.append(buf, static_cast<std::size_t>(got));
    }
    if (!text_mode) return raw;
    std::string folded(raw.size() + 1, '\0');
    CrLfFolder folder;
    std::size_t n = folder.fold(raw.data(), raw.size(), folded.data());
    n += folder.finish(folded.data() + n);
    folded.resize(n);
    return folded;
}

std::size_t CrLfFolder::fold(const char* in, std::size_t n, char* out) {
    std::size_t o = 0;
    std::size_t k = 0;
    if (pending_cr_ && n > 0) {
        pending_cr_ = false;
        if (in[0] != '\n') out[o++] = '\r';
    }
    for (; k < n; ++k) {
        char c = in[k];
        if (c == '\r') {
            if (k + 1 == n) {
                pending_cr_ = true;  // the LF may open the next block
                break;
            }
            if (in[k + 1] == '\n') continue;
        }
        out[o++] = c;
    }
    return o;
}

std::size_t CrLfFolder::finish(char* out) {
    if (!pending_cr_) return 0;
    pending_cr_ = false;
    out[0] = '\r';
    return 1;
}

std::size_t expand_lf(const char* in, std::size_t n, char* out) {
    std::size_t o = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (in[k] == '\n') out[o++] = '\r';
        out[o++] = in[k];
    }
    return o;
}

Source::~Source() { close(); }

bool Source::open(const std::string& path) {
    close();
    fd_ = open_regular(path, O_RDONLY);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

long Source::read(char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

void Source::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SafeWriter::~SafeWriter() { abandon(); }

bool SafeWriter::open(const std::string& target, mode_t mode, bool force_mode) {
    abandon();
    failed_ = false;
    target_ = target;
    if (target.empty() || target.back() == '/') return false;

    struct stat st {};
    existed_ = ::stat(target.c_str(), &st) == 0;
    if (existed_) {
        if (!S_ISREG(st.st_mode)) return false;
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    }

    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return false;

    const mode_t wanted = existed_ && !force_mode ? (st.st_mode & 07777) : (mode & ~current_umask() & 07777);
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        if (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT) {
            abandon();
            return false;
        }
        // No unnamed files on this file system: a hidden name beside the target.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string name = temp_name();
            fd_ = ::openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                temp_ = name;
                set_pending(folder + "/" + name);
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            abandon();
            return false;
        }
    }
    ::fchmod(fd_, wanted);
    if (existed_ && ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Only the owner's own files can be given back their owner; keep ours.
    }
    buffer_.clear();
    buffer_.reserve(write_chunk);
    return true;
}

bool SafeWriter::flush_buffer() {
    if (!buffer_.empty() && !failed_ && !write_fully(fd_, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool SafeWriter::write(const char* data, std::size_t n) {
    if (fd_ < 0 || failed_) return false;
    if (buffer_.size() + n > write_chunk) {
        if (!flush_buffer()) return false;
        if (n >= write_chunk) {
            if (!write_fully(fd_, data, n)) failed_ = true;
            return !failed_;
        }
    }
    buffer_.append(data, n);
    return true;
}

bool SafeWriter::commit(bool durable) {
    if (fd_ < 0 || !flush_buffer()) return false;
    durable = durable || existed_;
    if (durable && ::fsync(fd_) != 0) return false;

    auto slash = target_.rfind('/');
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (unnamed_) {
        // Give the unnamed file a name: the target itself when it is new,
        // otherwise a hidden name that is then renamed over the target.
        std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        auto link_as = [&](const std::string& name) {
            if (::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
            if (errno == EEXIST) return false;
            return ::linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        };
        bool placed = false;
        if (!existed_ && ::faccessat(dir_fd_, base.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            placed = link_as(base);
        if (!placed) {
            for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
                std::string name = temp_name();
                if (link_as(name)) {
                    temp_ = name;
                    set_pending((slash == std::string::npos ? std::string(".") : target_.substr(0, slash)) + "/" + name);
                } else if (errno != EEXIST) {
                    return false;
                }
            }
            if (temp_.empty()) return false;
        }
    }
    if (!temp_.empty()) {
        if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, base.c_str()) != 0) return false;
        temp_.clear();
        clear_pending();
    }
    ::close(fd_);
    fd_ = -1;
    if (durable) ::fsync(dir_fd_);
    ::close(dir_fd_);
    dir_fd_ = -1;
    return true;
}

void SafeWriter::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    temp_.clear();
    clear_pending();
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

bool write_small(const std::string& path, std::string_view content, bool text_mode, bool durable, mode_t mode) {
    std::string expanded;
    if (text_mode) {
        expanded.resize(content.size() * 2);
        expanded.resize(expand_lf(content.data(), content.size(), expanded.data()));
        content = expanded;
    }
    SafeWriter w;
    return w.open(path, mode) && w.write(content) && w.commit(durable);
}

void remove_pending_temp() {
    if (pending_set) {
        pending_set = 0;
        ::unlink(pending_temp);
    }
}

}  // namespace files
