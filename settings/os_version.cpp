#include "classes.h"
#include "platform/product.h"

const char* primary::os_version() {
    verze = static_cast<std::uint32_t>(vyber.capacity());
    vyber.set(product::type());
    verze = static_cast<std::uint32_t>(vyber.view().size() + 1);
    return vyber.c_str();
}
