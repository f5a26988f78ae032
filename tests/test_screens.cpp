// Screen drawing, checked byte for byte on a string stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "classes.h"
#include "platform/console.h"
#include "version.h"

namespace {

// Builds a run of n copies of one byte; the tests use it for margins and for runs of line bytes.
std::string rep(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }
// Lets callers pass byte values above 127, such as 205, without writing the narrowing cast
// themselves.
std::string rep(int n, unsigned char c) { return rep(n, static_cast<char>(c)); }
const std::string H = rep(1, static_cast<unsigned char>(205));
// Margin of n blanks, as the screens indent their rows.
std::string S(int n) { return rep(n, ' '); }
// One byte as a string, for the corner, border and fill bytes of a box.
std::string B(unsigned char c) { return std::string(1, static_cast<char>(c)); }

// Z keeps only the low eight bits of its argument, so 256 + 219 gives 219 and -1 gives 255, while
// values from 0 to 255 pass through unchanged.
TEST(Screens, ZTakesTheLowEightBits) {
    struct Row { int x; unsigned char byte; };
    for (Row r : {Row{201, 201}, Row{205, 205}, Row{65, 65}, Row{256 + 219, 219}, Row{-1, 255}}) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(static_cast<unsigned char>(primary::Z(r.x)), r.byte);
    }
}

// do_line writes count copies of byte 205 and stores the number written in as. A count of zero or
// below writes nothing and sets as to 0, so -3 gives an empty string and as == 0. Setting as to 99
// first shows that the member is overwritten, not added to.
TEST(Screens, DoLineWritesCountBytesAndCountsInAs) {
    primary p;
    struct Row { int count; int written; };
    for (Row r : {Row{0, 0}, Row{-3, 0}, Row{1, 1}, Row{25, 25}}) {
        SCOPED_TRACE(r.count);
        std::ostringstream out;
        p.as = 99;
        p.do_line(r.count, out);
        EXPECT_EQ(out.str(), rep(r.written, static_cast<unsigned char>(205)));
        EXPECT_EQ(p.as, r.written);
    }
}

// An indent of 3 gives a margin of two blanks on every row. The title sits between two 219 bytes
// inside the border, so "ab" makes a row 2 + 2 + 2 = 6 bytes wide, as wide as the top row of four
// fill bytes plus two corners; text of width 4 fills a row without padding.
TEST(Screens, BoxRows) {
    primary p;
    std::ostringstream out;
    p.box_top(out, 3, 4);
    p.box_title(out, 3, "ab");
    p.box_separator(out, 3, 4);
    p.box_text(out, 3, "wxyz");
    p.box_bottom(out, 3, 4);
    std::string expected = S(2) + B(201) + rep(4, static_cast<unsigned char>(205)) + B(187) + "\n" +
                           S(2) + B(186) + B(219) + "ab" + B(219) + B(186) + "\n" +
                           S(2) + B(204) + rep(4, static_cast<unsigned char>(205)) + B(185) + "\n" +
                           S(2) + B(186) + "wxyz" + B(186) + "\n" +
                           S(2) + B(200) + rep(4, static_cast<unsigned char>(205)) + B(188) + "\n";
    EXPECT_EQ(out.str(), expected);
}

// box_value right-aligns the value in a field of the given width after the label, then adds two
// blanks and the border. "x" gets 4 blanks of padding; "12345" fills the field exactly; "1234567"
// runs two columns past it and pushes the border right, with no padding at all.
TEST(Screens, ValueRowsKeepTheBorderUntilTheValueOverflows) {
    primary p;
    struct Row { std::string value; std::string expected; };
    const std::string L = B(186) + "ab:";
    for (const Row& r : {
             Row{"x", S(0) + L + S(4) + "x" + "  " + B(186) + "\n"},
             Row{"12345", L + "12345" + "  " + B(186) + "\n"},
             Row{"1234567", L + "1234567" + "  " + B(186) + "\n"},
             // A UTF-8 name takes one column per character.
             Row{"kl\xC3\xAD\xC4\x8D", L + S(1) + "kl\xC3\xAD\xC4\x8D" + "  " + B(186) + "\n"},
         }) {
        SCOPED_TRACE(r.value);
        std::ostringstream out;
        // An indent of 1 gives no margin (S(0)), and the value is wrapped in console::verbatim.
        p.box_value(out, 1, "ab:", console::verbatim{r.value}, 5);
        EXPECT_EQ(out.str(), r.expected);
    }
}

// The prompt is indented by 17 blanks and followed by 40 blanks with no line feed, so the output
// stops partway along the row.
TEST(Screens, PausePromptBytes) {
    std::ostringstream out;
    primary::draw_pause(out);
    EXPECT_EQ(out.str(), "\n\n" + S(17) + "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>" + "\n\n" + S(40));
}

// The row is 14 blanks, one border byte, a 50-byte message and another border byte: 14 + 1 + 50 +
// 1 = 66, matching the 50 fill bytes between the corners of the top and bottom rows.
TEST(Screens, FileErrorScreenRowIs66ColumnsWide) {
    primary p;
    std::ostringstream out;
    p.draw_failed(out);
    const std::string row = S(14) + B(186) + "   Zadany soubor neexistuje nebo nejde otevrit!   " + B(186);
    EXPECT_EQ(row.size(), 66u);
    EXPECT_EQ(out.str(), "\n\n\n" + S(14) + B(201) + rep(50, static_cast<unsigned char>(205)) + B(187) + "\n" + row +
                             "\n" + S(14) + B(200) + rep(50, static_cast<unsigned char>(205)) + B(188) + "\n");
}

TEST(Screens, AboutScreen) {
    primary p;
    std::ostringstream out;
    p.draw_about(out);
    const std::string s = out.str();
    // rfind with start position 0 can only match at the beginning, so this checks that the screen
    // starts with the heading.
    EXPECT_EQ(s.rfind(std::string("\n\n").append(S(16)) + ">>>> DEKUJEME ZA POUZITI TOHOTO PROGRAMU. <<<<\n\n", 0), 0u);
    EXPECT_NE(s.find(std::string("\n").append(S(25)) + "Provoz na vlastni nebezpeci!\n\n"), std::string::npos);
    EXPECT_NE(s.find(std::string("\n").append(S(26)) + "Testovano ve Windows XP\n\n"), std::string::npos);
    const std::string last = std::string("\n").append(S(21)) + "Aktualni verze " + std::string(program_version) + " z 08.01.2006\n\n";
    // Guards the substr below, whose start position would otherwise fall before the start of the
    // string.
    ASSERT_GT(s.size(), last.size());
    EXPECT_EQ(s.substr(s.size() - last.size()), last);
    for (unsigned char ch : s) EXPECT_LT(ch, 0x80) << "about screen text is plain ASCII";
}

TEST(Screens, MainMenuLayout) {
    primary p;
    std::ostringstream out;
    p.draw_menu(out, "_sifra.dat", 4096, "vypnuto");
    std::string s = out.str();
    std::vector<std::string> rows;
    std::size_t start = 0, nl;
    // Splits the screen at each line feed. The remainder after the last one is pushed as well, so
    // the prompt, which has no line feed, becomes row 22 of 23.
    while ((nl = s.find('\n', start)) != std::string::npos) {
        rows.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    rows.push_back(s.substr(start));
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], S(19) + "Z L A T O K  - sifrovaci program - verze " + std::string(program_version));
    EXPECT_EQ(rows[3], S(28) + B(201) + rep(25, static_cast<unsigned char>(205)) + B(187));
    EXPECT_EQ(rows[4], S(28) + B(186) + B(219) + " >>>  HLAVNI MENU  <<< " + B(219) + B(186));
    EXPECT_EQ(rows[6], S(28) + B(186) + "    1.Zasifrovat         " + B(186));
    EXPECT_EQ(rows[11], S(28) + B(186) + "    6.Konec              " + B(186));
    // The key name is right-aligned: 13 + 1 + 18 label bytes + 25 blanks + 10 name bytes + 2
    // blanks + 1 border byte = 70, the frame width checked below.
    EXPECT_EQ(rows[15], S(13) + B(186) + " Aktualni sifra : " + S(25) + "_sifra.dat  " + B(186));
    EXPECT_EQ(rows[17], S(13) + B(186) + " Aktualni velikost sifry (v bytech) : " + S(11) + "4096  " + B(186));
    EXPECT_EQ(rows[19], S(13) + B(186) + " Automazani : " + S(32) + "vypnuto  " + B(186));
    EXPECT_EQ(rows[22], S(37) + "VOLBA => ");
    // Every row of the status box is as wide as its frame.
    for (int r : {14, 15, 16, 17, 18, 19, 20}) EXPECT_EQ(rows[r].size(), 70u) << r;
}

// A 40-character name overflows its field: 13 + 1 + 18 + 40 + 2 + 1 = 75 bytes. Only that row
// widens, and the size row keeps its 11 blanks of padding.
TEST(Screens, LongKeyNamePushesOnlyItsOwnBorder) {
    primary p;
    std::ostringstream out;
    const std::string name(40, 'k');
    p.draw_menu(out, name, 1024, "zapnuto");
    std::string s = out.str();
    EXPECT_NE(s.find(B(186) + " Aktualni sifra : " + name + "  " + B(186) + "\n"), std::string::npos);
    EXPECT_NE(s.find(B(186) + " Aktualni velikost sifry (v bytech) : " + S(11) + "1024  " + B(186)), std::string::npos);
}

TEST(Console, ColumnsCountUtf8Characters) {
    // columns counts characters, not bytes: the ten-byte name "kl\xC3\xAD\xC4\x8D.sif" is 8
    // columns because each two-byte UTF-8 sequence counts once, while bytes that form no valid
    // sequence count one column each.
    EXPECT_EQ(console::columns("abc"), 3u);
    EXPECT_EQ(console::columns("kl\xC3\xAD\xC4\x8D.sif"), 8u);
    EXPECT_EQ(console::columns("\xC9\xCD"), 2u);  // not UTF-8: every byte counts
}

}  // namespace
