// The byte transform: funkce encrypts one data byte under one key byte,
// funkce_desifrovaci undoes it.
#pragma once

#include <type_traits>

// Start value of the step value `prep` in both directions of the transform.
// It is part of the encrypted file format: for 102 of the 256 key bytes the
// encrypted byte depends on it, so .zaf files can only be exchanged between
// builds that use the same value. Never change it.
inline constexpr signed char prep_start = 0x35;

namespace transform_detail {

template <typename T>
concept byte_type = std::is_integral_v<T> && sizeof(T) == 1;

// The key is tested and divided as a signed byte even where plain char is
// unsigned, so 0xF9 is -7 on every platform.
template <byte_type T>
constexpr int signed_value(T byte) noexcept {
    const int raw = static_cast<unsigned char>(byte);
    return raw >= 0x80 ? raw - 0x100 : raw;
}

// Arithmetic is done in int and cut back to the low 8 bits after every step,
// which keeps the running result free of signed overflow.
constexpr int wrap(int value) noexcept { return value & 0xFF; }

template <byte_type T>
constexpr T to_byte(int value) noexcept {
    return static_cast<T>(static_cast<unsigned char>(wrap(value)));
}

// Sign of each step's contribution in the encrypting direction, paired with
// its divisor; decryption applies the opposite signs in the same order.
struct step {
    int divisor;
    int sign;
};
inline constexpr step steps[] = {{7, -1}, {5, +1}, {3, +1}, {6, -1}, {2, +1}, {8, +1}};

// direction is +1 for encryption and -1 for decryption. prep is updated the
// same way in both, which is what makes the two directions inverse. start is
// always prep_start in the program; it is an argument because the key bytes
// whose encrypted bytes do not depend on it are those for which its
// contributions cancel: the ones divisible by 7, and of the rest those
// divisible by 2 or 3 but not by 5.
template <byte_type T>
constexpr T run(const T& a, const T& b, int direction, int start) noexcept {
    const int k = signed_value(b);
    int prep = start;
    int vysl = wrap(static_cast<unsigned char>(a) + direction * k);
    for (const step& s : steps) {
        // k is divided only when the division is exact, so truncation
        // towards zero never changes a quotient.
        if (k % s.divisor == 0) prep = k / s.divisor;
        vysl = wrap(vysl + direction * s.sign * prep);
    }
    return to_byte<T>(vysl);
}

}  // namespace transform_detail

template <typename T>
    requires transform_detail::byte_type<T>
constexpr T funkce(const T& a, const T& b) noexcept {
    return transform_detail::run(a, b, +1, prep_start);
}

template <typename T>
    requires transform_detail::byte_type<T>
constexpr T funkce_desifrovaci(const T& a, const T& b) noexcept {
    return transform_detail::run(a, b, -1, prep_start);
}
