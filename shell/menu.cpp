#include <cstdlib>
#include <string>

#include "classes.h"
#include "platform/console.h"
#include "platform/input.h"
#include "shell/screens.h"

namespace {
void spaces(std::ostream& out, int n) {
    if (n > 0) out << std::string(static_cast<std::size_t>(n), ' ');
}
}  // namespace

void primary::do_line(int pocet, std::ostream& out) {
    as = 0;
    while (as < pocet) {
        out << Z(205);
        ++as;
    }
}

void primary::box_top(std::ostream& out, int M, int W) {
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

void primary::box_value(std::ostream& out, int M, std::string_view label, std::string_view value, int F,
                        bool verbatim) {
    spaces(out, M - 1);
    out << Z(186) << label;
    spaces(out, F - static_cast<int>(console::columns(verbatim ? console::printable(value) : std::string(value))));
    if (verbatim)
        out << console::verbatim{value};
    else
        out << value;
    out << "  " << Z(186) << '\n';
}

void primary::box_one(std::ostream& out, int M, std::string_view text) {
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

void primary::draw_pause(std::ostream& out) {
    out << "\n\n";
    spaces(out, 17);
    out << "<<< POKRACUJTE STISKEM LIBOVOLNE KLAVESY >>>"
        << "\n\n";
    spaces(out, 40);
}

void primary::draw_note(std::ostream& out, std::string_view note) {
    if (note.empty()) return;
    out << '\n';
    spaces(out, 16);
    out << console::verbatim{note};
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
    box_value(out, 14, " Aktualni sifra : ", key_name, 35, true);
    box_separator(out, 14, 55);
    box_value(out, 14, " Aktualni velikost sifry (v bytech) : ", std::to_string(key_length), 15);
    box_separator(out, 14, 55);
    box_value(out, 14, " Automazani : ", deletion, 39);
    box_bottom(out, 14, 55);
    out << '\n';
    spaces(out, 37);
    out << prompt_choice;
}

std::optional<int> read_choice(TextBuf& buf) {
    auto word = input::console_input().word();
    if (!word) return std::nullopt;
    buf.set(word->text);
    return input::leading_number(buf.view());
}

void primary::menu(primary& set) {
    for (;;) {
        zasifrovac->napln(*nastaveni);
        rozsifrovac->napln(*nastaveni);
        console::clear_screen();
        draw_menu(console::out(), zasifrovac->get_aktual_sifra(), nastaveni->vrat_velikost(), nastaveni->vrat_mazani());
        input::console_input().back_at_main_menu();
        auto volba = read_choice(vyber);
        if (!volba) std::exit(0);  // end of input ends the program like choice 6
        switch (*volba) {
            case 1:
                zasifrovac->reading(*generovani, *nastaveni);
                zasifrovac->writing(*nastaveni);
                break;
            case 2:
                rozsifrovac->reading(*generovani, *nastaveni);
                rozsifrovac->writing_text(*nastaveni);
                break;
            case 3:
                if (generovani->varovani() == 'A') {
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
            case 6: std::exit(0);
            default: break;
        }
    }
}
