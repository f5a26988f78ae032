#include <algorithm>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "classes.h"
#include "platform/console.h"
#include "shell/command_line.h"

int main(int argc, char** argv) {
    // Answered before the console is set up, so that --help and the like
    // leave the terminal's screen and mode alone.
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + std::max(argc, 0));
    if (const auto status = answer_command_line(args, std::cout, std::cerr)) return *status;

    console::init();
    try {
        auto zaklad = std::make_unique<primary>();
        zaklad->objekty();
        zaklad->load_settings();
        zaklad->menu(*zaklad);
    } catch (const std::bad_alloc&) {
        // Memory ran out during the work (under a tight limit, say): the
        // files being written were dropped on the way here; the same end as
        // a failed allocation at start.
        primary::alokace();
    }
}
