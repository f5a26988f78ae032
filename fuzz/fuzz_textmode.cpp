// Text-mode reading and writing of the program's files: folding CR LF into LF
// across any block boundaries, expanding LF into CR LF, and finding the bare
// LF that keeps a file from coming back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

#include "fuzz/common.h"
#include "platform/files.h"

namespace {

// Output buffers of exactly the documented room, so any write past it is
// caught by AddressSanitizer.
std::string fold_in_pieces(std::string_view text, std::uint32_t seed) {
    files::CrLfFolder folder;
    std::string out;
    for (std::string_view piece : fuzz::pieces(text, seed)) {
        auto buf = std::make_unique<char[]>(piece.size() + 1);
        const std::size_t n = folder.fold(piece.data(), piece.size(), buf.get());
        fuzz::check(n <= piece.size() + 1, "fold reports more than its room");
        out.append(buf.get(), n);
    }
    auto tail = std::make_unique<char[]>(1);
    const std::size_t n = folder.finish(tail.get());
    fuzz::check(n <= 1, "finish reports more than one byte");
    out.append(tail.get(), n);
    return out;
}

bool bare_lf_in_pieces(std::string_view text, std::uint32_t seed) {
    files::BareLfFinder finder;
    for (std::string_view piece : fuzz::pieces(text, seed)) finder.scan(piece.data(), piece.size());
    return finder.found();
}

std::string expand(std::string_view text) {
    auto buf = std::make_unique<char[]>(2 * text.size() + 1);
    const std::size_t n = files::expand_lf(text.data(), text.size(), buf.get());
    fuzz::check(n <= 2 * text.size(), "expansion reports more than its room");
    return std::string(buf.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto seed = provider.ConsumeIntegral<std::uint32_t>();
    const std::string text = provider.ConsumeRemainingBytesAsString();

    fuzz::check(fold_in_pieces(text, seed) == fuzz::crlf_folded(text), "folding depends on the block boundaries");
    const std::string expanded = expand(text);
    fuzz::check(expanded == fuzz::lf_expanded(text), "expansion differs from LF -> CR LF");
    // What the program writes in text mode reads back as it was.
    fuzz::check(fold_in_pieces(expanded, seed ^ 0x9e3779b9u) == text, "written text does not read back");
    // A bare LF exactly when text mode would not give the text back.
    fuzz::check(bare_lf_in_pieces(text, seed) == (fuzz::lf_expanded(fuzz::crlf_folded(text)) != text),
                "a bare LF missed or seen where there is none");
    return 0;
}
