// The update check's request, response reader and version file reader, on
// bytes given whole and in pieces of every size the network might cut them into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input.h"
#include "update/http.h"

namespace {

// Three states a ResponseReader can be in, read from complete() first and failed() second.
enum class Outcome { complete, failed, waiting };

// Names the outcome so EXPECT_STREQ prints readable words on a mismatch.
const char* name_of(Outcome o) {
    return o == Outcome::complete ? "complete" : o == Outcome::failed ? "failed" : "waiting";
}

struct Fed {
    Outcome outcome;
    std::string body;
    std::size_t used;  // bytes taken as part of the response
    int status;
};

// Feeds the bytes in pieces of `piece` bytes, then tells of the close when asked.
Fed feed(std::string_view bytes, std::size_t piece, bool close) {
    http::ResponseReader r;
    Fed f{Outcome::waiting, {}, 0, 0};
    // substr clamps the last piece, so 10 bytes in pieces of 7 go in as 7 then 3; with no bytes no
    // call is made and only close can decide the outcome.
    for (std::size_t k = 0; k < bytes.size(); k += piece) f.used += r.feed(bytes.substr(k, piece), f.body);
    if (close) r.close();
    // complete is checked before failed, so a reader reporting both would count as complete.
    f.outcome = r.complete() ? Outcome::complete : r.failed() ? Outcome::failed : Outcome::waiting;
    f.status = r.status();
    // body_length must match the appended body under every feeding pattern.
    EXPECT_EQ(r.body_length(), f.body.size());
    return f;
}

// A 200 response with Content-Length whose status line, header lines and empty
// line take exactly header_bytes bytes.
std::string response_with_header_of(std::size_t header_bytes, const std::string& body) {
    // With a 10-byte body the fixed part is 17 bytes of status line, 20 of Content-Length line and
    // 7 of X-Pad: plus 4, so 48, and 241 header bytes take 193 pad letters.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nX-Pad: ";
    const std::size_t fixed = head.size() + 4;  // the pad line's CR LF and the empty line
    EXPECT_GE(header_bytes, fixed);
    head += std::string(header_bytes - fixed, 'p') + "\r\n\r\n";
    EXPECT_EQ(head.size(), header_bytes);
    return head + body;
}

TEST(Request, BytesOfTheRequest) {
    struct Row { const char* path; const char* host; std::string expected; };
    // The request uses bare LF line ends, a lower-case host header and no other headers.
    for (const Row& r : {Row{"/load.txt", "zlatok.example", "GET /load.txt HTTP/1.1\nhost: zlatok.example\n\n"},
                         Row{"/zlatok.rar", "127.0.0.1", "GET /zlatok.rar HTTP/1.1\nhost: 127.0.0.1\n\n"}}) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(http::request(r.path, r.host), r.expected);
    }
}

TEST(ResponseReader, Table) {
    // A second, complete response placed behind others to check that the reader stops at its own
    // end.
    const std::string nginx_tail = "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbad";
    // Six bytes with a NUL, CR LF, a high byte and a lone CR, to show the body is copied as bytes.
    const std::string binary("\0\x1a\r\n\xff\r", 6);
    struct Row {
        const char* name;
        std::string bytes;
        bool close;         // the server closes after the bytes
        // A response with neither length nor chunking ends only at the close, and a short body or
        // header waits while the connection is open but fails once it closes.
        Outcome outcome;
        std::string body;   // checked when complete
        std::size_t used;   // bytes of the response, checked when complete; npos: all of them
        int status;
    };
    // all stands for the whole input as the expected used count.
    constexpr auto all = std::string::npos;
    const std::string length_response = "HTTP/1.1 200 OK\r\nServer: t\r\nContent-Length: 5\r\n\r\nhello";
    // In the LF-only chunked row, 60 is 16 for the status line, 27 for the transfer-encoding line,
    // 1 for the empty line, 13 for the size A and its ten bytes, and 3 for the last chunk and the
    // final empty line; the response behind it is not counted. Statuses come from the status line
    // even when the reader fails, and stay 0 when there is no valid one, as for HTML or an HTTP/2
    // line.
    const std::vector<Row> rows = {
        {"content length", length_response, false, Outcome::complete, "hello", all, 200},
        {"content length, more bytes behind", length_response + nginx_tail, false, Outcome::complete, "hello",
         length_response.size(), 200},
        {"content length, binary body", "HTTP/1.1 200 OK\r\ncontent-length:6\r\n\r\n" + binary, false,
         Outcome::complete, binary, all, 200},
        {"content length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, Outcome::complete, "", all, 200},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", false,
         Outcome::complete, "ab", all, 200},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
         false, Outcome::complete, "hello world", all, 200},
        {"chunked, LF only, upper-case hex", "HTTP/1.1 200 OK\ntransfer-encoding: Chunked\n\nA\n0123456789\n0\n\n" + nginx_tail,
         false, Outcome::complete, "0123456789", 60, 200},
        {"chunked wins over length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, Outcome::complete, "ok", all, 200},
        {"up to the close", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nuntil\nclose", true, Outcome::complete, "until\nclose", all, 200},
        {"up to the close, still open", "HTTP/1.0 200 OK\r\n\r\nuntil", false, Outcome::waiting, "", all, 200},
        {"LF-only headers", "HTTP/1.1 200 OK\nContent-Length: 3\nServer: t\n\nabc", false, Outcome::complete, "abc", all, 200},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nz", false, Outcome::complete, "z", all, 200},
        {"header of 241 bytes", response_with_header_of(241, "0123456789"), false, Outcome::complete, "0123456789", all, 200},
        {"header of 240 bytes", response_with_header_of(240, "0123456789"), false, Outcome::complete, "0123456789", all, 200},
        {"header of 242 bytes", response_with_header_of(242, "0123456789"), false, Outcome::complete, "0123456789", all, 200},
        {"header of 600 bytes", response_with_header_of(600, "0123456789"), false, Outcome::complete, "0123456789", all, 200},
        {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", true, Outcome::failed, "", all, 200},
        {"truncated body, still open", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", false, Outcome::waiting, "", all, 200},
        {"truncated header", "HTTP/1.1 200 OK\r\nContent-Le", true, Outcome::failed, "", all, 200},
        {"truncated chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, Outcome::failed, "", all, 200},
        {"nothing at all", "", true, Outcome::failed, "", all, 0},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", false, Outcome::failed, "", all, 404},
        {"moved", "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n", false, Outcome::failed, "", all, 301},
        {"not HTTP", "<html>hello</html>\n", false, Outcome::failed, "", all, 0},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, Outcome::failed, "", all, 0},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false,
         Outcome::failed, "", all, 200},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nabc", false, Outcome::failed, "", all, 200},
        {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, Outcome::failed,
         "", all, 200},
        {"other transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", true, Outcome::failed, "", all, 200},
        {"header line without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\nabc", true, Outcome::failed, "", all, 200},
        {"blank before colon", "HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nabc", false, Outcome::failed, "", all, 200},
        {"overlong header line", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", true, Outcome::failed, "",
         all, 200},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, Outcome::failed, "", all, 200},
        {"chunk longer than said", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n", false,
         Outcome::failed, "", all, 200},
    };
    for (const Row& r : rows) {
        // Each row goes in whole, since a piece one larger than the input means one call, then
        // byte by byte and in 7-byte pieces, so the result cannot depend on where reads split.
        for (std::size_t piece : {r.bytes.size() + 1, std::size_t{1}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(r.name) + ", pieces of " + std::to_string(piece));
            const Fed f = feed(r.bytes, piece, r.close);
            EXPECT_STREQ(name_of(f.outcome), name_of(r.outcome));
            EXPECT_EQ(f.status, r.status);
            if (r.outcome == Outcome::complete) {
                EXPECT_EQ(f.body, r.body);
                // used is checked only for complete responses, as either the whole input or the
                // stated prefix.
                EXPECT_EQ(f.used, r.used == all ? r.bytes.size() : r.used);
            }
        }
    }
}

TEST(ResponseReader, BytesAfterTheEndAreNotTaken) {
    // Once complete, nothing more belongs to the response.
    http::ResponseReader r;
    std::string body;
    // 40 is 17 for the status line, 19 for the Content-Length line, 2 for the empty line and 2 for
    // ab.
    EXPECT_EQ(r.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", body), 40u);
    ASSERT_TRUE(r.complete());
    // Once complete, further bytes return 0 and leave the body alone, and a later close does not
    // undo completion.
    EXPECT_EQ(r.feed("more", body), 0u);
    r.close();
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(body, "ab");
}

// The first line is the version, the second is skipped whatever it holds, and the rest is the size
// text with CR LF turned into LF and a final lone CR dropped.
TEST(VersionFile, Table) {
    struct Row {
        const char* name;
        std::string body;
        bool has_version;
        std::string version;
        std::string size;
        int number;  // the announced size the check takes from it
    };
    // Both texts are cut to 9 bytes, so 0.340.1234567 becomes 0.340.123. Control bytes, a CR
    // inside a line and broken UTF-8 each become '?', while whole printable UTF-8 stays; a
    // two-byte letter that would end past the ninth byte becomes one '?', as in 0.3.4.5. plus the
    // letter. In this table has_version is false only for the empty body; an empty first line
    // still counts.
    const std::vector<Row> rows = {
        {"LF", "0.341\n\n1234\n", true, "0.341", "1234\n", 1234},
        {"CR LF", "0.341\r\n\r\n1234\r\n", true, "0.341", "1234\n", 1234},
        {"no final line end", "0.341\nfree\n1234", true, "0.341", "1234", 1234},
        {"final CR without LF", "0.341\r\n\r\n1234\r", true, "0.341", "1234", 1234},
        {"lines after the size", "0.341\nfree\n42\n99\n", true, "0.341", "42\n99\n", 42},
        {"size after a blank line", "0.341\nfree\n\r\n2048000\r\n", true, "0.341", "\n2048000\n", 2048000},
        {"missing size line", "0.341\n", true, "0.341", "", 0},
        {"missing size line, free line there", "0.341\r\nfree", true, "0.341", "", 0},
        {"empty", "", false, "", "", 0},
        {"empty version line", "\n\n5\n", true, "", "5\n", 5},
        {"version with a blank", "0.340 \n\n5\n", true, "0.340 ", "5\n", 5},
        {"long texts are cut", "0.340.1234567\n\n12345678901234\n", true, "0.340.123", "123456789", 123456789},
        {"escape and bell", "\x1b[2J9\x07\n\n5\n", true, "?[2J9?", "5\n", 5},
        {"escape, cut", "\x1b]0;0.9.9.9.9\n\n5\n", true, "?]0;0.9.9", "5\n", 5},
        {"controls and broken bytes beyond ASCII", "1\xc2\x9b" "2\xff\x7f\x9b\n", true, "1?2???", "", 0},
        {"printable UTF-8", "0.34\xc4\x8d\n", true, "0.34\xc4\x8d", "", 0},
        {"UTF-8 cut at the end of the buffer", "0.3.4.5.\xc4\x8d\n", true, "0.3.4.5.?", "", 0},
        {"CR inside a line", "0.3\r4\n", true, "0.3?4", "", 0},
    };
    for (const Row& r : rows) {
        // Each body goes in whole and then one byte at a time.
        for (std::size_t piece : {r.body.size() + 1, std::size_t{1}}) {
            SCOPED_TRACE(std::string(r.name) + ", pieces of " + std::to_string(piece));
            http::VersionFile v;
            for (std::size_t k = 0; k < r.body.size(); k += piece) v.feed(std::string_view(r.body).substr(k, piece));
            EXPECT_EQ(v.has_version(), r.has_version);
            EXPECT_EQ(v.version(), r.version);
            EXPECT_EQ(v.size_text(), r.size);
            // leading_number reads the digits at the start of the size text, past a leading line
            // end, so 42 then 99 gives 42 and an empty text gives 0.
            EXPECT_EQ(input::leading_number(v.size_text()), r.number);
        }
    }
}

}  // namespace
