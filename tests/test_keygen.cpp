// New keys: main menu item 3 with its warning, and the key made on the way
// when item 1 finds no key; the key files they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/tempdir.h"

namespace {

// Shown when the typed key name already names a file. It ends in a blank, which the screen-row
// comparison cuts off.
constexpr std::string_view exists_question = "Dana sifra jiz existuje! Chcete ji prepsat?(A/N): ";

// The first screen rows after main menu item 3. They are two empty rows, a title box indented 29
// columns with a 20-cell frame, the warning text, a 60-cell rule and the question, all compared
// row by row through first_rows.
const std::vector<std::string> warning_screen = {
    "",
    "",
    zt::spaces(29) + "╔" + zt::repeat("═", 20) + "╗",
    zt::spaces(29) + "║  >>> VAROVANI <<<  ║",
    zt::spaces(29) + "╚" + zt::repeat("═", 20) + "╝",
    "",
    "",
    "Pokud se rozhodnete vygenerovat novou sifru, dojde k zalohovani stare do slozky",
    "BACKUP v aktualnim adresari a jakekoli drive zasifrovane soubory budou moci byt",
    "desifrovany pouze pomoci stare sifry, ulozene v zalohovanem souboru.",
    zt::repeat("═", 60),
    "Chcete opravdu vytvorit novy sifrovaci klic? [A/N]:",
};

using Keys = zt::SessionTest;

// For each configured length, item 3 must write a key file of exactly that many bytes. It must
// also record both the file name and the length in the settings, each line ending in CRLF.
TEST_F(Keys, Item3MakesAKeyOfTheConfiguredLength) {
    for (int length : {1024, 4096}) {
        SCOPED_TRACE("key length " + std::to_string(length));
        zt::TempDir d;
        // The settings name the no-key marker, so after the warning item 3 goes straight to the
        // key name prompt, with no backup step in between.
        d.write("zlatok.ini", zt::ini("neexistuje!", length));
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, "3\r", zt::warning_prompt));
        EXPECT_EQ(zt::first_rows(s, warning_screen.size()), warning_screen);
        // Other answers are read over without a word; a lower-case a too.
        for (const char* other : {"x\r", "y\r", "a\r"}) {
            // Each refused answer gets only a 50 ms wait, because the name prompt is expected
            // never to come. A lower-case a counts as a refusal too.
            s.mark();
            s.type(other);
            EXPECT_FALSE(s.wait_for(zt::key_name_prompt, std::chrono::milliseconds(50)));
        }
        ASSERT_TRUE(step(s, "A\r", zt::key_name_prompt));
        EXPECT_EQ(zt::first_rows(s, 5),
                  (std::vector<std::string>{"", "", "", "", zt::spaces(17) + "Vlozte nazev nove sifry:"}));
        ASSERT_TRUE(step(s, "novy\r", zt::pause_text));
        // The pause text has already been seen in the output. Waiting for it on the screen as well
        // makes sure the screen is complete before it is compared whole.
        ASSERT_TRUE(s.wait_for_screen(zt::pause_text));
        EXPECT_EQ(s.screen_lines(), zt::key_saved_screen("novy.sif"));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        // Any key leaves the pause. The main menu then shows the new key's name as current inside
        // its frame.
        EXPECT_TRUE(s.wait_for_screen("novy.sif  ║"));
        // ASSERT_NO_FATAL_FAILURE ends this round when the helper's key-file check fails fatally,
        // rather than going on to check the settings of a key that was not made.
        ASSERT_NO_FATAL_FAILURE(zt::expect_new_key(d, "novy.sif", static_cast<std::size_t>(length)));
        const auto settings = d.read("zlatok.ini").value_or("");
        EXPECT_NE(settings.find("sifra=novy.sif\r\n"), std::string::npos) << settings;
        EXPECT_NE(settings.find("velikost=" + std::to_string(length) + "\r\n"), std::string::npos) << settings;
        // Each round starts and ends its own session in its own folder, so the two lengths do not
        // affect each other.
        finish(s);
    }
}

// The four answers cover a refusal, a lower-case a, a longer word starting with A, and the capital
// A. Only the capital A replaces w.sif; the other three return to the menu with both the old key
// and the settings untouched.
TEST_F(Keys, AnExistingKeyFileIsReplacedOnlyAfterCapitalA) {
    for (const char* answer : {"N", "a", "ano", "A"}) {
        SCOPED_TRACE(answer);
        zt::TempDir d;
        d.write("zlatok.ini", zt::ini("neexistuje!", 2048));
        d.write("w.sif", "old key", 0644);
        // A file named just w, without the extension, shows that the typed name gets ".sif" added
        // and that the bare name is never touched on any answer.
        d.write("w", "a file named just w");
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        // The settings are read after begin(), so the later comparison is with what the program's
        // start left on disk, not with what the test wrote.
        const auto settings = d.read("zlatok.ini");  // as the start left it
        ASSERT_TRUE(step(s, "3\r", zt::warning_prompt));
        ASSERT_TRUE(step(s, "A\r", zt::key_name_prompt));
        ASSERT_TRUE(step(s, "w\r", exists_question));
        // Screen row 8 holds the question indented 17 columns. The constant's last character, a
        // blank, is cut off before comparing.
        EXPECT_EQ(s.screen_lines()[8],
                  zt::spaces(17) + std::string(exists_question).substr(0, exists_question.size() - 1));
        if (std::string_view(answer) != "A") {
            // Back at the menu without a message; the typed name is current
            // in memory only.
            ASSERT_TRUE(step(s, std::string(answer) + "\r", "VOLBA => "));
            // No pause text since the mark means no message screen came between the refusal and
            // the menu.
            EXPECT_EQ(s.since_mark().find(zt::pause_text), std::string::npos);
            // The menu already shows w.sif as current, while the next lines prove that neither the
            // key file nor the settings file changed.
            EXPECT_TRUE(s.wait_for_screen("w.sif  ║"));
            EXPECT_EQ(d.read("w.sif"), "old key");
            EXPECT_EQ(d.read("zlatok.ini"), settings);
        } else {
            ASSERT_TRUE(step(s, "A\r", zt::pause_text));
            ASSERT_TRUE(step(s, "x", "VOLBA => "));
            ASSERT_NO_FATAL_FAILURE(zt::expect_new_key(d, "w.sif", 2048));
            EXPECT_NE(d.read("zlatok.ini").value_or("").find("sifra=w.sif\r\n"), std::string::npos);
        }
        EXPECT_EQ(d.read("w"), "a file named just w");
        finish(s);
    }
}

// With no key, item 1 asks for a key name without the warning, saves a new key, and only then asks
// for the file to encrypt. The key is then current for item 2, which decrypts without asking for a
// key.
TEST_F(Keys, WithoutAKeyEncryptionMakesOneFirst) {
    dir.write("zlatok.ini", zt::ini("neexistuje!", 1024));
    // The no-key marker names no file, even when one of that name exists.
    dir.write("neexistuje!", "not a key");
    const std::string text = "Tajna zprava\r\n";
    dir.write("a.txt", text);
    auto& s = begin();
    ASSERT_TRUE(step(s, "1\r", zt::key_name_prompt));
    EXPECT_EQ(s.since_mark().find("VAROVANI"), std::string::npos) << "no warning on this road";
    ASSERT_TRUE(step(s, "nk\r", zt::pause_text));
    EXPECT_TRUE(s.wait_for_screen("Nove vytvorena sifra byla uspesne ulozena do souboru"));
    ASSERT_TRUE(step(s, "x", "SOUBOR => "));
    ASSERT_TRUE(step(s, "a.txt\r", zt::pause_text));
    EXPECT_TRUE(s.wait_for_screen("Sifrovana data byla uspesne ulozena do souboru"));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    EXPECT_TRUE(s.wait_for_screen("nk.sif  ║"));
    ASSERT_NO_FATAL_FAILURE(zt::expect_new_key(dir, "nk.sif", 1024));
    EXPECT_NE(dir.read("zlatok.ini").value_or("").find("sifra=nk.sif\r\n"), std::string::npos);

    const std::string key = dir.read("nk.sif").value_or("");
    ASSERT_FALSE(key.empty());
    // The encrypted file must equal what the test helper computes from the new key's bytes and the
    // plain text.
    EXPECT_TRUE(dir.read("a.txt.zaf") == zt::encrypted(key, text, true));

    // The new key is the current one: decryption uses it without asking.
    ::unlink(dir.file("a.txt").c_str());
    ASSERT_TRUE(step(s, "2\r", "SOUBOR => "));
    ASSERT_TRUE(step(s, "a.txt.zaf\r", zt::pause_text));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    EXPECT_EQ(dir.read("a.txt"), text);
    EXPECT_EQ(dir.read("neexistuje!"), "not a key");
    finish(s);
}

// For both roads, a key name inside a missing folder makes saving fail. An error screen names
// nodir/k.sif, and the program returns to the menu without asking for a file to encrypt. The
// folder listing and the settings stay as they were.
TEST_F(Keys, AKeyThatCannotBeSavedEndsTheOperation) {
    // "3\rA\r" passes the warning in one go, while "1\r" reaches the name prompt directly because
    // there is no key.
    for (const char* item : {"3\rA\r", "1\r"}) {
        SCOPED_TRACE(item[0] == '3' ? "item 3" : "item 1");
        zt::TempDir d;
        d.write("zlatok.ini", zt::ini("neexistuje!", 1024));
        d.write("a.txt", "text\n");
        const auto before = d.list();
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        const auto settings = d.read("zlatok.ini");  // as the start left it
        ASSERT_TRUE(step(s, item, zt::key_name_prompt));
        ASSERT_TRUE(step(s, "nodir/k\r", zt::pause_text));
        EXPECT_TRUE(s.wait_for_screen("Zadany soubor neexistuje nebo nejde otevrit!"));
        EXPECT_TRUE(zt::shows_line(s, "Soubor nodir/k.sif: neexistuje")) << s.screen_text();
        // Straight back to the menu: no encryption without a key.
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        // With no file prompt since the mark, item 1 stopped once the key could not be saved.
        EXPECT_EQ(s.since_mark().find("SOUBOR => "), std::string::npos);
        EXPECT_EQ(d.list(), before);
        EXPECT_EQ(d.read("zlatok.ini"), settings);
        finish(s);
    }
}

}  // namespace
