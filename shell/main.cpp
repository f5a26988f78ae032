#include "classes.h"
#include "platform/console.h"

int main(int, char**) {
    console::init();
    auto zaklad = std::make_unique<primary>();
    zaklad->objekty();
    zaklad->load_settings();
    zaklad->menu(*zaklad);
}
