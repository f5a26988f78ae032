// Encrypting and decrypting files as a user does it at the main menu, with
// the files checked byte for byte against the byte-at-a-time transform.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>

#include <fstream>
#include <optional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/tempdir.h"
#include "templates.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr std::string_view wait_text = "Pracuji, prosim cekejte....";
constexpr std::string_view overwrite_question = "Dany soubor jiz existuje! Prejete si jej prepsat?[A/N]: ";
constexpr std::string_view clear_screen = "\x1b[H\x1b[2J";

// Item 1 or 2 on a source: the screen of its success.
std::vector<std::string> done_screen(char item, const std::string& source, const std::vector<std::string>& more = {}) {
    return item == '1'
               ? zt::encrypted_screen(source + ".zaf", more)
               : zt::decrypted_screen(source.substr(0, source.size() - std::min<std::size_t>(4, source.size())), more);
}

// The screen as it was when the output so far ended at `end`.
std::vector<std::string> screen_at(const zt::PtySession& s, std::size_t end) {
    zt::Screen screen(25, 80);
    screen.feed(std::string_view(s.output()).substr(0, end));
    return screen.lines();
}

std::vector<std::string> rows(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(to));
}

class Cipher : public zt::SessionTest {
protected:
    // A key file k.sif made current, with the settings naming it.
    std::string use_key(std::size_t length, const char* deletion = "vypnuto", std::uint32_t seed = 11) {
        const std::string key = zt::bytes(length, seed);
        dir.write("k.sif", key, 0644);
        dir.write("zlatok.ini", zt::ini("k.sif", static_cast<int>(length), deletion), 0644);
        return key;
    }
    // Waits for the pause prompt, then the screen must be exactly `expected`.
    static void expect_result(zt::PtySession& s, const std::vector<std::string>& expected) {
        ASSERT_TRUE(s.wait_for_screen(zt::pause_text));
        EXPECT_EQ(s.screen_lines(), expected);
    }
    // Menu item 1 or 2 with a name, up to the pause after its result.
    static void run(zt::PtySession& s, char item, const std::string& name, const std::vector<std::string>& result) {
        ASSERT_TRUE(step(s, std::string(1, item) + "\r", "SOUBOR => "));
        ASSERT_TRUE(step(s, name + "\r", zt::pause_text));
        ASSERT_NO_FATAL_FAILURE(expect_result(s, result));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
    }
};

TEST_F(Cipher, EncryptAndDecryptEveryKindOfSource) {
    const std::string printable = "Prilis zlutoucky kun upel dabelske ody, 0123456789";  // 50 bytes
    // Ten control bytes among the first 49, 0x7F (which is none) beside them.
    const std::string ten = "\x01\tA\x1a\x80\xc3\xff\rB\x00\x1f\x7f\x9b"s + std::string(36, 'x');
    struct Row {
        const char* name;
        std::string source;
        bool text;  // stored as "txt", its CR LF pairs folded
    };
    // Text with CR LF pairs across the program's blocks of 512 KiB (and the
    // bare LF scan's of 256 KiB), at every even and then every odd position,
    // so that some pair is cut by every block boundary.
    const std::string crlf_lines = printable + zt::repeat("\r\n", 600000);
    const std::vector<Row> table = {
        {"CR LF line ends", "Prvni radek\r\nDruhy radek\r\n", true},
        // Text mode would give these back with CR LF: kept as they are.
        {"bare LF line ends", "one\ntwo\nthree\n", false},
        {"a bare LF among CR LF line ends", "one\r\ntwo\nthree\r\n", false},
        {"a bare LF far behind CR LF line ends", crlf_lines + "last\n", false},
        {"a bare LF at the very start", "\nabc\r\n", false},
        {"binary data behind a text-like start", std::string(60, 'n') + "\0\0\n" + zt::bytes(3000, 7), false},
        {"lone CRs, one at the very end", "a\rb\r\nc\r\rd\r", true},
        {"0x1A and NUL are data",
         "abc\x1a"
         "def\r\n\x1a\x00rest\r\n"s,
         true},
        {"%PDF with printable text", "%PDF-1.4\r\nhello\r\n", false},
        {"exactly 10 control bytes in the first 49", ten + "\x01\x02\x03\x04\x05\x06\r\n", true},
        {"11 control bytes in the first 49", ten.substr(0, 48) + "\x02" + "tail", false},
        {"control bytes from position 49 on", printable.substr(0, 49) + std::string(20, '\x01'), true},
        {"accented letters",
         "P\xf8\xedli\xb9 \xbelu\xbbou\xe8k\xfd k\xf9\xf2 \xfap\xecl \xef\xe1"
         "belsk\xe9 \xf3"
         "dy",
         false},
        {"empty", "", true},
        {"larger than the key", zt::bytes(10000, 3), false},
        {"CR LF pairs across blocks, even", crlf_lines, true},
        {"CR LF pairs across blocks, odd", printable + "!" + zt::repeat("\r\n", 600000), true},
        {"binary across blocks", zt::bytes(1300000, 5), false},
    };
    for (std::size_t length : {std::size_t{1}, std::size_t{1024}, std::size_t{4096}}) {
        SCOPED_TRACE("key of " + std::to_string(length) + " bytes");
        zt::TempDir d;
        const std::string key = zt::bytes(length, static_cast<std::uint32_t>(length));
        d.write("k.sif", key);
        d.write("zlatok.ini", zt::ini("k.sif", 2048));
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        for (std::size_t k = 0; k < table.size(); ++k) {
            const Row& r = table[k];
            SCOPED_TRACE(r.name);
            const std::string name = std::string(1, 'f').append(std::to_string(k)).append(".dat");
            d.write(name, r.source);
            ASSERT_NO_FATAL_FAILURE(run(s, '1', name, zt::encrypted_screen(name + ".zaf")));
            EXPECT_TRUE(d.read(name + ".zaf") == zt::encrypted(key, r.source, r.text)) << "encrypted bytes";
            EXPECT_TRUE(d.read(name) == r.source) << "the source stays";

            ASSERT_EQ(::unlink(d.file(name).c_str()), 0);
            ASSERT_NO_FATAL_FAILURE(run(s, '2', name + ".zaf", zt::decrypted_screen(name)));
            EXPECT_TRUE(d.read(name) == r.source) << "every file comes back byte for byte";
        }
        // The key loader sets the key length to the size of the key file.
        EXPECT_TRUE(s.wait_for_screen("Aktualni velikost sifry (v bytech) :" +
                                      zt::spaces(16 - std::to_string(length).size()) + std::to_string(length) +
                                      "  ║"));
        finish(s);
    }
}

TEST_F(Cipher, ScreensOfTheWayThrough) {
    const std::string key = use_key(64);
    dir.write("a.txt", "ahoj\r\n");
    auto& s = begin();
    ASSERT_TRUE(step(s, "1\r", "SOUBOR => "));
    const std::vector<std::string> prompt = {
        "",
        "",
        "",
        "",
        "",
        " ╔" + zt::repeat("═", 76) + "╗",
        " ║ Soubor (i s cestou,pokud se nachazi v jine slozce) ktery chcete zasifrovat ║",
        " ╚" + zt::repeat("═", 76) + "╝",
        "",
        "",
        zt::spaces(25) + "SOUBOR =>",
    };
    EXPECT_EQ(rows(s.screen_lines(), 0, prompt.size()), prompt);
    ASSERT_TRUE(step(s, "a.txt\r", zt::pause_text));
    // The wait message follows the typed name without a new screen.
    const std::size_t waited = s.output().rfind(wait_text) + wait_text.size();
    auto while_working = prompt;
    while_working.back() += " a.txt";
    while_working.insert(while_working.end(), {"", "", "", "", "", zt::spaces(26) + std::string(wait_text)});
    EXPECT_EQ(rows(screen_at(s, waited), 0, while_working.size()), while_working);
    ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::encrypted_screen("a.txt.zaf")));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));

    ASSERT_TRUE(step(s, "2\r", "SOUBOR => "));
    EXPECT_TRUE(s.wait_for_screen(" ║ Zdrojovy soubor pro rozsifrovani (i s cestou, nachazi-li se v jine slozce) ║"));
    ::unlink(dir.file("a.txt").c_str());
    ASSERT_TRUE(step(s, "a.txt.zaf\r", zt::pause_text));
    // Decryption clears the screen for its wait message.
    const std::size_t decrypt_waited = s.output().rfind(wait_text) + wait_text.size();
    EXPECT_EQ(rows(screen_at(s, decrypt_waited), 0, 7),
              (std::vector<std::string>{"", "", "", "", "", zt::spaces(26) + std::string(wait_text), ""}));
    ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::decrypted_screen("a.txt")));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    EXPECT_EQ(dir.read("a.txt"), "ahoj\r\n");

    // A source that is not there.
    ASSERT_NO_FATAL_FAILURE(run(s, '1', "missing.txt", zt::error_screen("missing.txt", zt::not_found)));
    EXPECT_FALSE(dir.exists("missing.txt.zaf"));
    finish(s);
}

TEST_F(Cipher, OverwriteOnlyAfterCapitalA) {
    const std::string key = use_key(100);
    const std::string text = "nova data\r\n";
    dir.write("a.txt", text);
    dir.write("a.txt.zaf", "old");
    dir.write("b.zaf", zt::encrypted(key, text, true));
    dir.write("b", "old");
    struct Row {
        char item;
        const char* name;
        const char* answer;
        const char* target;
        std::string replaced_by;
    };
    const std::vector<Row> table = {
        {'1', "a.txt", "N", "a.txt.zaf", ""},   {'1', "a.txt", "a", "a.txt.zaf", ""},
        {'1', "a.txt", "ano", "a.txt.zaf", ""}, {'1', "a.txt", "A", "a.txt.zaf", zt::encrypted(key, text, true)},
        {'2', "b.zaf", "N", "b", ""},           {'2', "b.zaf", "a", "b", ""},
        {'2', "b.zaf", "ano", "b", ""},         {'2', "b.zaf", "A", "b", text},
    };
    auto& s = begin();
    for (const Row& r : table) {
        SCOPED_TRACE(std::string(1, r.item) + " " + r.name + ", answer " + r.answer);
        ASSERT_TRUE(step(s, std::string(1, r.item) + "\r", "SOUBOR => "));
        ASSERT_TRUE(step(s, std::string(r.name) + "\r", overwrite_question));
        EXPECT_EQ(rows(s.screen_lines(), 0, 6),
                  (std::vector<std::string>{"", "", "", "", "",
                                            zt::spaces(13) + std::string(overwrite_question).substr(0, 55)}));
        if (r.replaced_by.empty()) {
            // Silently back at the main menu, nothing touched.
            ASSERT_TRUE(step(s, std::string(r.answer) + "\r", "VOLBA => "));
            EXPECT_EQ(s.since_mark().find(zt::pause_text), std::string::npos);
            EXPECT_EQ(dir.read(r.target), "old");
        } else {
            ASSERT_TRUE(step(s, std::string(r.answer) + "\r", zt::pause_text));
            ASSERT_NO_FATAL_FAILURE(expect_result(s, done_screen(r.item, r.name)));
            ASSERT_TRUE(step(s, "x", "VOLBA => "));
            EXPECT_TRUE(dir.read(r.target) == r.replaced_by);
        }
    }
    finish(s);
}

TEST_F(Cipher, AutomaticDeletionRemovesWhatWasProcessed) {
    struct Row {
        const char* deletion;
        char item;
        const char* name;
        const char* output;
    };
    for (const Row& r : {Row{"zapnuto", '1', "a.bin", "a.bin.zaf"}, Row{"vypnuto", '1', "a.bin", "a.bin.zaf"},
                         Row{"zapnuto", '2', "b.zaf", "b"}, Row{"vypnuto", '2', "b.zaf", "b"}}) {
        SCOPED_TRACE(std::string(r.deletion) + " " + r.name);
        zt::TempDir d;
        const std::string key = zt::bytes(333, 9);
        const std::string data = zt::bytes(5000, 10);
        d.write("k.sif", key);
        d.write("zlatok.ini", zt::ini("k.sif", 333, r.deletion));
        d.write(r.name, r.item == '1' ? data : zt::encrypted(key, data, false));
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        const bool deletes = std::string_view(r.deletion) == "zapnuto";
        ASSERT_NO_FATAL_FAILURE(run(s, r.item, r.name,
                                    done_screen(r.item, r.name,
                                                deletes ? std::vector<std::string>{"Smazan soubor " + std::string(r.name)}
                                                        : std::vector<std::string>{})));
        EXPECT_TRUE(d.read(r.output) == (r.item == '1' ? zt::encrypted(key, data, false) : data));
        EXPECT_EQ(d.exists(r.name), std::string_view(r.deletion) == "vypnuto");
        finish(s);
    }
}

TEST_F(Cipher, TypedNames) {
    const std::string key = use_key(7);
    dir.write("sub/x.dat", "x\r\n");
    dir.write("part", "p\r\n");
    dir.write("part rest", "not this one\r\n");
    dir.write("x.zip", zt::encrypted(key, "z\r\n", true));
    auto& s = begin();
    // A path: the encrypted file lies beside its source.
    ASSERT_NO_FATAL_FAILURE(run(s, '1', "sub/x.dat", zt::encrypted_screen("sub/x.dat.zaf")));
    EXPECT_TRUE(dir.read("sub/x.dat.zaf") == zt::encrypted(key, "x\r\n", true));
    // A blank ends the name; the rest of the line waits for the next prompt.
    ASSERT_TRUE(step(s, "1\r", "SOUBOR => "));
    ASSERT_TRUE(step(s, "part rest\r", zt::pause_text));
    ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::encrypted_screen("part.zaf")));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));  // "rest" was read as a menu choice
    EXPECT_TRUE(dir.read("part.zaf") == zt::encrypted(key, "p\r\n", true));
    EXPECT_FALSE(dir.exists("part rest.zaf"));
    // Decryption drops the last four characters, whatever they are.
    ASSERT_NO_FATAL_FAILURE(run(s, '2', "x.zip", zt::decrypted_screen("x")));
    EXPECT_EQ(dir.read("x"), "z\r\n");
    finish(s);
}

// The longest name each prompt for a file name takes, and one character more;
// item 3 is a new key's name.
TEST_F(Cipher, NameLengths) {
    const std::string key = use_key(16);
    struct Row {
        char item;
        std::string name;
        bool accepted;
        std::vector<std::string> screen;
    };
    const std::string enc45 = std::string(45, 'e'), enc46 = std::string(46, 'f');
    const std::string dec99 = std::string(95, 'd') + ".zaf", dec100 = std::string(96, 'g') + ".zaf";
    // A name longer than its line leaves room for is shortened in its middle.
    const Row table[] = {
        {'1', enc45, true, zt::encrypted_screen(enc45 + ".zaf")},
        {'1', enc46, false, zt::error_screen(std::string(16, 'f') + "..." + std::string(16, 'f'), zt::name_too_long)},
        {'2', dec99, true, zt::decrypted_screen(std::string(23, 'd') + "..." + std::string(23, 'd'))},
        {'2', dec100, false,
         zt::error_screen(std::string(16, 'g') + "..." + std::string(12, 'g') + ".zaf", zt::name_too_long)},
        {'3', std::string(95, 'k'), true,
         zt::key_saved_screen(std::string(23, 'k') + "..." + std::string(19, 'k') + ".sif")},
        // Refused rather than cut to another name.
        {'3', std::string(96, 'k'), false,
         zt::error_screen(std::string(16, 'k') + "..." + std::string(12, 'k') + ".sif", zt::name_too_long)},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(std::string(1, r.item) + " with a name of " + std::to_string(r.name.size()) + " characters");
        zt::TempDir d;
        if (r.item == '3') {
            // No key yet: none is backed up before the new one is named.
            d.write("zlatok.ini", zt::ini("neexistuje!", 1024));
        } else {
            d.write("k.sif", key);
            d.write("zlatok.ini", zt::ini("k.sif", 16));
            d.write(r.name, r.item == '1' ? "data\r\n" : zt::encrypted(key, "data\r\n", true));
        }
        const auto before = d.list();
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        if (r.item == '3') {
            ASSERT_TRUE(step(s, "3\r", zt::warning_prompt));
            ASSERT_TRUE(step(s, "A\r", zt::key_name_prompt));
            ASSERT_TRUE(step(s, r.name + "\r", zt::pause_text));
            ASSERT_NO_FATAL_FAILURE(expect_result(s, r.screen));
            ASSERT_TRUE(step(s, "x", "VOLBA => "));
        } else {
            ASSERT_NO_FATAL_FAILURE(run(s, r.item, r.name, r.screen));
        }
        if (r.accepted && r.item == '1') {
            EXPECT_TRUE(d.read(r.name + ".zaf") == zt::encrypted(key, "data\r\n", true));
        }
        if (r.accepted && r.item == '2') {
            EXPECT_EQ(d.read(r.name.substr(0, 95)), "data\r\n");
        }
        if (r.accepted && r.item == '3') {
            ASSERT_NO_FATAL_FAILURE(zt::expect_new_key(d, r.name + ".sif", 1024));
        }
        if (!r.accepted) {
            EXPECT_EQ(d.list(), before) << "nothing is written under a cut name";
        }
        finish(s);
    }
}

TEST_F(Cipher, DecryptionEdges) {
    const std::string key = use_key(5);
    dir.write("t3.zaf", "txt");
    dir.write("b3.zaf", "bin");
    dir.write("abcd", zt::encrypted(key, "x", false));
    dir.write("gone", "stays");
    auto& s = begin();
    for (const char* name : {"t3.zaf", "b3.zaf"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(run(s, '2', name, zt::decrypted_screen(std::string(name).substr(0, 2))));
        EXPECT_EQ(dir.read(std::string(name).substr(0, std::string(name).size() - 4)), "");
    }
    {
        SCOPED_TRACE("a name of four characters leaves no output name");
        ASSERT_TRUE(step(s, "2\r", "SOUBOR => "));
        ASSERT_TRUE(step(s, "abcd\r", zt::pause_text));
        EXPECT_EQ(s.since_mark().find(overwrite_question), std::string::npos);
        ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::error_screen("abcd", "nepovoleny nazev")));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
    }
    {
        SCOPED_TRACE("the output exists, the encrypted file does not");
        ASSERT_TRUE(step(s, "2\r", "SOUBOR => "));
        ASSERT_TRUE(step(s, "gone.zaf\r", overwrite_question));
        ASSERT_TRUE(step(s, "A\r", zt::pause_text));
        EXPECT_NE(s.since_mark().find(std::string(clear_screen) + "\r\n\r\n\r\n\r\n\r\n\t\t" + zt::spaces(10) +
                                      std::string(wait_text)),
                  std::string::npos);
        ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::error_screen("gone.zaf", zt::not_found)));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        EXPECT_EQ(dir.read("gone"), "stays");
    }
    finish(s);
}

TEST_F(Cipher, DecryptionRefusesWhatCannotBeDecryptedRight) {
    const std::string not_encrypted = "nebyl zasifrovan timto programem";
    const std::string other_key = "zasifrovan jinou sifrou, nebo poskozen";
    const std::string text = "Prilis zlutoucky kun upel dabelske ody.\r\nDruhy radek.\r\n";
    struct Row {
        const char* name;
        std::string zaf;  // given the current key
        const std::string* why;
    };
    const std::string key = use_key(1024, "zapnuto");
    const std::string wrong_key = zt::bytes(1024, 99);
    const Row table[] = {
        {"a text file under another key", zt::encrypted(wrong_key, text, true), &other_key},
        {"a text file with bare LFs, as older copies wrote them, under another key",
         zt::encrypted(wrong_key, "Prvni radek textu\nDruhy radek textu\nTreti radek textu\n", true), &other_key},
        // No source classified as text starts with %PDF.
        {"text that would start with %PDF", zt::encrypted(key, "%PDF-1.4 hello\r\n", true), &other_key},
        {"a file that was never encrypted", text, &not_encrypted},
        {"0 bytes", "", &not_encrypted},
        {"1 byte", "t", &not_encrypted},
        {"2 bytes", "tx", &not_encrypted},
        {"3 bytes that are no tag", "abc", &not_encrypted},
        {"a tag in capitals", "TXT" + zt::encrypted(key, text, true).substr(3), &not_encrypted},
    };
    auto& s = begin();
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        dir.write("f.zaf", r.zaf);
        const auto before = dir.list();
        ASSERT_NO_FATAL_FAILURE(run(s, '2', "f.zaf", zt::error_screen("f.zaf", *r.why)));
        // Nothing written, and with automatic deletion on nothing deleted.
        EXPECT_EQ(dir.list(), before);
        EXPECT_EQ(dir.read("f.zaf"), r.zaf);
    }
    finish(s);
}

// A file keeps its permission bits and its modification time through
// encryption and decryption, also when it replaces an earlier file; the
// special bits are dropped.
TEST_F(Cipher, PermissionsAndTimeSurviveTheRoundTrip) {
    struct Row {
        const char* name;
        std::string source;
        mode_t mode;
        std::optional<mode_t> earlier;  // an earlier file under the output names
        mode_t expected;
    };
    const Row table[] = {
        {"a private file", "secret\r\n", 0600, {}, 0600},
        {"a shell script", "#!/bin/sh\necho hi\n", 0755, {}, 0755},
        {"open to everyone, whatever the umask", zt::bytes(100, 1), 0666, {}, 0666},
        {"no bits at all", "x\r\n", 0000, {}, 0000},
        {"set-user-ID, set-group-ID and sticky", zt::bytes(10, 2), 07755, {}, 0755},
        {"a private file over wider earlier files", "secret\r\n", 0600, 0644, 0600},
        {"a wider file over private earlier files", zt::bytes(10, 3), 0644, 0600, 0644},
    };
    const std::string key = use_key(64);
    const timespec when[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
    const mode_t old_umask = ::umask(022);
    auto& s = begin();
    ::umask(old_umask);
    auto mode_and_time = [&](const std::string& name) {
        struct stat st{};
        EXPECT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
        return std::pair{st.st_mode & 07777, std::pair{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
    };
    const auto expected_time = std::pair{when[1].tv_sec, when[1].tv_nsec};
    // Item 1 or 2 on a name, with the overwrite question answered when there is an earlier file.
    auto work = [&](char item, const std::string& name, bool earlier, const std::vector<std::string>& result) {
        ASSERT_TRUE(step(s, std::string(1, item) + "\r", "SOUBOR => "));
        ASSERT_TRUE(step(s, name + "\r", earlier ? overwrite_question : zt::pause_text));
        if (earlier) {
            ASSERT_TRUE(step(s, "A\r", zt::pause_text));
        }
        ASSERT_NO_FATAL_FAILURE(expect_result(s, result));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        dir.write("f", r.source, 0644);
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("f").c_str(), when, 0), 0);
        ASSERT_EQ(::chmod(dir.file("f").c_str(), r.mode), 0);
        if (r.earlier) dir.write("f.zaf", "earlier", *r.earlier);
        ASSERT_NO_FATAL_FAILURE(work('1', "f", r.earlier.has_value(), zt::encrypted_screen("f.zaf")));
        EXPECT_EQ(mode_and_time("f.zaf"), (std::pair{r.expected, expected_time})) << "the encrypted file";

        if (r.earlier) {
            dir.write("f", "earlier", *r.earlier);
        } else {
            ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
        }
        ASSERT_NO_FATAL_FAILURE(work('2', "f.zaf", r.earlier.has_value(), zt::decrypted_screen("f")));
        EXPECT_EQ(mode_and_time("f"), (std::pair{r.expected, expected_time})) << "the decrypted file";
        EXPECT_EQ(dir.read("f"), r.source);
        ASSERT_EQ(::unlink(dir.file("f").c_str()), 0);
        ASSERT_EQ(::unlink(dir.file("f.zaf").c_str()), 0);
    }
    finish(s);
}

// With automatic deletion on, encryption and decryption still never delete
// the current key, a backup or the settings, nor write over them: every file
// those keys encrypted would be lost. Told by the file itself, whatever
// name reaches it.
TEST_F(Cipher, KeysBackupsAndSettingsAreNeverDeletedNorReplaced) {
    const std::string why = "je to sifra, zaloha nebo nastaveni";
    struct Row {
        const char* name;
        char item;
        std::string typed;
        bool refused;       // the output would replace one of them
        std::string shown;  // the source kept, or the output refused, as its line shows it
    };
    // Names too long for the line beside this reason are shortened in their middle.
    const Row table[] = {
        {"encrypting the current key", '1', "k.sif", false, "k.sif"},
        {"encrypting a backup", '1', "backup/_sifra_old.bak", false, "back....bak"},
        {"encrypting the settings", '1', "zlatok.ini", false, "zlatok.ini"},
        {"encrypting another name of the current key", '1', "link", false, "link"},
        {"decrypting a file in the backup folder", '2', "backup/x.zaf", false, "back....zaf"},
        {"decrypting into the current key", '2', "k.sif.zaf", true, "k.sif"},
        {"decrypting into a backup", '2', "backup/_sifra_old.bak.zaf", true, "backup/_s..._old.bak"},
        {"decrypting into the settings", '2', "zlatok.ini.zaf", true, "zlatok.ini"},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        const std::string key = zt::bytes(64, 5);
        d.write("k.sif", key, 0600);
        d.write("zlatok.ini", zt::ini("k.sif", 64, "zapnuto"));
        d.write("backup/_sifra_old.bak", zt::bytes(100, 6), 0600);
        ASSERT_EQ(::link(d.file("k.sif").c_str(), d.file("link").c_str()), 0);
        if (r.item == '2') d.write(r.typed, zt::encrypted(key, "data", false));
        const auto settings = d.read("zlatok.ini");
        const auto backup = d.read("backup/_sifra_old.bak");
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, std::string(1, r.item) + "\r", "SOUBOR => "));
        ASSERT_TRUE(step(s, r.typed + "\r", r.refused ? overwrite_question : zt::pause_text));
        if (r.refused) {
            ASSERT_TRUE(step(s, "A\r", zt::pause_text));
            ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::error_screen(r.shown, why)));
        } else {
            ASSERT_NO_FATAL_FAILURE(
                expect_result(s, done_screen(r.item, r.typed, {"Nesmazan soubor " + r.shown + ": " + why})));
        }
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        EXPECT_TRUE(d.exists(r.typed)) << "the source is kept";
        EXPECT_EQ(d.read("k.sif"), key);
        EXPECT_EQ(d.read("zlatok.ini"), settings);
        EXPECT_EQ(d.read("backup/_sifra_old.bak"), backup);
        finish(s);
    }
}

// Run as root in a folder that every user may write, a symlink that another
// user left under the name of an output is replaced by the program's own
// file, never written through, and lends it neither owner nor mode.
TEST_F(Cipher, SymlinksAtAnOutputNameAreReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Row {
        const char* name;
        std::string link;  // the output name another user's symlink stands at
        std::vector<std::pair<std::string, std::string>> road;  // keys, and what must follow them
        mode_t mode;  // of the program's file
    };
    const Row table[] = {
        {"an encrypted file",
         "a.txt.zaf",
         {{"1\r", "SOUBOR => "},
          {"a.txt\r", std::string(overwrite_question)},
          {"A\r", std::string(zt::pause_text)},
          {"x", "VOLBA => "}},
         0640},
        // The symlink's target counts as an earlier key.
        {"a new key",
         "q.sif",
         {{"1\r", "Vlozte nazev nove sifry: "},
          {"q\r", "Chcete ji prepsat?(A/N): "},
          {"A\r", std::string(zt::pause_text)},
          {"x", "SOUBOR => "},
          {"\x04", "VOLBA => "}},
         0600},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        ASSERT_EQ(::chmod(d.path().c_str(), 01777), 0);
        d.write("mine", "another user's file", 0644);
        ASSERT_EQ(::chown(d.file("mine").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::symlink("mine", d.file(r.link).c_str()), 0);
        ASSERT_EQ(::lchown(d.file(r.link).c_str(), 65534, 65534), 0);
        d.write("a.txt", "text\r\n", 0640);
        if (r.link != "q.sif") {
            d.write("k.sif", zt::bytes(64, 5), 0600);
            d.write("zlatok.ini", zt::ini("k.sif", 64));
        }
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        for (const auto& [keys, then] : r.road) ASSERT_TRUE(step(s, keys, then));
        struct stat st{};
        ASSERT_EQ(::lstat(d.file(r.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0U);
        EXPECT_EQ(st.st_mode & 07777, r.mode);
        EXPECT_EQ(d.read("mine"), "another user's file");
        ASSERT_EQ(::stat(d.file("mine").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534U);
        finish(s);
    }
}

TEST_F(Cipher, KeyFilesThatCannotBeUsed) {
    struct Row {
        const char* name;
        std::size_t length;
        char item;
    };
    for (const Row& r : {Row{"empty key file", 0, '1'}, Row{"empty key file", 0, '2'},
                         Row{"key file of 4097 bytes", 4097, '1'}, Row{"key file of 4097 bytes", 4097, '2'}}) {
        SCOPED_TRACE(std::string(r.name) + ", item " + r.item);
        zt::TempDir d;
        d.write("k.sif", zt::bytes(r.length, 1));
        d.write("zlatok.ini", zt::ini("k.sif", 2048));
        d.write("a.txt", "text\n");
        d.write("b.zaf", "txtabc");
        const auto before = d.list();
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, std::string(1, r.item) + "\r", zt::pause_text));
        ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::error_screen("k.sif", zt::key_size)));
        // No name is asked for, nothing is written, the key length stays.
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        EXPECT_EQ(s.since_mark().find("SOUBOR => "), std::string::npos);
        EXPECT_TRUE(s.wait_for_screen("Aktualni velikost sifry (v bytech) :            2048  ║"));
        EXPECT_EQ(d.list(), before);
        EXPECT_EQ(d.read("k.sif")->size(), r.length);
        finish(s);
    }
}

// A named pipe or a device has no end to read to: it is no file to encrypt.
TEST_F(Cipher, OnlyRegularFilesAreSources) {
    use_key(64);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
    auto& s = begin();
    for (const char* name : {"pipe", "zero"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(run(s, '1', name, zt::error_screen(name, "neni obycejny soubor")));
    }
    finish(s);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"k.sif", "pipe", "zero", "zlatok.ini"}));
}

// Sources of more than 64 MiB show how far the work has got behind the wait
// message. The sources are sparse: all zeros, nothing on the disk.
TEST_F(Cipher, ProgressOfLargeFiles) {
    constexpr off_t threshold = 64 << 20;
    const std::string key = use_key(4096);
    auto& s = begin();
    for (off_t size : {threshold, threshold + 1}) {
        SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
        const std::string name = "zeros" + std::to_string(size);
        dir.write(name, "");
        ASSERT_EQ(::truncate(dir.file(name).c_str(), size), 0);
        ASSERT_TRUE(step(s, "1\r", "SOUBOR => "));
        ASSERT_TRUE(step(s, name + "\r", zt::pause_text));
        const std::string& out = s.output();
        const std::size_t waited = out.rfind(wait_text) + wait_text.size();
        const std::size_t cleared = out.find(clear_screen, waited);
        ASSERT_NE(cleared, std::string::npos);
        const std::string shown = out.substr(waited, cleared - waited);
        if (size == threshold) {
            EXPECT_EQ(shown, "");
        } else {
            // Percentages that never go back and end at 100, each written
            // over the one before.
            int last = -1;
            for (std::size_t at = 0; at < shown.size(); at += 12) {
                const std::string one = shown.substr(at, 12);
                ASSERT_EQ(one.size(), 12u) << shown;
                EXPECT_EQ(one.substr(0, 1) + one.substr(4), "  %\b\b\b\b\b\b") << shown;
                const int percent = std::stoi(one.substr(1, 3));
                EXPECT_GE(percent, last);
                last = percent;
            }
            EXPECT_EQ(last, 100) << shown;
            EXPECT_EQ(screen_at(s, cleared)[16], zt::spaces(26) + std::string(wait_text) + " 100 %");
        }
        ASSERT_NO_FATAL_FAILURE(expect_result(s, zt::encrypted_screen(name + ".zaf")));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        // Every data byte is a zero, so byte j is funkce(0, key byte j mod 4096).
        std::string cycle;
        const char zero = 0;
        for (char k : key) cycle += funkce(zero, k);
        std::ifstream zaf(dir.file(name + ".zaf"), std::ios::binary);
        std::string tag(3, '\0'), chunk(cycle.size(), '\0');
        zaf.read(tag.data(), 3);
        EXPECT_EQ(tag, "bin");
        std::uint64_t data = 0, wrong = 0;
        while (zaf.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || zaf.gcount() > 0) {
            const auto got = static_cast<std::size_t>(zaf.gcount());
            wrong += chunk.compare(0, got, cycle, 0, got) != 0;
            data += got;
        }
        EXPECT_EQ(data, static_cast<std::uint64_t>(size));
        EXPECT_EQ(wrong, 0u) << "key cycles that differ";
        ::unlink(dir.file(name + ".zaf").c_str());
    }
    finish(s);
}

}  // namespace
