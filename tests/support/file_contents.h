#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/tempdir.h"

// What the files of a test hold: the bytes the tests write for the program to
// read, and what they expect the program to have written.
namespace zt {

// n bytes of every value, the same for the same seed.
std::string bytes(std::size_t n, std::uint32_t seed);

// A settings file as a user may write one by hand: LF line ends, no version.
std::string ini(const std::string& key, int length, std::string_view deletion = "vypnuto");
// The settings file exactly as the program writes it (CR LF, the version
// last), so that a rewrite with the same settings leaves the same bytes.
std::string written_ini(const std::string& key, int length, std::string_view deletion = "vypnuto", int skin = 1);

// The encrypted file of `source`, one byte at a time, the key positions
// cycling from 0. In text mode ("txt") each CR LF is read as LF first.
std::string encrypted(const std::string& key, const std::string& source, bool text);

// The permission bits of a file, 0 when it is not there.
mode_t mode_of(const TempDir& d, const std::string& name);

// A key file as this program writes one: private, exactly `length` bytes,
// each from 0x01 to 0xFB.
void expect_new_key(const TempDir& d, const std::string& name, std::size_t length);

}  // namespace zt
