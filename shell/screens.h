// Texts shared by several screens.
#pragma once

#include <string_view>

#include "version.h"

inline constexpr std::string_view no_key_marker = "neexistuje!";
inline constexpr std::string_view prompt_choice = "VOLBA => ";

// Reads a menu choice word into buf (cut to its capacity) and returns its
// leading number; nothing at end of input.
#include <optional>
class TextBuf;
std::optional<int> read_choice(TextBuf& buf);
