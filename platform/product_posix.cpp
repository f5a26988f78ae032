#include "platform/product.h"

#include <unistd.h>

namespace product {

// Colour schemes need a terminal to show on; anything else counts as a
// system without them.
const char* type() { return isatty(STDOUT_FILENO) == 1 ? "WinNT" : "ServerNT"; }

}  // namespace product
