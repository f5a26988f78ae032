// The command line: zlatok alone starts the menus; --help and --version
// answer and end; anything else is a mistake of the caller.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string_view>

// Answers the arguments (without the program's own name): the help or the
// version on out (status 0, or 1 when out fails), or a short usage on err
// (status 2, as usual for a command line mistake). Returns the status the
// program must end with, or nothing when there are no arguments and the
// menus start.
std::optional<int> answer_command_line(std::span<const std::string_view> args, std::ostream& out,
                                       std::ostream& err);
