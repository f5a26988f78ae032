// New keys: main menu item 3 with its warning, and the key made on the way
// when item 1 finds no key; the key files they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/tempdir.h"
#include "templates.h"

namespace {

constexpr std::string_view pause_text = "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>";
constexpr std::string_view warning_prompt = "Chcete opravdu vytvorit novy sifrovaci klic? [A/N]: ";
constexpr std::string_view name_prompt = "Vlozte nazev nove sifry: ";
constexpr std::string_view exists_question = "Dana sifra jiz existuje! Chcete ji prepsat?(A/N): ";

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
}
std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

std::string ini(const std::string& key, int length) {
    return "skin=1\nvelikost=" + std::to_string(length) + "\nsifra=" + key + "\nmazani=vypnuto\n";
}

std::vector<std::string> first_rows(const zt::PtySession& s, std::size_t n) {
    auto lines = s.screen_lines();
    lines.resize(n);
    return lines;
}

const std::vector<std::string> warning_screen = {
    "",
    "",
    spaces(29) + "╔" + repeat("═", 20) + "╗",
    spaces(29) + "║  >>> VAROVANI <<<  ║",
    spaces(29) + "╚" + repeat("═", 20) + "╝",
    "",
    "",
    "Pokud se rozhodnete vygenerovat novou sifru, dojde k zalohovani stare do slozky",
    "BACKUP v aktualnim adresari a jakekoli drive zasifrovane soubory budou moci byt",
    "desifrovany pouze pomoci stare sifry, ulozene v zalohovanem souboru.",
    repeat("═", 60),
    "Chcete opravdu vytvorit novy sifrovaci klic? [A/N]:",
};

// The key saved, and the line below its box naming the file.
std::vector<std::string> saved_screen(const std::string& name) {
    const std::string text = "  Nove vytvorena sifra byla uspesne ulozena do souboru  ";
    std::vector<std::string> rows = {"",
                                     "",
                                     spaces(11) + "╔" + repeat("═", text.size()) + "╗",
                                     spaces(11) + "║" + text + "║",
                                     spaces(11) + "╚" + repeat("═", text.size()) + "╝",
                                     "",
                                     spaces(16) + "Zapsan soubor " + name,
                                     "",
                                     spaces(17) + std::string(pause_text)};
    rows.resize(25);
    return rows;
}

class Keys : public zt::SessionTest {
protected:
    // Once the pause prompt is up, the screen holds this line at column 17.
    static bool shows_line(zt::PtySession& s, const std::string& line) {
        if (!s.wait_for_screen(pause_text)) return false;
        const auto lines = s.screen_lines();
        return std::find(lines.begin(), lines.end(), spaces(16) + line) != lines.end();
    }
    static mode_t mode_of(const zt::TempDir& d, const std::string& name) {
        struct stat st {};
        return ::stat(d.file(name).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // A key file as this program writes one: private, exactly `length` bytes,
    // each from 0x01 to 0xFB.
    static void expect_new_key(const zt::TempDir& d, const std::string& name, std::size_t length) {
        const auto key = d.read(name);
        ASSERT_TRUE(key.has_value()) << name;
        EXPECT_EQ(key->size(), length);
        EXPECT_EQ(mode_of(d, name), 0600u);
        std::set<unsigned char> values(key->begin(), key->end());
        EXPECT_GE(*values.begin(), 0x01);
        EXPECT_LE(*values.rbegin(), 0xFB);
        // Spread over the whole range: in 4096 uniform bytes some value is
        // missing about once in 50,000 keys, more than ten never in practice.
        if (length == 4096) {
            EXPECT_GE(values.size(), 240u);
        }
    }
};

TEST_F(Keys, Item3MakesAKeyOfTheConfiguredLength) {
    for (int length : {1024, 4096}) {
        SCOPED_TRACE("key length " + std::to_string(length));
        zt::TempDir d;
        d.write("zlatok.ini", ini("neexistuje!", length));
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, "3\r", warning_prompt));
        EXPECT_EQ(first_rows(s, warning_screen.size()), warning_screen);
        // Other answers are read over without a word; a lower-case a too.
        for (const char* other : {"x\r", "y\r", "a\r"}) {
            s.mark();
            s.type(other);
            EXPECT_FALSE(s.wait_for(name_prompt, std::chrono::milliseconds(50)));
        }
        ASSERT_TRUE(step(s, "A\r", name_prompt));
        EXPECT_EQ(first_rows(s, 5),
                  (std::vector<std::string>{"", "", "", "", spaces(17) + "Vlozte nazev nove sifry:"}));
        ASSERT_TRUE(step(s, "novy\r", pause_text));
        ASSERT_TRUE(s.wait_for_screen(pause_text));
        EXPECT_EQ(s.screen_lines(), saved_screen("novy.sif"));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        EXPECT_TRUE(s.wait_for_screen("novy.sif  ║"));
        ASSERT_NO_FATAL_FAILURE(expect_new_key(d, "novy.sif", static_cast<std::size_t>(length)));
        const auto settings = d.read("zlatok.ini").value_or("");
        EXPECT_NE(settings.find("sifra=novy.sif\r\n"), std::string::npos) << settings;
        EXPECT_NE(settings.find("velikost=" + std::to_string(length) + "\r\n"), std::string::npos) << settings;
        finish(s);
    }
}

TEST_F(Keys, AnExistingKeyFileIsReplacedOnlyAfterCapitalA) {
    for (const char* answer : {"N", "a", "ano", "A"}) {
        SCOPED_TRACE(answer);
        zt::TempDir d;
        d.write("zlatok.ini", ini("neexistuje!", 2048));
        d.write("w.sif", "old key", 0644);
        d.write("w", "a file named just w");
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        const auto settings = d.read("zlatok.ini");  // as the start left it
        ASSERT_TRUE(step(s, "3\r", warning_prompt));
        ASSERT_TRUE(step(s, "A\r", name_prompt));
        ASSERT_TRUE(step(s, "w\r", exists_question));
        EXPECT_EQ(s.screen_lines()[8], spaces(17) + std::string(exists_question).substr(0, exists_question.size() - 1));
        if (std::string_view(answer) != "A") {
            // Back at the menu without a message; the typed name is current
            // in memory only.
            ASSERT_TRUE(step(s, std::string(answer) + "\r", "VOLBA => "));
            EXPECT_EQ(s.since_mark().find(pause_text), std::string::npos);
            EXPECT_TRUE(s.wait_for_screen("w.sif  ║"));
            EXPECT_EQ(d.read("w.sif"), "old key");
            EXPECT_EQ(d.read("zlatok.ini"), settings);
        } else {
            ASSERT_TRUE(step(s, "A\r", pause_text));
            ASSERT_TRUE(step(s, "x", "VOLBA => "));
            ASSERT_NO_FATAL_FAILURE(expect_new_key(d, "w.sif", 2048));
            EXPECT_NE(d.read("zlatok.ini").value_or("").find("sifra=w.sif\r\n"), std::string::npos);
        }
        EXPECT_EQ(d.read("w"), "a file named just w");
        finish(s);
    }
}

// Ctrl-D at a terminal goes back to the main menu, the end of piped input
// ends the program; either way no key is made and nothing changes.
TEST_F(Keys, EndOfInputMakesNoKey) {
    struct Row {
        const char* name;
        std::string keys;
        std::string_view prompt;
    };
    for (const Row& r : {Row{"at the warning", "3\r", warning_prompt}, Row{"at the name", "3\rA\r", name_prompt},
                         Row{"at the question", "3\rA\rw\r", exists_question},
                         Row{"at the name on the way to encryption", "1\r", name_prompt}}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (pipe ? ", input pipe closed" : ", Ctrl-D"));
            zt::TempDir d;
            d.write("zlatok.ini", ini("neexistuje!", 1024));
            d.write("w.sif", "old key");
            const auto before = d.list();
            zt::SessionOptions o;
            o.cwd = d.path();
            o.stdin_is_pipe = pipe;
            auto& s = begin(o);
            const auto settings = d.read("zlatok.ini");  // as the start left it
            s.mark();
            s.type(r.keys);
            ASSERT_TRUE(s.wait_for(r.prompt));
            if (pipe) {
                s.close_input();
                EXPECT_EQ(s.wait_exit(), 0);
            } else {
                ASSERT_TRUE(step(s, "\x04", "VOLBA => "));
                // No key chosen either.
                EXPECT_TRUE(s.wait_for_screen("neexistuje!"));
                finish(s);
            }
            EXPECT_EQ(d.list(), before);
            EXPECT_EQ(d.read("w.sif"), "old key");
            EXPECT_EQ(d.read("zlatok.ini"), settings);
        }
    }
}

TEST_F(Keys, NameLengths) {
    for (std::size_t length : {std::size_t{95}, std::size_t{96}}) {
        SCOPED_TRACE("a name of " + std::to_string(length) + " characters");
        zt::TempDir d;
        d.write("zlatok.ini", ini("neexistuje!", 1024));
        const auto before = d.list();
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, "3\r", warning_prompt));
        ASSERT_TRUE(step(s, "A\r", name_prompt));
        ASSERT_TRUE(step(s, std::string(length, 'k') + "\r", pause_text));
        // Names too long for their line are shortened in the middle.
        if (length == 95) {
            EXPECT_TRUE(s.wait_for_screen("Nove vytvorena sifra byla uspesne ulozena do souboru"));
            EXPECT_TRUE(shows_line(s, "Zapsan soubor " + std::string(23, 'k') + "..." + std::string(19, 'k') + ".sif"))
                << s.screen_text();
            ASSERT_NO_FATAL_FAILURE(expect_new_key(d, std::string(95, 'k') + ".sif", 1024));
        } else {
            // Refused rather than cut to another name.
            EXPECT_TRUE(s.wait_for_screen("Zadany soubor neexistuje nebo nejde otevrit!"));
            EXPECT_TRUE(shows_line(s, "Soubor " + std::string(16, 'k') + "..." + std::string(12, 'k') +
                                          ".sif: prilis dlouhy nazev"))
                << s.screen_text();
            EXPECT_EQ(d.list(), before);
        }
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        finish(s);
    }
}

TEST_F(Keys, WithoutAKeyEncryptionMakesOneFirst) {
    dir.write("zlatok.ini", ini("neexistuje!", 1024));
    // The no-key marker names no file, even when one of that name exists.
    dir.write("neexistuje!", "not a key");
    const std::string text = "Tajna zprava\r\n";
    dir.write("a.txt", text);
    auto& s = begin();
    ASSERT_TRUE(step(s, "1\r", name_prompt));
    EXPECT_EQ(s.since_mark().find("VAROVANI"), std::string::npos) << "no warning on this road";
    ASSERT_TRUE(step(s, "nk\r", pause_text));
    EXPECT_TRUE(s.wait_for_screen("Nove vytvorena sifra byla uspesne ulozena do souboru"));
    ASSERT_TRUE(step(s, "x", "SOUBOR => "));
    ASSERT_TRUE(step(s, "a.txt\r", pause_text));
    EXPECT_TRUE(s.wait_for_screen("Sifrovana data byla uspesne ulozena do souboru"));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    EXPECT_TRUE(s.wait_for_screen("nk.sif  ║"));
    ASSERT_NO_FATAL_FAILURE(expect_new_key(dir, "nk.sif", 1024));
    EXPECT_NE(dir.read("zlatok.ini").value_or("").find("sifra=nk.sif\r\n"), std::string::npos);

    const std::string key = dir.read("nk.sif").value_or("");
    ASSERT_FALSE(key.empty());
    std::string expected = "txt";
    const std::string data = "Tajna zprava\n";
    for (std::size_t j = 0; j < data.size(); ++j) expected += funkce(data[j], key[j % key.size()]);
    EXPECT_TRUE(dir.read("a.txt.zaf") == expected);

    // The new key is the current one: decryption uses it without asking.
    ::unlink(dir.file("a.txt").c_str());
    ASSERT_TRUE(step(s, "2\r", "SOUBOR => "));
    ASSERT_TRUE(step(s, "a.txt.zaf\r", pause_text));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    EXPECT_EQ(dir.read("a.txt"), text);
    EXPECT_EQ(dir.read("neexistuje!"), "not a key");
    finish(s);
}

TEST_F(Keys, AKeyThatCannotBeSavedEndsTheOperation) {
    for (const char* item : {"3\rA\r", "1\r"}) {
        SCOPED_TRACE(item[0] == '3' ? "item 3" : "item 1");
        zt::TempDir d;
        d.write("zlatok.ini", ini("neexistuje!", 1024));
        d.write("a.txt", "text\n");
        const auto before = d.list();
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        const auto settings = d.read("zlatok.ini");  // as the start left it
        ASSERT_TRUE(step(s, item, name_prompt));
        ASSERT_TRUE(step(s, "nodir/k\r", pause_text));
        EXPECT_TRUE(s.wait_for_screen("Zadany soubor neexistuje nebo nejde otevrit!"));
        EXPECT_TRUE(shows_line(s, "Soubor nodir/k.sif: neexistuje")) << s.screen_text();
        // Straight back to the menu: no encryption without a key.
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        EXPECT_EQ(s.since_mark().find("SOUBOR => "), std::string::npos);
        EXPECT_EQ(d.list(), before);
        EXPECT_EQ(d.read("zlatok.ini"), settings);
        finish(s);
    }
}

}  // namespace
