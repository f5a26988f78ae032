#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "classes.h"
#include "platform/console.h"

std::string_view primary::reason_text(files::Problem why) {
    using enum files::Problem;
    switch (why) {
        case none: return "";
        case not_found: return "neexistuje";
        case folder: return "je slozka";
        case not_folder: return "neni slozka";
        case link: return "je symbolicky odkaz";
        case no_permission: return "chybi opravneni";
        case no_space: return "plny disk nebo velky soubor";
        case name_too_long: return "prilis dlouhy nazev";
        case not_regular: return "neni obycejny soubor";
        case io_error: return "chyba cteni nebo zapisu";
        case other: return "chyba systemu";
        case bad_name: return "nepovoleny nazev";
        case key_size: return "prazdny nebo nad 4096 bytu";
        case not_own_key: return "neni soubor sifry tohoto programu";
        case not_encrypted: return "nebyl zasifrovan timto programem";
        case wrong_key: return "zasifrovan jinou sifrou, nebo poskozen";
        case changed: return "behem prace se zmenil";
        case protected_file: return "je to sifra, zaloha nebo nastaveni";
        case too_large: return "je prilis velky";
    }
    return "chyba systemu";
}

void primary::draw_failed(std::ostream& out, std::string_view file, files::Problem why) {
    out << "\n\n\n";
    box_one(out, 15, "   Zadany soubor neexistuje nebo nejde otevrit!   ");
    if (why != files::Problem::none) draw_file_note(out, "Soubor ", file, why);
}

void primary::failed(std::string_view file, files::Problem why) {
    console::clear_screen();
    draw_failed(console::out(), file, why);
    GET_PAUSE();
}

void primary::alokace() {
    // There is no message box on a terminal: caption and text go to standard error.
    static constexpr std::string_view message = "Error!: Selhala alokace pam\u011Bti!\n";
    // Back on the user's own screen first: what is written to the program's
    // screen goes with it.
    console::flush();
    console::restore();
    console::write_error(message);
    std::exit(0);
}

void settings::bad_version() {
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n";
    box_one(out, 15, "   Na Vasem systemu nelze pouzit barevne nastaveni!   ");
    GET_PAUSE();
}

void connections::spojeni() {
    // The failed steps of a fetch and what the user is told for each.
    static constexpr std::array<std::pair<Error, std::string_view>, 5> zpravy{{
        {Error::address, "Spatna adresa!"},
        {Error::create, "Nelze vytvorit socket!"},
        {Error::connect, "Nelze navazat spojeni!"},
        {Error::send, "Problem s odeslanim dat!"},
        {Error::receive, "Nelze prijmout data!"},
    }};
    // The message follows the caller's waiting text where the cursor stands.
    auto& out = console::out();
    for (const auto& [krok, zprava] : zpravy) {
        if (err == krok) {
            out << zprava << '\n';
            break;
        }
    }
    GET_PAUSE();
}
