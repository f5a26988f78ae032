/*
 * Lets the user pick a key length of 1024, 2048 or 4096 bytes. A pick, or choice 4, leaves
 * straight back to the settings menu.
 */
#include <string>

#include "classes.h"
#include "platform/console.h"
#include "shell/menu_loop.h"
#include "shell/screens.h"

void settings::sifra_vel() {
    menu_loop(
        MenuLevel::below_main, set_vyber,
        [&] {
            show_menu(3, 29, 25, " >>>  DELKA SIFRY  <<< ",
                      {"    1.1024 bytu          ", "    2.2048 bytu          ", "    3.4096 bytu          ",
                       "    4.Zpet               "}, 2);
        },
        [&](int volba) {
            switch (volba) {
                case 1: velikost_sifry = 1024; return AfterChoice::leave;
                case 2: velikost_sifry = 2048; return AfterChoice::leave;
                case 3: velikost_sifry = 4096; return AfterChoice::leave;
                case 4: return AfterChoice::leave;
                // Any other number, zero and negatives included, keeps the old length and draws
                // this menu again.
                default: return AfterChoice::again;
            }
        });
}
