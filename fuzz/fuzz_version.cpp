// The reader of the version file the update server sends.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/common.h"
#include "platform/console.h"
#include "update/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto seed = provider.ConsumeIntegral<std::uint32_t>();
    const std::string bytes = provider.ConsumeRemainingBytesAsString();

    // The same file read once in a single feed and once in the seed's pieces; every result must
    // match.
    http::VersionFile whole;
    whole.feed(bytes);
    http::VersionFile split;
    for (std::string_view piece : fuzz::pieces(bytes, seed)) split.feed(piece);

    fuzz::check(whole.has_version() == split.has_version(), "version found depends on the pieces");
    fuzz::check(whole.version() == split.version(), "version depends on the pieces");
    fuzz::check(whole.size_text() == split.size_text(), "size depends on the pieces");
    // Any non-empty file yields a version, and an empty one yields none.
    fuzz::check(whole.has_version() == !bytes.empty(), "an empty file has no version, any other has one");
    // Both texts stay within the reader's fixed limit, however long the file's lines run.
    fuzz::check(whole.version().size() <= http::VersionFile::limit, "version longer than its buffer");
    fuzz::check(whole.size_text().size() <= http::VersionFile::limit, "size longer than its buffer");
    // The version is shown on the terminal.
    fuzz::check(console::printable(whole.version()) == whole.version(), "version carries bytes that are not printable");
    return 0;
}
