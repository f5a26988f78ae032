/*
 * Runs the automatic deletion screen as a menu below the main menu. On each pass it draws the
 * explanation, the three-choice box and the current state from vrat_mazani. Choice 1 stores zap
 * with pln_mazani, choice 2 stores vyp, and choice 3 leaves without change.
 */
#include <string>

#include "classes.h"
#include "platform/console.h"
#include "shell/menu_loop.h"
#include "shell/screens.h"

void settings::automazani() {
    menu_loop(
        MenuLevel::below_main, set_vyber,
        [&] {
            console::clear_screen();
            auto& out = console::out();
            out << "\n\n";
            out << "        Pokud pouzijete tuto volbu, budou orginalni soubory tj. ty ktere\n";
            out << "        sifrujete a zpet rozsifrovavate po pouziti automaticky mazany.\n";
            out << '\n';
            box_menu(out, 30, 23, " >>>  AUTOMAZANI <<< ",
                     {"  1.ZAPNOUT automazani ", "  2.VYPNOUT automazani ", "  3.Zpet               "});
            // The state is read on each draw, so it shows the value in force.
            out << std::string(31, ' ') << "Nynejsi stav: " << vrat_mazani() << "\n\n\n";
            out << std::string(37, ' ') << prompt_choice;
        },
        [&](int volba) {
            switch (volba) {
                case 1: pln_mazani(zap); return AfterChoice::leave;
                case 2: pln_mazani(vyp); return AfterChoice::leave;
                case 3: return AfterChoice::leave;
                // Any other number draws the screen again.
                default: return AfterChoice::again;
            }
        });
}
