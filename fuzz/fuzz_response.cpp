// The update check's reader of the server's response: whatever the server
// sends, in pieces of any size.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/common.h"
#include "update/http.h"

namespace {

// The defaulted == makes the whole-input and split runs agree on every field, the body's bytes and
// the count of consumed bytes included.
struct Outcome {
    bool complete = false;
    bool failed = false;
    int status = 0;
    std::string body;
    std::size_t consumed = 0;
    bool operator==(const Outcome&) const = default;
};

// A fresh reader gets each piece in order, appending body bytes to o.body. After every feed it may
// take no more than the piece, nothing once done, and the whole piece while not done.
Outcome read_response(const std::vector<std::string_view>& arrivals, bool close_at_end) {
    http::ResponseReader reader;
    Outcome o;
    for (std::string_view piece : arrivals) {
        const bool was_done = reader.done();
        const std::size_t used = reader.feed(piece, o.body);
        fuzz::check(used <= piece.size(), "feed takes more bytes than it was given");
        fuzz::check(!was_done || used == 0, "a finished response takes more bytes");
        fuzz::check(reader.done() || used == piece.size(), "an unfinished response leaves bytes unread");
        o.consumed += used;
        fuzz::check(reader.body_length() == o.body.size(), "body length differs from the body handed out");
    }
    // A connection closing before the response is decided must settle it as complete or failed.
    if (close_at_end && !reader.done()) {
        reader.close();
        fuzz::check(reader.done(), "a closed connection leaves the response undecided");
    }
    o.complete = reader.complete();
    o.failed = reader.failed();
    o.status = reader.status();
    fuzz::check(!(o.complete && o.failed), "response both complete and failed");
    fuzz::check(!o.complete || o.status == 200, "a response other than 200 accepted");
    fuzz::check(o.status >= 0 && o.status <= 999, "status out of range");
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto seed = provider.ConsumeIntegral<std::uint32_t>();
    const bool close_at_end = provider.ConsumeBool();
    const std::string bytes = provider.ConsumeRemainingBytesAsString();

    std::vector<std::string_view> at_once;
    // An empty input feeds no piece at all rather than one empty piece.
    if (!bytes.empty()) at_once.emplace_back(bytes);
    const Outcome whole = read_response(at_once, close_at_end);
    // Same bytes, cut at places chosen by the seed.
    const Outcome split = read_response(fuzz::pieces(bytes, seed), close_at_end);
    fuzz::check(whole == split, "the outcome depends on how the bytes arrived");
    return 0;
}
