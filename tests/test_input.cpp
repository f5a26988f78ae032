// Reading words and one-character answers the way every prompt reads them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/input.h"

namespace {

TEST(WordReader, WordsAndAnswersShareOneInput) {
    struct Step { char kind; std::string expected; };  // 'w' word, 'a' answer, 'e' end of input
    struct Row { const char* name; std::string text; std::vector<Step> steps; };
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
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto reader = input::WordReader::from_text(r.text);
        for (const Step& s : r.steps) {
            if (s.kind == 'w') {
                EXPECT_EQ(reader.word(), s.expected);
            } else if (s.kind == 'a') {
                EXPECT_EQ(reader.answer(), s.expected[0]);
            } else {
                EXPECT_EQ(reader.word(), std::nullopt);
                EXPECT_EQ(reader.answer(), std::nullopt);
            }
        }
    }
}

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
