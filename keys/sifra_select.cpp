#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "classes.h"
#include "keys/backups.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "shell/menu_loop.h"
#include "shell/question.h"
#include "shell/screens.h"

void de_coder::napln(settings& zdroj) {
    if (zdroj.sifra_vyber.empty())
        sifrafile.set(no_key_marker);
    else
        sifrafile.set(zdroj.vrat_vyber());
}

namespace {
// The names of the backups in rows, several to a row, like a wide folder listing.
void list_backups(std::ostream& out, const files::BackupFolder& folder) {
    std::vector<std::string> names = folder.list(".bak");
    std::size_t width = 0;
    for (const auto& n : names) width = std::max(width, console::columns(console::printable(n)) + 3);
    const std::size_t per_row = width == 0 ? 1 : std::max<std::size_t>(1, 79 / width);
    out << "\n Obsah slozky backup:\n\n";
    for (std::size_t k = 0; k < names.size(); ++k) {
        out << console::verbatim{names[k]};
        if ((k + 1) % per_row == 0 || k + 1 == names.size())
            out << '\n';
        else
            out << std::string(width - console::columns(console::printable(names[k])), ' ');
    }
    out << "\n " << names.size() << " soubor(u)\n";
}

// The length of a backup that can serve as a key: a regular file of 1 to
// 4096 bytes, the size of the key buffers.
std::optional<int> key_length(const files::BackupFolder& folder, std::string_view name,
                              files::Problem* why = nullptr) {
    files::Problem problem = files::Problem::bad_name;
    std::optional<files::HeldFile> file;
    if (backups::name_allowed(name)) {
        file = folder.hold(backups::entry(name), static_cast<std::size_t>(de_coder::key_capacity));
        problem = file ? files::Problem::key_size : files::last_problem();
        if (problem == files::Problem::too_large) problem = files::Problem::key_size;
    }
    if (!file || file->bytes.empty()) {
        if (why != nullptr) *why = problem;
        return std::nullopt;
    }
    return static_cast<int>(file->bytes.size());
}

// The reset: no current key, and the key file recorded as the actual one is
// deleted once the user has agreed; files encrypted with it would be lost.
void reset(settings& s) {
    const std::string before(s.vrat_vyber());
    s.pln_vyber(no_key_marker);
    const std::string name(s.get_aktual_sifra());
    // Nothing recorded, or already gone: nothing to ask and nothing reported.
    if (name.empty() || name == no_key_marker || !files::entry_exists(name)) return;
    files::BackupFolder folder;
    if (backups::names_backup(name) && !s.test_backup_exist(folder)) {
        s.failed(backups::folder, files::last_problem());
        return;
    }
    files::Problem why = files::Problem::none;
    const auto key = backups::hold_key(name, folder, &why);
    if (!key) {
        s.failed(name, why);
        return;
    }
    // The reset itself is done whatever the answer; the settings say so
    // before the question waits.
    s.write_real_settings();
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n\n  Soubor sifry " << console::verbatim{name} << " bude smazan a soubory jim zasifrovane\n"
        << "  uz nepujde rozsifrovat. Smazat jej? [A/N]: ";
    // Only a capital A deletes; any other answer, and the end of input, keeps the file.
    if (question::yes()) {
        backups::remove_key(*key, folder);
    } else if (input::console_input().going_back()) {
        // Ctrl-D: no reset after all.
        s.pln_vyber(before);
        s.write_real_settings();
    }
}
}  // namespace

void settings::sifra_select(settings& _set, randomgenerator& _gen) {
    menu_loop(
        MenuLevel::below_main, set_vyber,
        [&] {
            show_menu(4, 29, 27, " >>> NASTAVENI SIFRY <<< ",
                      {"   1.Volba zalozni sifry   ", "   2.Vychozi sifra         ", "   3.Resetovani sifry      ",
                       "   4.Zpet                  "}, 3);
        },
        [&](int volba) {
            *helper = files::can_read("_sifra.dat");
            switch (volba) {
                case 1: sifra_zal_select(_set, _gen); return AfterChoice::again;
                case 2:
                    if (*helper)
                        pln_vyber("_sifra.dat");
                    else
                        failed("_sifra.dat", files::last_problem());
                    return AfterChoice::leave;
                case 3: reset(*this); return AfterChoice::leave;
                case 4: return AfterChoice::leave;
                default: return AfterChoice::again;
            }
        });
}

void settings::sifra_zal_select(settings& _set, randomgenerator& _gen) {
    console::clear_screen();
    // A backup folder that cannot be used (a link, a file) is refused before
    // anything is moved into it.
    files::BackupFolder folder;
    if (!test_backup_exist(folder)) {
        failed(backups::folder, files::last_problem());
        return;
    }
    const std::string previous(sifra_vyber.view());
    const std::string previous_recorded(sifrafile.view());
    const int previous_length = velikost_sifry;
    const bool moved = _gen.zaloha(_set);
    // Left with Ctrl-D at any prompt: the key, the backups and the settings
    // as they were when the dialog began.
    const auto take_back = [&] {
        _gen.take_back_backup();
        sifra_vyber.set(previous);
        sifrafile.set(previous_recorded);
        velikost_sifry = previous_length;
        if (moved) write_real_settings();
    };
    if (input::console_input().going_back()) {
        take_back();
        return;
    }
    // A reset deletes the file recorded in sifrafile. The previous key is
    // recorded only when it has gone into the backup folder: a key file that
    // is still in place (its backup failed or was refused, or it is itself the
    // backup) has no copy, and a reset must not delete it.
    sifrafile.set(moved ? std::string_view(previous) : std::string_view());
    if (moved) {
        // The key file is gone: until a choice succeeds, the backup just made
        // (the same bytes) is the current key, on disk too, so that neither a
        // failed choice nor an end here leaves the settings naming a lost file.
        if (auto length = key_length(folder, _gen.filename.view())) velikost_sifry = *length;
        sifra_vyber.set(backups::path(_gen.filename.view()));
        write_real_settings();
    }
    console::clear_screen();
    auto& out = console::out();
    list_backups(out, folder);
    out << "\n\n\n";
    box_one(out, 5, " Zadej nazev sifry (cast souboru za direktivou \"_sifra_\") bez pripony ");
    out << "\n\n\n" << std::string(34, ' ') << prompt_choice;
    auto typed = input::console_input().word(input::Completion::backups);
    if (!typed) {
        if (input::console_input().going_back()) take_back();
        return;  // end of input: nothing chosen
    }
    _gen.last_move.reset();
    // A name cut to the buffer would choose another backup, or none.
    const bool fits = !typed->unfinished && set_vyber.fits(typed->text.size());
    set_vyber.set(typed->text);
    // A backup that names no file in the folder, is empty or is larger than the
    // key buffer cannot serve as a key; the current key stays.
    files::Problem why = typed->unfinished ? files::Problem::bad_name : files::Problem::name_too_long;
    const auto length = fits ? key_length(folder, set_vyber.view(), &why) : std::nullopt;
    if (!length) {
        // The backup's path, as it would be the current key; a name too long
        // for that is shown as typed.
        failed(fits && backups::name_allowed(typed->text) ? backups::path(typed->text) : typed->text, why);
        return;
    }
    sifra_vyber.set(backups::path(set_vyber.view()));
    c = *length;
    velikost_sifry = c;
}
