// Files that encryption and decryption never delete or replace, whatever the
// user types: losing one of them loses keys, and with them every file they
// encrypted.
#pragma once

#include <string>
#include <string_view>

#include "classes.h"
#include "platform/files.h"

// Whether the file is the current key file, a file in the backup folder or the
// settings file. Told by identity, so no other name of the same file (a path,
// a link) gets past.
bool guarded(const files::Identity& file, const settings& nastaveni);

// The same for the file a name leads to; false when there is none.
bool guarded(const std::string& path, const settings& nastaveni);

// Deletes the source of an encryption or a decryption by its name, as
// automatic deletion does, once its output is safely on the disk. Not when
// the source is guarded, nor when the name no longer leads to the file that
// was read, unchanged (a newer file saved under it meanwhile has never been
// encrypted). Returns why it was kept, or none when it was deleted.
files::Problem delete_source_if_safe(const files::Source& source, const std::string& name,
                                       const settings& nastaveni);
