/*
 * Maps backup names to files named "backup/_sifra_NAME.bak" and decides which key files the
 * program may move or delete. hold_key sorts a key name into a backup path, reached through the
 * open BackupFolder, or a plain name in the working folder, and holds that file with key_capacity
 * as its size bound. remove_key and take_back then work only on such a held key. take_back writes
 * the key back first, and only then restores or removes the backup entry.
 */
#include "keys/backups.h"

#include "classes.h"

namespace backups {
namespace {

constexpr std::string_view prefix = "_sifra_";
constexpr std::string_view suffix = ".bak";

// With the header's values this is 6 + 1 + 7 + 49 + 4 = 67 characters, so even the longest allowed
// name leaves room within the key name.
static_assert(folder.size() + 1 + prefix.size() + name_max + suffix.size() <= 99,
              "every backup path must fit the key name");

// The backup name within a key name of the form "backup/_sifra_NAME.bak".
std::optional<std::string_view> backup_name_of(std::string_view key_name) {
    // This is folder, "/" and prefix spelled out. The size test comes before substr so the
    // subtraction cannot wrap: "backup/_sifra_.bak" is 18 = 14 + 4 characters, passes, and its
    // empty name is then refused by name_allowed.
    const std::string_view lead = "backup/_sifra_";
    if (key_name.size() < lead.size() + suffix.size() || !key_name.starts_with(lead) || !key_name.ends_with(suffix))
        return std::nullopt;
    std::string_view name = key_name.substr(lead.size(), key_name.size() - lead.size() - suffix.size());
    if (!name_allowed(name)) return std::nullopt;
    return name;
}

// Unlike name_allowed, this sets no length limit and lets a backslash through; it only keeps the
// name a single entry of the working folder.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

bool name_allowed(std::string_view name) {
    return !name.empty() && name.size() <= name_max && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

std::string entry(std::string_view name) { return std::string(prefix) + std::string(name) + std::string(suffix); }

std::string path(std::string_view name) { return std::string(folder) + "/" + entry(name); }

bool names_backup(std::string_view key_name) { return backup_name_of(key_name).has_value(); }

std::optional<HeldKey> hold_key(std::string_view key_name, const files::BackupFolder& backup_folder,
                                files::Problem* why) {
    HeldKey key;
    std::optional<files::HeldFile> file;
    const auto limit = static_cast<std::size_t>(de_coder::key_capacity);
    // This reason stays when the name is neither a backup path nor a plain name.
    files::Problem problem = files::Problem::not_own_key;
    if (auto name = backup_name_of(key_name)) {
        key.in_backup = true;
        key.name = entry(*name);
        file = backup_folder.hold(key.name, limit);
        // A folder that is not open is reported as not found rather than as the last file error.
        if (!file) problem = backup_folder.is_open() ? files::last_problem() : files::Problem::not_found;
    } else if (plain_name(key_name)) {
        key.name = std::string(key_name);
        file = files::hold(key.name, limit);
        if (!file) problem = files::last_problem();
    }
    // A key must hold 1 to key_capacity bytes, so both an empty file and one over the bound are
    // reported as a key size problem.
    if (file && file->bytes.empty()) problem = files::Problem::key_size;
    if (problem == files::Problem::too_large) problem = files::Problem::key_size;
    if (!file || file->bytes.empty()) {
        if (why != nullptr) *why = problem;
        return std::nullopt;
    }
    key.file = std::move(*file);
    return key;
}

bool take_back(const Move& move, const files::BackupFolder& backup_folder) {
    // The key first: at every moment it stands in one place at least.
    const bool key_back = move.key.in_backup
                              ? backup_folder.write(move.key.name, move.key.file.bytes)
                              : files::write_small(move.key.name, move.key.file.bytes, files::Mode::binary,
                                                   files::Sync::always, 0600);
    if (!key_back) return false;
    // When an older backup stood under the entry, its bytes are written back over the copy of the
    // key.
    if (move.replaced) return backup_folder.write(move.entry, *move.replaced);
    // When nothing stood there before, the entry is removed, but only while it still holds exactly
    // the key's bytes.
    const auto made = backup_folder.hold(move.entry, move.key.file.bytes.size());
    return made && made->bytes == move.key.file.bytes && backup_folder.remove_held(move.entry, *made);
}

bool remove_key(const HeldKey& key, const files::BackupFolder& backup_folder) {
    return key.in_backup ? backup_folder.remove_held(key.name, key.file) : files::remove_held(key.name, key.file);
}

}  // namespace backups
