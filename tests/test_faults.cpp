// Every road that writes or deletes a file, walked as a user walks it and
// broken on the way: a full disk, folders and files that may not be written,
// a program killed, interrupted or left without input. Afterwards no file may
// be lost, none may stand half-written under its final name, nothing
// temporary may be left after an orderly end, and the terminal must be the
// user's again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_contents.h"
#include "support/loopback.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/tempdir.h"
#include "templates.h"

#ifndef ZLATOK_TESTSERVER_BIN
#error "the build system names the test build of the program for the update server"
#endif

namespace {

using namespace std::chrono_literals;

// What the program shows.
constexpr std::string_view choice_prompt = "VOLBA => ";
constexpr std::string_view name_prompt = "SOUBOR => ";
constexpr std::string_view overwrite_prompt = "Prejete si jej prepsat?[A/N]: ";
constexpr std::string_view backup_prompt = "NAZEV SIFRY => ";
constexpr std::string_view backup_overwrite_prompt = "PREPSAT? => ";
constexpr std::string_view key_overwrite_prompt = "Chcete ji prepsat?(A/N): ";
constexpr std::string_view download_prompt = "? (A/N): ";
constexpr std::string_view damaged_prompt = "Prejete si ho stahnout znovu?(A/N): ";
constexpr std::string_view reset_prompt = "Smazat jej? [A/N]: ";
constexpr std::string_view progress_mark = "%\b";

// ---------------------------------------------------------------------------
// What the directory holds, compared by content.

// A digest of a byte stream that does not depend on how it is cut into pieces.
class Digest {
public:
    void feed(const char* p, std::size_t n) {
        size_ += n;
        while (n > 0 && filled_ != 0) one(*p++), --n;
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
        }
        while (n > 0) one(*p++), --n;
    }
    void feed(std::string_view s) { feed(s.data(), s.size()); }
    std::uint64_t value() const {
        std::uint64_t h = h_ ^ (partial_ * 0x9E3779B97F4A7C15ULL) ^ size_;
        h ^= h >> 31;
        return h * 0xBF58476D1CE4E5B9ULL;
    }

private:
    void one(char c) {
        partial_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * filled_);
        if (++filled_ == 8) {
            mix(partial_);
            partial_ = 0;
            filled_ = 0;
        }
    }
    void mix(std::uint64_t w) {
        h_ = (h_ ^ w) * 0x100000001B3ULL;
        h_ ^= h_ >> 29;
    }
    std::uint64_t h_ = 0xCBF29CE484222325ULL;
    std::uint64_t partial_ = 0;
    unsigned filled_ = 0;
    std::uint64_t size_ = 0;
};

struct Entry {
    bool folder = false;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;  // of the content; of size and time of change for sparse giants
    bool operator==(const Entry&) const = default;
};

Entry entry_of(std::string_view content) {
    Digest d;
    d.feed(content);
    return Entry{false, content.size(), d.value()};
}

// Files larger than this are sparse sources of the test that no run may
// change; reading them whole would take long.
constexpr std::uint64_t read_limit = std::uint64_t{1} << 32;

std::optional<Entry> entry_of_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return Entry{true, 0, 0};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > read_limit) {
        const auto mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
        return Entry{false, size, mtime ^ static_cast<std::uint64_t>(st.st_ino)};
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Entry{false, size, 0};
    Digest d;
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) d.feed(buf.data(), static_cast<std::size_t>(n));
    ::close(fd);
    return Entry{false, size, d.value()};
}

using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot(const zt::TempDir& d) {
    Snapshot s;
    for (const auto& name : d.list())
        if (auto e = entry_of_file(d.file(name))) s[name] = *e;
    return s;
}

std::string describe(const std::optional<Entry>& e) {
    if (!e) return "absent";
    if (e->folder) return "a folder";
    std::ostringstream out;
    out << e->size << " bytes #" << std::hex << (e->digest & 0xFFFFFF);
    return out.str();
}

std::optional<Entry> find(const Snapshot& s, const std::string& name) {
    auto it = s.find(name);
    if (it == s.end()) return std::nullopt;
    return it->second;
}

// A temporary file of the program under the hidden name it falls back to.
bool hidden_temporary(const std::string& name) {
    const auto base = name.substr(name.rfind('/') + 1);
    return base.starts_with(".zlatok-") && base.ends_with(".tmp");
}

// What each name may hold afterwards (nullopt: absent); names not listed must
// be as before.
using Allowed = std::map<std::string, std::vector<std::optional<Entry>>>;

// Every name that differs between the two snapshots and is not allowed to.
// After SIGKILL the program's hidden temporary files are no user's files and
// are allowed too.
::testing::AssertionResult only_allowed_changes(const Snapshot& before, const Snapshot& after,
                                                const Allowed& allowed = {}, bool killed = false) {
    std::map<std::string, bool> names;
    for (const auto& [name, e] : before) names[name] = true;
    for (const auto& [name, e] : after) names[name] = true;
    std::string wrong;
    for (const auto& [name, ignored] : names) {
        const auto was = find(before, name);
        const auto now = find(after, name);
        if (was == now) continue;
        if (killed && !was && hidden_temporary(name)) continue;
        if (auto it = allowed.find(name); it != allowed.end()) {
            bool ok = false;
            for (const auto& a : it->second) ok = ok || a == now;
            if (ok) continue;
        }
        wrong += "\n  " + name + ": was " + describe(was) + ", now " + describe(now);
    }
    if (wrong.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "files that changed:" << wrong;
}

// Whether some file holds exactly these bytes.
bool held_somewhere(const Snapshot& s, std::string_view content) {
    const Entry want = entry_of(content);
    for (const auto& [name, e] : s)
        if (e == want) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The files of a user, and the roads through the program.

struct Files {
    std::string key = zt::bytes(4096, 1);            // k.sif, the current key
    std::string old_key = zt::bytes(2048, 2);        // backup/_sifra_old.bak
    std::string plain = zt::bytes(200000, 3);        // a.bin, to be encrypted
    std::string sealed_data = zt::bytes(150000, 4);  // b.zaf holds it encrypted
};
const Files& files() {
    static const Files f;
    return f;
}

struct World {
    bool key = true;               // k.sif is the current key, else there is none
    bool earlier_outputs = false;  // a.bin.zaf, b and n.sif exist already
    bool update_files = false;     // update.log and zlatok.rar of an earlier check
    bool settings = true;          // zlatok.ini exists
    const char* deletion = "vypnuto";
    bool sources_in_folder = false;  // sub/a.bin and sub/b.zaf too, as a.bin and b.zaf
};

void populate(const zt::TempDir& d, const World& w) {
    const Files& f = files();
    if (w.key) d.write("k.sif", f.key, 0600);
    if (w.settings) d.write("zlatok.ini", zt::written_ini(w.key ? "k.sif" : "neexistuje!", 4096, w.deletion));
    d.write("a.bin", f.plain);
    d.write("b.zaf", zt::encrypted(f.key, f.sealed_data, false));
    d.write("backup/check", "", 0444);
    d.write("backup/_sifra_old.bak", f.old_key, 0600);
    if (w.earlier_outputs) {
        d.write("a.bin.zaf", "an earlier a.bin.zaf");
        d.write("b", "an earlier b");
        d.write("n.sif", "an earlier key n");
    }
    if (w.update_files) {
        d.write("update.log", "an earlier update.log");
        d.write("zlatok.rar", "an earlier zlatok.rar");
    }
    if (w.sources_in_folder) {
        d.write("sub/a.bin", f.plain);
        d.write("sub/b.zaf", zt::encrypted(f.key, f.sealed_data, false));
    }
}

// One thing a user does and what must follow it.
struct Step {
    std::string keys;
    std::string_view then;
    bool at_pause = false;      // the keys answer a pause prompt (one key, no Enter)
    // What follows is the file error screen naming this file, with this reason.
    std::string error_file{};
    std::string_view error_why{};
};

using Road = std::vector<Step>;

// From the main menu into the settings menu, the key selection menu.
const Step to_settings{"4\r", choice_prompt};
const Step to_selection{"3\r", choice_prompt};
// A pause answered, and the file error screen shown and answered.
Step pause_then(std::string_view then) {
    return Step{"x", then, true};
}
// The keys, then the file error screen naming the file that failed and why.
Step error_after(std::string keys, const std::string& file, std::string_view why) {
    return Step{std::move(keys), zt::pause_text, false, file, why};
}

// Roads on which writing fails with the file error screen, broken by a full
// disk and by missing permissions alike; the reason differs.
Road encryption_fails(std::string_view why) {
    return {{"1\r", name_prompt}, error_after("a.bin\r", "a.bin.zaf", why), pause_then(choice_prompt)};
}
Road decryption_fails(std::string_view why) {
    return {{"2\r", name_prompt}, error_after("b.zaf\r", "b", why), pause_then(choice_prompt)};
}
Road first_key_fails(std::string_view why) {
    return {{"1\r", zt::key_name_prompt}, error_after("n\r", "n.sif", why), pause_then(choice_prompt)};
}
// The backup fails; the chosen backup still becomes the key.
Road key_selection_backup_fails(std::string_view why) {
    return {to_settings,
            to_selection,
            {"1\r", backup_prompt},
            error_after("new\r", "backup/_sifra_new.bak", why),
            pause_then(choice_prompt),
            {"old\r", choice_prompt},
            {"4\r", choice_prompt},
            {"6\r", choice_prompt}};
}
const Road reset_key = {to_settings, to_selection, {"3\r", choice_prompt}, {"6\r", choice_prompt}};
Road update_check_fails(std::string_view why) {
    return {to_settings, error_after("5\r", "update.log", why), pause_then(choice_prompt), {"6\r", choice_prompt}};
}
// The version file is saved, the archive is not: the damaged-file question follows.
Road download_fails(std::string_view why) {
    return {to_settings,
            {"5\r", download_prompt},
            error_after("A\r", "zlatok.rar", why),
            pause_then(damaged_prompt),
            {"N\r", choice_prompt},
            {"6\r", choice_prompt}};
}
// A new key: the backup of the old one fails, and so does saving the new one.
Road new_key_fails(std::string_view why, bool over_backup) {
    Road road = {{"3\r", zt::warning_prompt}, {"A\r", backup_prompt}};
    if (over_backup) {
        road.push_back({"old\r", backup_overwrite_prompt});
        road.push_back(error_after("A\r", "backup/_sifra_old.bak", why));
    } else {
        road.push_back(error_after("new\r", "backup/_sifra_new.bak", why));
    }
    road.push_back(pause_then(zt::key_name_prompt));
    road.push_back(error_after("n\r", "n.sif", why));
    road.push_back(pause_then(choice_prompt));
    return road;
}

class Faults : public zt::SessionTest {
protected:
    // Walks the road; every step must show what follows it.
    static void walk(zt::PtySession& s, const Road& road, bool input_is_pipe = false) {
        for (const Step& st : road) {
            SCOPED_TRACE("typing " + ::testing::PrintToString(st.keys));
            // Without a terminal to read, a pause does not wait for a key:
            // what follows it is already there.
            if (!(input_is_pipe && st.at_pause)) {
                s.mark();
                s.type(st.keys);
            }
            ASSERT_TRUE(s.wait_for(st.then));
            if (!st.error_file.empty()) {
                ASSERT_TRUE(s.wait_for_screen(zt::pause_text));
                EXPECT_EQ(s.screen_lines(), zt::error_screen(st.error_file, st.error_why));
            }
        }
    }
    // After an orderly end: the terminal mode as before, and the user's own
    // (empty) screen back instead of the program's.
    static void expect_terminal_restored(const zt::PtySession& s) {
        EXPECT_EQ(s.slave_stty(), s.initial_stty()) << "terminal mode";
        EXPECT_EQ(s.screen_lines(), std::vector<std::string>(25)) << "the user's own screen, empty when it started";
        EXPECT_NE(s.since_mark().find("\x1b[0m\x1b[?1049l"), std::string::npos) << "colours and the screen given back";
    }
};

// ---------------------------------------------------------------------------
// A server of the test's own for the update check: it answers each request
// with the version file or the archive, and can stop halfway through either
// and keep the connection open.

std::string response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class UpdateServer {
public:
    // Which file the server stops sending halfway.
    enum class Stall { none, version_file, archive };

    UpdateServer(std::string version_file, std::string archive, Stall stall)
        : version_file_(std::move(version_file)), archive_(std::move(archive)), stall_(stall) {
        listen_fd_ = zt::listen_on_loopback(zt::update_port);
        if (listen_fd_ < 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~UpdateServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) ::close(fd);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Whether the first half of the file that stalls has gone out.
    bool half_sent() const { return half_sent_; }

private:
    void run() {
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        while (!stop_ && std::chrono::steady_clock::now() < give_up) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request;
            // The request ends with its empty line and a zero byte.
            while (!stop_ && request.find(std::string("\n\n\0", 3)) == std::string::npos) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 20) <= 0) continue;
                char buf[1024];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const bool archive = request.starts_with("GET /zlatok.rar ");
            const std::string& body = archive ? archive_ : version_file_;
            const std::string reply = response(body);
            const bool stall = stall_ == (archive ? Stall::archive : Stall::version_file);
            const std::size_t sent = stall ? reply.size() - body.size() / 2 : reply.size();
            send_all(fd, std::string_view(reply).substr(0, sent));
            if (sent < reply.size()) {
                half_sent_ = true;
                held_.push_back(fd);  // open, silent, until the server stops
            } else {
                ::close(fd);
            }
        }
    }
    static void send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string version_file_;
    std::string archive_;
    Stall stall_;
    int listen_fd_ = -1;
    std::vector<int> held_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> half_sent_{false};
};

// What the update server offers as the new version.
const std::string offered_archive = zt::bytes(100000, 9);
const std::string newer_version = "0.341\n\n100000\n";

// ---------------------------------------------------------------------------
// A full disk and files that may not be written: the file error screen, and
// every file as it was, or as the road's successful parts left it.

struct BrokenRoad {
    const char* name;
    World world;
    Road road;  // from the main menu back to it
    // Files the road still writes, with what they then hold (nullopt: gone).
    // A list rather than a map: GCC 12 warns of an uninitialised map header
    // (-Wmaybe-uninitialized) in tables of rows that leave it empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> changes{};
};

Snapshot with_changes(Snapshot s, const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    for (const auto& [name, content] : changes) {
        if (content)
            s[name] = entry_of(*content);
        else
            s.erase(name);
    }
    return s;
}

TEST_F(Faults, FullDisk) {
    struct Row {
        BrokenRoad r;
        rlim_t limit;
    };
    const Files& f = files();
    const World with_outputs{.earlier_outputs = true};
    const World deleting{.deletion = "zapnuto"};
    const World no_key{.key = false};
    const World updates{.update_files = true};
    const std::vector<Row> table = {
        {{"encryption", {}, encryption_fails(zt::no_space)}, 100000},
        {{"encryption over an earlier file",
          with_outputs,
          {{"1\r", name_prompt},
           {"a.bin\r", overwrite_prompt},
           error_after("A\r", "a.bin.zaf", zt::no_space),
           pause_then(choice_prompt)}},
         100000},
        {{"encryption with automatic deletion", deleting, encryption_fails(zt::no_space)}, 100000},
        {{"decryption", {}, decryption_fails(zt::no_space)}, 100000},
        {{"decryption over an earlier file with automatic deletion",
          {.earlier_outputs = true, .deletion = "zapnuto"},
          {{"2\r", name_prompt},
           {"b.zaf\r", overwrite_prompt},
           error_after("A\r", "b", zt::no_space),
           pause_then(choice_prompt)}},
         100000},
        {{"new key with its backup", {}, new_key_fails(zt::no_space, false)}, 1000},
        {{"new key over an earlier backup", {}, new_key_fails(zt::no_space, true)}, 1000},
        {{"key made for the first encryption", no_key, first_key_fails(zt::no_space)}, 1000},
        {{"key selection",
          {},
          key_selection_backup_fails(zt::no_space),
          {{"zlatok.ini", zt::written_ini("backup/_sifra_old.bak", 2048)}}},
         1000},
        {{"reset", {}, reset_key}, 0},
        {{"settings written at the start", {.settings = false}, {}}, 30},
        {{"settings", {}, {to_settings, {"2\r", choice_prompt}, {"1\r", choice_prompt}, {"6\r", choice_prompt}}}, 30},
        {{"update check", updates, update_check_fails(zt::no_space)}, 64},
        // The version file fits, the archive does not.
        {{"download", updates, download_fails(zt::no_space), {{"update.log", response(newer_version)}}}, 20000},
    };
    for (const Row& row : table) {
        const BrokenRoad& r = row.r;
        SCOPED_TRACE(std::string(r.name) + ", files up to " + std::to_string(row.limit) + " bytes");
        zt::TempDir d;
        populate(d, r.world);
        std::optional<zt::PortLock> lock;
        std::optional<UpdateServer> server;
        if (r.world.update_files) {
            lock.emplace(zt::update_port);
            server.emplace(newer_version, offered_archive, UpdateServer::Stall::none);
        }
        const Snapshot before = snapshot(d);
        zt::SessionOptions o;
        o.cwd = d.path();
        o.file_size_limit = row.limit;
        if (r.world.update_files) o.program = ZLATOK_TESTSERVER_BIN;
        auto& s = begin(o);
        ASSERT_NO_FATAL_FAILURE(walk(s, r.road));
        finish(s);
        expect_terminal_restored(s);
        EXPECT_TRUE(only_allowed_changes(with_changes(before, r.changes), snapshot(d)));
        if (r.world.key) {
            EXPECT_EQ(d.read("k.sif"), f.key);
        }
    }
}

TEST_F(Faults, NoWritePermission) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    struct Row {
        BrokenRoad r;
        std::vector<std::string> read_only;  // files and folders the user may not write
    };
    const Files& f = files();
    const World with_outputs{.earlier_outputs = true};
    const World updates{.update_files = true};
    const std::vector<std::string> folders = {".", "backup"};
    const std::vector<Row> table = {
        {{"encryption in a read-only folder", {}, encryption_fails(zt::no_permission)}, folders},
        // A file that may not be written is no file to ask about.
        {{"encryption over a read-only file", with_outputs, encryption_fails(zt::no_permission)}, {"a.bin.zaf"}},
        {{"decryption in a read-only folder", {}, decryption_fails(zt::no_permission)}, folders},
        // A source named with its folder: the output goes beside it, where the user may not write.
        {{"encryption in a read-only folder of its own",
          {.sources_in_folder = true},
          {{"1\r", name_prompt},
           error_after("sub/a.bin\r", "sub/a.bin.zaf", zt::no_permission),
           pause_then(choice_prompt)}},
         {"sub"}},
        {{"decryption in a read-only folder of its own",
          {.sources_in_folder = true},
          {{"2\r", name_prompt}, error_after("sub/b.zaf\r", "sub/b", zt::no_permission), pause_then(choice_prompt)}},
         {"sub"}},
        {{"decryption over a read-only file",
          with_outputs,
          {{"2\r", name_prompt},
           {"b.zaf\r", overwrite_prompt},
           error_after("A\r", "b", zt::no_permission),
           pause_then(choice_prompt)}},
         {"b"}},
        {{"new key in read-only folders", {}, new_key_fails(zt::no_permission, false)}, folders},
        // Left at the new key's name with Ctrl-D: a new key's bytes cannot be
        // foretold.
        {{"new key over a read-only backup",
          {},
          {{"3\r", zt::warning_prompt},
           {"A\r", backup_prompt},
           {"old\r", backup_overwrite_prompt},
           error_after("A\r", "backup/_sifra_old.bak", zt::no_permission),
           pause_then(zt::key_name_prompt),
           {"\x04", choice_prompt}}},
         {"backup/_sifra_old.bak"}},
        // The backup is made and the old key moved; the new key cannot be saved.
        {{"new key over a read-only key file",
          with_outputs,
          {{"3\r", zt::warning_prompt},
           {"A\r", backup_prompt},
           {"new\r", zt::pause_text},
           pause_then(zt::key_name_prompt),
           error_after("n\r", "n.sif", zt::no_permission),
           pause_then(choice_prompt)},
          {{"k.sif", std::nullopt}, {"backup/_sifra_new.bak", f.key}}},
         {"n.sif"}},
        {{"key made for the first encryption in a read-only folder",
          {.key = false},
          first_key_fails(zt::no_permission)},
         folders},
        {{"key selection with a read-only backup folder",
          {},
          key_selection_backup_fails(zt::no_permission),
          {{"zlatok.ini", zt::written_ini("backup/_sifra_old.bak", 2048)}}},
         {"backup"}},
        {{"settings in a read-only file",
          {},
          {to_settings, {"2\r", choice_prompt}, {"1\r", choice_prompt}, {"6\r", choice_prompt}}},
         {"zlatok.ini"}},
        {{"settings in a read-only folder",
          {},
          {to_settings, {"4\r", choice_prompt}, {"1\r", choice_prompt}, {"6\r", choice_prompt}}},
         {"."}},
        {{"settings written at the start in a read-only folder", {.settings = false}, {}}, {"."}},
        {{"reset with read-only settings", {}, reset_key}, {"zlatok.ini"}},
        {{"update check in a read-only folder", updates, update_check_fails(zt::no_permission)}, {"."}},
        {{"update check over a read-only update.log", updates, update_check_fails(zt::no_permission)}, {"update.log"}},
        {{"download over a read-only archive",
          updates,
          download_fails(zt::no_permission),
          {{"update.log", response(newer_version)}}},
         {"zlatok.rar"}},
    };
    for (const Row& row : table) {
        const BrokenRoad& r = row.r;
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        populate(d, r.world);
        // Everything is the user's to write but what the row takes away.
        d.open_to_everyone();
        for (const auto& name : d.list()) {
            const bool folder = std::filesystem::is_directory(d.file(name));
            ASSERT_EQ(::chmod(d.file(name).c_str(), folder ? 0777 : 0666), 0);
        }
        for (const auto& name : row.read_only) {
            const bool folder = std::filesystem::is_directory(d.file(name));
            ASSERT_EQ(::chmod(d.file(name).c_str(), folder ? 0555 : 0444), 0);
        }
        std::optional<zt::PortLock> lock;
        std::optional<UpdateServer> server;
        if (r.world.update_files) {
            lock.emplace(zt::update_port);
            server.emplace(newer_version, offered_archive, UpdateServer::Stall::none);
        }
        const Snapshot before = snapshot(d);
        zt::SessionOptions o;
        o.cwd = d.path();
        o.run_as_uid = 65534;
        o.run_as_gid = 65534;
        if (r.world.update_files) o.program = ZLATOK_TESTSERVER_BIN;
        auto& s = begin(o);
        ASSERT_NO_FATAL_FAILURE(walk(s, r.road));
        finish(s);
        expect_terminal_restored(s);
        EXPECT_TRUE(only_allowed_changes(with_changes(before, r.changes), snapshot(d)));
        if (r.world.key) {
            EXPECT_TRUE(held_somewhere(snapshot(d), f.key)) << "the key is kept";
        }
    }
}

// ---------------------------------------------------------------------------
// Stopped at a prompt: by Ctrl-C or a signal, or by the end of input. Nothing
// is being written at a prompt, so every file must stay as it was when the
// prompt appeared.

struct Prompt {
    const char* name;
    World world;
    Road road;  // from the main menu to the prompt
    // For a pause: the prompt that follows it. Empty for every other prompt.
    std::string_view after_pause{};
    std::string version_file{};  // what the update server offers; empty: no server is needed
    // The steps of the road taken before the dialog that holds the prompt
    // begins; Ctrl-D there leaves the files as they were then.
    std::size_t dialog_from = 0;
    // The prompt (or the one after the pause) is the main menu's.
    bool main_menu = false;
    // The current key the main menu names once Ctrl-D has led back to it;
    // empty where the row does not look.
    std::string_view key_after{};
};

// The version file announces one byte more than the archive has, so the
// download is offered again as damaged.
const std::string damaged_version = "0.341\n\n100001\n";

std::vector<Prompt> every_prompt() {
    const World with_outputs{.earlier_outputs = true};
    const World updates{.update_files = true};
    const Road new_key = {{"3\r", zt::warning_prompt}, {"A\r", backup_prompt}};
    auto then = [](Road r, std::initializer_list<Step> more) {
        r.insert(r.end(), more);
        return r;
    };
    const Road reset_road = then(new_key, {{"new\r", zt::pause_text},
                                           pause_then(zt::key_name_prompt),
                                           {"n\r", zt::pause_text},
                                           pause_then(choice_prompt),
                                           to_settings,
                                           to_selection,
                                           {"3\r", reset_prompt}});
    return {
        {"main menu", {}, {}, {}, {}, 0, true},
        {"name to encrypt", {}, {{"1\r", name_prompt}}},
        {"overwrite question of the encryption", with_outputs, {{"1\r", name_prompt}, {"a.bin\r", overwrite_prompt}}},
        {"pause after the encryption",
         {},
         {{"1\r", name_prompt}, {"a.bin\r", zt::pause_text}},
         choice_prompt,
         {},
         0,
         true},
        {"pause of the about screen", {}, {{"5\r", zt::pause_text}}, choice_prompt, {}, 0, true},
        {"pause of the file error screen",
         {},
         {{"1\r", name_prompt}, {"missing\r", zt::pause_text}},
         choice_prompt,
         {},
         0,
         true},
        {"name to decrypt", {}, {{"2\r", name_prompt}}},
        {"overwrite question of the decryption", with_outputs, {{"2\r", name_prompt}, {"b.zaf\r", overwrite_prompt}}},
        {"pause after the decryption",
         {},
         {{"2\r", name_prompt}, {"b.zaf\r", zt::pause_text}},
         choice_prompt,
         {},
         0,
         true},
        {"warning before a new key", {}, {{"3\r", zt::warning_prompt}}},
        // Without a key there is nothing to back up: the name of the new key comes next.
        {"warning before the first key",
         {.key = false},
         {{"3\r", zt::warning_prompt}},
         {},
         {},
         0,
         false,
         "neexistuje!"},
        {"name of the first key made at the warning",
         {.key = false},
         {{"3\r", zt::warning_prompt}, {"A\r", zt::key_name_prompt}},
         {},
         {},
         0,
         false,
         "neexistuje!"},
        {"overwrite question of the first key made at the warning",
         {.key = false, .earlier_outputs = true},
         {{"3\r", zt::warning_prompt}, {"A\r", zt::key_name_prompt}, {"n\r", key_overwrite_prompt}},
         {},
         {},
         0,
         false,
         "neexistuje!"},
        {"backup name", {}, new_key},
        {"overwrite question of the backup", {}, then(new_key, {{"old\r", backup_overwrite_prompt}})},
        {"pause after the backup",
         {},
         then(new_key, {{"old\r", backup_overwrite_prompt}, {"A\r", zt::pause_text}}),
         zt::key_name_prompt},
        {"name of the new key", {}, then(new_key, {{"new\r", zt::pause_text}, pause_then(zt::key_name_prompt)})},
        {"overwrite question of the new key", with_outputs,
         then(new_key, {{"new\r", zt::pause_text}, pause_then(zt::key_name_prompt), {"n\r", key_overwrite_prompt}})},
        {"pause after the new key",
         {},
         then(new_key, {{"new\r", zt::pause_text}, pause_then(zt::key_name_prompt), {"n\r", zt::pause_text}}),
         choice_prompt,
         {},
         0,
         true},
        {"name of the first key", {.key = false}, {{"1\r", zt::key_name_prompt}}, {}, {}, 0, false, "neexistuje!"},
        {"settings menu", {}, {to_settings}},
        {"skin menu", {}, {to_settings, {"1\r", choice_prompt}}},
        {"automatic deletion menu", {}, {to_settings, {"2\r", choice_prompt}}},
        {"key length menu", {}, {to_settings, {"4\r", choice_prompt}}},
        {"key selection menu", {}, {to_settings, to_selection}},
        {"backup name in the key selection", {}, {to_settings, to_selection, {"1\r", backup_prompt}}},
        {"name of the backup to use",
         {},
         {to_settings, to_selection, {"1\r", backup_prompt}, {"new\r", zt::pause_text}, pause_then(choice_prompt)}},
        // The reset asks before it deletes the key saved in this run.
        {"reset question", {}, reset_road, {}, {}, reset_road.size() - 3, false, "n.sif"},
        // The check itself is done when its question is asked: update.log stays.
        {"download question", updates, {to_settings, {"5\r", download_prompt}}, {}, newer_version, 2},
        {"damaged download question",
         updates,
         {to_settings, {"5\r", download_prompt}, {"A\r", damaged_prompt}},
         {},
         damaged_version,
         3},
    };
}

class PromptFaults : public Faults {
protected:
    // Starts the program in a fresh directory and walks to the prompt; the
    // files as they are there, and (in dialog_start) as they were when the
    // prompt's dialog began.
    Snapshot reach(const zt::TempDir& d, const Prompt& p, bool input_is_pipe, Snapshot* dialog_start = nullptr) {
        populate(d, p.world);
        if (!p.version_file.empty()) {
            lock_.emplace(zt::update_port);
            server_.emplace(p.version_file, offered_archive, UpdateServer::Stall::none);
        }
        zt::SessionOptions o;
        o.cwd = d.path();
        o.stdin_is_pipe = input_is_pipe;
        if (!p.version_file.empty()) o.program = ZLATOK_TESTSERVER_BIN;
        auto& s = begin(o);
        const auto split = p.road.begin() + static_cast<std::ptrdiff_t>(p.dialog_from);
        walk(s, Road(p.road.begin(), split), input_is_pipe);
        if (dialog_start != nullptr) *dialog_start = snapshot(d);
        walk(s, Road(split, p.road.end()), input_is_pipe);
        return snapshot(d);
    }
    void TearDown() override {
        Faults::TearDown();
        done();
    }
    // The server of the last prompt is no longer needed.
    void done() {
        server_.reset();
        lock_.reset();
    }

private:
    std::optional<zt::PortLock> lock_;
    std::optional<UpdateServer> server_;
};

TEST_F(PromptFaults, InterruptAtEveryPrompt) {
    struct Way {
        const char* name;
        int signal;
        const char* keys;
    };
    const Way ways[] = {{"Ctrl-C", SIGINT, "\x03"}, {"SIGTERM", SIGTERM, ""}, {"SIGHUP", SIGHUP, ""}};
    for (const Prompt& p : every_prompt()) {
        for (const Way& w : ways) {
            SCOPED_TRACE(std::string(w.name) + " at the " + p.name);
            zt::TempDir d;
            const Snapshot at_prompt = reach(d, p, false);
            if (HasFatalFailure()) return;
            auto& s = session();
            if (!p.after_pause.empty()) {
                // A pause reads single keys: the terminal has left its line mode by now.
                for (int k = 0; k < 50 && s.slave_stty() == s.initial_stty(); ++k) usleep(10000);
                EXPECT_NE(s.slave_stty(), s.initial_stty()) << "the pause's terminal mode";
            }
            if (*w.keys != '\0')
                s.type(w.keys);
            else
                s.signal(w.signal);
            EXPECT_EQ(s.wait_exit(), 128 + w.signal);
            expect_terminal_restored(s);
            EXPECT_TRUE(only_allowed_changes(at_prompt, snapshot(d)));
            done();
        }
    }
}

// The end of piped input ends the program at any prompt, as choice 6 does.
// Ctrl-D at a terminal does so at the main menu; at any other prompt it goes
// back to the main menu, and the dialog has done nothing: no file written, no
// key made, moved, deleted or made current, the settings as they were.
TEST_F(PromptFaults, EndOfInputAtEveryPrompt) {
    for (const Prompt& p : every_prompt()) {
        // Without a terminal a pause does not wait: there is no such prompt.
        for (const bool pipe : p.after_pause.empty() ? std::vector{false, true} : std::vector{false}) {
            SCOPED_TRACE(std::string(pipe ? "input pipe closed" : "Ctrl-D") + " at the " + p.name);
            zt::TempDir d;
            Snapshot dialog_start;
            const Snapshot at_prompt = reach(d, p, pipe, &dialog_start);
            if (HasFatalFailure()) return;
            auto& s = session();
            if (!p.after_pause.empty()) {
                // A pause reads single keys, where Ctrl-D is a key like any
                // other; at the next prompt it is the end of input.
                ASSERT_TRUE(step(s, "\x04", p.after_pause));
            }
            if (pipe) {
                s.close_input();
            } else if (p.main_menu) {
                s.type("\x04");
            } else {
                ASSERT_TRUE(step(s, "\x04", "HLAVNI MENU"));
                ASSERT_TRUE(s.wait_for(choice_prompt));
                EXPECT_TRUE(only_allowed_changes(dialog_start, snapshot(d))) << "back at the main menu";
                if (!p.key_after.empty()) {
                    EXPECT_TRUE(s.wait_for_screen(std::string(p.key_after) + "  ║")) << "the current key";
                }
                s.mark();
                s.type("6\r");
            }
            // No earlier answer is taken again.
            EXPECT_EQ(s.wait_exit(), 0);
            expect_terminal_restored(s);
            EXPECT_TRUE(only_allowed_changes(pipe || p.main_menu ? at_prompt : dialog_start, snapshot(d)));
            done();
        }
    }
}

// ---------------------------------------------------------------------------
// Stopped in the middle of the work: the encryption or decryption of a file
// far too large to be done by then, or a download the server stops halfway.

// A sparse file of zeros that takes no room on the disk.
// A file of `size` bytes that takes no room on the disk: `start`, then zeros.
void sparse(const zt::TempDir& d, const std::string& name, off_t size, std::string_view start = "") {
    d.write(name, start);
    ASSERT_EQ(::truncate(d.file(name).c_str(), size), 0);
}

TEST_F(Faults, InterruptInTheMiddleOfTheWork) {
    enum class Work { encryption, decryption, version_check, download };
    struct Row {
        const char* name;
        Work work;
        World world;
        bool earlier_target;
        int signal;
        const char* keys;
    };
    const World deleting{.deletion = "zapnuto"};
    const World updates{.update_files = true};
    const Row table[] = {
        {"encryption, Ctrl-C", Work::encryption, {}, false, SIGINT, "\x03"},
        {"encryption over an earlier file, SIGTERM", Work::encryption, {}, true, SIGTERM, ""},
        {"encryption with automatic deletion, SIGHUP", Work::encryption, deleting, false, SIGHUP, ""},
        {"encryption, SIGKILL", Work::encryption, {}, true, SIGKILL, ""},
        {"encryption of a new file, SIGTERM", Work::encryption, {}, false, SIGTERM, ""},
        {"encryption of a new file, SIGKILL", Work::encryption, {}, false, SIGKILL, ""},
        {"decryption, Ctrl-C", Work::decryption, {}, false, SIGINT, "\x03"},
        {"decryption over an earlier file with automatic deletion, SIGTERM", Work::decryption, deleting, true, SIGTERM,
         ""},
        {"decryption, SIGKILL", Work::decryption, {}, false, SIGKILL, ""},
        {"version check, Ctrl-C", Work::version_check, updates, false, SIGINT, "\x03"},
        {"version check, SIGKILL", Work::version_check, updates, false, SIGKILL, ""},
        {"download, Ctrl-C", Work::download, updates, false, SIGINT, "\x03"},
        {"download, SIGTERM", Work::download, updates, false, SIGTERM, ""},
        {"download, SIGKILL", Work::download, updates, false, SIGKILL, ""},
    };
    constexpr off_t huge = off_t{64} << 30;
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        populate(d, r.world);
        const std::string source = r.work == Work::encryption ? "huge" : "giant.zaf";
        const std::string target = r.work == Work::encryption ? "huge.zaf" : "giant";
        const bool update = r.work == Work::version_check || r.work == Work::download;
        // An encrypted file starts with its tag.
        if (!update) {
            ASSERT_NO_FATAL_FAILURE(sparse(d, source, huge, r.work == Work::decryption ? "bin" : ""));
        }
        if (r.earlier_target) d.write(target, "an earlier " + target);
        std::optional<zt::PortLock> lock;
        std::optional<UpdateServer> server;
        zt::SessionOptions o;
        o.cwd = d.path();
        if (update) {
            lock.emplace(zt::update_port);
            server.emplace(newer_version, offered_archive,
                           r.work == Work::download ? UpdateServer::Stall::archive : UpdateServer::Stall::version_file);
            o.program = ZLATOK_TESTSERVER_BIN;
        }
        auto& s = begin(o);
        Snapshot before;
        if (update) {
            ASSERT_NO_FATAL_FAILURE(walk(s, {to_settings}));
            if (r.work == Work::download) {
                ASSERT_NO_FATAL_FAILURE(walk(s, {{"5\r", download_prompt}}));
            }
            before = snapshot(d);
            ASSERT_NO_FATAL_FAILURE(walk(s, {{r.work == Work::download ? "A\r" : "5\r", "prosim cekejte...."}}));
            // Half the file is on its way to the disk.
            for (int k = 0; k < 500 && !server->half_sent(); ++k) std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(server->half_sent());
            std::this_thread::sleep_for(100ms);
        } else {
            before = snapshot(d);
            Road road = {{r.work == Work::encryption ? "1\r" : "2\r", name_prompt}};
            if (r.earlier_target) road.push_back({source + "\r", overwrite_prompt});
            road.push_back({r.earlier_target ? "A\r" : source + "\r", progress_mark});
            ASSERT_NO_FATAL_FAILURE(walk(s, road));
        }
        if (*r.keys != '\0')
            s.type(r.keys);
        else
            s.signal(r.signal);
        EXPECT_EQ(s.wait_exit(), 128 + r.signal);
        // The terminal was in its own mode during the work: even a killed
        // program leaves it so.
        EXPECT_EQ(s.slave_stty(), s.initial_stty());
        if (r.signal != SIGKILL) expect_terminal_restored(s);
        EXPECT_TRUE(only_allowed_changes(before, snapshot(d), {}, r.signal == SIGKILL));
    }
}

// ---------------------------------------------------------------------------
// Killed at any moment: the target is either not there, or as it was, or
// complete and correct; the source and the key are untouched.

// Large enough for the work to take a while, small enough to check quickly.
#if defined(ZLATOK_PROGRAM_SANITIZED)
constexpr off_t big_size = off_t{72} << 20;
#else
constexpr off_t big_size = off_t{128} << 20;
#endif

// The encrypted file of big_size zero bytes.
Entry encrypted_zeros(const std::string& key) {
    std::string cycle;
    const char zero = 0;
    for (char k : key) cycle += funkce(zero, k);
    Digest d;
    d.feed("bin");
    auto left = static_cast<std::uint64_t>(big_size);
    for (; left >= cycle.size(); left -= cycle.size()) d.feed(cycle);
    d.feed(cycle.data(), static_cast<std::size_t>(left));
    return Entry{false, static_cast<std::uint64_t>(big_size) + 3, d.value()};
}

TEST_F(Faults, KilledDuringALargeEncryption) {
    struct Variant {
        const char* name;
        bool earlier_target;
        const char* deletion;
    };
    const Files& f = files();
    const Entry complete = encrypted_zeros(f.key);
    const Entry earlier = entry_of("an earlier big.zaf");
    int finished = 0, runs = 0;
    for (const Variant& v : {Variant{"new file", false, "vypnuto"}, Variant{"over an earlier file", true, "vypnuto"},
                             Variant{"with automatic deletion", false, "zapnuto"}}) {
        for (const auto delay : {0ms, 50ms, 200ms}) {
            SCOPED_TRACE(std::string(v.name) + ", killed " + std::to_string(delay.count()) + " ms after the start");
            zt::TempDir d;
            populate(d, {.deletion = v.deletion});
            ASSERT_NO_FATAL_FAILURE(sparse(d, "big", big_size));
            if (v.earlier_target) d.write("big.zaf", "an earlier big.zaf");
            const Snapshot before = snapshot(d);
            zt::SessionOptions o;
            o.cwd = d.path();
            auto& s = begin(o);
            Road road = {{"1\r", name_prompt}};
            if (v.earlier_target) road.push_back({"big\r", overwrite_prompt});
            road.push_back({v.earlier_target ? "A\r" : "big\r", "Pracuji, prosim cekejte...."});
            ASSERT_NO_FATAL_FAILURE(walk(s, road));
            std::this_thread::sleep_for(delay);
            s.signal(SIGKILL);
            EXPECT_EQ(s.wait_exit(), 128 + SIGKILL);
            ++runs;
            finished += s.output().find("Sifrovana data byla uspesne ulozena") != std::string::npos;
            const Snapshot after = snapshot(d);
            Allowed allowed = {{"big.zaf", {complete, v.earlier_target ? earlier : std::optional<Entry>()}}};
            // The source goes only after its encrypted copy is complete.
            if (find(after, "big.zaf") == complete) allowed["big"] = {std::nullopt};
            EXPECT_TRUE(only_allowed_changes(before, after, allowed, true));
        }
    }
    std::cout << "runs that had finished when killed: " << finished << " of " << runs << "\n";
}

TEST_F(Faults, KilledDuringABackup) {
    const Files& f = files();
    const Entry key = entry_of(f.key);
    int moved = 0;
    for (const bool over_earlier : {false, true}) {
        const std::string backup = over_earlier ? "backup/_sifra_old.bak" : "backup/_sifra_new.bak";
        for (const auto delay : {0ms, 1ms, 3ms, 10ms, 30ms}) {
            SCOPED_TRACE(backup + ", killed " + std::to_string(delay.count()) + " ms after the last answer");
            zt::TempDir d;
            populate(d, {});
            const Snapshot before = snapshot(d);
            zt::SessionOptions o;
            o.cwd = d.path();
            auto& s = begin(o);
            ASSERT_NO_FATAL_FAILURE(walk(s, {{"3\r", zt::warning_prompt}, {"A\r", backup_prompt}}));
            if (over_earlier) {
                ASSERT_NO_FATAL_FAILURE(walk(s, {{"old\r", backup_overwrite_prompt}}));
            }
            s.type(over_earlier ? "A\r" : "new\r");
            std::this_thread::sleep_for(delay);
            s.signal(SIGKILL);
            EXPECT_EQ(s.wait_exit(), 128 + SIGKILL);
            const Snapshot after = snapshot(d);
            // The key is in its file, or in the backup, or in both; never in neither.
            Allowed allowed = {{"k.sif", {std::nullopt}}, {backup, {key}}};
            EXPECT_TRUE(only_allowed_changes(before, after, allowed, true));
            if (!find(after, "k.sif")) {
                EXPECT_EQ(find(after, backup), key);
                ++moved;
            }
            EXPECT_TRUE(held_somewhere(after, f.key));
        }
    }
    std::cout << "runs in which the key had moved when killed: " << moved << " of 10\n";
}

// ---------------------------------------------------------------------------
// The program under strace, whose fault injection makes the system's fsync
// fail or wait (`inject` in strace's syntax for -e inject=fsync:...); the
// program itself runs unchanged.

std::string strace_program() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

zt::SessionOptions under_strace(zt::SessionOptions o, const std::string& inject) {
    const std::string program = o.program;
    o.program = strace_program();
    o.args.insert(o.args.begin(), {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:" + inject,
                                   program});
    // The leak check of a sanitized build stops the program's threads with
    // ptrace, which strace already holds: it would end the program with an
    // error of its own. The run's other sanitizer options stay.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back("ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0");
    return o;
}

// A sync that fails is a commit that fails: the file error screen, and
// nothing is deleted or moved on the strength of it. The file may stand in
// place when only the folder's sync failed, but the source stays beside it.
TEST_F(Faults, FailedSync) {
    if (strace_program().empty()) FAIL() << "strace is not installed (script/test installs it)";
    const Files& f = files();
    const World deleting{.deletion = "zapnuto"};
    struct Row {
        const char* name;
        World world;
        Road road;
        int failing_sync;  // the first, second ... fsync of the run fails
        Allowed allowed;   // what may stand in place all the same
    };
    const Entry sealed = entry_of(zt::encrypted(f.key, f.plain, false));
    const std::string_view io_error = "chyba cteni nebo zapisu";
    const Row table[] = {
        {"encryption with automatic deletion, the file's sync", deleting, encryption_fails(io_error), 1, {}},
        {"encryption with automatic deletion, the folder's sync",
         deleting,
         encryption_fails(io_error),
         2,
         {{"a.bin.zaf", {sealed}}}},
        {"decryption with automatic deletion, the folder's sync",
         deleting,
         decryption_fails(io_error),
         2,
         {{"b", {entry_of(f.sealed_data)}}}},
        // The old key stays where it was; the test leaves at the new key's name.
        {"new key, the backup folder's sync",
         {},
         {{"3\r", zt::warning_prompt},
          {"A\r", backup_prompt},
          error_after("new\r", "backup/_sifra_new.bak", io_error),
          pause_then(zt::key_name_prompt),
          {"\x04", choice_prompt}},
         2,
         {{"backup/_sifra_new.bak", {entry_of(f.key)}}}},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        populate(d, r.world);
        const Snapshot before = snapshot(d);
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(under_strace(o, "error=EIO:when=" + std::to_string(r.failing_sync)));
        ASSERT_NO_FATAL_FAILURE(walk(s, r.road));
        finish(s);
        EXPECT_TRUE(only_allowed_changes(before, snapshot(d), r.allowed));
        EXPECT_EQ(d.read("k.sif"), f.key);
    }
}

// Automatic deletion deletes a source by its name once the work is done. A
// file saved under that name meanwhile, or written to, was never encrypted:
// it stays, and the success screen says so. The first sync waits, so that the
// test changes the source between the reading and the deletion.
TEST_F(Faults, SourceChangedDuringTheWork) {
    if (strace_program().empty()) FAIL() << "strace is not installed (script/test installs it)";
    struct Row {
        const char* name;
        char item;
        bool replaced;  // a newer file renamed over the name, else one written to in place
    };
    constexpr off_t size = off_t{80} << 20;  // large enough for the progress to show
    for (const Row& r : {Row{"encryption, a newer file saved under the name", '1', true},
                         Row{"encryption, the source written to", '1', false},
                         Row{"decryption, a newer file saved under the name", '2', true}}) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        populate(d, {.deletion = "zapnuto"});
        const std::string source = r.item == '1' ? "big" : "big.zaf";
        ASSERT_NO_FATAL_FAILURE(sparse(d, source, size, r.item == '2' ? "bin" : ""));
        d.write("newer", "saved meanwhile");
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(under_strace(o, "delay_enter=3000000:when=1"));
        ASSERT_NO_FATAL_FAILURE(walk(s, {{std::string(1, r.item) + "\r", name_prompt}, {source + "\r", progress_mark}}));
        // The source is open and being read.
        if (r.replaced) {
            ASSERT_EQ(::rename(d.file("newer").c_str(), d.file(source).c_str()), 0);
        } else {
            std::ofstream(d.file(source), std::ios::app) << "more";
        }
        ASSERT_TRUE(s.wait_for_screen(zt::pause_text));
        // Below the success box: the file written, and the source kept and why.
        const std::string output_name = r.item == '1' ? "big.zaf" : "big";
        const auto lines = s.screen_lines();
        const auto written = std::find(lines.begin(), lines.end(), std::string(16, ' ') + "Zapsan soubor " + output_name);
        ASSERT_NE(written, lines.end()) << s.screen_text();
        ASSERT_NE(written + 1, lines.end());
        EXPECT_EQ(written[1], std::string(16, ' ') + "Nesmazan soubor " + source + ": behem prace se zmenil");
        if (r.replaced) {
            EXPECT_EQ(d.read(source), "saved meanwhile");
        }
        EXPECT_TRUE(d.exists(source));
        const auto output = entry_of_file(d.file(output_name));
        ASSERT_TRUE(output.has_value());
        // A source written to in place may have been read with its new bytes.
        const auto whole = r.item == '1' ? static_cast<std::uint64_t>(size) + 3 : static_cast<std::uint64_t>(size) - 3;
        if (r.replaced) {
            EXPECT_EQ(output->size, whole);
        } else {
            EXPECT_GE(output->size, whole);
        }
        ASSERT_TRUE(step(s, "x", choice_prompt));
        finish(s);
    }
}

// Only the test below needs it, and not when the program is built with AddressSanitizer.
#if !defined(ZLATOK_PROGRAM_SANITIZED)
// The program's virtual memory now, in bytes, from the system's record of it.
std::uint64_t virtual_size(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}
#endif

// Memory that runs out during the work (under a tight address-space limit)
// ends the program as a failed allocation at start does: the message on the
// user's own screen, every file as it was, nothing temporary left.
TEST_F(Faults, MemoryRunsOutDuringTheWork) {
#if defined(ZLATOK_PROGRAM_SANITIZED)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here leaves";
#else
    const Files& f = files();
    for (const Road& road : {encryption_fails({}), decryption_fails({})}) {
        SCOPED_TRACE(road[1].keys);
        zt::TempDir d;
        populate(d, {.deletion = "zapnuto"});
        const Snapshot before = snapshot(d);
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        // Room for what the program holds at the menu, not for the work's buffers.
        const std::uint64_t now = virtual_size(s.pid());
        ASSERT_GT(now, 0U);
        const rlimit tight{now + (256u << 10), now + (256u << 10)};
        ASSERT_EQ(::prlimit(s.pid(), RLIMIT_AS, &tight, nullptr), 0);
        ASSERT_TRUE(step(s, road[0].keys, road[0].then));
        s.type(road[1].keys);
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_NE(s.screen_text().find("Error!: Selhala alokace pam\xC4\x9Bti!"), std::string::npos) << s.screen_text();
        EXPECT_EQ(s.slave_stty(), s.initial_stty()) << "terminal mode";
        EXPECT_TRUE(only_allowed_changes(before, snapshot(d)));
        EXPECT_EQ(d.read("k.sif"), f.key);
    }
#endif
}

}  // namespace
