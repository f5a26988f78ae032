#include <string>

#include "classes.h"
#include "platform/files.h"
#include "shell/screens.h"

void settings::write_real_settings() {
    std::string text;
    text += "skin=" + std::to_string(_barva) + "\n";
    text += "velikost=" + std::to_string(velikost_sifry) + "\n";
    text += "sifra=" + std::string(vrat_vyber()) + "\n";
    text += "mazani=" + std::string(vrat_mazani()) + "\n";
    text += "verze=" + std::string(program_version) + "\n";
    // Replaced whole or not at all; a failure leaves the old file and is not reported.
    files::write_small("zlatok.ini", text, files::Mode::text, files::Sync::always);
}
