#include "classes.h"
#include "platform/console.h"
#include "shell/menu_loop.h"
#include "shell/screens.h"

namespace {
// The skins: background and text digit of each colour scheme, numbered from 1.
constexpr char skin_colors[8][2] = {{'E', '0'}, {'1', 'F'}, {'4', 'F'}, {'0', 'F'},
                                    {'0', '6'}, {'D', '0'}, {'F', '0'}, {'8', '7'}};
}  // namespace

void settings::set_color(int barva) {
    if (barva < 1 || barva > 8) return;
    console::set_color(skin_colors[barva - 1][0], skin_colors[barva - 1][1]);
    _barva = barva;
}

void settings::color_select() {
    menu_loop(
        MenuLevel::below_main, set_vyber,
        [&] {
            show_menu(4, 29, 27, " >>>   ZVOLTE SKIN   <<< ",
                      {"  1.Yellow fresh (default) ", "  2.Deep ocean             ", "  3.Bloody Mary            ",
                       "  4.Black Pearl            ", "  5.Night shadow           ", "  6.Lolita                 ",
                       "  7.White paper            ", "  8.Foggy air              ", "  9.Zpet                   "}, 3);
        },
        [&](int volba) {
            // A skin is put on at once, and the menu stays for another look.
            set_color(volba);
            return volba == 9 ? AfterChoice::leave : AfterChoice::again;
        });
}
