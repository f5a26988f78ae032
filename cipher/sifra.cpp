#include <string>

#include "classes.h"
#include "keys/backups.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "shell/screens.h"

namespace {
enum class KeyLoad { loaded, missing, unusable };
}

// Loads the key file named by sifrafile into the key buffer. An empty file or
// one larger than the buffer is refused: no key byte that was never loaded may
// ever be used.
static KeyLoad load_key(const char* name, char* key, int& last_index, int& length, files::Problem& why) {
    // The no-key marker names no file, even when a file of that name exists.
    if (std::string_view(name) == no_key_marker) return KeyLoad::missing;
    files::Source file;
    if (!file.open(name)) return KeyLoad::missing;
    std::string bytes;
    char buf[4096];
    long got;
    why = files::Problem::key_size;
    while ((got = file.read(buf, sizeof buf)) > 0) {
        bytes.append(buf, static_cast<std::size_t>(got));
        if (bytes.size() > static_cast<std::size_t>(de_coder::key_capacity)) return KeyLoad::unusable;
    }
    if (got < 0) why = files::last_problem();
    if (got < 0 || bytes.empty()) return KeyLoad::unusable;
    bytes.copy(key, bytes.size());
    length = static_cast<int>(bytes.size());
    last_index = length - 1;
    return KeyLoad::loaded;
}

void de_coder::reading(randomgenerator& gen, settings& set) {
    i = 0;
    pomocna = -1;
    console::clear_screen();
    files::Problem why_unusable = files::Problem::none;
    KeyLoad result = load_key(sifrafile.c_str(), prom.get(), pomocna, i, why_unusable);
    if (result == KeyLoad::missing) {
        // No key yet: a new one is made and saved, then loaded like any other.
        const std::string before = set.vrat_vyber();
        gen.generuj(set);
        gen.zapis(set);
        if (input::console_input().going_back()) {
            set.pln_vyber(before);  // Ctrl-D: no key made, and none chosen
            return;
        }
        sifrafile.set(set.vrat_vyber());
        result = load_key(sifrafile.c_str(), prom.get(), pomocna, i, why_unusable);
        if (result == KeyLoad::missing) return;  // the new key was not saved; nothing to use
    }
    if (result == KeyLoad::unusable) {
        pomocna = -1;
        failed(sifrafile.view(), why_unusable);
        return;
    }
    set.set_velikost_sifry(i);
}

bool settings::test_backup_exist(files::BackupFolder& folder) {
    if (!folder.open(std::string(backups::folder))) return false;
    folder.mark(std::string(backups::marker));
    return true;
}
