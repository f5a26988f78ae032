// The type tag an encrypted file starts with ("txt" for text whose CR LF
// pairs are stored as LF, "bin" for bytes as they are), and what decryption
// can tell, without any change to the file format, about whether a file was
// encrypted by this program under the current key.
#pragma once

#include <string_view>

// Whether a file's first three bytes are a tag this program writes.
bool known_tag(std::string_view tag);

// Whether data bytes decrypted from the start of a "txt" file (any number;
// only the first 49 matter) can have come from a source that encryption
// classified as text. Such a source does not start with "%PDF" and has at
// most 10 control bytes among its first 49 bytes; each data byte stands for
// one source byte, or a LF for a CR LF pair. So when the data bytes that
// stand for source bytes within the first 49 hold more control bytes, or the
// data starts with "%PDF", the key is wrong or the file is damaged. Never
// false for what a right key gives back, whoever wrote the file.
bool could_be_text(std::string_view data);
