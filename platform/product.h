// What the system can show: whether colour schemes can be used.
#pragma once

namespace product {

// Whether colour schemes can show: they need standard output to be a terminal.
bool colours_can_show();

}  // namespace product
