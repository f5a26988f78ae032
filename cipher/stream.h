// Streaming a whole file through the transform in large blocks.
#pragma once

#include <cstdint>
#include <string>

#include "cipher/blocks.h"
#include "platform/files.h"

// What one pass over a file does besides the transform.
struct StreamJob {
    files::Source* source = nullptr;
    files::SafeWriter* target = nullptr;
    bool encrypt = true;       // forward transform, else the inverse
    bool fold_crlf = false;    // text-mode reading of the source: CR LF becomes LF
    bool expand_lf = false;    // text-mode writing of the target: LF becomes CR LF
    std::uint64_t skip = 0;    // bytes at the start of the source that are not data (the type tag)
    bool show_progress = false;
};

// Runs the whole file through the cipher; false on any read or write failure.
bool stream_file(const StreamJob& job, BlockCipher& cipher);

// Whether a source of this size shows its progress on the console.
bool progress_wanted(std::uint64_t size);
