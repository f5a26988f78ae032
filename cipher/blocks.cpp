#include "cipher/blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "templates.h"

KeyOffsets::KeyOffsets(const char* key, std::size_t length) : length_(length) {
    if (key == nullptr || length == 0 || length > max_key_length)
        throw std::invalid_argument("key length must be 1 to 4096 bytes");
    // Encrypting a zero byte yields the key byte's offset itself; taking it
    // from funkce keeps the transform defined in one place.
    table_.resize(length + block_size - 1);
    const char zero = 0;
    for (std::size_t i = 0; i < length; ++i)
        table_[i] = static_cast<unsigned char>(funkce(zero, key[i]));
    for (std::size_t i = length; i < table_.size(); ++i) table_[i] = table_[i - length];
}


namespace {

// The inner loop is a plain element-wise add or subtract over contiguous
// bytes with no modulo, which compilers turn into vector instructions. At -O2
// GCC only does that for loops whose trip count is a known multiple of the
// vector width and that need no run-time aliasing check; copying fixed-size
// lanes through a local buffer gives it both, and costs nothing at -O3.
// unsigned char arithmetic wraps without UB, and char data may always be
// accessed through unsigned char.
template <typename Op>
void apply(unsigned char* data, const unsigned char* off, std::size_t n, Op op) noexcept {
    constexpr std::size_t lane = 64;
    std::size_t j = 0;
    for (; j + lane <= n; j += lane) {
        std::array<unsigned char, lane> buf;
        std::memcpy(buf.data(), data + j, lane);
        for (std::size_t i = 0; i < lane; ++i) buf[i] = op(buf[i], off[j + i]);
        std::memcpy(data + j, buf.data(), lane);
    }
    for (; j < n; ++j) data[j] = op(data[j], off[j]);
}

template <typename Op>
std::size_t process(const KeyOffsets& offsets, std::size_t position, char* data, std::size_t n, Op op) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    while (n > 0) {
        const std::size_t chunk = std::min(n, KeyOffsets::block_size);
        apply(bytes, offsets.run(position), chunk, op);
        position = (position + chunk) % offsets.key_length();
        bytes += chunk;
        n -= chunk;
    }
    return position;
}

// Lambdas rather than functions, so that each direction gets its own inlined
// instantiation instead of a call through a pointer per byte.
constexpr auto add = [](unsigned char x, unsigned char y) noexcept { return static_cast<unsigned char>(x + y); };
constexpr auto subtract = [](unsigned char x, unsigned char y) noexcept {
    return static_cast<unsigned char>(x - y);
};

}  // namespace

void BlockCipher::encrypt(char* data, std::size_t n) noexcept {
    position_ = process(*offsets_, position_, data, n, add);
}

void BlockCipher::decrypt(char* data, std::size_t n) noexcept {
    position_ = process(*offsets_, position_, data, n, subtract);
}
