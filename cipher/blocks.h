// Whole-buffer encryption and decryption, equal byte for byte to running
// funkce / funkce_desifrovaci over the data with the key bytes in cyclic order.
#pragma once

#include <cstddef>
#include <vector>

// The transform adds an offset that depends only on the key byte, so the
// offsets of a key are worked out once and laid out in memory in key order,
// repeated far enough that any block starting at any key position reads them
// from one contiguous run.
class KeyOffsets {
public:
    static constexpr std::size_t max_key_length = 4096;
    // Longest run of offsets available from one key position; longer buffers
    // are processed in blocks of this size.
    static constexpr std::size_t block_size = std::size_t{64} << 10;

    // Throws std::invalid_argument unless 1 <= length <= max_key_length and
    // key is not null.
    KeyOffsets(const char* key, std::size_t length);

    std::size_t key_length() const noexcept { return length_; }

    // block_size offsets for the key positions position, position + 1, ...
    // (cyclic). position must be below key_length().
    const unsigned char* run(std::size_t position) const noexcept { return table_.data() + position; }

private:
    std::size_t length_;
    std::vector<unsigned char> table_;
};

// One pass over one file: the key position starts at 0 with the first data
// byte and carries on across calls, so a file may be fed in blocks of any
// size. Use a fresh BlockCipher for every file.
class BlockCipher {
public:
    // Keeps a pointer to offsets, which must outlive the cipher.
    explicit BlockCipher(const KeyOffsets& offsets) noexcept : offsets_(&offsets) {}
    BlockCipher(const KeyOffsets&&) = delete;

    void encrypt(char* data, std::size_t n) noexcept;
    void decrypt(char* data, std::size_t n) noexcept;

    // Continues at data byte `index` of the file, for blocks worked on out of order.
    void seek(unsigned long long index) noexcept { position_ = static_cast<std::size_t>(index % offsets_->key_length()); }

private:
    const KeyOffsets* offsets_;
    std::size_t position_ = 0;
};
