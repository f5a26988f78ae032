#include "update/http.h"

#include <algorithm>

#include "platform/console.h"

namespace http {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The sizes are compared first, so std::equal never reads past the end of b; only ASCII letters
// fold case.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The -1 for a non-hex byte is what ends the digit loop in chunk_size_line.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sizes beyond this are no file the check could fetch; refusing them keeps
// the arithmetic far from overflow.
constexpr std::uint64_t max_size = std::uint64_t{1} << 52;

}  // namespace

std::string request(std::string_view path, std::string_view host) {
    std::string r;
    // The fixed text is 22 bytes ("GET ", " HTTP/1.1\n", "host: " and two line feeds), so 24
    // avoids any reallocation.
    r.reserve(path.size() + host.size() + 24);
    r.append("GET ").append(path).append(" HTTP/1.1\n");
    r.append("host: ").append(host).append("\n");
    r.append("\n");
    return r;
}

std::size_t ResponseReader::feed(std::string_view bytes, std::string& body) {
    std::size_t k = 0;
    // The loop stops once the response is complete or failed, so k marks where the response ended
    // and any later bytes are left to the caller.
    while (k < bytes.size() && !done()) {
        switch (state_) {
            case State::length_body:
            case State::chunk_data: {
                // The minimum is taken in 64 bits so a large remaining_ is not cut down by a
                // 32-bit size_t: with 10 bytes remaining and 4 bytes of input, take is 4 and 6
                // remain.
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - k));
                body.append(bytes.data() + k, take);
                k += take;
                remaining_ -= take;
                body_length_ += take;
                // A Content-Length body ends the response, while chunk data must still be followed
                // by its line end.
                if (remaining_ == 0) state_ = state_ == State::length_body ? State::complete : State::chunk_end;
                break;
            }
            case State::close_body:
                // A body that runs to the close takes everything; only close() can complete it.
                body.append(bytes.data() + k, bytes.size() - k);
                body_length_ += bytes.size() - k;
                k = bytes.size();
                break;
            default:
                // False means the line is still partial or overlong; in the overlong case the
                // state is already failed and the loop ends.
                if (!take_line(bytes[k++])) break;
                switch (state_) {
                    case State::status_line: status_line(); break;
                    case State::headers: header_line(); break;
                    case State::chunk_size: chunk_size_line(); break;
                    case State::chunk_end:
                        // The data of a chunk is followed by its own line end and nothing else.
                        if (line_.empty()) state_ = State::chunk_size;
                        else fail();
                        break;
                    case State::trailers:
                        if (line_.empty()) state_ = State::complete;
                        else if (++header_lines_ > max_header_lines) fail();
                        break;
                    default: break;
                }
                line_.clear();
                break;
        }
    }
    return k;
}

void ResponseReader::close() {
    if (state_ == State::close_body) state_ = State::complete;
    else if (!done()) fail();
}

bool ResponseReader::take_line(char c) {
    if (c == '\n') {
        // Only a CR directly before the LF is removed; any other CR stays in the line and goes
        // through the checks as an ordinary byte.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        return true;
    }
    // A trailing CR counts toward max_line, because it is stored before the LF arrives.
    if (line_.size() >= max_line) {
        fail();
        return false;
    }
    line_ += c;
    return false;
}

void ResponseReader::status_line() {
    // "HTTP/1.x SSS" and an optional reason phrase after a blank.
    std::string_view s = line_;
    constexpr std::string_view prefix = "HTTP/1.";
    // "HTTP/1.1 200 OK" passes: s[7] is '1', s[8] is a blank, s[9..11] is "200" and s[12] is a
    // blank. A bare "HTTP/1.1 200" of 12 bytes also passes.
    if (s.size() < 12 || s.substr(0, prefix.size()) != prefix || !is_digit(s[7]) || s[8] != ' ' ||
        !is_digit(s[9]) || !is_digit(s[10]) || !is_digit(s[11]) || (s.size() > 12 && s[12] != ' ')) {
        fail();
        return;
    }
    // The code is stored before the check, so status() reports a 404 even after the reader has
    // failed.
    status_ = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
    if (status_ != 200) fail();
    else state_ = State::headers;
}

void ResponseReader::header_line() {
    if (line_.empty()) {
        headers_done();
        return;
    }
    if (++header_lines_ > max_header_lines) return fail();
    std::string_view s = line_;
    const auto colon = s.find(':');
    if (colon == 0 || colon == std::string_view::npos) return fail();
    const std::string_view name = s.substr(0, colon);
    // A blank inside or after the name makes the line ambiguous; such responses are refused.
    if (std::any_of(name.begin(), name.end(), is_space)) return fail();
    const std::string_view value = trim(s.substr(colon + 1));

    // Checking after each digit keeps n at or below 2^52 before it is multiplied, far from 64-bit
    // overflow. A repeated Content-Length must carry the same value.
    if (same_name(name, "Content-Length")) {
        if (value.empty() || !std::all_of(value.begin(), value.end(), is_digit)) return fail();
        std::uint64_t n = 0;
        for (char c : value) {
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            if (n > max_size) return fail();
        }
        if (have_length_ && n != length_) return fail();
        have_length_ = true;
        length_ = n;
    } else if (same_name(name, "Transfer-Encoding")) {
        // Nothing is asked for but the plain file, so chunked is the only coding that may come.
        if (!same_name(value, "chunked") || framing_ == Framing::chunked) return fail();
        framing_ = Framing::chunked;
    }
}

void ResponseReader::headers_done() {
    if (framing_ == Framing::chunked) {
        state_ = State::chunk_size;
    } else if (have_length_) {
        framing_ = Framing::length;
        remaining_ = length_;
        // An empty body completes at once; left in length_body, it would complete only if more
        // bytes happened to arrive.
        state_ = remaining_ == 0 ? State::complete : State::length_body;
    } else {
        state_ = State::close_body;
    }
}

void ResponseReader::chunk_size_line() {
    std::string_view s = line_;
    std::size_t k = 0;
    std::uint64_t n = 0;
    // "1a;ext" gives n = 26 and stops at ';'. A size of 0 leads to the trailers.
    for (; k < s.size() && hex_value(s[k]) >= 0; ++k) {
        n = n * 16 + static_cast<std::uint64_t>(hex_value(s[k]));
        if (n > max_size) return fail();
    }
    if (k == 0) return fail();
    while (k < s.size() && is_space(s[k])) ++k;
    if (k < s.size() && s[k] != ';') return fail();  // anything but a chunk extension
    if (n == 0) {
        state_ = State::trailers;
    } else {
        remaining_ = n;
        state_ = State::chunk_data;
    }
}

void VersionFile::feed(std::string_view bytes) {
    for (char c : bytes) {
        // Any byte counts, even a lone LF, so has_version can be true while the version is empty.
        any_ = true;
        if (cr_pending_) {
            cr_pending_ = false;
            if (c == '\n') {
                line_end();
                continue;
            }
            store('\r');
        }
        if (c == '\r') cr_pending_ = true;
        else if (c == '\n') line_end();
        else store(c);
    }
}

std::string VersionFile::version() const { return console::printable(version_); }

void VersionFile::line_end() {
    // From line 3 on everything is the size text, line ends included: the
    // number may stand after blank lines.
    if (line_ < 3) ++line_;
    else store('\n');
}

void VersionFile::store(char c) {
    if (line_ == 1 && version_.size() < limit) {
        version_ += c;
    } else if (line_ == 3 && size_.size() < limit) {
        size_ += c;
    }
}

}  // namespace http
