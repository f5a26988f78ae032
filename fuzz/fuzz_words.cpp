// The console's word and answer reader, on any typed input (quotes and
// backslashes included), read through a file descriptor the way the program
// reads piped input; and words quoted as Tab completion quotes them read back
// as they were.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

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

bool quoting(char c) { return c == '\'' || c == '"' || c == '\\'; }

// Reads the whole input with the given mix of words (bit 0) and answers
// (bit 1), checking each; returns everything read, each word marked with
// its end and whether it was left unfinished.
std::string read_all(input::WordReader& reader, const std::string& ops) {
    std::string got;
    for (std::size_t k = 0;; ++k) {
        const bool want_word = ops.empty() || (static_cast<unsigned char>(ops[k % ops.size()]) & 1u) == 0;
        if (want_word) {
            auto w = reader.word();
            if (!w) break;
            fuzz::check(input::leading_number(w->text) == reference_number(w->text), "leading number differs from atoi");
            got += w->text;
            got += '\x01';
            got += w->unfinished ? 'u' : 'w';
        } else {
            auto a = reader.answer();
            if (!a) break;
            fuzz::check(!blank(*a), "a blank answer");
            got += *a;
            got += '\x01';
            got += 'a';
        }
    }
    // End of input stays ended.
    fuzz::check(!reader.word() && !reader.answer(), "input goes on after its end");
    return got;
}

// Without quotes and backslashes, what is read is the input less its blanks.
std::string without_marks(std::string_view s) {
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '\x01') {
            ++k;
            continue;
        }
        out += s[k];
    }
    return out;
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
        if (std::none_of(typed.begin(), typed.end(), quoting) && typed.find('\x01') == std::string::npos)
            fuzz::check(without_marks(read) == without_blanks(typed), "words and answers lose or invent characters");
        auto from_text = input::WordReader::from_text(typed);
        fuzz::check(read_all(from_text, ops) == read, "reading depends on where the input's reads end");
    }
    ::close(fd);

    // The typed bytes cut into words at every line end, each quoted: they
    // read back as they were, whatever they hold.
    std::vector<std::string> words;
    std::string line;
    for (char c : typed) {
        if (c == '\n') {
            words.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    words.push_back(line);
    std::string joined;
    for (const std::string& w : words) joined += input::quoted(w) + " \t";
    auto reader = input::WordReader::from_text(joined);
    for (const std::string& w : words) {
        const auto back = reader.word();
        fuzz::check(back.has_value() && back->text == w && !back->unfinished, "a quoted word does not read back");
    }
    fuzz::check(!reader.word(), "quoted words read back with more after them");
    return 0;
}
