// Texts shared by several screens.
#pragma once

#include <string_view>

#include "version.h"

inline constexpr std::string_view no_key_marker = "neexistuje!";
inline constexpr std::string_view prompt_choice = "VOLBA => ";
