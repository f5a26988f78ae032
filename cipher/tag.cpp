#include "cipher/tag.h"

namespace {

// As the classification counts them: a byte whose signed value is below 32,
// so 0x00 to 0x1F and every byte from 0x80 up.
bool control_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u >= 0x80;
}

constexpr std::size_t sample = 49;
constexpr int most_control_bytes = 10;

}  // namespace

bool known_tag(std::string_view tag) { return tag == "txt" || tag == "bin"; }

bool could_be_text(std::string_view data) {
    if (data.starts_with("%PDF")) return false;
    std::size_t source_bytes = 0;  // source bytes the data bytes so far stand for, at most
    int control = 0;
    for (const char c : data) {
        source_bytes += c == '\n' ? 2 : 1;
        if (source_bytes > sample) break;
        if (control_byte(c) && ++control > most_control_bytes) return false;
    }
    return true;
}
