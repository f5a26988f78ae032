// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// For the reference loops, which may run over megabytes: tracing their
// comparisons would only slow the fuzzer down.
#define NOT_TRACED __attribute__((no_sanitize("coverage")))

namespace fuzz {

// A failed property is a finding: report it and abort, so libFuzzer saves the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Cuts a text into pieces whose sizes come from a seed, so the same input is
// always cut the same way and the fuzzer can steer the cuts through the seed.
inline std::vector<std::string_view> pieces(std::string_view text, std::uint32_t seed) {
    std::vector<std::string_view> out;
    std::uint32_t x = seed | 1u;
    while (!text.empty()) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Mostly short pieces (down to single bytes), now and then a long one.
        const std::size_t want = (x & 7u) == 0 ? (x >> 8) % 4096u + 1 : (x >> 8) % 9u + 1;
        const std::size_t n = want < text.size() ? want : text.size();
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

// Text-mode reading, one byte at a time: each CR LF pair becomes LF.
NOT_TRACED inline std::string crlf_folded(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) out += in[i];
    return out;
}

// Text-mode writing, one byte at a time: each LF becomes CR LF.
NOT_TRACED inline std::string lf_expanded(std::string_view in) {
    std::string out;
    out.reserve(2 * in.size());
    for (char c : in) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace fuzz
