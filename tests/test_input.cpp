// Reading words and one-character answers the way every prompt reads them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/input.h"

namespace {

// Each row feeds its text to a fresh reader and runs the listed reads in order, so every read
// starts where the previous one stopped, whether it was a word or an answer. For example, "Abc\n"
// gives the answer 'A' and then the word "bc", so an answer takes exactly one character and leaves
// the rest for the next read.
TEST(WordReader, WordsAndAnswersShareOneInput) {
    // 'w' word, 'u' a word left unfinished, 'a' answer, 'e' end of input
    struct Read { char kind; std::string expected; };
    // steps lists the reads for one text in the order they are made; a row may stop before the end
    // of input, and then the rest is never read.
    struct Row { const char* name; std::string text; std::vector<Read> steps; };
    const std::vector<Row> rows = {
        {"blanks and empty lines before a word", " \t\n\r\n  5\n", {{'w', "5"}, {'e', ""}}},
        {"two words on a line", "5 6\n", {{'w', "5"}, {'w', "6"}, {'e', ""}}},
        {"a word ends at a blank, the rest stays", "a.txt b\nA\n", {{'w', "a.txt"}, {'a', "b"}, {'a', "A"}, {'e', ""}}},
        {"an answer takes one character", "Abc\n", {{'a', "A"}, {'w', "bc"}, {'e', ""}}},
        {"answers skip blanks", "x y\n  N\n", {{'a', "x"}, {'a', "y"}, {'a', "N"}, {'e', ""}}},
        {"a last word without a line end", "konec", {{'w', "konec"}, {'e', ""}}},
        {"a long word is read whole", std::string(300, 'q') + "\n", {{'w', std::string(300, 'q')}, {'e', ""}}},
        {"end of input stays ended", "", {{'e', ""}, {'e', ""}}},
        {"bytes beyond ASCII are word characters", "kl\xC3\xAD\xC4\x8D\n", {{'w', "kl\xC3\xAD\xC4\x8D"}}},
        // Names with blanks, quotes and backslashes.
        {"double quotes", "\"my file.txt\" x\n", {{'w', "my file.txt"}, {'w', "x"}, {'e', ""}}},
        {"single quotes", "'my file.txt'\n", {{'w', "my file.txt"}, {'e', ""}}},
        {"a backslash takes a blank", "my\\ file.txt next\n", {{'w', "my file.txt"}, {'w', "next"}}},
        {"a backslash takes a quote or a backslash", "a\\\"b\\\\c\\'\n", {{'w', "a\"b\\c'"}}},
        {"quotes within a word", "re\"port 1\".txt\n", {{'w', "report 1.txt"}}},
        {"a backslash in double quotes", "\"a\\\"b\\\\\"\n", {{'w', "a\"b\\"}}},
        {"a backslash in single quotes is itself", "'a\\b'\n", {{'w', "a\\b"}}},
        {"one kind of quote within the other", "\"it's\" 'say \"hi\"'\n", {{'w', "it's"}, {'w', "say \"hi\""}}},
        {"empty quotes are an empty word", "'' x\n", {{'w', ""}, {'w', "x"}}},
        {"an unclosed quote", "\"my file\nnext\n", {{'u', "my file"}, {'w', "next"}, {'e', ""}}},
        {"an unclosed quote at the end", "'abc", {{'u', "abc"}, {'e', ""}}},
        {"a backslash at a line's end", "abc\\\nnext\n", {{'u', "abc"}, {'w', "next"}}},
        {"a backslash at the end", "abc\\", {{'u', "abc"}, {'e', ""}}},
        {"a quote does not go on past its line", "'a\nb'\n", {{'u', "a"}, {'u', "b"}, {'e', ""}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // from_text builds a reader over this row's text alone, so nothing read in one row carries
        // into the next.
        auto reader = input::WordReader::from_text(r.text);
        for (const Read& s : r.steps) {
            // 'w' and 'u' both read a word and differ only in the unfinished flag it must carry.
            // An unclosed quote or a trailing backslash still yields the text read so far, ending
            // at the line's end.
            if (s.kind == 'w' || s.kind == 'u') {
                const auto w = reader.word();
                // ASSERT ends the row at once when no word comes, because w is dereferenced just
                // below.
                ASSERT_TRUE(w.has_value());
                EXPECT_EQ(w->text, s.expected);
                EXPECT_EQ(w->unfinished, s.kind == 'u');
            } else if (s.kind == 'a') {
                // Only the first character of expected is compared, since an answer is one
                // character, and blanks and line ends before it are skipped.
                EXPECT_EQ(reader.answer(), s.expected[0]);
            } else {
                // End of input must show the same way to both kinds of read, and the row with two
                // 'e' steps shows that it stays ended.
                EXPECT_FALSE(reader.word().has_value());
                EXPECT_EQ(reader.answer(), std::nullopt);
            }
        }
    }
}

// Each word goes through quoted() and is read back, followed by a plain word. This checks that
// quoting gives back the same text and that the quoting closes where the word ends, so the
// following word is not swallowed.
TEST(WordReader, QuotedWordsReadBackAsTheyWere) {
    // The list covers what the reader treats specially: blanks, a tab, both quote kinds, a
    // backslash, a leading blank, bytes above 0x7F, and the empty word, which must come back as an
    // empty word rather than being skipped.
    for (const std::string word : {"plain", "my file.txt", "tab\there", "a\"b", "it's", "back\\slash", " lead",
                                   "kl\xC3\xAD\xC4\x8D", "'\"\\ \t", ""}) {
        SCOPED_TRACE(word);
        auto reader = input::WordReader::from_text(input::quoted(word) + " after\n");
        const auto w = reader.word();
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->text, word);
        EXPECT_FALSE(w->unfinished);
        // Reading "after" next shows that quoted() left no open quote or trailing backslash
        // behind.
        EXPECT_EQ(reader.word()->text, "after");
    }
}

// The rows pin down atoi-like parsing. Leading whitespace is skipped and one sign is allowed.
// Digits are read until the first non-digit, and no digits gives 0, so "-" gives 0 and "2abc"
// gives 2. Values beyond the int range clamp, so twenty nines give INT_MAX and the negative form
// gives INT_MIN.
TEST(LeadingNumber, ReadsLikeAtoi) {
    struct Row { const char* word; int value; };
    for (Row r : {Row{"3", 3}, Row{"3x", 3}, Row{"+2", 2}, Row{"-1", -1}, Row{"abc", 0}, Row{"", 0},
                  Row{"  42", 42}, Row{"\n2048000\n", 2048000}, Row{"0007", 7}, Row{"-", 0}, Row{"2abc", 2},
                  Row{"99999999999999999999", INT_MAX}, Row{"-99999999999999999999", INT_MIN}}) {
        SCOPED_TRACE(r.word);
        EXPECT_EQ(input::leading_number(r.word), r.value);
    }
}

}  // namespace
