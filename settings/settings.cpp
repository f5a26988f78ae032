#include <string>

#include "classes.h"
#include "platform/console.h"
#include "platform/input.h"
#include "shell/screens.h"

void settings::set_menu(connections& prom, primary& setc, randomgenerator& _gen, settings& _set) {
    for (;;) {
        // Ctrl-D in a sub-menu goes back past this menu to the main menu.
        if (input::console_input().going_back()) return;
        write_real_settings();
        console::clear_screen();
        auto& out = console::out();
        out << "\n\n\n\n";
        box_menu(out, 29, 25, "  >>>  NASTAVENI  <<<  ",
                 {"    1.Volba skinu        ", "    2.Automazani         ", "    3.Nacteni sifry      ",
                  "    4.Volba delky sifry  ", "    5.Aktualizace        ", "    6.Zpet               "});
        out << "\n\n\n" << std::string(37, ' ') << prompt_choice;
        auto volba = read_choice(set_vyber);
        if (!volba) return;  // end of input or Ctrl-D: back to the main menu
        switch (*volba) {
            case 1:
                setc.os_version();
                if (setc.barvy)
                    color_select();
                else
                    bad_version();
                break;
            case 2: automazani(); break;
            case 3: sifra_select(_set, _gen); break;
            case 4: sifra_vel(); break;
            case 5: prom.aktualizace(); break;
            case 6: return;
            default: break;
        }
    }
}
