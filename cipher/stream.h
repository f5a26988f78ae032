// Streaming a whole file through the transform in large blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cipher/blocks.h"
#include "platform/files.h"

// What one pass over a file does besides the transform.
struct StreamJob {
    files::Source* source = nullptr;
    files::SafeWriter* target = nullptr;
    bool encrypt = true;     // forward transform, else the inverse
    bool fold_crlf = false;  // text-mode reading of the source: CR LF becomes LF
    bool expand_lf = false;  // text-mode writing of the target: LF becomes CR LF (not with fold_crlf)
    std::uint64_t skip = 0;  // bytes at the start of the source that are not data (the type tag)
    std::string_view head;   // bytes written before the data, untransformed (the type tag)
    bool show_progress = false;
};

// Streams the file under the key of `length` bytes and puts the target in
// place, synced first when durable (something will rely on it, such as the
// deletion of the source). False after any failure; the target is then dropped
// and whatever stood under its name stays.
bool stream_and_commit(StreamJob job, const char* key, std::size_t length, bool durable);
