// Console input: words and one-character answers, read the way the program's
// prompts expect (blanks and line ends before a word are skipped, the word ends
// at the next blank, the rest of the line stays pending for the next read).
//
// A word may hold blanks when it is quoted, "my file.txt" or 'my file.txt',
// or when a backslash takes the blank as it is (my\ file.txt). Inside double
// quotes a backslash takes the next character as it is; inside single quotes
// it is a backslash like any other character. A quote opens and closes within
// one line.
//
// On a terminal, lines are read with GNU readline: the user's own key
// bindings (~/.inputrc), line editing, a history of this run kept in memory
// only, and Tab completion chosen by the prompt. Ctrl-D on an empty line
// there means "back": every read gives nothing until the main menu reads
// again (back_at_main_menu). Anywhere else the end of input is the end, for
// good.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace input {

// What Tab offers at a prompt on a terminal.
enum class Completion {
    none,             // menus and answers
    files,            // names of files and folders
    encrypted_files,  // names of .zaf files, and folders to find them in
    backups,          // NAME of each backup/_sifra_NAME.bak
};

// A word as typed, its quotes and escapes taken away.
struct Word {
    std::string text;
    // A quote left open, or a backslash with nothing after it on its line:
    // what was meant cannot be told, so no name may be made of it.
    bool unfinished = false;
};

class WordReader {
public:
    // Reads from a file descriptor (not owned).
    explicit WordReader(int fd);
    // Reads from a fixed text; for tests.
    static WordReader from_text(std::string text);

    // The next word, or nothing at the end of input (or going back).
    std::optional<Word> word(Completion completion = Completion::none);
    // The first character that is not blank, or nothing at the end of input
    // (or going back). No quoting: an answer is one character.
    std::optional<char> answer();

    // Whether the user has asked to go back (Ctrl-D at a terminal prompt).
    bool going_back() const { return back_; }
    // The main menu reads again: going back has arrived.
    void back_at_main_menu() { back_ = false; }

private:
    friend WordReader& console_input();
    bool fill(Completion completion);
    bool skip_blanks(Completion completion);
    int fd_ = -1;
    bool terminal_ = false;  // lines come from readline
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool back_ = false;
};

// The program's standard input, read through readline when both it and
// standard output are terminals. Pending console output is flushed before
// any read waits; the unfinished last line of it is the prompt.
WordReader& console_input();

// Writes a word so that the reader gives it back as it is: blanks, quotes and
// backslashes are escaped with a backslash (as Tab completion inserts names),
// and an empty word is ''. A line end cannot be written into a word.
std::string quoted(std::string_view word);

// The leading decimal number of a word, as atoi reads it: optional blanks and a
// sign, then digits; 0 when there are none. Saturates instead of overflowing.
int leading_number(std::string_view word);

}  // namespace input
