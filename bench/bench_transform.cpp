// Throughput of the block engine against the byte-at-a-time transform loop,
// with the longest key the program accepts.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "cipher/blocks.h"
#include "templates.h"

namespace {

// The longest accepted key, so that both the offset table and the bytewise key index cover the
// widest key cycle.
constexpr std::size_t key_length = KeyOffsets::max_key_length;
// 1 MiB per iteration is 16 blocks of KeyOffsets::block_size (64 KiB). It is also a multiple of
// the 4096-byte key, so each pass starts again at key position 0.
constexpr std::size_t buffer_size = 1 << 20;

// The fixed seeds give every run the same bytes. Each value from 0 to 255 reaches char through
// unsigned char.
std::vector<char> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<char> out(n);
    for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(dist(rng)));
    return out;
}

// The key is built on the first call only, so its generation is never timed.
const std::vector<char>& key() {
    static const std::vector<char> k = random_bytes(key_length, 1);
    return k;
}

void finish(benchmark::State& state) {
    // Lets the benchmark library report bytes per second over the whole run.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer_size));
}

void BM_BlockEncrypt(benchmark::State& state) {
    const KeyOffsets offsets(key().data(), key().size());
    BlockCipher cipher(offsets);
    std::vector<char> data = random_bytes(buffer_size, 2);
    for (auto _ : state) {
        cipher.encrypt(data.data(), data.size());
        // Keeps the in-place writes to data from being dropped as unused.
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_BlockDecrypt(benchmark::State& state) {
    const KeyOffsets offsets(key().data(), key().size());
    BlockCipher cipher(offsets);
    std::vector<char> data = random_bytes(buffer_size, 2);
    for (auto _ : state) {
        cipher.decrypt(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The file loop as a reader of one byte at a time would run it.
template <char (*Transform)(const char&, const char&)>
void BM_Bytewise(benchmark::State& state) {
    const std::vector<char>& k = key();
    std::vector<char> data = random_bytes(buffer_size, 2);
    // The index lives outside the timed loop, so the key position carries on across iterations, as
    // BlockCipher's position does across calls.
    std::size_t i = 0;
    for (auto _ : state) {
        for (char& c : data) {
            // The index wraps before it is used, so k is never read past its end.
            if (i >= k.size()) i = 0;
            c = Transform(c, k[i++]);
        }
        benchmark::ClobberMemory();
    }
    finish(state);
}

// Per-key set-up cost, paid once for each key load.
void BM_KeyOffsetsSetup(benchmark::State& state) {
    for (auto _ : state) {
        KeyOffsets offsets(key().data(), key().size());
        // Using run(0) keeps the construction of the table from being optimised away.
        benchmark::DoNotOptimize(offsets.run(0));
    }
}

}  // namespace

BENCHMARK(BM_BlockEncrypt);
BENCHMARK(BM_BlockDecrypt);
// Name replaces the template instantiation's spelling in the report.
BENCHMARK(BM_Bytewise<funkce<char>>)->Name("BM_BytewiseEncrypt");
BENCHMARK(BM_Bytewise<funkce_desifrovaci<char>>)->Name("BM_BytewiseDecrypt");
BENCHMARK(BM_KeyOffsetsSetup);
