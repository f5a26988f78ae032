/*
 * Shows the about screen. draw_about writes the thank-you, authorship, risk, tested-system and
 * version lines to any stream, and about clears the console, draws them there and waits for a key.
 */
#include <string>

#include "classes.h"
#include "platform/console.h"
#include "shell/screens.h"

void primary::draw_about(std::ostream& out) {
    out << "\n\n" << std::string(16, ' ') << ">>>> DEKUJEME ZA POUZITI TOHOTO PROGRAMU. <<<<" << '\n';
    out << '\n' << std::string(14, ' ') << "Program pro vas pripravil tym vyvojaru ZLATOKu." << "\n\n";
    out << std::string(25, ' ') << "Provoz na vlastni nebezpeci!" << "\n\n";
    out << std::string(12, ' ') << "Chyby a napady hlaste prosim spravci sveho systemu." << "\n\n";
    out << std::string(26, ' ') << "Testovano ve Windows XP" << "\n\n";
    out << std::string(21, ' ') << "Aktualni verze " << program_version << " z " << "08.01.2006" << "\n\n";
}

void primary::about() {
    console::clear_screen();
    draw_about(console::out());
    GET_PAUSE();
}
