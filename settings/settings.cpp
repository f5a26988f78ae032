/*
 * Runs the settings menu. Each round it saves the current settings to zlatok.ini, draws the
 * six-item menu and hands the typed number to the skin, automatic deletion, key file, key length
 * or update dialog. Choice 6 leaves, and any other number draws the menu again.
 */
#include <string>

#include "classes.h"
#include "platform/console.h"
#include "shell/menu_loop.h"
#include "shell/screens.h"

void settings::set_menu(connections& prom, primary& setc, randomgenerator& _gen, settings& _set) {
    menu_loop(
        MenuLevel::below_main, set_vyber,
        [&] {
            // What the sub-menus and dialogs changed is saved each time the menu comes back.
            write_real_settings();
            show_menu(4, 29, 25, "  >>>  NASTAVENI  <<<  ",
                      {"    1.Volba skinu        ", "    2.Automazani         ", "    3.Nacteni sifry      ",
                       "    4.Volba delky sifry  ", "    5.Aktualizace        ", "    6.Zpet               "}, 3);
        },
        [&](int volba) {
            switch (volba) {
                case 1:
                    // os_version refreshes setc.barvy from whether the product can show colours,
                    // so it must run before the test below. Without colours the skin choice only
                    // shows a warning.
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
                case 6: return AfterChoice::leave;
                default: break;
            }
            return AfterChoice::again;
        });
}
