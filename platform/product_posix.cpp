#include "platform/product.h"

#include <unistd.h>

namespace product {

// Colour schemes need a terminal to show on; anything else counts as a
// system without them.
bool colours_can_show() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace product
