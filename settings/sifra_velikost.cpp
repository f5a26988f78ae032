#include <string>

#include "classes.h"
#include "platform/console.h"
#include "shell/screens.h"

void settings::sifra_vel() {
    for (;;) {
        console::clear_screen();
        auto& out = console::out();
        out << "\n\n\n";
        box_menu(out, 29, 25, " >>>  DELKA SIFRY  <<< ",
                 {"    1.1024 bytu          ", "    2.2048 bytu          ", "    3.4096 bytu          ",
                  "    4.Zpet               "});
        out << "\n\n" << std::string(37, ' ') << prompt_choice;
        auto volba = read_choice(set_vyber);
        if (!volba) return;
        switch (*volba) {
            case 1: velikost_sifry = 1024; return;
            case 2: velikost_sifry = 2048; return;
            case 3: velikost_sifry = 4096; return;
            case 4: return;
            default: break;
        }
    }
}
