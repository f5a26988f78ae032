#include "cipher/guard.h"

#include <algorithm>
#include <string>

#include "keys/backups.h"

bool guarded(const files::Identity& file, const settings& nastaveni) {
    const auto is = [&](const std::string& path) { return files::identity(path) == file; };
    if (is(nastaveni.vrat_vyber()) || is("zlatok.ini")) return true;
    files::BackupFolder backup;
    if (!backup.open(std::string(backups::folder), files::BackupFolder::Missing::leave)) return false;
    const auto in_backup = backup.identities();
    return std::find(in_backup.begin(), in_backup.end(), file) != in_backup.end();
}

bool guarded(const std::string& path, const settings& nastaveni) {
    const auto file = files::identity(path);
    return file && guarded(*file, nastaveni);
}

std::string_view delete_source_if_safe(const files::Source& source, const std::string& name,
                                       const settings& nastaveni) {
    if (guarded(source.identity(), nastaveni)) return "Soubor nebyl smazan: je to sifra, zaloha nebo nastaveni.";
    if (!source.still_named(name)) return "Soubor nebyl smazan: behem prace se zmenil.";
    files::delete_file(name);
    return "";
}
