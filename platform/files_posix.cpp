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
#include <limits>
#include <memory>

#include <experimental/simd>

namespace files {
namespace {

std::atomic<Problem> recorded{Problem::none};

void record(Problem p) { recorded.store(p); }

Problem from_errno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR: return Problem::not_found;
        case EISDIR: return Problem::folder;
        case ELOOP: return Problem::link;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY: return Problem::no_permission;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return Problem::no_space;
        case ENAMETOOLONG: return Problem::name_too_long;
        case ENXIO:
        case ENODEV: return Problem::not_regular;
        case EIO: return Problem::io_error;
        default: return Problem::other;
    }
}

// Called right after the failing system call, while errno still tells why.
void record_errno() { record(from_errno(errno)); }

Problem kind_of(mode_t mode) { return S_ISDIR(mode) ? Problem::folder : Problem::not_regular; }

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

// Holds back the signals that stop the program while a temporary name is
// created and recorded for their handlers: a stop between the two would
// leave a file behind that no handler knows of. A held signal arrives when
// the name is recorded, and its handler removes the file.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
        held_ = pthread_sigmask(SIG_BLOCK, &stops, &before_) == 0;
    }
    ~StopSignalsHeld() {
        if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t before_{};
    bool held_ = false;
};

// Opens a regular file only. A folder, a device or a named pipe is no file
// the program can read to its end (a pipe would even block the open), so it
// counts as a file that cannot be opened.
int open_regular(const std::string& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        record_errno();
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        record_errno();
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        record(kind_of(st.st_mode));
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
            record_errno();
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

// Makes a file under a fresh hidden name of the folder: `make` tries one
// name, and fails with EEXIST when it is taken. The name made is returned,
// and recorded as pending under `folder`, so that a stop signal removes it;
// nothing, with the reason recorded, when no name could be made.
template <class Make>
std::optional<std::string> make_hidden(const std::string& folder, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_name();
        const StopSignalsHeld held;
        if (make(name)) {
            set_pending(folder + "/" + name);
            return name;
        }
        if (errno != EEXIST) {
            record_errno();
            return std::nullopt;
        }
    }
    record(Problem::other);
    return std::nullopt;
}

constexpr std::size_t write_chunk = 1u << 20;
constexpr std::size_t direct_write = 64u << 10;

}  // namespace

Problem last_problem() { return recorded.load(); }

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

std::optional<Identity> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool delete_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        record_errno();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        record(Problem::folder);
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        record_errno();
        return false;
    }
    return true;
}

namespace {

std::optional<HeldFile> hold_at(int folder, const std::string& name, std::size_t limit) {
    // Non-blocking, so a named pipe cannot hold the open; a link is refused.
    int fd;
    do fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        record_errno();
        return std::nullopt;
    }
    std::optional<HeldFile> held;
    struct stat st {};
    if (::fstat(fd, &st) != 0) record_errno();
    else if (!S_ISREG(st.st_mode)) record(kind_of(st.st_mode));
    else if (static_cast<std::uint64_t>(st.st_size) > limit) record(Problem::too_large);
    else {
        HeldFile file;
        file.device = static_cast<std::uint64_t>(st.st_dev);
        file.inode = static_cast<std::uint64_t>(st.st_ino);
        char buf[4096];
        bool whole = false;
        for (;;) {
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                whole = got == 0;
                if (!whole) record_errno();
                break;
            }
            file.bytes.append(buf, static_cast<std::size_t>(got));
            if (file.bytes.size() > limit) {  // it grew since fstat
                record(Problem::too_large);
                break;
            }
        }
        if (whole) held = std::move(file);
    }
    ::close(fd);
    return held;
}

bool remove_held_at(int folder, const std::string& name, const HeldFile& file) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_dev) != file.device || static_cast<std::uint64_t>(st.st_ino) != file.inode)
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<HeldFile> hold(const std::string& path, std::size_t limit) { return hold_at(AT_FDCWD, path, limit); }

bool remove_held(const std::string& path, const HeldFile& file) { return remove_held_at(AT_FDCWD, path, file); }

BackupFolder::~BackupFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool BackupFolder::open(const std::string& name, Missing missing) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    name_ = name;
    // mkdir never follows a link: a link of this name stays and is refused below.
    if (missing == Missing::make && ::mkdir(name.c_str(), 0777) != 0 && errno != EEXIST) {
        record_errno();
        return false;
    }
    do fd_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // Here the name itself is what is no folder; a link to one is
        // refused as the link it is.
        const int error = errno;
        struct stat st {};
        if (error == ENOTDIR || error == ELOOP)
            record(::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? Problem::link : Problem::not_folder);
        else
            record(from_errno(error));
        return false;
    }
    return true;
}

void BackupFolder::mark(const std::string& name) const {
    if (fd_ < 0 || has(name)) return;
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return;
    ::fchmod(fd, 0444);  // read-only whatever the umask (there is no hidden flag on POSIX)
    ::close(fd);
}

bool BackupFolder::has(const std::string& name) const {
    struct stat st {};
    return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<HeldFile> BackupFolder::hold(const std::string& name, std::size_t limit) const {
    if (fd_ < 0) return std::nullopt;
    return hold_at(fd_, name, limit);
}

bool BackupFolder::remove_held(const std::string& name, const HeldFile& file) const {
    return fd_ >= 0 && remove_held_at(fd_, name, file);
}

bool BackupFolder::write(const std::string& name, std::string_view bytes) const {
    if (fd_ < 0) {
        record(Problem::not_found);
        return false;
    }
    // An earlier backup is replaced only when it is a file this user may write.
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            record(S_ISLNK(st.st_mode) ? Problem::link : kind_of(st.st_mode));
            return false;
        }
        if (::faccessat(fd_, name.c_str(), W_OK, AT_EACCESS) != 0) {
            record_errno();
            return false;
        }
    }
    // A hidden name first, renamed over the backup once complete and on the
    // disk: a backup is never half there, and an earlier one stays until then.
    int fd = -1;
    const auto made = make_hidden(name_, [&](const std::string& candidate) {
        fd = ::openat(fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    if (!made) return false;
    const std::string& temp = *made;
    bool ok = ::fchmod(fd, 0600) == 0 && write_fully(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (!ok) record_errno();
    if (::close(fd) != 0 && ok) {
        record_errno();
        ok = false;
    }
    if (ok && ::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
        record_errno();
        ok = false;
    }
    if (!ok) ::unlinkat(fd_, temp.c_str(), 0);
    clear_pending();
    if (ok && ::fsync(fd_) != 0) {
        record_errno();
        ok = false;
    }
    return ok;
}

std::vector<Identity> BackupFolder::identities() const {
    std::vector<Identity> found;
    for (const std::string& name : list("")) {
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            found.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    }
    return found;
}

std::vector<std::string> BackupFolder::list(std::string_view suffix) const {
    std::vector<std::string> names;
    if (fd_ < 0) return names;
    const int own = ::dup(fd_);
    if (own < 0) return names;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return names;
    }
    ::rewinddir(dir);  // the duplicate shares the position of every earlier listing
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> read_small(const std::string& path, Mode mode, std::size_t limit) {
    Source src;
    if (!src.open(path)) return std::nullopt;
    std::string raw;
    char buf[4096];
    while (raw.size() < limit) {
        long got = src.read(buf, std::min(sizeof buf, limit - raw.size()));
        if (got <= 0) break;
        raw.append(buf, static_cast<std::size_t>(got));
    }
    if (mode == Mode::binary) return raw;
    std::string folded(raw.size() + 1, '\0');
    CrLfFolder folder;
    std::size_t n = folder.fold(raw.data(), raw.size(), folded.data());
    n += folder.finish(folded.data() + n);
    folded.resize(n);
    return folded;
}

// Text mode is on the path of every byte of a text file, so it must keep up
// with the file I/O: sixteen bytes are tested at once with the standard
// library's data-parallel types, and the bytes between line ends move in
// sixteen-byte copies. A tail of a few bytes is left to a plain loop.
namespace {

namespace stdx = std::experimental;
using Chunk = stdx::fixed_size_simd<unsigned char, 16>;
constexpr std::size_t chunk = Chunk::size();

constexpr unsigned char cr_byte = '\r';
constexpr unsigned char lf_byte = '\n';

Chunk load_chunk(const char* p) { return Chunk(reinterpret_cast<const unsigned char*>(p), stdx::element_aligned); }

// Copies a whole chunk even where fewer bytes are wanted: the surplus is
// overwritten by the next copy or lies past the result. Copies of a fixed
// size keep the C library's variable-length copy out of the loop.
inline void copy_chunk(char* out, const char* in) { std::memcpy(out, in, chunk); }

// in[0, n) into out, every CR LF pair as LF; the last byte is left for the
// caller when it is a CR (its LF may be in the next block). Returns the bytes
// consumed and adds the bytes written to written. Reads stay below n and
// writes below the caller's written + n. The count is kept in a local: out
// may alias anything, so a count behind a reference would be stored and
// loaded again around every copy.
std::size_t fold_wide(const char* in, std::size_t n, char* out, std::size_t& written) {
    std::size_t k = 0;
    std::size_t o = written;
    // Each round reads in[k, k + 17) and, for the spans, in[pos, pos + 16)
    // with pos <= k + 16.
    while (k + 2 * chunk + 1 <= n) {
        auto pairs = (load_chunk(in + k) == Chunk(cr_byte)) && (load_chunk(in + k + 1) == Chunk(lf_byte));
        if (stdx::none_of(pairs)) {
            copy_chunk(out + o, in + k);
            o += chunk;
            k += chunk;
            continue;
        }
        std::size_t pos = k;
        while (stdx::any_of(pairs)) {
            const int at = stdx::find_first_set(pairs);
            pairs[at] = false;
            const std::size_t cr = k + static_cast<std::size_t>(at);
            copy_chunk(out + o, in + pos);
            o += cr - pos;
            pos = cr + 1;
        }
        copy_chunk(out + o, in + pos);
        o += k + chunk - pos;
        k += chunk;
    }
    written = o;
    return k;
}

// in[0, n) into out, every LF as CR LF. Returns the bytes consumed and adds
// the bytes written to written. Reads stay below n and writes below the
// caller's written + 2n.
std::size_t expand_wide(const char* in, std::size_t n, char* out, std::size_t& written) {
    std::size_t k = 0;
    std::size_t o = written;
    while (k + 2 * chunk <= n) {
        auto ends = load_chunk(in + k) == Chunk(lf_byte);
        if (stdx::none_of(ends)) {
            copy_chunk(out + o, in + k);
            o += chunk;
            k += chunk;
            continue;
        }
        std::size_t pos = k;
        while (stdx::any_of(ends)) {
            const int at = stdx::find_first_set(ends);
            ends[at] = false;
            const std::size_t lf = k + static_cast<std::size_t>(at);
            copy_chunk(out + o, in + pos);
            o += lf - pos;
            out[o++] = '\r';
            pos = lf;  // the LF opens the next span
        }
        copy_chunk(out + o, in + pos);
        o += k + chunk - pos;
        k += chunk;
    }
    written = o;
    return k;
}

}  // namespace

std::size_t CrLfFolder::fold(const char* in, std::size_t n, char* out) {
    std::size_t o = 0;
    if (pending_cr_ && n > 0) {
        pending_cr_ = false;
        if (in[0] != '\n') out[o++] = '\r';
    }
    std::size_t k = fold_wide(in, n, out, o);
    for (; k < n; ++k) {
        const char c = in[k];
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
    for (std::size_t k = expand_wide(in, n, out, o); k < n; ++k) {
        if (in[k] == '\n') out[o++] = '\r';
        out[o++] = in[k];
    }
    return o;
}

bool BareLfFinder::scan(const char* in, std::size_t n) {
    if (found_ || n == 0) return found_;
    found_ = in[0] == '\n' && !last_was_cr_;
    std::size_t k = 1;
    // Sixteen bytes at a time against the sixteen before them, each moved by one.
    for (; !found_ && k + chunk <= n; k += chunk) {
        const auto lf = load_chunk(in + k) == Chunk(lf_byte);
        if (stdx::any_of(lf)) found_ = stdx::any_of(lf && !(load_chunk(in + k - 1) == Chunk(cr_byte)));
    }
    for (; !found_ && k < n; ++k) found_ = in[k] == '\n' && in[k - 1] != '\r';
    last_was_cr_ = in[n - 1] == '\r';
    return found_;
}

Source::~Source() { close(); }

bool Source::open(const std::string& path) {
    close();
    read_failed_ = false;
    fd_ = open_regular(path, O_RDONLY);
    if (fd_ < 0) return false;
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
        size_ = static_cast<std::uint64_t>(st.st_size);
        permissions_ = st.st_mode & 0777;
        modified_ = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    } else {
        size_ = 0;
        permissions_ = 0600;  // nothing known: the narrowest that still works
        modified_ = {};
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool Source::still_named(const std::string& path) const {
    struct stat st {};
    if (fd_ < 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == identity_ &&
           static_cast<std::uint64_t>(st.st_size) == size_ &&
           st.st_mtim.tv_sec == modified_.seconds && st.st_mtim.tv_nsec == modified_.nanoseconds;
}

long Source::read(char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) {
            record_errno();
            read_failed_ = true;
            return -1;
        }
    }
}

long Source::read_at(std::uint64_t offset, char* buf, std::size_t n) const {
    if (fd_ < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        record(Problem::io_error);
        read_failed_ = true;
        return -1;
    }
    for (;;) {
        ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) {
            record_errno();
            read_failed_ = true;
            return -1;
        }
    }
}

void Source::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SafeWriter::~SafeWriter() { abandon(); }

bool SafeWriter::open(const std::string& target, std::uint32_t permissions, Permissions replaced) {
    return prepare(target, permissions & ~static_cast<std::uint32_t>(current_umask()), replaced);
}

bool SafeWriter::open_with_permissions(const std::string& target, std::uint32_t permissions) {
    return prepare(target, permissions & 0777, Permissions::forced);
}

// permissions are the new file's mode bits as they stand, the umask already applied.
bool SafeWriter::prepare(const std::string& target, std::uint32_t permissions, Permissions replaced) {
    abandon();
    modified_.reset();
    failed_ = false;
    target_ = target;
    if (target.empty()) {
        record(Problem::not_found);
        return false;
    }
    if (target.back() == '/') {
        record(Problem::folder);
        return false;
    }

    // A symlink is not looked through: it is replaced like any name.
    struct stat st {};
    existed_ = ::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    if (existed_) {
        if (!S_ISREG(st.st_mode)) {
            record(kind_of(st.st_mode));
            return false;
        }
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            record_errno();
            return false;
        }
    }

    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        record_errno();
        return false;
    }

    const mode_t wanted = existed_ && replaced == Permissions::of_replaced ? (st.st_mode & 07777)
                                                                          : static_cast<mode_t>(permissions & 07777);
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        if (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT) {
            record_errno();
            abandon();
            return false;
        }
        // No unnamed files on this file system: a hidden name beside the target.
        const auto made = make_hidden(folder, [&](const std::string& name) {
            fd_ = ::openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd_ >= 0;
        });
        if (!made) {
            abandon();
            return false;
        }
        temp_ = *made;
    }
    if (::fchmod(fd_, wanted) != 0) {
        record_errno();
        abandon();
        return false;
    }
    buffer_.clear();
    return true;
}

bool SafeWriter::flush_buffer() {
    if (!buffer_.empty() && !failed_ && !write_fully(fd_, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool SafeWriter::write(const char* data, std::size_t n) {
    if (fd_ < 0 || failed_) return false;
    // Blocks as large as the streams pass go to the file directly: a copy
    // through the buffer would cost one more pass over every byte.
    if (n >= direct_write) {
        if (!flush_buffer() || !write_fully(fd_, data, n)) failed_ = true;
        return !failed_;
    }
    if (buffer_.size() + n > write_chunk && !flush_buffer()) return false;
    buffer_.append(data, n);
    return true;
}

bool SafeWriter::write_at(std::uint64_t offset, const char* data, std::size_t n) const {
    if (fd_ < 0 || failed_) return false;
    while (n > 0) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            record(Problem::no_space);
            return false;
        }
        ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            record_errno();
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

bool SafeWriter::commit(Sync sync) {
    if (fd_ < 0 || !flush_buffer()) return false;
    auto slash = target_.rfind('/');
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // A file that replaces another must be on disk first, also when the other
    // appeared only while this one was being written.
    const bool durable =
        sync == Sync::always || existed_ || ::faccessat(dir_fd_, base.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (modified_) {
        // After the last write, which would set the time anew.
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(modified_->seconds), static_cast<long>(modified_->nanoseconds)}};
        if (::futimens(fd_, times) != 0) {
            record_errno();
            return false;
        }
    }
    if (durable && ::fsync(fd_) != 0) {
        record_errno();
        return false;
    }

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
            const auto made =
                make_hidden(slash == std::string::npos ? std::string(".") : target_.substr(0, slash), link_as);
            if (!made) return false;
            temp_ = *made;
        }
    }
    if (!temp_.empty()) {
        if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, base.c_str()) != 0) {
            record_errno();
            return false;
        }
        temp_.clear();
        clear_pending();
    }
    ::close(fd_);
    fd_ = -1;
    // Until the folder entry is on the disk, the file may still be lost.
    const bool synced = !durable || ::fsync(dir_fd_) == 0;
    if (!synced) record_errno();
    ::close(dir_fd_);
    dir_fd_ = -1;
    return synced;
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

bool write_small(const std::string& path, std::string_view content, Mode mode, Sync sync,
                 std::uint32_t permissions) {
    std::string expanded;
    if (mode == Mode::text) {
        expanded.resize(content.size() * 2);
        expanded.resize(expand_lf(content.data(), content.size(), expanded.data()));
        content = expanded;
    }
    SafeWriter w;
    return w.open(path, permissions) && w.write(content) && w.commit(sync);
}

void remove_pending_temp() {
    if (pending_set) {
        pending_set = 0;
        ::unlink(pending_temp);
    }
}

}  // namespace files
