// Console input: words and one-character answers, read the way the program's
// prompts expect (blanks and line ends before a word are skipped, the word ends
// at the next blank, the rest of the line stays pending for the next read).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace input {

class WordReader {
public:
    // Reads from a file descriptor (not owned).
    explicit WordReader(int fd);
    // Reads from a fixed text; for tests.
    static WordReader from_text(std::string text);

    // The next word, whole, or nothing at end of input.
    std::optional<std::string> word();
    // The first character that is not blank, or nothing at end of input.
    std::optional<char> answer();

private:
    bool fill();
    int fd_ = -1;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

// The program's standard input. Pending console output is flushed before any
// read waits.
WordReader& console_input();

// The leading decimal number of a word, as atoi reads it: optional blanks and a
// sign, then digits; 0 when there are none. Saturates instead of overflowing.
int leading_number(std::string_view word);

}  // namespace input
