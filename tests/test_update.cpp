// The version check and the download, as a user runs them from the settings
// menu, against a real nginx and against small servers of the test's own that
// misbehave. Every server listens on 127.0.0.1 at the port the test builds of
// the program are made for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/tempdir.h"
#include "version.h"

#ifndef ZLATOK_TESTSERVER_BIN
#error "the build system names the test builds of the program"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const waiting_text = "  Kontroluji dostupnost nove verze programu, prosim cekejte....";
const std::string side = "\u2551";  // the box side as the terminal shows it

// A version box value row as it appears on the screen.
std::string value_row(const std::string& label, const std::string& value) {
    int columns = 0;  // one per UTF-8 character
    for (char c : value) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return zt::spaces(11) + side + label + zt::spaces(10 - columns) + value + "  " + side;
}
std::string server_row(const std::string& v) { return value_row("   Na serveru je k dispozici verze:   ", v); }
const std::string own_row = value_row("   Vase stavajici verze je :          ", std::string(program_version));

std::string question(const std::string& v) {
    return "  Prejete si automaticky stahnout program ZLATOK ve verzi " + v + "? (A/N): ";
}
const char* const damaged_question = "  Stazeny soubor je poskozen! Prejete si ho stahnout znovu?(A/N): ";

bool on_screen(const zt::PtySession& s, const std::string& row) {
    for (const auto& line : s.screen_lines())
        if (line == row) return true;
    return false;
}

// Bytes that are the same in no two positions near each other, line ends and 0x1A among them.
std::string archive_bytes(std::size_t n) {
    std::string a(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : a) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return a;
}

bool port_accepts() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(zt::update_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// nginx serving the files of www/ in a directory of its own, as one foreground process.
class Nginx {
public:
    Nginx() {
        const zt::TempDir& dir = dir_;
        std::ifstream in(ZLATOK_TEST_NGINX_CONF);
        std::stringstream conf;
        conf << in.rdbuf();
        std::string text = conf.str();
        auto fill = [&](const std::string& key, const std::string& value) {
            for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        };
        fill("@PREFIX@", dir.path());
        fill("@ROOT@", dir.file("www"));
        fill("@PORT@", std::to_string(zt::update_port));
        dir.write("nginx.conf", text);
        dir.write("www/.keep", "");

        std::string program;
        for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
            if (::access(p, X_OK) == 0) {
                program = p;
                break;
            }
        if (program.empty()) {
            ADD_FAILURE() << "nginx is not installed (script/test installs nginx-light)";
            return;
        }
        std::vector<std::string> args = {program, "-p", dir.path(), "-c", dir.file("nginx.conf"),
                                         "-e", dir.file("error.log"), "-g", "daemon off;"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "nginx did not start";
            return;
        }
        const auto give_up = Clock::now() + 10s;
        while (!port_accepts()) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                ADD_FAILURE() << "nginx ended at start:\n" << dir.read("error.log").value_or("");
                return;
            }
            if (Clock::now() > give_up) {
                ADD_FAILURE() << "nginx does not accept connections";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~Nginx() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto give_up = Clock::now() + 5s;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > give_up) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    void serve(const std::string& name, const std::string& bytes) const { dir_.write("www/" + name, bytes); }

private:
    zt::TempDir dir_;
    pid_t pid_ = -1;
};

// What a server of the test's own sends for one request: head at once, then,
// when there is one, tail again and again, every `every`, until the program
// goes away or the server stops.
struct Reply {
    std::string head;
    std::string tail{};
    std::chrono::milliseconds every{0};
};

// A response of 200 with the body and its length.
std::string ok_response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A server of the test's own on a thread: it reads each request and answers
// with the reply for the version file or the one for the archive, or with
// nothing when that is empty, and never closes a connection before it is stopped.
class TinyServer {
public:
    explicit TinyServer(std::string reply) : TinyServer(Reply{reply}, Reply{reply}) {}
    TinyServer(Reply version_file, Reply archive) : version_file_(std::move(version_file)), archive_(std::move(archive)) {
        listen_fd_ = zt::listen_on_loopback(zt::update_port);
        if (listen_fd_ < 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~TinyServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : open_) ::close(fd);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    TinyServer(const TinyServer&) = delete;
    TinyServer& operator=(const TinyServer&) = delete;

    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void run() {
        const auto give_up = Clock::now() + 120s;  // never outlives a test by much
        int reading = -1;
        std::string request;
        while (!stop_ && Clock::now() < give_up) {
            pollfd p{reading >= 0 ? reading : listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (reading < 0) {
                reading = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (reading >= 0) open_.push_back(reading);
                request.clear();
                continue;
            }
            char buf[4096];
            ssize_t n = ::recv(reading, buf, sizeof buf, 0);
            if (n > 0) request.append(buf, static_cast<std::size_t>(n));
            // A request ends with its empty line and the zero byte behind it.
            if (n <= 0 || request.find(std::string("\n\n\0", 3)) != std::string::npos) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                }
                const Reply& reply = request.starts_with("GET /zlatok.rar ") ? archive_ : version_file_;
                if (n > 0 && send_all(reading, reply.head) && !reply.tail.empty()) {
                    for (auto next = Clock::now(); !stop_ && Clock::now() < give_up;) {
                        if (Clock::now() < next) {
                            std::this_thread::sleep_for(5ms);
                            continue;
                        }
                        if (!send_all(reading, reply.tail)) break;  // the program has gone
                        next = Clock::now() + reply.every;
                    }
                }
                reading = -1;
            }
        }
    }
    // Sends while the program takes the bytes; false once it has gone or the server stops.
    bool send_all(int fd, std::string_view data) {
        while (!data.empty() && !stop_) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (p.revents & (POLLERR | POLLHUP)) return false;
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return data.empty();
    }

    Reply version_file_;
    Reply archive_;
    int listen_fd_ = -1;
    std::vector<int> open_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

class Update : public zt::SessionTest {
protected:
    // Starts a build of the program in `work` and opens the version check.
    // A file size limit keeps a program that would save an endless response from filling the disk.
    zt::PtySession& check(const zt::TempDir& work, const char* program = ZLATOK_TESTSERVER_BIN,
                          std::optional<rlim_t> file_size_limit = std::nullopt) {
        zt::SessionOptions o;
        o.program = program;
        o.cwd = work.path();
        o.file_size_limit = file_size_limit;
        auto& s = start(o);
        EXPECT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_TRUE(step(s, "4\r", "5.Aktualizace"));
        EXPECT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_TRUE(step(s, "5\r", waiting_text));
        return s;
    }
    ::testing::AssertionResult step(zt::PtySession& s, std::string_view keys, std::string_view then) {
        s.mark();
        s.type(keys);
        return s.wait_for(then);
    }
    // Back in the settings menu, then out of the program.
    void settings_then_end(zt::PtySession& s) {
        EXPECT_TRUE(s.wait_for("NASTAVENI  <<<"));
        EXPECT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_TRUE(step(s, "6\r", "HLAVNI MENU"));
        EXPECT_TRUE(s.wait_for("VOLBA => "));
        s.mark();
        s.type("6\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }

    zt::PortLock lock_{zt::update_port};
};

TEST_F(Update, CurrentVersionTwiceInOneRun) {
    Nginx nginx;
    const std::string load = std::string(program_version) + "\r\n\r\n2048000\r\n";
    nginx.serve("load.txt", load);
    auto& s = check(dir);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            ASSERT_TRUE(step(s, "5\r", waiting_text));
        }
        ASSERT_TRUE(s.wait_for("Vase verze je aktualni."));
        ASSERT_TRUE(s.wait_for(zt::pause_text));
        EXPECT_TRUE(s.since_mark().find("\r\n\t\t\t     Vase verze je aktualni.") != std::string::npos);
        // The box came first: both versions, the server's from its file.
        EXPECT_NE(s.since_mark().find(server_row(std::string(program_version))), std::string::npos);
        EXPECT_NE(s.since_mark().find(own_row), std::string::npos);
        EXPECT_EQ(s.since_mark().find(question(std::string(program_version))), std::string::npos);
        ASSERT_TRUE(step(s, "x", "NASTAVENI  <<<"));
        ASSERT_TRUE(s.wait_for("VOLBA => "));
    }
    // update.log is the whole response: status line, headers, then the file.
    const auto log = dir.read("update.log");
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(log->find("Content-Length: " + std::to_string(load.size()) + "\r\n"), std::string::npos);
    ASSERT_GT(log->size(), load.size() + 4);
    EXPECT_EQ(log->substr(log->size() - load.size() - 4), "\r\n\r\n" + load);
    EXPECT_FALSE(dir.exists("zlatok.rar"));
    settings_then_end(s);
}

TEST_F(Update, NewerVersionIsDownloaded) {
    struct Row { const char* load; std::size_t size; const char* kb; };
    for (const Row& r : {Row{"0.341\n\n1535999\n", 1535999, "1499"}, Row{"0.341\r\nfree line\r\n2048000\r\n", 2048000, "2000"},
                         Row{"0.341\n\n  1023", 1023, "0"}}) {
        SCOPED_TRACE(r.load);
        Nginx nginx;
        zt::TempDir work;
        const std::string archive = archive_bytes(r.size);
        nginx.serve("load.txt", r.load);
        nginx.serve("zlatok.rar", archive);
        work.write("zlatok.rar", "the archive of an earlier download");
        auto& s = check(work);
        ASSERT_TRUE(s.wait_for(question("0.341")));
        EXPECT_TRUE(on_screen(s, server_row("0.341")));
        EXPECT_TRUE(on_screen(s, own_row));
        ASSERT_TRUE(step(s, "A\r", "\t\t          Stahuji, prosim cekejte...."));
        ASSERT_TRUE(s.wait_for(zt::pause_text));
        const std::string shown = s.since_mark();
        EXPECT_NE(shown.find("\t\t\t  Aktualizace probehla uspesne. "), std::string::npos);
        EXPECT_NE(shown.find(std::string("\t\t\t     Bylo stazeno: ") + r.kb + " kb"), std::string::npos);
        EXPECT_NE(shown.find("\t\t   Novou verzi naleznete v souboru zlatok.rar"), std::string::npos);
        // Below it, after a blank line, the line naming the file written.
        EXPECT_NE(shown.find("zlatok.rar\r\n\r\n" + std::string(16, ' ') + "Zapsan soubor zlatok.rar\r\n"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find(damaged_question), std::string::npos);
        EXPECT_TRUE(work.read("zlatok.rar") == archive) << "the saved archive differs from the served one";
        ASSERT_TRUE(step(s, "x", "NASTAVENI  <<<"));
        settings_then_end(s);
    }
}

TEST_F(Update, DecliningDownloadsNothing) {
    Nginx nginx;
    nginx.serve("load.txt", "0.339\n\n3\n");
    nginx.serve("zlatok.rar", "abc");
    for (const char* answer : {"N\r", "a\r", "yes\r"}) {
        SCOPED_TRACE(answer);
        zt::TempDir work;
        auto& s = check(work);
        ASSERT_TRUE(s.wait_for(question("0.339")));
        ASSERT_TRUE(step(s, answer, "NASTAVENI  <<<"));
        EXPECT_EQ(s.since_mark().find("Stahuji"), std::string::npos);
        EXPECT_FALSE(work.exists("zlatok.rar"));
        settings_then_end(s);
    }
}

TEST_F(Update, DamagedDownloadIsOfferedAgain) {
    struct Row {
        const char* name;
        std::string load;
        std::optional<std::string> served;  // nothing: the server has no archive
        std::string archive_after;          // what zlatok.rar holds when the user gives up
        bool fetch_fails = false;           // each download is reported as failed first
        std::optional<Reply> hostile{};     // a server of the test's own sends the archive so
    };
    const std::string earlier = "the archive of an earlier download";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const Row& r : {Row{"announced size differs", "0.341\n\n1000\n", archive_bytes(999), archive_bytes(999)},
                         // Nothing announced: every byte is more than announced.
                         Row{"no size line", "0.341\n", archive_bytes(10), earlier, true},
                         Row{"archive missing on the server", "0.341\n\n10\n", std::nullopt, earlier, true},
                         // Reading stops at the announced size; what comes beyond it is damage.
                         Row{"archive longer than announced", "0.341\n\n1000\n", archive_bytes(5000), earlier, true},
                         Row{"endless archive", "0.341\n\n10000\n", std::nullopt, earlier, true,
                             Reply{chunked, "1000\r\n" + archive_bytes(4096) + "\r\n"}},
                         Row{"archive a byte now and then", "0.341\n\n10000\n", std::nullopt, earlier, true,
                             Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n", "x", 200ms}}}) {
        SCOPED_TRACE(r.name);
        std::optional<Nginx> nginx;
        std::optional<TinyServer> tiny;
        if (r.hostile) {
            tiny.emplace(Reply{ok_response(r.load)}, *r.hostile);
        } else {
            nginx.emplace();
            nginx->serve("load.txt", r.load);
            if (r.served) nginx->serve("zlatok.rar", *r.served);
        }
        zt::TempDir work;
        work.write("zlatok.rar", earlier);
        auto& s = check(work, ZLATOK_TESTSERVER_BIN, 16u << 20);
        ASSERT_TRUE(s.wait_for(question("0.341")));
        s.mark();
        s.type("A\r");
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            if (r.fetch_fails) {
                ASSERT_TRUE(s.wait_for("Stahuji, prosim cekejte....Nelze prijmout data!", 20s));
                ASSERT_TRUE(s.wait_for(zt::pause_text));
                s.type("x");
            }
            ASSERT_TRUE(s.wait_for(damaged_question));
            EXPECT_EQ(s.since_mark().find("Aktualizace probehla"), std::string::npos);
            s.mark();
            s.type(attempt == 0 ? "A\r" : "N\r");
        }
        EXPECT_TRUE(s.wait_for("NASTAVENI  <<<"));
        EXPECT_TRUE(work.read("zlatok.rar") == r.archive_after) << "zlatok.rar holds something else";
        settings_then_end(s);
    }
}

TEST_F(Update, ServerTextCannotReachTheTerminal) {
    // Every byte of the version that is not part of a printable UTF-8 character is shown as '?'.
    struct Row { const char* name; std::string load; std::string shown; std::vector<std::string> never; };
    for (const Row& r : {Row{"escape sequence and bell", "\x1b[2J0.9.9.9\x07\n\n5\n", "?[2J0.9.9", {"\x1b[2J0", "\x07"}},
                         Row{"raw C1 control", "0.9\x9b" "2J\n\n5\n", "0.9?2J", {"\x9b"}},
                         Row{"printable UTF-8", "0.34\xc4\x8d\n\n5\n", "0.34\xc4\x8d", {}}}) {
        SCOPED_TRACE(r.name);
        Nginx nginx;
        nginx.serve("load.txt", r.load);
        zt::TempDir work;
        auto& s = check(work);
        ASSERT_TRUE(s.wait_for(question(r.shown)));
        EXPECT_TRUE(on_screen(s, server_row(r.shown)));
        for (const auto& bytes : r.never) EXPECT_EQ(s.output().find(bytes), std::string::npos);
        ASSERT_TRUE(step(s, "N\r", "NASTAVENI  <<<"));
        settings_then_end(s);
    }
}

TEST_F(Update, KeepAliveServerThatNeverClosesDoesNotHoldTheCheck) {
    // The file comes in chunks and the connection stays open after it: the
    // check must end with the last chunk, not wait for a close that never comes.
    TinyServer server(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
        "3\r\n0.3\r\n6\r\n40\r\n\r\n\r\n2\r\n12\r\n0\r\n\r\n");
    auto& s = check(dir);
    ASSERT_TRUE(s.wait_for("Vase verze je aktualni.", 20s));
    EXPECT_EQ(s.since_mark().find("Nelze prijmout data!"), std::string::npos);
    EXPECT_EQ(server.requests(), std::vector<std::string>{std::string("GET /load.txt HTTP/1.1\nhost: 127.0.0.1\n\n\0", 41)});
    ASSERT_TRUE(s.wait_for(zt::pause_text));
    ASSERT_TRUE(step(s, "x", "NASTAVENI  <<<"));
    settings_then_end(s);
}

TEST_F(Update, FailedVersionFetchEndsTheCheck) {
    enum class Server { none, silent, nginx_without_file, nginx_empty_file, nginx_oversized_file, endless, drip, slow };
    struct Row { const char* name; const char* program; Server server; const char* message; };
    // An update.log of an earlier check must neither be shown nor lost.
    const std::string earlier_log = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n0.999\n\n1\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const Row& r : {Row{"nothing listening", ZLATOK_TESTSERVER_BIN, Server::none, "Nelze navazat spojeni!"},
                         Row{"host name does not resolve", ZLATOK_BADHOST_BIN, Server::none, "Spatna adresa!"},
                         Row{"server never answers", ZLATOK_TESTSERVER_BIN, Server::silent, "Nelze prijmout data!"},
                         Row{"version file not found", ZLATOK_TESTSERVER_BIN, Server::nginx_without_file, "Nelze prijmout data!"},
                         Row{"version file empty", ZLATOK_TESTSERVER_BIN, Server::nginx_empty_file, "Nelze prijmout data!"},
                         // Hostile servers: more than 64 KiB, a body without end, a byte at a
                         // time, and enough bytes to keep going but too slowly to finish.
                         Row{"version file over 64 KiB", ZLATOK_TESTSERVER_BIN, Server::nginx_oversized_file, "Nelze prijmout data!"},
                         Row{"endless chunked body", ZLATOK_TESTSERVER_BIN, Server::endless, "Nelze prijmout data!"},
                         Row{"a byte now and then", ZLATOK_TESTSERVER_BIN, Server::drip, "Nelze prijmout data!"},
                         Row{"longer than twice the time limit", ZLATOK_TESTSERVER_BIN, Server::slow, "Nelze prijmout data!"}}) {
        SCOPED_TRACE(r.name);
        zt::TempDir work;
        work.write("update.log", earlier_log);
        std::optional<Nginx> nginx;
        std::optional<TinyServer> tiny;
        switch (r.server) {
            case Server::silent: tiny.emplace(""); break;
            case Server::nginx_without_file: nginx.emplace(); break;
            case Server::nginx_empty_file: nginx.emplace(); nginx->serve("load.txt", ""); break;
            case Server::nginx_oversized_file:
                nginx.emplace();
                nginx->serve("load.txt", "0.341\n\n5\n" + std::string(70000, '\n'));
                break;
            case Server::endless:
                tiny.emplace(Reply{chunked, "1000\r\n" + std::string(4096, 'x') + "\r\n"}, Reply{});
                break;
            case Server::drip:
                tiny.emplace(Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 200ms}, Reply{});
                break;
            case Server::slow:
                tiny.emplace(Reply{"HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n", std::string(2048, 'x'), 500ms},
                             Reply{});
                break;
            case Server::none:
                ASSERT_FALSE(port_accepts()) << "something else listens on port " << zt::update_port;
                break;
        }
        auto& s = check(work, r.program, 16u << 20);
        ASSERT_TRUE(s.wait_for(std::string("prosim cekejte....") + r.message + "\r\n", 30s));
        ASSERT_TRUE(s.wait_for(zt::pause_text));
        ASSERT_TRUE(step(s, "x", "NASTAVENI  <<<"));
        EXPECT_EQ(s.output().find("0.999"), std::string::npos);
        EXPECT_EQ(s.output().find("OVERENI DOSTUPNOSTI"), std::string::npos);
        EXPECT_EQ(work.read("update.log"), earlier_log);
        EXPECT_FALSE(work.exists("zlatok.rar"));
        settings_then_end(s);
        if (r.server == Server::silent) {
            EXPECT_EQ(tiny->requests().size(), 1u);
        }
        for (const auto& name : work.list()) EXPECT_EQ(name.find(".zlatok-"), std::string::npos) << name;
    }
}

}  // namespace
