#include <algorithm>
#include <string>

#include "classes.h"
#include "keys/backups.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/random.h"
#include "shell/question.h"
#include "shell/screens.h"

void randomgenerator::generuj(settings& _nastaveni) {
    i = 0;
    const int length = std::clamp(_nastaveni.vrat_velikost(), 1, key_capacity);
    // Key bytes come from the system's cryptographic random source, uniform
    // over low .. high - 1.
    auto* key = reinterpret_cast<unsigned char*>(prom.get());
    if (secure_random::fill_range(key, static_cast<std::size_t>(length), low, high)) {
        i = length;
        pomocna = length - 1;
        nah_cislo = key[length - 1];
    } else {
        pomocna = -1;
    }
}

char randomgenerator::varovani() {
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n";
    box_one(out, 30, "  >>> VAROVANI <<<  ");
    out << "\n\n";
    out << "Pokud se rozhodnete vygenerovat novou sifru, dojde k zalohovani stare do slozky\n";
    out << "BACKUP v aktualnim adresari a jakekoli drive zasifrovane soubory budou moci byt\n";
    out << "desifrovany pouze pomoci stare sifry, ulozene v zalohovanem souboru.\n";
    do_line(60, out);
    out << "\nChcete opravdu vytvorit novy sifrovaci klic? [A/N]: ";
    return question::a_or_n().value_or('N');  // end of input: no new key
}

void randomgenerator::zapis(settings& _nastaveni) {
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n\n\t\t Vlozte nazev nove sifry: ";
    auto typed = input::console_input().word();
    if (!typed) return;  // end of input: the current key stays as it is
    // The name and ".sif" must fit the name buffer; a cut name would name another file.
    if (typed->unfinished || !_nastaveni.sifra_vyber.fits(typed->text.size() + 4)) {
        failed(typed->text + ".sif", typed->unfinished ? files::Problem::bad_name : files::Problem::name_too_long);
        return;
    }
    _nastaveni.pln_vyber(typed->text + ".sif");
    const std::string name = _nastaveni.vrat_vyber();

    if (files::can_read_write(name)) {
        out << "\n\n\n\t\t Dana sifra jiz existuje! Chcete ji prepsat?(A/N): ";
        if (!question::yes()) return;
    }

    const int length = std::clamp(_nastaveni.vrat_velikost(), 1, key_capacity);
    files::SafeWriter file;
    // Keys are secrets: owner-only, and on disk before anything relies on them.
    // Without random bytes there is no key to write: the system failed.
    if (pomocna < 0 || !file.open(name, 0600, files::Permissions::forced) || !file.write(prom.get(), static_cast<std::size_t>(length)) ||
        !file.commit(files::Sync::always)) {
        file.abandon();
        failed(name, pomocna < 0 ? files::Problem::other : files::last_problem());
        return;
    }

    console::clear_screen();
    out << "\n\n";
    box_one(out, 12, "  Nove vytvorena sifra byla uspesne ulozena do souboru  ");
    draw_file_note(out, "Zapsan soubor ", name);
    _nastaveni.pln_aktual_sifra(_nastaveni.vrat_vyber());
    _nastaveni.write_real_settings();
    GET_PAUSE();
}

namespace {
// An earlier backup under the same name is kept in memory while the dialog
// lasts, to be put back; backups are keys of at most 4096 bytes, and anything
// larger is no backup of the program's.
constexpr std::size_t replaced_limit = std::size_t{1} << 20;
}  // namespace

bool randomgenerator::zaloha(settings& _nastaveni) {
    last_move.reset();
    if (std::string_view(_nastaveni.vrat_vyber()) == no_key_marker) return false;
    auto& out = console::out();
    files::BackupFolder folder;
    std::string entry;
    for (;;) {
        out << '\n';
        box_one(out, 2, "     Nazev zalozni sifry pomoci nejz budete pozdeji k sifre pristupovat     ");
        out << "\n\n" << std::string(20, ' ') << "NAZEV SIFRY => ";
        auto typed = input::console_input().word(input::Completion::backups);
        if (!typed) return false;  // end of input: no backup, and the key file stays
        if (typed->unfinished || !backups::name_allowed(typed->text)) {
            failed(typed->text, !typed->unfinished && typed->text.size() > backups::name_max
                                    ? files::Problem::name_too_long
                                    : files::Problem::bad_name);
            return false;
        }
        filename.set(typed->text);
        if (!_nastaveni.test_backup_exist(folder)) {
            failed(backups::folder, files::last_problem());
            return false;
        }
        entry = backups::entry(filename.view());
        navratka = 'A';
        if (folder.has(entry)) {
            const auto answer = question::a_or_n([&] {
                out << '\n';
                box_one(out, 2, "    Zadany nazev sifry jiz ve slozce existuje, chcete jej prepsat? [A/N]    ");
                out << "\n\n" << std::string(23, ' ') << "PREPSAT? => ";
            });
            if (!answer) return false;
            navratka = *answer;
        }
        if (navratka != 'N') break;
    }

    // Only a key file of the program's own is moved: the settings file may
    // name any path, and what it names elsewhere is not the program's to take.
    files::Problem why = files::Problem::none;
    const auto key = backups::hold_key(_nastaveni.vrat_vyber(), folder, &why);
    if (!key) {
        failed(_nastaveni.vrat_vyber(), why);
        return false;
    }
    // The current key chosen earlier from the backup folder is already where
    // this backup would put it: copying it onto itself and deleting it would
    // lose it.
    if (key->in_backup && key->name == entry) return false;
    // Kept to be put back should the dialog be left with nothing done.
    std::optional<std::string> replaced;
    if (auto earlier = folder.hold(entry, replaced_limit)) replaced = std::move(earlier->bytes);
    // The key file is deleted only after its backup is complete and on disk.
    if (!folder.write(entry, key->file.bytes)) {
        failed(backups::path(filename.view()), files::last_problem());
        return false;
    }
    pom_sifra = key->file.bytes.back();
    out << "\n\n";
    box_one(out, 14, "  Zaloha sifrovaciho souboru byla uspesne vytvorena  ");
    draw_file_note(out, "Zapsan soubor ", backups::path(filename.view()));
    const bool moved = backups::remove_key(*key, folder);
    if (moved) last_move = backups::Move{*key, entry, std::move(replaced)};
    GET_PAUSE();
    return moved;
}

void randomgenerator::take_back_backup() {
    if (!last_move) return;
    files::BackupFolder folder;
    if (folder.open(std::string(backups::folder), files::BackupFolder::Missing::leave))
        (void)backups::take_back(*last_move, folder);
    last_move.reset();
}
