// The key backup store, the key selection menu and the settings menu, as a
// user works through them.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

// A key with every byte value, line ends and 0x1A among them.
std::string sample_key(std::size_t n, unsigned seed = 7) {
    // Entry k is (k*31 + seed) & 0xFF. Because 31 is odd, any 256 entries in a row hold each byte
    // value once. For example, seed 7 gives 7, 38, 69. Keys shorter than 256, such as
    // sample_key(16), hold only some values.
    std::string key(n, '\0');
    for (std::size_t k = 0; k < n; ++k) key[k] = static_cast<char>((k * 31 + seed) & 0xFF);
    return key;
}

using Menus = zt::SessionTest;

// With a current key, item 3 first asks for a backup name. It moves the old key to
// backup/_sifra_<name>.bak, creates an empty read-only check marker, and only then asks for the
// new key's name. A second run with the same backup name asks before replacing that backup.
TEST_F(Menus, NewKeyMovesTheOldOneIntoTheBackupFolder) {
    const std::string old_key = sample_key(4096);
    dir.write("k.sif", old_key);
    dir.write("zlatok.ini", zt::ini("k.sif", 4096));
    auto& s = begin();
    ASSERT_TRUE(step(s, "3\r", "[A/N]: "));
    ASSERT_TRUE(step(s, "A\r", "NAZEV SIFRY => "));
    EXPECT_TRUE(s.wait_for_screen("Nazev zalozni sifry pomoci nejz budete pozdeji k sifre pristupovat"));
    ASSERT_TRUE(step(s, "old\r", zt::pause_text));
    EXPECT_TRUE(s.wait_for_screen("║  Zaloha sifrovaciho souboru byla uspesne vytvorena  ║"));
    EXPECT_TRUE(zt::shows_line(s, "Zapsan soubor backup/_sifra_old.bak")) << s.screen_text();
    // The backup holds the old bytes exactly, and k.sif is gone, so the key was moved and not
    // copied.
    EXPECT_EQ(dir.read("backup/_sifra_old.bak"), old_key);
    EXPECT_FALSE(dir.exists("k.sif"));
    EXPECT_EQ(dir.read("backup/check"), "");
    // The mask 0222 covers every write bit, so the marker must have none. The backup itself must
    // be exactly 0600.
    EXPECT_EQ(zt::mode_of(dir, "backup/check") & 0222, 0u) << "the marker is read-only";
    EXPECT_EQ(zt::mode_of(dir, "backup/_sifra_old.bak"), 0600u);
    ASSERT_TRUE(step(s, "x", "Vlozte nazev nove sifry: "));
    ASSERT_TRUE(step(s, "new\r", zt::pause_text));
    EXPECT_TRUE(zt::shows_line(s, "Zapsan soubor new.sif")) << s.screen_text();
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    EXPECT_TRUE(s.wait_for_screen("new.sif  ║"));
    EXPECT_EQ(dir.read("new.sif").value_or("").size(), 4096u);
    // written_ini gives the whole settings file as the program writes it, so equality checks every
    // setting, not just the key name.
    EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("new.sif", 4096));

    // The same backup name again: "N" asks for a name again below, "A" replaces it.
    ASSERT_TRUE(step(s, "3\r", "[A/N]: "));
    ASSERT_TRUE(step(s, "A\r", "NAZEV SIFRY => "));
    ASSERT_TRUE(step(s, "old\r", "PREPSAT? => "));
    EXPECT_TRUE(s.wait_for_screen("Zadany nazev sifry jiz ve slozce existuje, chcete jej prepsat? [A/N]"));
    // On one line, x and y are asked again, and N then declines, which leads back to the backup
    // name prompt. The earlier backup is untouched.
    ASSERT_TRUE(step(s, "x y N\r", "NAZEV SIFRY => "));  // other answers are asked again
    EXPECT_EQ(dir.read("backup/_sifra_old.bak"), old_key);
    ASSERT_TRUE(step(s, "old\r", "PREPSAT? => "));
    // The second key is read before the replacing A, so afterwards the backup can be shown to hold
    // it and new.sif to be gone.
    const std::string second = *dir.read("new.sif");
    ASSERT_TRUE(step(s, "A\r", zt::pause_text));
    EXPECT_EQ(dir.read("backup/_sifra_old.bak"), second);
    EXPECT_FALSE(dir.exists("new.sif"));
    ASSERT_TRUE(step(s, "x", "Vlozte nazev nove sifry: "));
    ASSERT_TRUE(step(s, "third\r", zt::pause_text));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    finish(s);
    // The listing shows a single backup, because the second was replaced rather than added, next
    // to the marker, the third key and the settings.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"backup", "backup/_sifra_old.bak", "backup/check", "third.sif",
                                                    "zlatok.ini"}));
}

// No key file exists here, so after the warning item 3 goes straight to the new key's name. No
// backup name is asked and no backup folder is made.
TEST_F(Menus, WithoutAKeyThereIsNothingToBackUp) {
    auto& s = begin();
    ASSERT_TRUE(step(s, "3\r", "[A/N]: "));
    ASSERT_TRUE(step(s, "A\r", "Vlozte nazev nove sifry: "));
    EXPECT_EQ(s.since_mark().find("NAZEV SIFRY"), std::string::npos);
    ASSERT_TRUE(step(s, "first\r", zt::pause_text));
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    finish(s);
    EXPECT_FALSE(dir.exists("backup"));
    EXPECT_TRUE(dir.exists("first.sif"));
}

// Each row plants one thing that must stop the backup and checks the reason line under the error
// box. It then checks that the key file still holds its bytes and that the program goes on, making
// the new key or listing the backups. It also checks that no .zlatok- or .bak file is left in the
// working folder.
TEST_F(Menus, ARefusedOrFailedBackupKeepsTheKeyFile) {
    // What the settings name as the current key, and what stands in the backup folder's place.
    enum class Place { key_file, key_up_and_over, key_elsewhere, key_link, key_too_large, backup_link, backup_file };
    // Backups are made on two roads: before a new key (main menu 3) and before a backup is chosen.
    enum class Road { new_key, choice };
    // line: below the error box, "Soubor NAME: reason"; only the reason where
    // the name is a temporary folder's.
    struct Row { const char* name; std::string backup_name; Place place; bool unwritable_folder; std::optional<rlim_t> limit; std::string line; Road road = Road::new_key; };
    // A 50-character name is shown as its first 16 and last 16 characters joined by "...".
    const std::string too_long = "Soubor " + std::string(16, 'b') + "..." + std::string(16, 'b') + ": prilis dlouhy nazev";
    const std::string not_own = ": neni soubor sifry tohoto programu";
    // The backslash name is typed in single quotes so the reader passes it through, and it is
    // shown as a\b. The full-disk row's 1000-byte limit is below the 4096-byte key, so writing the
    // backup fails.
    for (const Row& r : {Row{"slash", "../x", Place::key_file, false, {}, "Soubor ../x: nepovoleny nazev"},
                         Row{"dot dot", "..", Place::key_file, false, {}, "Soubor ..: nepovoleny nazev"},
                         Row{"backslash", "'a\\b'", Place::key_file, false, {}, "Soubor a\\b: nepovoleny nazev"},
                         Row{"full disk", "old", Place::key_file, false, 1000, "Soubor backup/_sifra_old.bak: plny disk nebo velky soubor"},
                         Row{"folder not writable", "old", Place::key_file, true, {}, "Soubor backup/_sifra_old.bak: chybi opravneni"},
                         // Every backup made must be one the choice of a backup takes.
                         Row{"name too long to be chosen", std::string(50, 'b'), Place::key_file, false, {}, too_long},
                         Row{"name too long to be chosen, choice", std::string(50, 'b'), Place::key_file, false, {}, too_long, Road::choice},
                         // The settings file may name any file; only the program's own key files move.
                         Row{"key named by a relative path", "old", Place::key_up_and_over, false, {}, not_own},
                         Row{"key named by an absolute path", "old", Place::key_elsewhere, false, {}, not_own},
                         Row{"key named by an absolute path, choice", "old", Place::key_elsewhere, false, {}, not_own, Road::choice},
                         Row{"key file is a link", "old", Place::key_link, false, {}, "Soubor k.sif: je symbolicky odkaz"},
                         Row{"key file too large to be a key", "old", Place::key_too_large, false, {}, "Soubor k.sif: prazdny nebo nad 4096 bytu"},
                         Row{"backup folder is a link", "old", Place::backup_link, false, {}, "Soubor backup: je symbolicky odkaz"},
                         Row{"backup folder is a link, choice", "old", Place::backup_link, false, {}, "Soubor backup: je symbolicky odkaz", Road::choice},
                         Row{"backup is a file", "old", Place::backup_file, false, {}, "Soubor backup: neni slozka"},
                         Row{"backup is a file, choice", "old", Place::backup_file, false, {}, "Soubor backup: neni slozka", Road::choice}}) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        zt::TempDir elsewhere;
        // The too-large row's key is 50000 bytes, far over the 4096 other rows use.
        const std::string key = r.place == Place::key_too_large ? sample_key(50000, 3) : sample_key(4096, 3);
        std::string key_name = "k.sif";
        std::string key_file = d.file("k.sif");
        switch (r.place) {
            case Place::key_up_and_over: {
                // base is the other folder's last path component. key_name climbs out of d and
                // into that folder by it, naming the same file as key_file.
                const std::string base = elsewhere.path().substr(elsewhere.path().rfind('/') + 1);
                key_name = "../" + base + "/thesis";
                key_file = elsewhere.file("thesis");
                break;
            }
            case Place::key_elsewhere:
                key_name = elsewhere.file("thesis");
                key_file = key_name;
                break;
            case Place::key_link:
                key_file = elsewhere.file("thesis");
                // k.sif is a link to a key in the other folder, so key_file, the path the checks
                // read, is the link's target.
                ASSERT_EQ(symlink(key_file.c_str(), d.file("k.sif").c_str()), 0);
                break;
            case Place::backup_link: ASSERT_EQ(symlink(elsewhere.path().c_str(), d.file("backup").c_str()), 0); break;
            case Place::backup_file: d.write("backup", "not a folder"); break;
            default: break;
        }
        // The key bytes go wherever key_file points, which is the other folder in the relative,
        // absolute and link cases.
        if (key_file == d.file("k.sif"))
            d.write("k.sif", key);
        else
            elsewhere.write("thesis", key);
        d.write("zlatok.ini", zt::ini(key_name, 4096));
        zt::SessionOptions o;
        o.cwd = d.path();
        o.file_size_limit = r.limit;
        // Running as uid 65534 needs root. The check marker, the key and the settings are made
        // writable for that user, while backup stays 0755, so only the backup write itself is
        // refused.
        if (r.unwritable_folder) {
            if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
            d.write("backup/check", "", 0444);
            chmod(d.file("backup").c_str(), 0755);
            d.open_to_everyone();
            chmod(d.file("k.sif").c_str(), 0666);
            chmod(d.file("zlatok.ini").c_str(), 0666);
            o.run_as_uid = 65534;
        }
        auto& s = begin(o);
        // A backup folder that cannot be used is refused before the choice's backup dialog.
        const bool refused_first =
            r.road == Road::choice && (r.place == Place::backup_link || r.place == Place::backup_file);
        if (r.road == Road::new_key) {
            ASSERT_TRUE(step(s, "3\r", "[A/N]: "));
            ASSERT_TRUE(step(s, "A\r", "NAZEV SIFRY => "));
        } else {
            ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
            ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
            ASSERT_TRUE(s.wait_for("VOLBA => "));
            // Main menu 4 opens the settings and settings 3 opens the key menu. Its item 1 starts
            // choosing a backup, first offering to back up the current key.
            ASSERT_TRUE(step(s, "1\r", refused_first ? zt::pause_text : "NAZEV SIFRY => "));
        }
        if (!refused_first) {
            ASSERT_TRUE(step(s, r.backup_name + "\r", zt::pause_text));
        }
        EXPECT_TRUE(s.wait_for_screen(zt::error_text));
        EXPECT_TRUE(zt::shows_line(s, r.line)) << s.screen_text();
        // key_now reads key_file as raw bytes and gives nullopt when it cannot be opened. A moved
        // or deleted key therefore fails the comparison instead of reading as empty.
        auto key_now = [&] {
            std::ifstream in(key_file, std::ios::binary);
            return in ? std::optional<std::string>(std::string(std::istreambuf_iterator<char>(in), {})) : std::nullopt;
        };
        EXPECT_EQ(key_now(), key);
        // The new key is still made, or a backup chosen; the old key file stays where it was.
        ASSERT_TRUE(step(s, "x", r.road == Road::new_key ? "Vlozte nazev nove sifry: "
                                 : refused_first          ? "NASTAVENI SIFRY"
                                                          : "bez pripony"));
        ASSERT_TRUE(s.wait_for(r.road == Road::new_key ? ": " : "VOLBA => "));
        // Ctrl-D goes back to the main menu, which it then ends.
        ASSERT_TRUE(step(s, "\x04", "HLAVNI MENU"));
        s.type("\x04");
        // Exit status 0 shows the two Ctrl-D presses ended the program normally, even after the
        // failed backup.
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_EQ(key_now(), key);
        if (r.place == Place::key_link) {
            struct stat st {};
            EXPECT_TRUE(lstat(d.file("k.sif").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays";
        }
        // The listing includes paths inside the backup folder, so a leftover temporary file or
        // .bak there is caught as well.
        for (const auto& name : d.list()) {
            EXPECT_EQ(name.find(".zlatok-"), std::string::npos) << name;
            EXPECT_FALSE(name.ends_with(".bak")) << name;
        }
        // Nothing lands where a link in the backup folder's place points.
        EXPECT_EQ(elsewhere.list(), r.place == Place::backup_link ? std::vector<std::string>{}
                                  : key_file == d.file("k.sif") ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"thesis"});
    }
}

// The current key is first backed up as cur and removed, and the settings already name that
// backup. Each bad name then shows its error and leaves the settings on backup cur. Finally "two"
// is chosen, and its size, 2048, becomes the recorded length.
TEST_F(Menus, ChoosingABackedUpKey) {
    const std::string current = sample_key(1024, 1), chosen = sample_key(2048, 2);
    dir.write("k.sif", current);
    dir.write("backup/_sifra_two.bak", chosen);
    dir.write("backup/_sifra_empty.bak", "");
    // One byte over 4096 gets the same reason as the empty backup.
    dir.write("backup/_sifra_big.bak", sample_key(4097));
    // The longest name the choice takes, and a longer one that starts the same.
    const std::string longest(49, 'b'), longer(60, 'b');
    dir.write("backup/_sifra_" + longest + ".bak", sample_key(200, 3));
    dir.write("zlatok.ini", zt::ini("k.sif", 1024));
    auto& s = begin();
    ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
    ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    ASSERT_TRUE(step(s, "1\r", "NAZEV SIFRY => "));
    ASSERT_TRUE(step(s, "cur\r", zt::pause_text));
    // After the backup: the listing of the folder and the name prompt.
    ASSERT_TRUE(step(s, "x", "VOLBA => "));
    EXPECT_TRUE(s.wait_for_screen("_sifra_big.bak"));
    EXPECT_TRUE(s.wait_for_screen("_sifra_cur.bak"));
    EXPECT_TRUE(s.wait_for_screen("Zadej nazev sifry (cast souboru za direktivou \"_sifra_\") bez pripony"));
    EXPECT_EQ(dir.read("backup/_sifra_cur.bak"), current);
    EXPECT_FALSE(dir.exists("k.sif"));
    // The key file is gone: its backup is the current key already, on disk too.
    EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("backup/_sifra_cur.bak", 1024));
    // Names that serve as no key leave the backup just made as the current key.
    const std::pair<std::string, std::string> bad_names[] = {
        {"nothing", "Soubor backup/_sifra_nothing.bak: neexistuje"},
        {"empty", "Soubor backup/_sifra_empty.bak: prazdny nebo nad 4096 bytu"},
        {"big", "Soubor backup/_sifra_big.bak: prazdny nebo nad 4096 bytu"},
        {"../k", "Soubor ../k: nepovoleny nazev"},
        {longer, "Soubor " + std::string(16, 'b') + "..." + std::string(16, 'b') + ": prilis dlouhy nazev"},
    };
    // After each error the round goes back to the settings and into the key menu again. There it
    // backs cur up under its own name with A, which must leave its bytes whole, and ends at the
    // list prompt ready for the next name.
    for (const auto& [bad, line] : bad_names) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(step(s, bad + "\r", zt::pause_text));
        EXPECT_TRUE(s.wait_for_screen(zt::error_text));
        EXPECT_TRUE(zt::shows_line(s, line)) << s.screen_text();
        ASSERT_TRUE(step(s, "x", "NASTAVENI SIFRY"));
        ASSERT_TRUE(step(s, "4\r", "NASTAVENI  <<<"));
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("backup/_sifra_cur.bak", 1024));
        // Backing the current key up under its own name keeps it where it is,
        // and the listing follows.
        ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
        ASSERT_TRUE(step(s, "1\r", "NAZEV SIFRY => "));
        // cur already exists in the backup folder, so the replace question comes.
        ASSERT_TRUE(step(s, "cur\r", "PREPSAT? => "));
        ASSERT_TRUE(step(s, "A\r", "bez pripony"));
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_EQ(dir.read("backup/_sifra_cur.bak"), current);
    }
    ASSERT_TRUE(step(s, "two\r", "NASTAVENI SIFRY"));
    ASSERT_TRUE(step(s, "4\r", "NASTAVENI  <<<"));
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    // Choosing two records its file size, 2048, as the length, while cur stays as it was.
    EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("backup/_sifra_two.bak", 2048));
    EXPECT_EQ(dir.read("backup/_sifra_cur.bak"), current);
    ASSERT_TRUE(step(s, "6\r", "HLAVNI MENU"));
    finish(s);
}

// With no key at the start, item 1 goes straight to the list. After two is chosen, backing it up
// under its own name with A must keep its bytes, even though source and target are the same file.
TEST_F(Menus, ChoosingABackupAndBackingItUpUnderItsOwnName) {
    const std::string chosen = sample_key(2048, 2);
    dir.write("backup/_sifra_two.bak", chosen);
    // The marker is planted read-only, as the program itself creates it.
    dir.write("backup/check", "", 0444);
    auto& s = begin();
    ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
    ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
    ASSERT_TRUE(step(s, "1\r", "bez pripony"));  // no key yet: no backup dialog
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    ASSERT_TRUE(step(s, "two\r", "NASTAVENI SIFRY"));
    ASSERT_TRUE(step(s, "4\r", "NASTAVENI  <<<"));
    EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("backup/_sifra_two.bak", 2048));
    // Backing up the current key under the name it already has keeps it whole.
    ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
    ASSERT_TRUE(step(s, "1\r", "NAZEV SIFRY => "));
    ASSERT_TRUE(step(s, "two\r", "PREPSAT? => "));
    ASSERT_TRUE(step(s, "A\r", "bez pripony"));
    EXPECT_EQ(dir.read("backup/_sifra_two.bak"), chosen);
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    ASSERT_TRUE(step(s, "two\r", "NASTAVENI SIFRY"));
    ASSERT_TRUE(step(s, "4\r", "NASTAVENI  <<<"));
    ASSERT_TRUE(step(s, "6\r", "HLAVNI MENU"));
    EXPECT_TRUE(s.wait_for_screen("backup/_sifra_two.bak  ║"));
    EXPECT_TRUE(s.wait_for_screen("2048  ║"));
    finish(s);
    EXPECT_EQ(dir.read("backup/_sifra_two.bak"), chosen);
}

// Reset must not delete a current key that has no separate backup. In the first row the default
// key _sifra.dat was refused a backup name containing a slash. In the second the current key is a
// backup file backed up under its own name. After choosing k2 and resetting, the old file keeps
// its bytes and the settings name the marker.
TEST_F(Menus, ResetNeverDeletesAKeyThatWasNotBackedUp) {
    struct Row { const char* name; std::string current; std::string backup_keys; };
    for (const Row& r : {Row{"refused backup name", "_sifra.dat", "a/b\r"},
                         Row{"backup under its own name", "backup/_sifra_old.bak", "old\rA\r"}}) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        const std::string key = sample_key(1024, 5);
        d.write(r.current, key);
        d.write("backup/_sifra_k2.bak", sample_key(2048, 6));
        d.write("zlatok.ini", zt::ini(r.current, 1024));
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
        ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
        ASSERT_TRUE(step(s, "1\r", "NAZEV SIFRY => "));
        s.mark();
        s.type(r.backup_keys);
        // Only the refused name shows an error screen that needs a key press before the list
        // comes.
        if (r.current == "_sifra.dat") {
            ASSERT_TRUE(s.wait_for(zt::pause_text));  // the refused name
            s.type("x");
        }
        ASSERT_TRUE(s.wait_for("bez pripony"));
        ASSERT_TRUE(step(s, "k2\r", "NASTAVENI SIFRY"));
        ASSERT_TRUE(step(s, "3\r", "NASTAVENI  <<<"));
        ASSERT_TRUE(step(s, "6\r", "HLAVNI MENU"));
        finish(s);
        EXPECT_EQ(d.read(r.current), key);
        EXPECT_NE(d.read("zlatok.ini").value_or("").find("sifra=neexistuje!"), std::string::npos);
    }
}

// Names with control bytes, whether from the backup listing or from the settings file, must show
// with '?' in their place. The planted sequence must never reach the output. In the last row the
// name is only shown on the error screen for an empty key file, which item 1 reaches.
TEST_F(Menus, NamesCannotSteerTheTerminal) {
    // Names from the disk and from the settings file; every byte that is not
    // part of a printable UTF-8 character is shown as '?'.
    // keys: typed at the main menu, up to the pause of an error screen that names the file.
    struct Row { const char* name; std::string file; bool from_settings; std::string shown; std::string never; std::size_t length = 16; std::string keys = {}; };
    // shown is text that must appear somewhere in the output, and never is bytes that must appear
    // nowhere in it.
    for (const Row& r : {Row{"escape sequences in a backup", "backup/_sifra_x\x1b]0;pwned\x07\x1b[2Jy.bak", false,
                             "_sifra_x?]0;pwned??[2Jy.bak", "\x1b]0;"},
                         Row{"raw C1 control in a backup", "backup/_sifra_x\x9b" "2Jy.bak", false, "_sifra_x?2Jy.bak", "\x9b"},
                         Row{"broken and stray bytes in a backup", "backup/_sifra_\xc3\xff\x85\xc4\x8dy.bak", false,
                             "_sifra_???\xc4\x8dy.bak", "\x85"},
                         Row{"raw C1 control in the settings file", "k\x9b" "31m.sif", true, "k?31m.sif  ", "\x9b"},
                         Row{"C1 control in UTF-8 in the settings file", "k\xc2\x9b" "31m.sif", true, "k?31m.sif  ",
                             "\xc2\x9b"},
                         Row{"escape sequences in an empty key file's name, below its error box", "k\x1b[2J\x07.sif", true,
                             std::string(16, ' ') + "Soubor k?[2J?.sif: prazdny nebo nad 4096 bytu", "[2J\x07", 0, "1\r"}}) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        // length defaults to 16, and the last row's 0 makes the key file empty, which brings the
        // error screen naming it.
        d.write(r.file, sample_key(r.length));
        d.write("backup/check", "", 0444);
        // In the settings rows the odd file name is the key; in the others the settings name the
        // marker.
        d.write("zlatok.ini", zt::ini(r.from_settings ? r.file : "neexistuje!", 16));
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = start(o);
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        if (!r.from_settings) {
            ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
            ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
            ASSERT_TRUE(step(s, "1\r", "bez pripony"));
        }
        if (!r.keys.empty()) {
            ASSERT_TRUE(step(s, r.keys, zt::pause_text));
        }
        // output() holds everything the program wrote, so these searches cover every screen drawn,
        // not just the last.
        EXPECT_NE(s.output().find(r.shown), std::string::npos) << r.shown;
        EXPECT_EQ(s.output().find(r.never), std::string::npos);
        // No BEL byte and no raw escape sequence may appear in any row, whatever bytes the row
        // planted.
        EXPECT_EQ(s.output().find('\x07'), std::string::npos);
        EXPECT_EQ(s.output().find("\x1b[2Jy"), std::string::npos);
        // Ctrl-D goes back from the backup prompt, and ends the program at the main menu.
        if (!r.from_settings) {
            ASSERT_TRUE(step(s, "\x04", "HLAVNI MENU"));
        }
        if (!r.keys.empty()) {
            ASSERT_TRUE(step(s, "x", "VOLBA => "));
        }
        s.type("\x04");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// In the key menu, 2 picks the default _sifra.dat when present, and otherwise shows an error and
// keeps k.sif. 3 resets to the marker, 4 goes back unchanged, and "2abc" counts as 2. k.sif still
// exists at the end in every row.
TEST_F(Menus, DefaultKeyAndReset) {
    struct Row { const char* name; bool default_present; std::string keys; std::string key_after; bool k_survives; };
    for (const Row& r : {
             Row{"default present", true, "2\r", "_sifra.dat", true},
             Row{"default absent", false, "2\r", "k.sif", true},
             Row{"reset after start", false, "3\r", "neexistuje!", true},
             Row{"back", true, "4\r", "k.sif", true},
             Row{"word 2 with letters", true, "2abc\r", "_sifra.dat", true},
         }) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        d.write("k.sif", sample_key(1024));
        if (r.default_present) d.write("_sifra.dat", sample_key(512));
        d.write("zlatok.ini", zt::ini("k.sif", 1024));
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
        ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        // 7, 0 and abc are not choices and only redraw the menu.
        for (const char* redraw : {"7\r", "0\r", "abc\r"}) ASSERT_TRUE(step(s, redraw, "NASTAVENI SIFRY"));
        s.mark();
        s.type(r.keys);
        // Only the missing default reached by 2 shows an error screen that needs a key press.
        if (!r.default_present && r.keys == "2\r") {
            ASSERT_TRUE(s.wait_for(zt::pause_text));
            EXPECT_TRUE(s.wait_for_screen(zt::error_text));
            EXPECT_TRUE(zt::shows_line(s, "Soubor _sifra.dat: neexistuje")) << s.screen_text();
            s.type("x");
        }
        ASSERT_TRUE(s.wait_for("NASTAVENI  <<<"));
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_EQ(d.read("zlatok.ini"), zt::written_ini(r.key_after, 1024));
        ASSERT_TRUE(step(s, "6\r", "HLAVNI MENU"));
        finish(s);
        EXPECT_EQ(d.exists("k.sif"), r.k_survives);
    }
}

// A key saved in this run is offered for deletion on reset, and only a capital A deletes it. The
// question is still about that key even when the default key was chosen first. A key saved in a
// subfolder is not one the program may delete, so an error is shown and no question is asked.
TEST_F(Menus, ResetDeletesTheKeySavedInThisRunOnlyWhenTheUserAgrees) {
    // answer empty: the key file is none the program may delete, and no question is asked.
    struct Row { const char* name; bool default_first; std::string answer; bool deleted; std::string key = "fresh"; };
    for (const Row& r : {Row{"capital A", false, "A\r", true}, Row{"N", false, "N\r", false},
                         Row{"lower-case a", false, "a\r", false}, Row{"another word", false, "jo\r", false},
                         // The saved key is no longer current, and still the one asked about.
                         Row{"default key chosen first, N", true, "N\r", false},
                         Row{"default key chosen first, A", true, "A\r", true},
                         Row{"key saved outside the working folder", false, "", false, "sub/fresh"}}) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        d.write("_sifra.dat", sample_key(512));
        d.write("zlatok.ini", zt::ini("neexistuje!", 4096));
        // The .keep file creates sub, so a key can be saved there.
        d.write("sub/.keep", "");
        const std::string file = r.key + ".sif";
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        ASSERT_TRUE(step(s, "3\r", "[A/N]: "));
        ASSERT_TRUE(step(s, "A\r", "Vlozte nazev nove sifry: "));
        ASSERT_TRUE(step(s, r.key + "\r", zt::pause_text));
        ASSERT_TRUE(step(s, "x", "VOLBA => "));
        const std::string fresh = d.read(file).value_or("");
        // The new key's size comes from the configured length, 4096.
        ASSERT_EQ(fresh.size(), 4096u);
        ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
        if (r.default_first) {
            ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
            ASSERT_TRUE(step(s, "2\r", "NASTAVENI  <<<"));
            ASSERT_TRUE(s.wait_for("VOLBA => "));
        }
        ASSERT_TRUE(step(s, "3\r", "NASTAVENI SIFRY"));
        if (r.answer.empty()) {
            ASSERT_TRUE(step(s, "3\r", zt::pause_text));
            EXPECT_TRUE(s.wait_for_screen(zt::error_text));
            EXPECT_TRUE(zt::shows_line(s, "Soubor " + file + ": neni soubor sifry tohoto programu")) << s.screen_text();
            EXPECT_EQ(s.since_mark().find("[A/N]"), std::string::npos);
            s.mark();
            s.type("x");
        } else {
            ASSERT_TRUE(step(s, "3\r", "Smazat jej? [A/N]: "));
            EXPECT_TRUE(s.wait_for_screen("  Soubor sifry " + file + " bude smazan a soubory jim zasifrovane"));
            EXPECT_TRUE(d.exists(file)) << "nothing is deleted before the answer";
            s.mark();
            s.type(r.answer);
        }
        ASSERT_TRUE(s.wait_for("NASTAVENI  <<<"));
        ASSERT_TRUE(step(s, "6\r", "HLAVNI MENU"));
        EXPECT_TRUE(s.wait_for_screen("neexistuje!  ║"));
        finish(s);
        EXPECT_EQ(d.exists(file), !r.deleted);
        if (!r.deleted) {
            EXPECT_EQ(d.read(file), fresh);
        }
        // Whatever the answer, reset leaves the settings on the marker and never touches the
        // default key.
        EXPECT_NE(d.read("zlatok.ini").value_or("").find("sifra=neexistuje!"), std::string::npos);
        EXPECT_TRUE(d.exists("_sifra.dat"));
    }
}

// Counts how often zlatok.ini is put in place while the program runs.
class IniWrites {
public:
    // The descriptor is nonblocking, so read returns -1 once the queue is empty and the loop in
    // count() ends instead of waiting.
    explicit IniWrites(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE);
    }
    ~IniWrites() { close(fd_); }
    // count() drains every queued event and adds those named zlatok.ini to count_. The total
    // therefore keeps growing across calls rather than restarting.
    int count() {
        // The buffer is aligned for inotify_event, so each record's header can be read in place.
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // Events for the watched folder itself carry no name, so len 0 is skipped; each
                // record is a header followed by len name bytes.
                if (e->len > 0 && std::string(e->name) == "zlatok.ini") ++count_;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

// The settings file is written each time the settings menu is drawn. Entering once gives 1 write;
// entering again and three redraws for invalid words give 4 more, 5 in all.
TEST_F(Menus, SettingsMenuWritesTheFileEachTimeItIsShown) {
    dir.write("k.sif", sample_key(100));
    dir.write("zlatok.ini", zt::ini("k.sif", 100));
    auto& s = begin();
    IniWrites writes(dir.path());
    ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
    EXPECT_TRUE(s.wait_for_screen("║█  >>>  NASTAVENI  <<<  █║"));
    ASSERT_TRUE(step(s, "6 5\r", "HLAVNI MENU"));  // the rest of the line stays for the next prompt
    ASSERT_TRUE(s.wait_for("LIBOVOLNE KLAVESY"));  // ... which is the main menu, running the about screen
    // Only the single drawing so far has written the file.
    EXPECT_EQ(writes.count(), 1);
    s.type("x");
    EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("k.sif", 100));
    // Invalid words redraw the menu, and every drawing writes the file.
    ASSERT_TRUE(step(s, "4\r", "NASTAVENI  <<<"));
    for (const char* word : {"0\r", "7\r", "abc\r"}) ASSERT_TRUE(step(s, word, "NASTAVENI  <<<"));
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    // The earlier 1 plus this entry and three redraws gives 5.
    EXPECT_EQ(writes.count(), 5);
    ASSERT_TRUE(step(s, "6\r", "HLAVNI MENU"));
    finish(s);
}

// Settings 1 opens the skins, where 3 and 5 each change colours and 10 only redraws. Settings 2
// toggles automatic deletion, where 4 redraws and 1 switches it on. Settings 4 sets the key
// length, and each change is written to the settings at once.
TEST_F(Menus, SkinsAutomaticDeletionAndKeyLength) {
    dir.write("k.sif", sample_key(100));
    dir.write("zlatok.ini", zt::ini("k.sif", 100));
    auto& s = begin();
    ASSERT_TRUE(step(s, "4\r", "VOLBA => "));
    ASSERT_TRUE(step(s, "1\r", "ZVOLTE SKIN"));
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    EXPECT_TRUE(s.wait_for_screen("║  1.Yellow fresh (default) ║"));
    // "color 4F" (red on bright white) and then "color 06" (black and yellow).
    ASSERT_TRUE(step(s, "3\r", "\x1b[0;41;97m"));
    ASSERT_TRUE(step(s, "5\r", "\x1b[0;40;33m"));
    ASSERT_TRUE(step(s, "10\r", "ZVOLTE SKIN"));
    ASSERT_TRUE(step(s, "9\r", "NASTAVENI  <<<"));
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    // The settings record 5, the last skin choice, with deletion still off.
    EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("k.sif", 100, "vypnuto", 5));

    ASSERT_TRUE(step(s, "2\r", "Nynejsi stav: vypnuto"));
    EXPECT_TRUE(s.wait_for_screen("        sifrujete a zpet rozsifrovavate po pouziti automaticky mazany."));
    ASSERT_TRUE(step(s, "4\r", "Nynejsi stav: vypnuto"));
    ASSERT_TRUE(step(s, "1\r", "NASTAVENI  <<<"));
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("k.sif", 100, "zapnuto", 5));
    ASSERT_TRUE(step(s, "2\r", "Nynejsi stav: zapnuto"));
    ASSERT_TRUE(step(s, "3\r", "NASTAVENI  <<<"));

    struct Row { const char* choice; int length; };
    // Choices 1 to 3 give 1024, 2048 and 4096. Choice 4 leaves the length as it was, which is 4096
    // after choice 3.
    for (Row r : {Row{"1\r", 1024}, Row{"2\r", 2048}, Row{"3\r", 4096}, Row{"4\r", 4096}}) {
        SCOPED_TRACE(r.choice);
        ASSERT_TRUE(step(s, "4\r", "DELKA SIFRY"));
        ASSERT_TRUE(step(s, "5\r", "DELKA SIFRY"));  // not a choice: drawn again
        ASSERT_TRUE(step(s, r.choice, "NASTAVENI  <<<"));
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_EQ(dir.read("zlatok.ini"), zt::written_ini("k.sif", r.length, "zapnuto", 5));
    }
    ASSERT_TRUE(step(s, "6\r", "HLAVNI MENU"));
    finish(s);
}

}  // namespace
