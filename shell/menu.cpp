/*
 * Draws and runs the program's text menus. The box_ helpers print frame lines whose left edge is
 * at column M, and show_menu and draw_menu compose them into whole screens ending at the choice
 * prompt. file_note builds one-line file messages that fit an 80-column screen by shortening the
 * name in the middle. menu_loop repeats show, read and choose for every menu, and primary::menu
 * drives the main menu, exiting the program when its loop ends.
 */
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "classes.h"
#include "platform/console.h"
#include "platform/input.h"
#include "shell/menu_loop.h"
#include "shell/screens.h"

namespace {
// A count of zero or less prints nothing, so an over-long value in box_value loses only its
// padding.
void spaces(std::ostream& out, int n) {
    if (n > 0) out << std::string(static_cast<std::size_t>(n), ' ');
}
}  // namespace

// Writes pocet copies of Z(205). A box's W counts only these inner columns; the two corners are
// added to them.
void primary::do_line(int pocet, std::ostream& out) {
    as = 0;
    while (as < pocet) {
        out << Z(205);
        ++as;
    }
}

void primary::box_top(std::ostream& out, int M, int W) {
    // M is 1-based: M - 1 blanks put the frame's left edge at column M, so M 29 leaves 28 blanks.
    spaces(out, M - 1);
    out << Z(201);
    do_line(W, out);
    out << Z(187) << '\n';
}

void primary::box_bottom(std::ostream& out, int M, int W) {
    spaces(out, M - 1);
    out << Z(200);
    do_line(W, out);
    out << Z(188) << '\n';
}

void primary::box_separator(std::ostream& out, int M, int W) {
    spaces(out, M - 1);
    out << Z(204);
    do_line(W, out);
    out << Z(185) << '\n';
}

void primary::box_text(std::ostream& out, int M, std::string_view text) {
    spaces(out, M - 1);
    out << Z(186) << text << Z(186) << '\n';
}

void primary::box_title(std::ostream& out, int M, std::string_view text) {
    spaces(out, M - 1);
    out << Z(186) << Z(219) << text << Z(219) << Z(186) << '\n';
}

void primary::box_value(std::ostream& out, int M, std::string_view label, std::string_view value, int F) {
    spaces(out, M - 1);
    out << Z(186) << label;
    // Right-aligns the value so that it ends F columns after the label, followed by two blanks and
    // the border. For example, F 15 and "2048" give 11 blanks.
    spaces(out, F - static_cast<int>(console::columns(value)));
    out << value << "  " << Z(186) << '\n';
}

void primary::box_value(std::ostream& out, int M, std::string_view label, console::verbatim value, int F) {
    spaces(out, M - 1);
    out << Z(186) << label;
    // Aligned as the console shows the text, its controls as '?'.
    spaces(out, F - static_cast<int>(console::columns(console::printable(value.text))));
    out << value << "  " << Z(186) << '\n';
}

void primary::box_one(std::ostream& out, int M, std::string_view text) {
    // The frame is exactly as wide as the text, so callers pad the text to the width they want.
    int W = static_cast<int>(text.size());
    box_top(out, M, W);
    box_text(out, M, text);
    box_bottom(out, M, W);
}

void primary::box_menu(std::ostream& out, int M, int W, std::string_view title,
                       std::initializer_list<std::string_view> rows) {
    box_top(out, M, W);
    box_title(out, M, title);
    box_separator(out, M, W);
    for (std::string_view row : rows) box_text(out, M, row);
    box_bottom(out, M, W);
}

void primary::show_menu(int above, int M, int W, std::string_view title,
                        std::initializer_list<std::string_view> rows, int below) {
    console::clear_screen();
    auto& out = console::out();
    out << std::string(static_cast<std::size_t>(above), '\n');
    box_menu(out, M, W, title, rows);
    out << std::string(static_cast<std::size_t>(below), '\n') << std::string(37, ' ') << prompt_choice;
}

void primary::draw_pause(std::ostream& out) {
    out << "\n\n";
    spaces(out, 17);
    out << "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>"
        << "\n\n";
    spaces(out, 40);
}

namespace {
// Notes start in column 17; one column is left free at the right edge, so a
// terminal that wraps at its last column never breaks the line.
constexpr std::size_t note_indent = 16;
// That is 65 columns: 80, minus the 16-blank indent, minus the free last column.
constexpr std::size_t note_width = 80 - note_indent - 1;
// This is the least room a name keeps even when lead and reason fill the line, so such a note may
// run past note_width.
constexpr std::size_t shortest_name = 9;

// Where each character of valid UTF-8 text starts, and its end.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < text.size(); ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0u) != 0x80u) starts.push_back(k);
    starts.push_back(text.size());
    return starts;
}

// The name in at most `width` columns: its first and last characters with
// "..." between them. A sanitised name is valid UTF-8, one column a character.
std::string shorten(const std::string& name, std::size_t width) {
    const auto starts = character_starts(name);
    const std::size_t count = starts.size() - 1;
    if (count <= width) return name;
    // width is never below 9 here, so width - 3 cannot wrap. For example, 20 characters in width 9
    // keep 6: the first 3 and the last 3, with "..." between them, 9 columns in all. An odd kept
    // count gives the extra character to the head.
    const std::size_t kept = width - 3;
    const std::size_t head = (kept + 1) / 2;
    const std::size_t tail = kept - head;
    return name.substr(0, starts[head]) + "..." + name.substr(starts[count - tail]);
}
}  // namespace

std::string primary::file_note(std::string_view lead, std::string_view file, files::Problem why) {
    const std::string_view reason = reason_text(why);
    // An empty reason, as for Problem::none, adds nothing, not even the colon.
    const std::string after = reason.empty() ? std::string() : ": " + std::string(reason);
    const std::string name = console::printable(file);
    const std::size_t around = console::columns(lead) + console::columns(after);
    // For example, lead "Soubor " (7 columns) and ": neexistuje" (12 columns) leave 65 - 19 = 46
    // columns for the name.
    const std::size_t room = around + shortest_name < note_width ? note_width - around : shortest_name;
    return std::string(lead) + shorten(name, room) + after;
}

void primary::draw_note(std::ostream& out, std::string_view note) {
    if (note.empty()) return;
    out << '\n';
    spaces(out, static_cast<int>(note_indent));
    out << console::verbatim{note};
}

void primary::draw_file_note(std::ostream& out, std::string_view lead, std::string_view file, files::Problem why) {
    draw_note(out, file_note(lead, file, why));
}

void primary::draw_written(std::ostream& out, std::string_view written, bool deletion, std::string_view source,
                           files::Problem kept) {
    // The source line appears only when deletion was asked for. kept says why the source is still
    // there, and none means it was deleted.
    draw_file_note(out, "Zapsan soubor ", written);
    if (!deletion) return;
    if (kept == files::Problem::none)
        draw_file_note(out, "Smazan soubor ", source);
    else
        draw_file_note(out, "Nesmazan soubor ", source, kept);
}

void primary::GET_PAUSE() {
    draw_pause(console::out());
    console::wait_key();
}

void primary::draw_menu(std::ostream& out, std::string_view key_name, int key_length, std::string_view deletion) {
    out << '\n';
    spaces(out, 19);
    out << "Z L A T O K  - sifrovaci program - verze " << program_version << '\n';
    out << '\n';
    box_menu(out, 29, 25, " >>>  HLAVNI MENU  <<< ",
             {"    1.Zasifrovat         ", "    2.Rozsifrovat        ", "    3.Generovat sifru    ",
              "    4.Nastaveni          ", "    5.About              ", "    6.Konec              "});
    out << '\n';
    box_top(out, 14, 55);
    // Each label plus its F plus the two trailing blanks comes to 55, the box width: 18 + 35, 38 +
    // 15 and 14 + 39 each make 53. The three values therefore end in the same column.
    box_value(out, 14, " Aktualni sifra : ", console::verbatim{key_name}, 35);
    box_separator(out, 14, 55);
    box_value(out, 14, " Aktualni velikost sifry (v bytech) : ", std::to_string(key_length), 15);
    box_separator(out, 14, 55);
    box_value(out, 14, " Automazani : ", deletion, 39);
    box_bottom(out, 14, 55);
    out << '\n';
    spaces(out, 37);
    out << prompt_choice;
}

namespace {
// Reads a menu choice word into buf (cut to its capacity) and returns its
// leading number; nothing at the end of input or going back.
std::optional<int> read_choice(TextBuf& buf) {
    auto word = input::console_input().word();
    if (!word) return std::nullopt;
    buf.set(word->text);
    return input::leading_number(buf.view());
}
}  // namespace

void menu_loop(MenuLevel level, TextBuf& word, const std::function<void()>& show,
               const std::function<AfterChoice(int)>& choose) {
    for (;;) {
        // Ctrl-D in a menu below this one, or in a dialog it started, goes on
        // back past this menu.
        if (level == MenuLevel::below_main && input::console_input().going_back()) return;
        show();
        // Only the main menu calls back_at_main_menu, after drawing; going back stops at this
        // level.
        if (level == MenuLevel::main) input::console_input().back_at_main_menu();
        const auto volba = read_choice(word);
        // With no choice, from end of input or going back, the loop returns at every level.
        if (!volba || choose(*volba) == AfterChoice::leave) return;
    }
}

void primary::menu(primary& set) {
    menu_loop(
        MenuLevel::main, vyber,
        [&] {
            // Both coders are refilled from the settings each round, so a key or length changed in
            // a sub-menu shows in the box below at once.
            zasifrovac->napln(*nastaveni);
            rozsifrovac->napln(*nastaveni);
            console::clear_screen();
            draw_menu(console::out(), zasifrovac->get_aktual_sifra(), nastaveni->vrat_velikost(),
                      nastaveni->vrat_mazani());
        },
        [&](int volba) {
            switch (volba) {
                case 1:
                    zasifrovac->reading(*generovani, *nastaveni);
                    zasifrovac->writing(*nastaveni);
                    break;
                case 2:
                    rozsifrovac->reading(*generovani, *nastaveni);
                    rozsifrovac->writing_text(*nastaveni);
                    break;
                case 3:
                    // Only a capital A at the warning goes on. zaloha runs before generuj and
                    // zapis.
                    if (generovani->varovani() == 'A') {
                        // The key name is copied before the dialog starts, so that it can be put
                        // back if the user goes back.
                        const std::string key_before = nastaveni->vrat_vyber();
                        generovani->zaloha(*nastaveni);
                        generovani->generuj(*nastaveni);
                        generovani->zapis(*nastaveni);
                        // Left with Ctrl-D at any of its prompts, the dialog has done nothing.
                        if (input::console_input().going_back()) {
                            generovani->take_back_backup();
                            nastaveni->pln_vyber(key_before);
                        }
                        generovani->last_move.reset();
                    }
                    break;
                case 4: nastaveni->set_menu(*internet, set, *generovani, *nastaveni); break;
                case 5: about(); break;
                case 6: return AfterChoice::leave;
                default: break;
            }
            return AfterChoice::again;
        });
    // menu_loop also returns when the user goes back at the main prompt, so that too ends the
    // program with status 0.
    std::exit(0);  // choice 6, and the end of input too
}
