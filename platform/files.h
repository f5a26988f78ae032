// Files: existence tests, deletion, the backup folder, Windows text mode, and
// the one safe way the program writes a file (a temporary file renamed over
// the target only when complete).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// Why a file could not be used. The first group is what the system says; the
// rest are the program's own reasons, told by its callers. Each has one line
// of text for the user, kept with the other screen texts.
enum class Problem : unsigned char {
    none,
    not_found,      // no such file, or a folder on its path is missing
    folder,         // a folder where a file was wanted
    not_folder,     // a file where a folder was wanted
    link,           // a symbolic link where none may be followed
    no_permission,  // access denied, or a read-only file system
    no_space,       // a full disk, a full quota or a file over the size limit
    name_too_long,
    not_regular,    // a device, a named pipe, a socket
    io_error,
    other,          // anything else the system reports
    // The program's own reasons.
    bad_name,       // a name the dialog does not take
    key_size,       // a key file empty or over the largest key
    not_own_key,    // a key file the program may not move
    not_encrypted,  // no file this program encrypted
    wrong_key,      // encrypted under another key, or damaged
    changed,        // changed while the work was going on
    protected_file, // the current key, a backup or the settings
    too_large,      // larger than the caller's limit
};

// The reason the last failing file operation recorded (of any thread; the
// callers read it once the work has ended). Every operation below that
// reports a failure records one.
Problem last_problem();

// What tells one file from another on this machine, whatever its names.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// The identity of the file a name leads to (through symlinks); nothing when
// there is none.
std::optional<Identity> identity(const std::string& path);

// Whether a file of this name can be opened for reading / for reading and writing.
bool can_read(const std::string& path);
bool can_read_write(const std::string& path);

// Whether the name leads to a folder.
bool is_folder(const std::string& path);

// Removes a file, never a folder; false when it is still there.
bool delete_file(const std::string& path);

// A small regular file read whole through one descriptor, never through a
// symbolic link, with the identity it had then: a file that is moved or
// deleted afterwards must still be this one.
struct HeldFile {
    std::string bytes;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Whether anything, a dangling symbolic link included, stands under the name.
bool entry_exists(const std::string& path);

// A regular file of the working folder (or a path) of at most limit bytes;
// nothing when it is missing, a link, not a regular file, larger or unreadable.
std::optional<HeldFile> hold(const std::string& path, std::size_t limit);

// Removes the file only while the name still stands for the held file.
bool remove_held(const std::string& path, const HeldFile& file);

// The backup folder, opened once without following a symbolic link; every
// entry is reached relative to that descriptor, so neither a link in its
// place nor one swapped in later can send a backup somewhere else.
class BackupFolder {
public:
    BackupFolder() = default;
    ~BackupFolder();
    BackupFolder(const BackupFolder&) = delete;
    BackupFolder& operator=(const BackupFolder&) = delete;

    enum class Missing { make, leave };
    // Opens the folder of this name in the working folder, making it first
    // when nothing has that name (unless told to leave it). False when the
    // name is a symbolic link or anything but a folder, or the folder cannot
    // be made or opened.
    bool open(const std::string& name, Missing missing = Missing::make);
    bool is_open() const { return fd_ >= 0; }

    // Makes the marker, an empty read-only file, unless the name is taken.
    void mark(const std::string& name) const;
    // Whether anything, a link included, stands under the name.
    bool has(const std::string& name) const;
    std::optional<HeldFile> hold(const std::string& name, std::size_t limit) const;
    bool remove_held(const std::string& name, const HeldFile& file) const;
    // Puts bytes under the name, owner-only, whole or not at all, and on the
    // disk before it returns true.
    bool write(const std::string& name, std::string_view bytes) const;
    // Names of the regular files whose names end with suffix, sorted.
    std::vector<std::string> list(std::string_view suffix) const;
    // The identity of each regular file in it.
    std::vector<Identity> identities() const;

private:
    int fd_ = -1;
    std::string name_;  // for the signal handlers, which remove a half-written backup by its path
};

// How a file's bytes stand on the disk: as they are, or in text mode, with
// CR LF line ends that the program reads as LF.
enum class Mode { binary, text };

// When a committed file is synced to the disk: only when it replaces a file
// (which must not be lost for a half-written one), or always.
enum class Sync { if_replacing, always };

// Which read, write and execute bits a file gets that replaces another: those
// of the file it replaces, or the ones asked for (secrets stay private).
enum class Permissions { of_replaced, forced };

// A whole small file, or nothing when it cannot be opened or is larger than
// limit. In text mode every CR LF pair becomes LF.
std::optional<std::string> read_small(const std::string& path, Mode mode, std::size_t limit);

// Text mode as the program's files use it. Reading folds each CR LF pair into
// LF (a CR not followed by LF stays), also when the pair is split between two
// blocks; writing expands each LF into CR LF.
class CrLfFolder {
public:
    // Folds n bytes of input into out (room for n + 1 bytes); returns the count.
    std::size_t fold(const char* in, std::size_t n, char* out);
    // At the end of the input: a CR held back from the last block, if any.
    std::size_t finish(char* out);

private:
    bool pending_cr_ = false;
};
// Expands n bytes into out (room for 2n bytes); returns the count.
std::size_t expand_lf(const char* in, std::size_t n, char* out);

// Finds a line feed that does not follow a carriage return, in input fed
// block by block. Text mode gives a file back exactly only when it holds none:
// folding CR LF loses nothing, but every bare LF would come back as CR LF.
class BareLfFinder {
public:
    // after_cr: the input goes on from a carriage return, so an LF opening
    // it is no bare LF.
    explicit BareLfFinder(bool after_cr = false) : last_was_cr_(after_cr) {}
    // Looks at the next n bytes of the input; true once a bare LF has been seen.
    bool scan(const char* in, std::size_t n);
    bool found() const { return found_; }

private:
    bool last_was_cr_;
    bool found_ = false;
};

// A file's modification time, to nanoseconds.
struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// A file opened for reading, closed when the object goes.
class Source {
public:
    Source() = default;
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool open(const std::string& path);
    // Reads up to n bytes; 0 at the end, -1 on a read error.
    long read(char* buf, std::size_t n);
    // Reads up to n bytes from offset on, without moving the position read()
    // goes on from; may be called from several threads at once.
    long read_at(std::uint64_t offset, char* buf, std::size_t n) const;
    // Size of the file when it was opened, 0 if unknown.
    std::uint64_t size() const { return size_; }
    // Read, write and execute bits for owner, group and others, and the
    // modification time, as the file had them when it was opened.
    std::uint32_t permissions() const { return permissions_; }
    Time modified() const { return modified_; }
    Identity identity() const { return identity_; }
    // Whether the name still leads to the file that was opened, unchanged
    // since: the same file, of the same size and modification time. A file
    // saved under the name meanwhile, or written to, is not the one read.
    bool still_named(const std::string& path) const;
    bool is_open() const { return fd_ >= 0; }
    // Whether a read (read or read_at) has failed since the file was opened:
    // a failed copy is then the source's fault, not the target's.
    bool read_failed() const { return read_failed_.load(); }
    void close();

private:
    int fd_ = -1;
    mutable std::atomic<bool> read_failed_{false};
    std::uint64_t size_ = 0;
    std::uint32_t permissions_ = 0;
    Time modified_{};
    Identity identity_{};
};

// Writes a file in full or not at all. The data goes to a temporary file in the
// target's folder (unnamed where the system allows it), which replaces the
// target only on commit. Anything not committed is removed, also when the
// program is stopped by Ctrl-C, SIGTERM or SIGHUP.
class SafeWriter {
public:
    SafeWriter() = default;
    ~SafeWriter();
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    // Prepares to write target. Fails when the target exists but may not be
    // written, when it is not a regular file, or when the folder does not take
    // a new file. A new file gets the read, write and execute bits of
    // permissions (less the umask); a replaced one keeps the target's unless
    // they are forced. A symlink at the target is replaced by the file, never
    // written through, and gives it nothing. The file is always the program's
    // own: it never takes the owner of what it replaces.
    bool open(const std::string& target, std::uint32_t permissions = 0666,
              Permissions replaced = Permissions::of_replaced);
    // As open, but the file gets exactly these read, write and execute bits,
    // whatever the umask and whatever file it replaces (a copy of a file
    // keeps its original's privacy). The bits are set before any data is
    // written, so the data is never readable more widely.
    bool open_with_permissions(const std::string& target, std::uint32_t permissions);
    // The modification time the file gets when it is committed.
    void set_modified(Time time) { modified_ = time; }
    // Buffered write (blocks of 64 KiB and more go straight to the file);
    // false after any write failure (a full disk, an I/O error).
    bool write(const char* data, std::size_t n);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    // Writes n bytes at offset, unbuffered; false on a failure, after which
    // the file must not be committed. May be called from several threads at
    // once for ranges that do not overlap; not to be mixed with write().
    bool write_at(std::uint64_t offset, const char* data, std::size_t n) const;
    // Puts the file in place. When it is synced (always, or because it
    // replaces an existing file), the data goes to the disk first and the
    // folder entry after; false when either sync fails (the file may then
    // stand in place, but nothing may rely on it being on the disk).
    bool commit(Sync sync);
    // Drops the temporary file; the target stays as it was.
    void abandon();

private:
    bool prepare(const std::string& target, std::uint32_t permissions, Permissions replaced);
    bool flush_buffer();
    std::optional<Time> modified_;
    int fd_ = -1;
    int dir_fd_ = -1;
    bool unnamed_ = false;
    bool existed_ = false;
    bool failed_ = false;
    std::string target_;
    std::string temp_;
    std::string buffer_;
};

// Writes a small file through SafeWriter; in text mode every LF becomes CR LF.
bool write_small(const std::string& path, std::string_view content, Mode mode, Sync sync,
                 std::uint32_t permissions = 0666);

// Removes the temporary file of a SafeWriter that is still open; called from
// the signal handlers, so it is async-signal-safe.
void remove_pending_temp();

}  // namespace files
