// The product type that decides whether colour schemes can be used.
#pragma once

namespace product {

// "WinNT" when colours can show (standard output is a terminal), another text otherwise.
const char* type();

}  // namespace product
