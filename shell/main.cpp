#include <new>

#include "classes.h"
#include "platform/console.h"

int main(int, char**) {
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
