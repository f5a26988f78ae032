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

// Runs the whole file through the transform under key, the key positions
// starting at 0 with the first data byte; false on any read or write failure.
// The target is written with write_at, and not committed.
bool stream_file(const StreamJob& job, const KeyOffsets& key);

// Whether a source of this size shows its progress on the console.
bool progress_wanted(std::uint64_t size);
