// Byte transform (funkce / funkce_desifrovaci) and the block engine built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/blocks.h"
#include "cipher/tag.h"
#include "platform/files.h"
#include "templates.h"

namespace {

using namespace std::string_literals;

char byte(unsigned value) { return static_cast<char>(static_cast<unsigned char>(value)); }
unsigned u(char value) { return static_cast<unsigned char>(value); }

std::string hex(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

// The key offset that encryption adds to every data byte, for each key byte
// 0x00..0xFF, under the program's start value. Changing the start value (and
// with it the .zaf format) makes this table fail.
constexpr std::array<std::uint8_t, 256> expected_offset = {
    0x00, 0x6B, 0x04, 0x05, 0x08, 0xD3, 0x0D, 0x09, 0x0D, 0x0F, 0xE1, 0x75, 0x1A, 0x77, 0x1C, 0xE7,
    0x1A, 0x7B, 0x27, 0x7D, 0xF7, 0x23, 0x2C, 0x81, 0x2B, 0xF3, 0x34, 0x2D, 0x38, 0x87, 0x12, 0x89,
    0x34, 0x37, 0x44, 0x33, 0x4E, 0x8F, 0x4C, 0x41, 0x14, 0x93, 0x5B, 0x95, 0x58, 0x1F, 0x5C, 0x99,
    0x56, 0x3F, 0x39, 0x55, 0x68, 0x9F, 0x75, 0x23, 0x5B, 0x5F, 0x74, 0xA5, 0x59, 0xA7, 0x7C, 0x69,
    0x68, 0x33, 0x8F, 0xAD, 0x88, 0x73, 0x90, 0xB1, 0x81, 0xB3, 0x94, 0x57, 0x98, 0x63, 0xA9, 0xB9,
    0x5D, 0x87, 0xA4, 0xBD, 0xB6, 0x53, 0xAC, 0x91, 0x8F, 0xC3, 0xA0, 0x75, 0xB8, 0x9B, 0xBC, 0x63,
    0xAC, 0xCB, 0xC4, 0xA5, 0xA7, 0xCF, 0xDD, 0xD1, 0xA9, 0xB5, 0xD4, 0xD5, 0xEA, 0xD7, 0xBD, 0xB9,
    0xB6, 0xDB, 0xF7, 0x83, 0xE8, 0xC3, 0xEC, 0x99, 0xBA, 0xE3, 0xF4, 0xCD, 0xF8, 0x93, 0x11, 0xE9,
    0x30, 0xEB, 0xEF, 0x03, 0x08, 0x33, 0x0C, 0xF1, 0xDC, 0x67, 0x14, 0x3D, 0x18, 0x13, 0x09, 0xF9,
    0x4A, 0x47, 0xD9, 0xFD, 0x16, 0xFF, 0x2C, 0x4B, 0x57, 0x03, 0x23, 0x05, 0xEF, 0x5B, 0x3C, 0x09,
    0x54, 0x33, 0x44, 0x65, 0x48, 0x8B, 0xF6, 0x11, 0x71, 0x6F, 0x54, 0x43, 0x4A, 0x17, 0x5C, 0x79,
    0x39, 0x1B, 0x57, 0x9D, 0x68, 0x3F, 0x6C, 0x21, 0x7F, 0x23, 0x70, 0x8D, 0x78, 0x27, 0x71, 0x63,
    0x98, 0x97, 0x84, 0x2D, 0x3D, 0x2F, 0x8C, 0xA1, 0xA5, 0x73, 0x8B, 0x35, 0x98, 0xAB, 0x5D, 0xC1,
    0xAA, 0x3B, 0xA4, 0x77, 0xA8, 0x3F, 0xA5, 0x41, 0x82, 0xBF, 0xB4, 0x45, 0xB2, 0xCD, 0xBC, 0xC9,
    0xCC, 0x4B, 0x84, 0x4D, 0xC8, 0xD3, 0xCC, 0xA3, 0xD5, 0x53, 0xD4, 0xDD, 0x9F, 0x57, 0xD9, 0x59,
    0xE6, 0xAF, 0xE4, 0x5D, 0xE6, 0x5F, 0xB5, 0xF1, 0xF3, 0xF7, 0xF3, 0xC3, 0xF8, 0xFB, 0xFC, 0x69,
};

TEST(ByteTransform, WorkedExamples) {
    struct Row {
        unsigned key;
        unsigned encrypted_0x41;
    };
    const Row rows[] = {
        {0x00, 0x41}, {0x02, 0x45}, {0x03, 0x46}, {0x07, 0x4A}, {0x2A, 0x9C},
        {0x70, 0xF7}, {0x7E, 0x52}, {0xF9, 0x38}, {0x82, 0x30}, {0x80, 0x71},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("key " + hex(row.key));
        const char encrypted = funkce(byte(0x41), byte(row.key));
        EXPECT_EQ(u(encrypted), row.encrypted_0x41);
        EXPECT_EQ(u(funkce_desifrovaci(encrypted, byte(row.key))), 0x41u);
    }
}

TEST(ByteTransform, WrapsAround) {
    struct Row {
        const char* what;
        unsigned key, input, output;
        bool forward;
    };
    const Row rows[] = {
        {"key 0x07 encrypts 0xFF", 0x07, 0xFF, 0x08, true},
        {"key 0x07 decrypts 0x00", 0x07, 0x00, 0xF7, false},
        {"key 0xF9 (-7) encrypts 0x00", 0xF9, 0x00, 0xF7, true},
        {"key 0x80 (-128) decrypts 0x00", 0x80, 0x00, 0xD0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const char in = byte(row.input), key = byte(row.key);
        const char out = row.forward ? funkce(in, key) : funkce_desifrovaci(in, key);
        EXPECT_EQ(u(out), row.output);
    }
}

// Every data byte under every key byte: the known offset is added on the way
// in and taken off on the way out, each direction undoes the other, and the
// key is read as signed whatever the signedness of the byte type.
TEST(ByteTransform, EveryPairAddsKnownOffsetAndRoundTrips) {
    struct Check {
        const char* what;
        bool (*holds)(char data, char key, unsigned offset);
    };
    const Check checks[] = {
        {"forward adds the offset",
         [](char d, char k, unsigned off) { return u(funkce(d, k)) == ((u(d) + off) & 0xFFu); }},
        {"inverse subtracts the offset",
         [](char d, char k, unsigned off) { return u(funkce_desifrovaci(d, k)) == ((u(d) - off) & 0xFFu); }},
        {"inverse undoes forward", [](char d, char k, unsigned) { return funkce_desifrovaci(funkce(d, k), k) == d; }},
        {"forward undoes inverse", [](char d, char k, unsigned) { return funkce(funkce_desifrovaci(d, k), k) == d; }},
        {"unsigned char agrees",
         [](char d, char k, unsigned) {
             return funkce(static_cast<unsigned char>(d), static_cast<unsigned char>(k)) == u(funkce(d, k));
         }},
        {"signed char agrees",
         [](char d, char k, unsigned) {
             return funkce(static_cast<signed char>(d), static_cast<signed char>(k)) ==
                    static_cast<signed char>(funkce(d, k));
         }},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.what);
        for (unsigned k = 0; k < 256; ++k) {
            SCOPED_TRACE("key " + hex(k));
            std::string wrong;
            for (unsigned a = 0; a < 256; ++a)
                if (!check.holds(byte(a), byte(k), expected_offset[k])) wrong.append(1, ' ').append(hex(a));
            EXPECT_TRUE(wrong.empty()) << "fails for data" << wrong;
        }
    }
}

TEST(ByteTransform, KeyZeroIsIdentity) {
    for (unsigned a = 0; a < 256; ++a) {
        SCOPED_TRACE("data " + hex(a));
        EXPECT_EQ(u(funkce(byte(a), byte(0))), a);
        EXPECT_EQ(u(funkce_desifrovaci(byte(a), byte(0))), a);
    }
}

// D(k) under start value P is D(k) under 0 plus c * P, with c determined by
// which of 7, 5, 3 and 2 divide the signed key. Exactly the keys with c = 0
// give the same output whatever the start value is. The transform is run
// with other start values than the program's through its own inner step.
unsigned offset_with_start(int start, char key) { return u(transform_detail::run(char{0}, key, +1, start)); }

TEST(ByteTransform, StartValueEntersOnlyThroughKnownFactor) {
    int independent = 0;
    for (int k = -128; k < 128; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        int c = 2;
        if (k % 7 == 0) c = 0;
        else if (k % 5 == 0) c = -1;
        else if (k % 2 == 0 || k % 3 == 0) c = 0;

        const char key = static_cast<char>(static_cast<signed char>(k));
        const unsigned base = offset_with_start(0, key);
        struct Row {
            int start;
            unsigned offset;
        };
        const Row rows[] = {
            {1, offset_with_start(1, key)},
            {-1, offset_with_start(-1, key)},
            {prep_start, u(funkce(char{0}, key))},
            {127, offset_with_start(127, key)},
            {-128, offset_with_start(-128, key)},
        };
        bool same_for_every_start = true;
        for (const Row& row : rows) {
            SCOPED_TRACE("start " + std::to_string(row.start));
            EXPECT_EQ(row.offset, static_cast<unsigned>(static_cast<int>(base) + c * row.start) & 0xFFu);
            same_for_every_start = same_for_every_start && row.offset == base;
        }
        EXPECT_EQ(same_for_every_start, c == 0);
        independent += same_for_every_start;
    }
    EXPECT_EQ(independent, 154);
}

// Block engine ----------------------------------------------------------------

std::vector<char> random_bytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<char> out(n);
    for (char& c : out) c = byte(static_cast<unsigned>(dist(rng)));
    return out;
}

// The straightforward file loop: data byte j under key byte j mod L.
std::vector<char> encrypt_bytewise(const std::vector<char>& key, const std::vector<char>& data) {
    std::vector<char> out;
    std::size_t i = 0;
    for (char c : data) {
        if (i >= key.size()) i = 0;
        out.push_back(funkce(c, key[i++]));
    }
    return out;
}

// Lengths of the successive pieces a buffer of `size` bytes is fed in.
using Split = std::vector<std::size_t>;

Split whole(std::size_t size) { return {size}; }

// Puts the start of every later piece at the last key position, so a full
// internal block reads the far end of the offset table.
Split after_all_but_one_key_byte(std::size_t size, std::size_t key_length) {
    if (size < key_length) return whole(size);
    return {key_length - 1, size - (key_length - 1)};
}

// Mostly small pieces (including empty ones), sometimes ones longer than the
// engine's internal block, so key and block boundaries fall anywhere.
Split random_split(std::mt19937& rng, std::size_t size) {
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<std::size_t> small(0, 17), large(1, 3 * KeyOffsets::block_size / 2);
    Split pieces;
    for (std::size_t done = 0; done < size;) {
        const std::size_t want = kind(rng) == 0 ? large(rng) : small(rng);
        pieces.push_back(std::min(want, size - done));
        done += pieces.back();
    }
    return pieces;
}

template <typename Step>
void in_pieces(std::vector<char>& data, const Split& split, Step step) {
    std::size_t done = 0;
    for (std::size_t n : split) {
        step(data.data() + done, n);
        done += n;
    }
    ASSERT_EQ(done, data.size());
}

TEST(BlockCipher, MatchesBytewiseLoopForAnySplit) {
    std::mt19937 rng(20240611);
    for (std::size_t key_length : {1u, 2u, 1024u, 4095u, 4096u}) {
        const std::vector<char> key = random_bytes(rng, key_length);
        const KeyOffsets offsets(key.data(), key.size());
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, key_length - 1, key_length, key_length + 1,
                                 std::size_t{200000}}) {
            const std::vector<char> plain = random_bytes(rng, size);
            const std::vector<char> expected = encrypt_bytewise(key, plain);
            struct Row {
                const char* how;
                Split split;
            };
            const Row rows[] = {
                {"in one call", whole(size)},
                {"after all but one key byte", after_all_but_one_key_byte(size, key_length)},
                {"in random pieces", random_split(rng, size)},
            };
            for (const Row& row : rows) {
                SCOPED_TRACE("key length " + std::to_string(key_length) + ", data size " + std::to_string(size) +
                             ", encrypted " + row.how);
                std::vector<char> data = plain;
                BlockCipher encoder(offsets);
                in_pieces(data, row.split, [&](char* p, std::size_t n) { encoder.encrypt(p, n); });
                EXPECT_TRUE(data == expected);
                char next = 'x';
                encoder.encrypt(&next, 1);
                EXPECT_EQ(next, funkce('x', key[size % key_length])) << "the byte after them takes the next key byte";

                BlockCipher decoder(offsets);
                in_pieces(data, random_split(rng, size), [&](char* p, std::size_t n) { decoder.decrypt(p, n); });
                EXPECT_TRUE(data == plain) << "decrypted in random pieces";
            }
        }
    }
}

// Blocks worked on out of order: after a seek the cipher goes on as the file
// loop would at that data byte, whatever it did before.
TEST(BlockCipher, SeekContinuesAtTheGivenDataByte) {
    std::mt19937 rng(7);
    const std::vector<char> key = random_bytes(rng, 5);
    const KeyOffsets offsets(key.data(), key.size());
    const std::vector<char> plain = random_bytes(rng, 12);
    const std::vector<char> expected = encrypt_bytewise(key, plain);
    struct Row {
        const char* what;
        std::size_t done_before;  // bytes encrypted before the seek
        std::size_t index;
    };
    const Row rows[] = {
        {"back to the first byte after three", 3, 0},
        {"to a byte inside the first key round", 0, 3},
        {"to a byte past the key's length", 7, 11},
        {"to the byte it stands at", 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BlockCipher cipher(offsets);
        std::vector<char> before = plain;
        cipher.encrypt(before.data(), row.done_before);
        std::vector<char> rest(plain.begin() + static_cast<std::ptrdiff_t>(row.index), plain.end());
        cipher.seek(row.index);
        cipher.encrypt(rest.data(), rest.size());
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + static_cast<std::ptrdiff_t>(row.index)));
    }
}

TEST(KeyOffsets, RejectsKeysOutsideOneTo4096Bytes) {
    const std::vector<char> key(KeyOffsets::max_key_length + 1, 'k');
    struct Row {
        const char* data;
        std::size_t length;
        bool accepted;
    };
    const Row rows[] = {
        {key.data(), 0, false},
        {key.data(), 1, true},
        {key.data(), KeyOffsets::max_key_length, true},
        {key.data(), KeyOffsets::max_key_length + 1, false},
        {nullptr, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("length " + std::to_string(row.length) + (row.data ? "" : ", null key"));
        if (row.accepted) {
            const KeyOffsets offsets(row.data, row.length);
            EXPECT_EQ(offsets.key_length(), row.length);
            // A zero data byte comes out as the offset of its key byte, past
            // the end of the key too.
            std::string zeros(row.length + 1, '\0');
            BlockCipher(offsets).encrypt(zeros.data(), zeros.size());
            EXPECT_EQ(zeros, std::string(row.length + 1, byte(expected_offset[static_cast<unsigned char>('k')])));
        } else {
            EXPECT_THROW(KeyOffsets(row.data, row.length), std::invalid_argument);
        }
    }
}

// "a\r\n" n times.
std::string repeat_crlf(std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s += "a\r\n";
    return s;
}

TEST(BareLfFinder, FindsALoneLfWhereverTheInputIsCut) {
    struct Row {
        const char* name;
        std::string input;
        bool bare;
    };
    const Row rows[] = {
        {"empty", "", false},
        {"CR LF line ends", "a\r\nb\r\n", false},
        {"a lone CR", "a\rb\r", false},
        {"an LF at the start", "\nab", true},
        {"an LF alone", "a\nb", true},
        {"LF after CR LF", "a\r\n\nb", true},
        {"CR CR LF", "a\r\r\n", false},
        {"LF at the very end", "a\r\nb\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cut in two at every place, and fed one byte at a time.
        for (std::size_t cut = 0; cut <= row.input.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            files::BareLfFinder finder;
            finder.scan(row.input.data(), cut);
            finder.scan(row.input.data() + cut, row.input.size() - cut);
            EXPECT_EQ(finder.found(), row.bare);
        }
        files::BareLfFinder bytewise;
        for (const char c : row.input) bytewise.scan(&c, 1);
        EXPECT_EQ(bytewise.found(), row.bare) << "byte by byte";
    }
    // Input that goes on from a CR: an LF opening it is that CR's pair.
    EXPECT_FALSE(files::BareLfFinder(true).scan("\nabc", 4));
    EXPECT_TRUE(files::BareLfFinder(false).scan("\nabc", 4));
    // Long enough for the wide steps, with the bare LF at every place.
    for (std::size_t at = 1; at < 70; ++at) {
        std::string text = repeat_crlf(35);
        EXPECT_FALSE(files::BareLfFinder().scan(text.data(), text.size()));
        text[at] = '\n';
        const bool bare = text[at - 1] != '\r';
        EXPECT_EQ(files::BareLfFinder().scan(text.data(), text.size()), bare) << "LF at " << at;
    }
}

// Text mode as any copy of the program writes it: every CR LF read as LF,
// whether or not the source also holds bare LFs.
std::string folded(const std::string& s) {
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k)
        if (!(s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n')) out += s[k];
    return out;
}

// Whether encryption classifies the source as text: no "%PDF" at the start
// and at most ten control bytes (signed value below 32) among the first 49.
bool classified_as_text(const std::string& s) {
    if (s.starts_with("%PDF")) return false;
    int control = 0;
    for (std::size_t k = 0; k < std::min<std::size_t>(s.size(), 49); ++k)
        if (static_cast<signed char>(s[k]) < 32) ++control;
    return control <= 10;
}

TEST(TextCheck, WhatTheRightKeyGivesBackIsNeverRefused) {
    // Sources near the limit: mostly letters, with line ends, lone CRs, tabs
    // and high bytes, so that many have ten control bytes or nearly so.
    std::mt19937 rng(2024);
    const std::string pool = "abcdefgh %PDF\r\n\r\n\n\t\xE1\x9A\x00\x1A"s;
    int text_sources = 0;
    for (int n = 0; n < 200000; ++n) {
        std::string source(rng() % 80, ' ');
        for (char& c : source) c = pool[rng() % pool.size()];
        if (rng() % 8 == 0) source.insert(0, "%PDF");
        if (!classified_as_text(source)) continue;
        ++text_sources;
        // Decryption with the right key gives back the data bytes encryption
        // stored: the folded source.
        const std::string data = folded(source);
        ASSERT_TRUE(could_be_text(data)) << ::testing::PrintToString(source);
    }
    EXPECT_GT(text_sources, 10000);
}

TEST(TextCheck, AWrongKeyOnTextIsNearlyAlwaysCaught) {
    const std::string text = "Prilis zlutoucky kun upel dabelske ody.\r\nDruhy radek.\r\n";
    std::mt19937 rng(77);
    const std::vector<char> right = random_bytes(rng, 1024);
    std::string data = folded(text);
    const KeyOffsets offsets(right.data(), right.size());
    BlockCipher(offsets).encrypt(data.data(), data.size());
    int caught = 0;
    constexpr int tries = 1000;
    for (int n = 0; n < tries; ++n) {
        const std::vector<char> wrong = random_bytes(rng, 1024);
        std::string back = data;
        const KeyOffsets wrong_offsets(wrong.data(), wrong.size());
        BlockCipher(wrong_offsets).decrypt(back.data(), back.size());
        if (!could_be_text(back)) ++caught;
    }
    EXPECT_GE(caught, tries * 99 / 100);
    std::string back = data;
    BlockCipher(offsets).decrypt(back.data(), back.size());
    EXPECT_TRUE(could_be_text(back)) << "the right key";
}

TEST(TextCheck, KnownTags) {
    for (const char* tag : {"txt", "bin"}) EXPECT_TRUE(known_tag(tag)) << tag;
    for (const char* tag : {"", "t", "tx", "TXT", "abc", "txt "}) EXPECT_FALSE(known_tag(tag)) << tag;
}

}  // namespace
