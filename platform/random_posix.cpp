#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace secure_random {

bool fill_range(unsigned char* buf, std::size_t n, int low, int high) {
    if (high <= low || high - low > 256) return false;
    const unsigned range = static_cast<unsigned>(high - low);
    // Bytes at or above the largest multiple of range are drawn again, so every
    // value is equally likely.
    const unsigned limit = 256u - (256u % range);
    unsigned char pool[256];
    std::size_t have = 0, used = 0, filled = 0;
    while (filled < n) {
        if (used == have) {
            ssize_t got = getrandom(pool, sizeof pool, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            have = static_cast<std::size_t>(got);
            used = 0;
            continue;
        }
        unsigned b = pool[used++];
        if (b < limit) buf[filled++] = static_cast<unsigned char>(static_cast<unsigned>(low) + b % range);
    }
    return true;
}

}  // namespace secure_random
