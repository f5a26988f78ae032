// The program as a user meets it: main menu, about screen, leaving, and the
// terminal handed back as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/tempdir.h"
#include "version.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> main_menu = {
    "",
    "                   Z L A T O K  - sifrovaci program - verze " + std::string(program_version),
    "",
    "                            ╔═════════════════════════╗",
    "                            ║█ >>>  HLAVNI MENU  <<< █║",
    "                            ╠═════════════════════════╣",
    "                            ║    1.Zasifrovat         ║",
    "                            ║    2.Rozsifrovat        ║",
    "                            ║    3.Generovat sifru    ║",
    "                            ║    4.Nastaveni          ║",
    "                            ║    5.About              ║",
    "                            ║    6.Konec              ║",
    "                            ╚═════════════════════════╝",
    "",
    "             ╔═══════════════════════════════════════════════════════╗",
    "             ║ Aktualni sifra :                         neexistuje!  ║",
    "             ╠═══════════════════════════════════════════════════════╣",
    "             ║ Aktualni velikost sifry (v bytech) :            4096  ║",
    "             ╠═══════════════════════════════════════════════════════╣",
    "             ║ Automazani :                                 vypnuto  ║",
    "             ╚═══════════════════════════════════════════════════════╝",
    "",
    "                                     VOLBA =>",
};

std::size_t count(const std::string& hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

using Shell = zt::SessionTest;

TEST_F(Shell, FirstStartShowsTheMainMenuAndWritesDefaults) {
    auto& s = start();
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    EXPECT_EQ(zt::first_rows(s, main_menu.size()), main_menu);
    EXPECT_EQ(dir.read("zlatok.ini"), "skin=1\r\nvelikost=4096\r\nsifra=neexistuje!\r\nmazani=vypnuto\r\nverze=" + std::string(program_version) + "\r\n");
    // The raw bytes of the menu: line characters become box drawing, nothing else changes.
    EXPECT_NE(s.output().find("\x1b[H\x1b[2J\r\n" + std::string(19, ' ') + "Z L A T O K"), std::string::npos);
    s.mark();
    s.type("6\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.slave_stty(), s.initial_stty());
}

TEST_F(Shell, WordsOutsideTheMenuRedrawIt) {
    auto& s = start();
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    for (const char* word : {"0", "7", "-1", "abc", "99999999999999999999"}) {
        SCOPED_TRACE(word);
        s.mark();
        s.type(std::string(word) + "\r");
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        EXPECT_EQ(count(s.since_mark(), "HLAVNI MENU"), 1u);
        EXPECT_EQ(zt::first_rows(s, main_menu.size()), main_menu);
    }
    // An empty line is not a word: the read goes on without a redraw.
    s.mark();
    s.type("\r\r");
    s.type("x\r");
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    EXPECT_EQ(count(s.since_mark(), "HLAVNI MENU"), 1u);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"zlatok.ini"}));
}

TEST_F(Shell, AboutWaitsForOneKeyWithoutEnter) {
    struct Row { const char* name; std::string key; };
    auto& s = start();
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    for (const Row& r : {Row{"letter", "q"}, Row{"space", " "}, Row{"escape", "\x1b"}, Row{"arrow", "\x1b[A"}}) {
        SCOPED_TRACE(r.name);
        s.mark();
        s.type("5\r");
        ASSERT_TRUE(s.wait_for("<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>"));
        ASSERT_TRUE(s.wait_for_screen("Aktualni verze " + std::string(program_version) + " z 08.01.2006"));
        s.mark();
        s.type(r.key);
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        if (r.key == "q") {
            EXPECT_EQ(s.since_mark().find('q'), std::string::npos) << "the key is not echoed";
        }
        EXPECT_EQ(zt::first_rows(s, main_menu.size()), main_menu);
    }
    s.mark();
    s.type("6\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.slave_stty(), s.initial_stty());
}

TEST_F(Shell, TwoWordsOnOneLine) {
    auto& s = start();
    ASSERT_TRUE(s.wait_for("VOLBA => "));
    s.mark();
    s.type("5 6\r");
    ASSERT_TRUE(s.wait_for("LIBOVOLNE KLAVESY"));
    // The pause reads the keyboard itself, so it still waits for a key.
    EXPECT_FALSE(s.wait_exit(300ms).has_value());
    s.type("k");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Interrupts and the end of input, here and at every other prompt, are
// tested with the faults.
TEST_F(Shell, ChoiceSixRestoresTheTerminal) {
    for (const char* keys : {"6\r", "6x\r"}) {
        SCOPED_TRACE(keys);
        auto& s = start();
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        s.mark();
        s.type(keys);
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_EQ(s.slave_stty(), s.initial_stty());
        // Colours and the screen of the user come back.
        EXPECT_NE(s.since_mark().find("\x1b[0m\x1b[?1049l"), std::string::npos);
    }
}

TEST_F(Shell, CommandLineAnswersWithoutTheMenus) {
    const std::string usage = "Usage: zlatok [--help | --version]\n";
    const std::string try_help = "Try 'zlatok --help' for more information.\n";
    // Standard output begins with `out`, and is nothing more unless the row
    // names further texts it must mention.
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::vector<std::string> mentions;
        std::string err;
    };
    const Row table[] = {
        {{"--version"}, 0, "zlatok " + std::string(program_version) + "\n", {}, ""},
        {{"--help"}, 0, usage, {"--version", "zlatok.ini", "backup/_sifra_NAME.bak", "FILE.zaf", "update.log"}, ""},
        {{"--versio"}, 2, "", {}, "zlatok: unknown option '--versio'\n" + usage + try_help},
        {{"-h"}, 2, "", {}, "zlatok: unknown option '-h'\n" + usage + try_help},
        {{"--help", "extra"}, 2, "", {}, "zlatok: unexpected argument 'extra'\n" + usage + try_help},
        {{"--version", "--help"}, 2, "", {}, "zlatok: unexpected argument '--help'\n" + usage + try_help},
        {{"notes.txt"}, 2, "", {}, "zlatok: unexpected argument 'notes.txt'\n" + usage + try_help},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.args.front() + (r.args.size() > 1 ? " " + r.args[1] : ""));
        zt::SessionOptions o;
        o.args = r.args;
        o.stderr_file = dir.file("stderr");
        auto& s = start(o);
        EXPECT_EQ(s.wait_exit(), r.status);
        std::string out;  // as written: the terminal ends each line with CR LF
        for (std::size_t k = 0; k < s.output().size(); ++k) {
            if (s.output().compare(k, 2, "\r\n") != 0) out += s.output()[k];
        }
        if (r.mentions.empty()) {
            EXPECT_EQ(out, r.out);
        } else {
            EXPECT_TRUE(out.starts_with(r.out)) << out;
        }
        for (const std::string& text : r.mentions) EXPECT_NE(out.find(text), std::string::npos) << text;
        EXPECT_EQ(dir.read("stderr"), r.err);
        // The menus never started: the screen and mode of the terminal are
        // untouched and no file is written.
        EXPECT_EQ(out.find('\x1b'), std::string::npos);
        EXPECT_EQ(s.slave_stty(), s.initial_stty());
        EXPECT_EQ(dir.list(), std::vector<std::string>{"stderr"});
    }
}

TEST_F(Shell, SettingsWithEitherLineEndGiveTheSameMenu) {
    dir.write("kl\xC3\xAD\xC4\x8D.sif", std::string(2048, 'k'));
    std::vector<std::string> screens;
    for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        std::string ini;
        for (const std::string& line : std::vector<std::string>{"skin=1", "velikost=2048", "sifra=kl\xC3\xAD\xC4\x8D.sif",
                                                              "mazani=zapnuto", "verze=" + std::string(program_version)})
            ini += line + eol;
        dir.write("zlatok.ini", ini);
        auto& s = start();
        ASSERT_TRUE(s.wait_for("VOLBA => "));
        screens.push_back(s.screen_text());
        s.type("6\r");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    EXPECT_EQ(screens[0], screens[1]);
    // A UTF-8 name shows as typed, right-aligned by its characters.
    EXPECT_NE(screens[0].find("║ Aktualni sifra :" + std::string(28, ' ') + "klíč.sif  ║"), std::string::npos);
    EXPECT_NE(screens[0].find("║ Aktualni velikost sifry (v bytech) :            2048  ║"), std::string::npos);
    EXPECT_NE(screens[0].find("║ Automazani :                                 zapnuto  ║"), std::string::npos);
}

// Runs the program with plain pipes: no terminal anywhere.
struct Piped {
    int status = -1;
    std::string out;
};
Piped run_piped(const std::string& cwd, const std::string& input) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const char* argv[] = {ZLATOK_BIN, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, ZLATOK_BIN, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    Piped r;
    if (rc != 0) return r;
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) r.status = -2;
    close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (r.status != -2) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

TEST_F(Shell, ScriptedWithoutATerminal) {
    struct Row { const char* input; std::size_t menus; std::size_t pauses; };
    for (const Row& r : {Row{"5\n6\n", 2, 1}, Row{"5\n", 2, 1}, Row{"", 1, 0}, Row{"7 abc\n6\n", 3, 0}}) {
        SCOPED_TRACE(r.input);
        Piped p = run_piped(dir.path(), r.input);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(count(p.out, "HLAVNI MENU"), r.menus);
        EXPECT_EQ(count(p.out, "LIBOVOLNE KLAVESY"), r.pauses);
        EXPECT_EQ(p.out.find('\x1b'), std::string::npos) << "no escape sequences without a terminal";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Typing at a terminal: line editing, completion, quoting, Ctrl-Z, resizing.

using Terminal = zt::SessionTest;

// The row of the screen that holds text, or nothing.
std::optional<std::string> row_with(const zt::PtySession& s, std::string_view text) {
    for (const auto& line : s.screen_lines())
        if (line.find(text) != std::string::npos) return line;
    return std::nullopt;
}

TEST_F(Terminal, TabCompletesWhatThePromptAsksFor) {
    struct Row {
        const char* name;
        std::string road;    // from the main menu to the prompt
        std::string prompt;  // the prompt's text
        std::string typed;   // then Tab
        std::string line;    // the prompt's row after the Tab
    };
    const std::string soubor = "SOUBOR => ";
    const Row table[] = {
        {"a file to encrypt, its blank escaped", "1\r", soubor, "my", soubor + "my\\ file.txt"},
        {"a folder to encrypt in", "1\r", soubor, "su", soubor + "sub/"},
        {"a file in a folder", "1\r", soubor, "sub/in", soubor + "sub/inner.txt"},
        {"only encrypted files to decrypt", "2\r", soubor, "a", soubor + "a.txt.zaf"},
        {"a folder to decrypt in", "2\r", soubor, "su", soubor + "sub/"},
        {"a backup's name", "3\rA\r", "NAZEV SIFRY => ", "ol", "NAZEV SIFRY => old"},
        {"a backup to choose", "4\r3\r1\rnew\rx", "VOLBA => ", "ol", "VOLBA => old"},
        {"nothing at a menu", "", "VOLBA => ", "zl", "VOLBA => zl"},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        zt::TempDir d;
        d.write("k.sif", std::string(64, 'k'), 0600);
        d.write("zlatok.ini", zt::ini("k.sif", 64));
        d.write("my file.txt", "x");
        d.write("sub/inner.txt", "x");
        d.write("a.txt", "x");
        d.write("a.txt.zaf", "binx");
        d.write("backup/_sifra_old.bak", std::string(64, 'o'), 0600);
        zt::SessionOptions o;
        o.cwd = d.path();
        auto& s = begin(o);
        if (!r.road.empty()) {
            ASSERT_TRUE(step(s, r.road, r.prompt));
        }
        s.type(r.typed + "\t");
        EXPECT_TRUE(s.wait_for_screen(r.line));
        const auto line = row_with(s, r.prompt);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->substr(line->find(r.prompt)), r.line);
        // The line killed, then back to the main menu and out.
        s.type("\x15");
        if (r.road.empty()) {
            s.type("6\r");
        } else {
            ASSERT_TRUE(step(s, "\x04", "HLAVNI MENU"));
            s.type("6\r");
        }
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// A name may hold blanks when it is quoted or its blanks are escaped, on a
// terminal and from a pipe alike; a quote left open is no name at all.
TEST_F(Terminal, NamesWithBlanksQuotesAndBackslashes) {
    struct Row {
        const char* name;
        std::string typed;
        const char* written;  // the encrypted file; nothing: the file error screen
    };
    const Row table[] = {
        {"double quotes", "\"my file.txt\"", "my file.txt.zaf"},
        {"single quotes", "'my file.txt'", "my file.txt.zaf"},
        {"an escaped blank", "my\\ file.txt", "my file.txt.zaf"},
        {"an unclosed quote", "\"my file.txt", nullptr},
        {"a backslash at the end", "my\\", nullptr},
        // What follows the blank waits for the next prompt, the main menu,
        // which takes it for no choice.
        {"no quotes: the name ends at the blank", "my file.txt", "my.zaf"},
    };
    for (const bool pipe : {false, true}) {
        for (const Row& r : table) {
            SCOPED_TRACE(std::string(r.name) + (pipe ? ", from a pipe" : ", at a terminal"));
            zt::TempDir d;
            d.write("k.sif", std::string(64, 'k'), 0600);
            d.write("zlatok.ini", zt::ini("k.sif", 64));
            d.write("my file.txt", "x\r\n");
            d.write("my", "not this one\r\n");
            const auto before = d.list();
            zt::SessionOptions o;
            o.cwd = d.path();
            o.stdin_is_pipe = pipe;
            auto& s = begin(o);
            ASSERT_TRUE(step(s, "1\r", "SOUBOR => "));
            if (pipe) {
                s.type(r.typed + "\n6\n");
                EXPECT_EQ(s.wait_exit(), 0);
            } else {
                ASSERT_TRUE(step(s, r.typed + "\r", "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>"));
                EXPECT_TRUE(s.wait_for_screen(r.written != nullptr ? "Sifrovana data byla uspesne ulozena"
                                                                   : "Zadany soubor neexistuje nebo nejde otevrit!"));
                // A name left unfinished is no name, not one too long.
                if (r.written == nullptr) {
                    EXPECT_TRUE(s.wait_for_screen(": nepovoleny nazev"));
                }
                ASSERT_TRUE(step(s, "x", "VOLBA => "));
                finish(s);
            }
            auto expected = before;
            if (r.written != nullptr) expected.push_back(r.written);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(d.list(), expected);
        }
    }
}

// Ctrl-Z gives the user's own screen and terminal back and stops; fg takes
// them again and draws the screen anew, the prompt and what was typed
// included. The program is started from an interactive shell, as a user
// starts it.
TEST_F(Terminal, CtrlZAndFg) {
    dir.write("k.sif", std::string(64, 'k'), 0600);
    dir.write("zlatok.ini", zt::ini("k.sif", 64));
    zt::SessionOptions o;
    o.program = "/bin/bash";
    o.args = {"--norc", "--noprofile", "-i"};
    o.env = {"PS1=shell$ "};
    auto& s = start(o);
    ASSERT_TRUE(s.wait_for("shell$ "));
    const std::string user_mode = s.slave_stty();
    ASSERT_TRUE(step(s, std::string(ZLATOK_BIN) + "\r", "VOLBA => "));
    ASSERT_TRUE(step(s, "1\r", "SOUBOR => "));
    s.type("part");
    ASSERT_TRUE(s.wait_for_screen("SOUBOR => part"));
    ASSERT_TRUE(step(s, "\x1a", "shell$ "));
    EXPECT_TRUE(row_with(s, "Stopped").has_value()) << "the user's own screen while stopped";
    EXPECT_FALSE(row_with(s, "SOUBOR").has_value());
    ASSERT_TRUE(step(s, "fg\r", "SOUBOR => part"));
    ASSERT_TRUE(s.wait_for_screen("SOUBOR => part"));
    EXPECT_TRUE(row_with(s, "ktery chcete zasifrovat").has_value());
    // The line goes on where it was left.
    ASSERT_TRUE(step(s, "ial\r", "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>"));
    EXPECT_TRUE(s.wait_for_screen("Zadany soubor neexistuje nebo nejde otevrit!"));
    // At a pause too; afterwards it waits for one key, without echo.
    ASSERT_TRUE(step(s, "\x1a", "shell$ "));
    ASSERT_TRUE(step(s, "fg\r", "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>"));
    ASSERT_TRUE(s.wait_for_screen("<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>"));
    ASSERT_TRUE(step(s, "q", "VOLBA => "));
    EXPECT_FALSE(row_with(s, "VOLBA => q").has_value());
    ASSERT_TRUE(step(s, "6\r", "shell$ "));
    EXPECT_EQ(s.slave_stty(), user_mode) << "the user's terminal mode after the program";
    s.type("exit\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A resized window gets the screen drawn anew; one with fewer rows than the
// screen has lines loses its leading empty lines first, so that the boxes
// stay in view.
TEST_F(Terminal, ResizeDrawsTheScreenAnew) {
    dir.write("k.sif", std::string(64, 'k'), 0600);
    dir.write("zlatok.ini", zt::ini("k.sif", 64));
    auto& s = begin();
    ASSERT_TRUE(step(s, "1\r", "SOUBOR => "));
    s.type("part");
    ASSERT_TRUE(s.wait_for_screen("SOUBOR => part"));
    // Five empty lines, the box, two empty lines and the prompt: 11 lines.
    s.mark();
    s.resize(8, 100);
    ASSERT_TRUE(s.wait_for("SOUBOR => part"));  // drawn anew
    ASSERT_TRUE(s.wait_for_screen("SOUBOR => part"));
    const auto lines = s.screen_lines();
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[0], "");
    EXPECT_NE(lines[2].find("╔"), std::string::npos) << "the box's top in view";
    EXPECT_NE(lines[7].find("SOUBOR => part"), std::string::npos);
    s.mark();
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_for("SOUBOR => part"));
    ASSERT_TRUE(s.wait_for_screen("SOUBOR => part"));
    EXPECT_NE(s.screen_lines()[5].find("╔"), std::string::npos) << "all of it again at full size";
    ASSERT_TRUE(step(s, "\x15\x04", "HLAVNI MENU"));
    finish(s);
}
