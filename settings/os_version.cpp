#include "classes.h"
#include "platform/product.h"

const char* primary::os_version() {
    barvy = product::colours_can_show();
    verze = static_cast<std::uint32_t>(vyber.capacity());
    // The product type's name: "WinNT" stands for a system that shows colours.
    vyber.set(barvy ? "WinNT" : "ServerNT");
    verze = static_cast<std::uint32_t>(vyber.view().size() + 1);
    return vyber.c_str();
}
