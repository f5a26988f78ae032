#include <algorithm>
#include <string>
#include <vector>

#include "classes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "shell/screens.h"

bool backup_name_allowed(std::string_view name);

void de_coder::napln(settings& zdroj) {
    if (zdroj.sifra_vyber.empty())
        sifrafile.set(no_key_marker);
    else
        sifrafile.set(zdroj.vrat_vyber());
}

namespace {
// The names of the backups in rows, several to a row, like a wide folder listing.
void list_backups(std::ostream& out) {
    std::vector<std::string> names = files::list_files("backup", ".bak");
    std::size_t width = 0;
    for (const auto& n : names) width = std::max(width, console::columns(n) + 3);
    const std::size_t per_row = width == 0 ? 1 : std::max<std::size_t>(1, 79 / width);
    out << "\n Obsah slozky backup:\n\n";
    for (std::size_t k = 0; k < names.size(); ++k) {
        out << console::verbatim{names[k]};
        if ((k + 1) % per_row == 0 || k + 1 == names.size())
            out << '\n';
        else
            out << std::string(width - console::columns(names[k]), ' ');
    }
    out << "\n " << names.size() << " soubor(u)\n";
}
}  // namespace

void settings::sifra_select(settings& _set, randomgenerator& _gen) {
    for (;;) {
        console::clear_screen();
        auto& out = console::out();
        out << "\n\n\n\n";
        box_menu(out, 29, 27, " >>> NASTAVENI SIFRY <<< ",
                 {"   1.Volba zalozni sifry   ", "   2.Vychozi sifra         ", "   3.Resetovani sifry      ",
                  "   4.Zpet                  "});
        out << "\n\n\n" << std::string(37, ' ') << prompt_choice;
        auto volba = read_choice(set_vyber);
        if (!volba) return;  // end of input: no action, back to the caller
        *helper = files::can_read("_sifra.dat");
        switch (*volba) {
            case 1: sifra_zal_select(_set, _gen); break;
            case 2:
                if (*helper)
                    pln_vyber("_sifra.dat");
                else
                    failed();
                return;
            case 3:
                pln_vyber(no_key_marker);
                if (!sifrafile.empty()) files::delete_file(get_aktual_sifra());
                return;
            case 4: return;
            default: break;
        }
    }
}

void settings::sifra_zal_select(settings& _set, randomgenerator& _gen) {
    console::clear_screen();
    _gen.zaloha(_set);
    console::clear_screen();
    test_backup_exist();
    auto& out = console::out();
    list_backups(out);
    out << "\n\n\n";
    box_one(out, 5, " Zadej nazev sifry (cast souboru za direktivou \"_sifra_\") bez pripony ");
    out << "\n\n\n" << std::string(34, ' ') << prompt_choice;
    auto typed = input::console_input().word();
    if (!typed) return;  // end of input: nothing chosen
    // A name cut to the buffer would choose another backup, or none.
    const bool fits = set_vyber.fits(typed->size());
    set_vyber.set(*typed);

    // A reset deletes the file recorded in sifrafile. The previous key is
    // recorded only when it has gone into the backup folder: a key file that
    // is still in place (its backup failed or was refused, or it is itself the
    // backup) has no copy, and a reset must not delete it.
    const std::string previous(sifra_vyber.view());
    sifrafile.set(files::can_read(previous) ? std::string_view() : std::string_view(previous));
    const std::string path = "backup/_sifra_" + std::string(set_vyber.view()) + ".bak";
    // A backup that names no file in the folder, is empty or is larger than the
    // key buffer cannot serve as a key.
    std::uint64_t size = 0;
    files::Source file;
    bool usable = fits && sifra_vyber.fits(path.size()) && backup_name_allowed(set_vyber.view()) && file.open(path);
    if (usable) {
        size = file.size();
        usable = size >= 1 && size <= static_cast<std::uint64_t>(de_coder::key_capacity);
    }
    if (!usable) {
        failed();
        sifra_vyber.set(previous);
        return;
    }
    sifra_vyber.set(path);
    c = static_cast<int>(size);
    velikost_sifry = c;
}
