/*
 * Builds the rows the tests expect a 25-row, 80-column screen to show. result_screen draws a
 * one-line box with the pause prompt below it, and with_notes pushes indented lines in between.
 * The error, encrypted, decrypted and key-saved screens combine the two with their own texts,
 * margins and rows. shows_line instead reads the live session's screen.
 */
#include "support/screens.h"

#include <algorithm>

namespace zt {

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
}

std::vector<std::string> first_rows(const PtySession& s, std::size_t n) {
    auto lines = s.screen_lines();
    lines.resize(n);
    return lines;
}

std::vector<std::string> result_screen(int blank_rows, int margin, std::string_view text) {
    std::vector<std::string> rows(static_cast<std::size_t>(blank_rows));
    // margin is 1-based, so margin 15 gives 14 spaces and puts the corner at column 15.
    const std::string pad = spaces(static_cast<std::size_t>(margin - 1));
    // ═ is repeated once per byte of text, so the border matches the text row's width only for
    // single-byte text, which every caller here passes.
    rows.push_back(pad + "╔" + repeat("═", text.size()) + "╗");
    rows.push_back(pad + "║" + std::string(text) + "║");
    rows.push_back(pad + "╚" + repeat("═", text.size()) + "╝");
    rows.insert(rows.end(), {"", "", spaces(17) + std::string(pause_text)});
    // Pads with empty rows to 25, as screen_lines() gives every row, blank ones included.
    rows.resize(25);
    return rows;
}

std::vector<std::string> with_notes(std::vector<std::string> rows, std::size_t at,
                                    const std::vector<std::string>& notes) {
    // at++ puts the notes in consecutive rows in their given order, pushing later rows down. For
    // error_screen the box ends at row 5, rows 6 and 7 are blank and the prompt is on row 8; a
    // note at row 7 leaves one blank row above it and moves the prompt to row 9.
    for (const std::string& note : notes) rows.insert(rows.begin() + static_cast<long>(at++), spaces(16) + note);
    rows.resize(25);
    return rows;
}

std::vector<std::string> error_screen(const std::string& file, std::string_view why) {
    return with_notes(result_screen(3, 15, error_text), 7, {"Soubor " + file + ": " + std::string(why)});
}

std::vector<std::string> encrypted_screen(const std::string& written, const std::vector<std::string>& more) {
    std::vector<std::string> notes{"Zapsan soubor " + written};
    notes.insert(notes.end(), more.begin(), more.end());
    return with_notes(result_screen(2, 15, "  Sifrovana data byla uspesne ulozena do souboru  "), 6, notes);
}

std::vector<std::string> decrypted_screen(const std::string& written, const std::vector<std::string>& more) {
    std::vector<std::string> notes{"Zapsan soubor " + written};
    notes.insert(notes.end(), more.begin(), more.end());
    return with_notes(result_screen(2, 13, "  Vystupni rozsifrovany soubor byl uspesne vytvoren  "), 6, notes);
}

std::vector<std::string> key_saved_screen(const std::string& name) {
    return with_notes(result_screen(2, 12, "  Nove vytvorena sifra byla uspesne ulozena do souboru  "), 6,
                      {"Zapsan soubor " + name});
}

bool shows_line(PtySession& s, const std::string& line) {
    if (!s.wait_for_screen(pause_text)) return false;
    const std::string indent(16, ' ');
    for (const std::string& l : s.screen_lines()) {
        if (l == indent + line) return true;
        // Only the end of a "Soubor " line is compared, so the file name in it is not checked.
        if (line.starts_with(": ") && l.starts_with(indent + "Soubor ") && l.ends_with(line)) return true;
    }
    return false;
}

}  // namespace zt
