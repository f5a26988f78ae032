#include <unistd.h>

#include <cstdlib>

#include "classes.h"
#include "platform/console.h"

void primary::draw_failed(std::ostream& out) {
    out << "\n\n\n";
    box_one(out, 15, "   Zadany soubor neexistuje nebo nejde otevrit!   ");
}

void primary::failed() {
    console::clear_screen();
    draw_failed(console::out());
    GET_PAUSE();
}

void primary::alokace() {
    // There is no message box on a terminal: caption and text go to standard error.
    static constexpr char message[] = "Error!: Selhala alokace pam\u011Bti!\n";
    console::flush();
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    std::exit(0);
}

void settings::bad_version() {
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n";
    box_one(out, 15, "   Na Vasem systemu nelze pouzit barevne nastaveni!   ");
    GET_PAUSE();
}
