// The update check's side of HTTP: the request it sends, the reader of the
// server's response, and the reader of the version file that the response carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// The request for one file of the update server, as the server has always been
// sent it: line feeds alone as line ends, a lower-case host line and nothing
// else. The sender appends one zero byte.
std::string request(std::string_view path, std::string_view host);

// Reads one HTTP/1.x response as its bytes arrive, in pieces of any size: the
// status line, the header lines up to the empty line (CR LF or LF line ends),
// then the body by Content-Length, by chunked transfer coding, or up to the
// close of the connection. Only a 200 response is accepted; any other status,
// a malformed response or one that breaks off fails.
class ResponseReader {
public:
    // Takes the next bytes from the connection and appends the body bytes
    // among them to body. Returns how many of the bytes belong to the
    // response: once it is complete, whatever follows is not part of it.
    std::size_t feed(std::string_view bytes, std::string& body);
    // The server closed the connection: completes a body that runs to the
    // close, fails a response that is still incomplete.
    void close();

    bool complete() const { return state_ == State::complete; }
    bool failed() const { return state_ == State::failed; }
    bool done() const { return complete() || failed(); }
    // The status code, 0 until the status line has been read.
    int status() const { return status_; }
    // Body bytes handed out so far.
    std::uint64_t body_length() const { return body_length_; }

    // Longest status, header, chunk-size or trailer line accepted; a server
    // that sends more is not one the check can trust.
    static constexpr std::size_t max_line = 8192;
    // Most header or trailer lines accepted.
    static constexpr int max_header_lines = 200;

private:
    enum class State { status_line, headers, length_body, chunk_size, chunk_data, chunk_end, trailers, close_body, complete, failed };
    enum class Framing { none, length, chunked };

    // Collects one line; true when it is complete (line end removed).
    bool take_line(char c);
    void status_line();
    void header_line();
    void headers_done();
    void chunk_size_line();
    void fail() { state_ = State::failed; }

    State state_ = State::status_line;
    Framing framing_ = Framing::none;
    std::string line_;
    int status_ = 0;
    int header_lines_ = 0;
    bool have_length_ = false;
    std::uint64_t length_ = 0;     // Content-Length as announced
    std::uint64_t remaining_ = 0;  // bytes left of the body or of the current chunk
    std::uint64_t body_length_ = 0;
};

// The version file, read as its bytes arrive: line 1 is the newest version,
// and everything from line 3 on is the archive's size in bytes as text (its
// leading number counts). Lines end with LF; a CR
// directly before an LF, or at the very end of the file, belongs to the line
// end. Each text is cut to `limit` characters.
class VersionFile {
public:
    // What the program's text buffer for these texts holds.
    static constexpr std::size_t limit = 9;

    void feed(std::string_view bytes);

    // Whether the file had a first line at all (an empty file has none).
    bool has_version() const { return any_; }
    // The version as it may be shown: every byte that is not part of a
    // printable UTF-8 character is a '?', so no control or escape sequence of
    // the server's reaches the terminal. Never longer than the bytes it shows.
    std::string version() const;
    // The announced size as written, unchecked.
    const std::string& size_text() const { return size_; }

private:
    void store(char c);
    void line_end();

    int line_ = 1;
    bool cr_pending_ = false;  // a CR waits to see whether an LF follows
    bool any_ = false;
    std::string version_;  // as the server sent it
    std::string size_;
};

}  // namespace http
