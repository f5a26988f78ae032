/*
 * Decides whether a file must be neither replaced nor deleted by comparing file identities, not
 * names. The path overload resolves the name and defers to the identity overload, and
 * delete_source_if_safe runs that same check before deleting anything.
 */
#include "cipher/guard.h"

#include <algorithm>
#include <string>

#include "keys/backups.h"

bool guarded(const files::Identity& file, const settings& nastaveni) {
    // A path that leads to no file yields no identity, so it never matches.
    const auto is = [&](const std::string& path) { return files::identity(path) == file; };
    if (is(nastaveni.vrat_vyber()) || is("zlatok.ini")) return true;
    files::BackupFolder backup;
    // When the backup folder cannot be opened, only the key file and the settings file count as
    // guarded.
    if (!backup.open(std::string(backups::folder), files::BackupFolder::Missing::leave)) return false;
    const auto in_backup = backup.identities();
    return std::find(in_backup.begin(), in_backup.end(), file) != in_backup.end();
}

bool guarded(const std::string& path, const settings& nastaveni) {
    const auto file = files::identity(path);
    return file && guarded(*file, nastaveni);
}

files::Problem delete_source_if_safe(const files::Source& source, const std::string& name,
                                     const settings& nastaveni) {
    // The checks run in this order, and the first one that fails returns its reason with the file
    // left in place.
    if (guarded(source.identity(), nastaveni)) return files::Problem::protected_file;
    if (!source.still_named(name)) return files::Problem::changed;
    if (!files::delete_file(name)) return files::last_problem();
    return files::Problem::none;
}
