// Names in the backup folder, and the key files the program may move into it
// or delete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace backups {

inline constexpr std::string_view folder = "backup";
inline constexpr std::string_view marker = "check";

// The longest backup name. The choice of a backup reads the name into a
// buffer of 49 characters, and the backup's path must fit the key name (99
// characters); one limit at every prompt, so every backup made can be chosen.
inline constexpr std::size_t name_max = 49;

// Whether a typed backup name names one file inside the backup folder.
bool name_allowed(std::string_view name);
// The backup's file in the folder, and its path from the working folder.
std::string entry(std::string_view name);
std::string path(std::string_view name);

// A key file that a backup or the reset may move or delete: a regular file of
// 1 to 4096 bytes under a plain name in the working folder, or a backup.
// Anything else named by the settings (a path elsewhere, a link, a folder, a
// file too large to be a key) is no key of this program's to remove.
struct HeldKey {
    bool in_backup = false;
    std::string name;  // in the working folder, or the entry in the backup folder
    files::HeldFile file;
};
// The key named key_name as it is now; backups are reached through folder.
// Nothing when the name or the file is none the program may remove; then why
// tells the reason, when given.
std::optional<HeldKey> hold_key(std::string_view key_name, const files::BackupFolder& folder,
                                files::Problem* why = nullptr);
// Removes the held key file, only while its name still stands for it.
bool remove_key(const HeldKey& key, const files::BackupFolder& folder);
// Whether the key name stands for a backup (and so needs the folder open).
bool names_backup(std::string_view key_name);

// A key moved into the backup folder, with what it takes to move it back
// when the dialog that moved it is left with nothing done.
struct Move {
    HeldKey key;                          // the key file as it stood before the move
    std::string entry;                    // the backup made of it
    std::optional<std::string> replaced;  // what stood under that entry before, if anything
};
// The key under its own name again, and the entry as it was. False when
// either cannot be written; the key is then still in the backup.
bool take_back(const Move& move, const files::BackupFolder& folder);

}  // namespace backups
