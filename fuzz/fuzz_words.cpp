// The console's word and answer reader, on any typed input, read through a
// file descriptor the way the program reads its terminal.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "fuzz/common.h"
#include "platform/input.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string without_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (!blank(c)) out += c;
    return out;
}

// atoi's reading of a word, saturated instead of undefined on overflow.
int reference_number(const std::string& word) {
    const long v = std::strtol(word.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Reads the whole input with the given mix of words (bit 0) and answers
// (bit 1), checking each; returns everything read, joined.
std::string read_all(input::WordReader& reader, const std::string& ops) {
    std::string got;
    for (std::size_t k = 0;; ++k) {
        const bool want_word = ops.empty() || (static_cast<unsigned char>(ops[k % ops.size()]) & 1u) == 0;
        if (want_word) {
            auto w = reader.word();
            if (!w) break;
            fuzz::check(!w->empty(), "an empty word");
            for (char c : *w) fuzz::check(!blank(c), "a word holds a blank");
            fuzz::check(input::leading_number(*w) == reference_number(*w), "leading number differs from atoi");
            got += *w;
        } else {
            auto a = reader.answer();
            if (!a) break;
            fuzz::check(!blank(*a), "a blank answer");
            got += *a;
        }
    }
    // End of input stays ended.
    fuzz::check(!reader.word() && !reader.answer(), "input goes on after its end");
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string ops = provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(0, 32));
    const std::string typed = provider.ConsumeRemainingBytesAsString();

    const int fd = memfd_create("typed", 0);
    if (fd < 0) return 0;
    std::size_t off = 0;
    while (off < typed.size()) {
        const ssize_t w = ::write(fd, typed.data() + off, typed.size() - off);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
    }
    if (off == typed.size() && ::lseek(fd, 0, SEEK_SET) == 0) {
        input::WordReader from_fd(fd);
        const std::string read = read_all(from_fd, ops);
        fuzz::check(read == without_blanks(typed), "words and answers lose or invent characters");
        auto from_text = input::WordReader::from_text(typed);
        fuzz::check(read_all(from_text, ops) == read, "reading depends on where the input's reads end");
    }
    ::close(fd);
    return 0;
}
