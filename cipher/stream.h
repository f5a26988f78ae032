// Streaming a whole file through the transform in large blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/blocks.h"
#include "platform/files.h"

// What one pass over a file does besides the transform.
struct StreamJob {
    files::Source* source = nullptr;
    files::SafeWriter* target = nullptr;
    bool encrypt = true;     // forward transform, else the inverse
    // Text-mode reading of the source: CR LF becomes LF. Only a source
    // without a bare LF comes back exactly from text mode, so at the first
    // bare LF the text is given up and the source streamed again unchanged,
    // under binary_head instead of head.
    bool fold_crlf = false;
    bool expand_lf = false;  // text-mode writing of the target: LF becomes CR LF (not with fold_crlf)
    std::uint64_t skip = 0;  // bytes at the start of the source that are not data (the type tag)
    std::string_view head;   // bytes written before the data, untransformed (the type tag)
    std::string_view binary_head;  // the head when text mode is given up
    bool show_progress = false;
};

// Streams the file under the key of `length` bytes and puts the target in
// place, synced first as `sync` says (always when something will rely on it,
// such as the deletion of the source). Returns the head written (head, or binary_head
// when text mode was given up); nothing after any failure, and the target is
// then dropped and whatever stood under its name stays.
std::optional<std::string_view> stream_and_commit(StreamJob job, const char* key, std::size_t length, files::Sync sync);
