// Key material from the operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace secure_random {

// Fills buf with n values drawn uniformly from [low, high). Returns false when
// the random source fails.
bool fill_range(unsigned char* buf, std::size_t n, int low, int high);

}  // namespace secure_random
