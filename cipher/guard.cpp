#include "cipher/guard.h"

#include <string>

bool guarded(const files::Identity& file, const settings& nastaveni) {
    const auto is = [&](const std::string& path) { return files::identity(path) == file; };
    if (is(nastaveni.vrat_vyber()) || is("zlatok.ini")) return true;
    for (const std::string& name : files::list_files("backup", ""))
        if (is("backup/" + name)) return true;
    return false;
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
