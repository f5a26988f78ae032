#include "platform/input.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/console.h"

namespace input {
namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

WordReader::WordReader(int fd) : fd_(fd) {}

WordReader WordReader::from_text(std::string text) {
    WordReader r(-1);
    r.buf_ = std::move(text);
    return r;
}

bool WordReader::fill() {
    if (eof_ || fd_ < 0) {
        eof_ = true;
        return false;
    }
    console::flush();  // the prompt must be visible before the wait
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char tmp[4096];
    for (;;) {
        ssize_t got = ::read(fd_, tmp, sizeof tmp);
        if (got > 0) {
            buf_.append(tmp, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

std::optional<std::string> WordReader::word() {
    for (;;) {
        while (pos_ < buf_.size() && is_blank(buf_[pos_])) ++pos_;
        if (pos_ < buf_.size()) break;
        if (!fill()) return std::nullopt;
    }
    std::string w;
    for (;;) {
        while (pos_ < buf_.size() && !is_blank(buf_[pos_])) w += buf_[pos_++];
        if (pos_ < buf_.size() || !fill()) return w;
    }
}

std::optional<char> WordReader::answer() {
    for (;;) {
        while (pos_ < buf_.size() && is_blank(buf_[pos_])) ++pos_;
        if (pos_ < buf_.size()) return buf_[pos_++];
        if (!fill()) return std::nullopt;
    }
}

WordReader& console_input() {
    static WordReader reader(STDIN_FILENO);
    return reader;
}

int leading_number(std::string_view word) {
    std::size_t k = 0;
    while (k < word.size() && is_blank(word[k])) ++k;
    bool negative = false;
    if (k < word.size() && (word[k] == '+' || word[k] == '-')) negative = word[k++] == '-';
    long long value = 0;
    for (; k < word.size() && word[k] >= '0' && word[k] <= '9'; ++k) {
        value = value * 10 + (word[k] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

}  // namespace input
