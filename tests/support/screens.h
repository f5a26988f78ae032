#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_session.h"

// What the program shows, as the tests expect to see it on the terminal: the
// texts several screens share, and whole screens row by row (as
// PtySession::screen_lines() gives them, 25 rows of 80 columns).
namespace zt {

inline constexpr std::string_view pause_text = "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>";
// The text row of the file error box, its padding included.
inline constexpr std::string_view error_text = "   Zadany soubor neexistuje nebo nejde otevrit!   ";
inline constexpr std::string_view warning_prompt = "Chcete opravdu vytvorit novy sifrovaci klic? [A/N]: ";
inline constexpr std::string_view key_name_prompt = "Vlozte nazev nove sifry: ";

// Reasons the line below the file error box gives, after the file's name.
inline constexpr std::string_view not_found = "neexistuje";
inline constexpr std::string_view name_too_long = "prilis dlouhy nazev";
inline constexpr std::string_view key_size = "prazdny nebo nad 4096 bytu";
inline constexpr std::string_view no_space = "plny disk nebo velky soubor";
inline constexpr std::string_view no_permission = "chybi opravneni";

std::string spaces(std::size_t n);
std::string repeat(std::string_view s, std::size_t n);

// The screen's first n rows, blank rows added where it has fewer.
std::vector<std::string> first_rows(const PtySession& s, std::size_t n);

// A result screen: blank rows, a box of one text row whose left edge is at
// column `margin` (1-based), two blank rows and the pause prompt.
std::vector<std::string> result_screen(int blank_rows, int margin, std::string_view text);
// The screen with lines inserted from row `at` on, each at column 17.
std::vector<std::string> with_notes(std::vector<std::string> rows, std::size_t at,
                                    const std::vector<std::string>& notes);
// The file error screen with the line naming the file and the reason.
std::vector<std::string> error_screen(const std::string& file, std::string_view why);
// The success screens with the line naming the file written and any more
// lines (those of automatic deletion).
std::vector<std::string> encrypted_screen(const std::string& written, const std::vector<std::string>& more = {});
std::vector<std::string> decrypted_screen(const std::string& written, const std::vector<std::string>& more = {});
// A new key saved under `name`.
std::vector<std::string> key_saved_screen(const std::string& name);

// Once the pause prompt is up: some row is `line` at column 17, or, for a
// line that starts with ": ", a file's line ("Soubor NAME: ...") that ends so.
bool shows_line(PtySession& s, const std::string& line);

}  // namespace zt
