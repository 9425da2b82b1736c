// Throughput of the codec: the hashed encoder against the plain tree
// encoder (same output), the decoder in the restore engine's 4000-byte
// chunks, and the CRC-32.
//
// Corpora: text is the C headers under /usr/include (first 8 MB read),
// binary an executable from /usr/bin; both fall back to generated data when
// missing.
#include "bench/lzw_tree_ref.h"
#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each corpus is capped at 8 MB (8,388,608 bytes); generated corpora are exactly this size.
constexpr size_t CORPUS_LIMIT = 8u << 20;

// The fixed seed makes the data the same on every run. Text draws each byte from the 20 characters
// of the literal, binary from 0 to 63, so both repeat enough for LZW to find strings.
Bytes generated(size_t n, uint32_t seed, bool text) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = text ? static_cast<uint8_t>("etaoin shrdlu\n{};()="[rng() % 20]) : static_cast<uint8_t>(rng() % 64);
    return b;
}

const Bytes& text_corpus() {
    // Built once on first use and shared by every benchmark, so the disk reading is never timed.
    static const Bytes corpus = [] {
        Bytes b;
        std::error_code ec;
        // The error_code overloads report a missing or unreadable tree through ec instead of
        // throwing. The size check runs before each file, so the last file can overshoot the cap;
        // the resize below trims it.
        for (auto it = fs::recursive_directory_iterator("/usr/include", ec);
             it != fs::recursive_directory_iterator() && b.size() < CORPUS_LIMIT; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".h")
                continue;
            std::ifstream f(it->path(), std::ios::binary);
            b.insert(b.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        // Under 1 MB of headers is replaced whole by generated text, not topped up.
        if (b.size() < (1u << 20))
            b = generated(CORPUS_LIMIT, 1, true);
        b.resize(std::min(b.size(), CORPUS_LIMIT));
        return b;
    }();
    return corpus;
}

const Bytes& binary_corpus() {
    static const Bytes corpus = [] {
        // Candidates are tried in order and the first of at least 1 MB wins; a file that cannot be
        // opened reads as empty and is passed over.
        for (const char* p : {"/usr/bin/cmake", "/usr/bin/gdb", "/usr/bin/perl", "/usr/bin/git"}) {
            std::ifstream f(p, std::ios::binary);
            Bytes b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
            if (b.size() >= (1u << 20)) {
                b.resize(std::min(b.size(), CORPUS_LIMIT));
                return b;
            }
        }
        return generated(CORPUS_LIMIT, 2, false);
    }();
    return corpus;
}

// 0 selects text; any other value selects binary, matching the benchmarks' 0/1 argument.
const Bytes& corpus(int which) {
    return which == 0 ? text_corpus() : binary_corpus();
}

// Feeds the corpus as one file's stream in 2048-byte blocks, first set only on the first block and
// last only on the block ending at in.size(); each block is written at out[put], where the
// previous block's whole bytes ended.
size_t encode_hashed(const Bytes& in, Bytes& out) {
    size_t put = 0;
    for (size_t pos = 0; pos < in.size();) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(2048, in.size() - pos));
        put += lzw_encode_block(in.data() + pos, out.data() + put, n, pos == 0, pos + n == in.size());
        pos += n;
    }
    return put;
}

void BM_EncodeHashed(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    // One LZW_BLOCK_OUT_SIZE per full 2048-byte block plus one for a short final block: 4096 + 1
    // for the 8 MB corpus.
    Bytes out(in.size() / 2048 * LZW_BLOCK_OUT_SIZE + LZW_BLOCK_OUT_SIZE);
    size_t put = 0;
    for (auto _ : state) {
        put = encode_hashed(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    // Compressed bytes per input byte, from the last iteration; every iteration encodes the same
    // input.
    state.counters["ratio"] = static_cast<double>(put) / static_cast<double>(in.size());
}

// The text corpus cut into files of range(0) bytes, each its own stream:
// a backup of many small files, where the dictionary reset per file counts.
void BM_EncodeSmallFiles(benchmark::State& state) {
    const Bytes& in = corpus(0);
    const auto file = static_cast<size_t>(state.range(0));
    // Beyond the full blocks, one more block of room per file for each file's short last block;
    // with 300-byte files every block is short.
    Bytes out(in.size() / 2048 * LZW_BLOCK_OUT_SIZE + (in.size() / file + 1) * LZW_BLOCK_OUT_SIZE);
    for (auto _ : state) {
        size_t put = 0;
        for (size_t start = 0; start < in.size(); start += file) {
            const size_t stop = std::min(in.size(), start + file);
            for (size_t pos = start; pos < stop;) {
                const auto n = static_cast<uint32_t>(std::min<size_t>(2048, stop - pos));
                // Each file starts with first set, so the dictionary restarts, and its last block
                // closes its own stream.
                put += lzw_encode_block(in.data() + pos, out.data() + put, n, pos == start, pos + n == stop);
                pos += n;
            }
        }
        benchmark::DoNotOptimize(put);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_EncodeTree(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    Bytes out(in.size() / 2048 * LZW_BLOCK_OUT_SIZE + LZW_BLOCK_OUT_SIZE);
    // Heap-allocated, since its three tables take 40,960 bytes; reused each iteration, its first
    // block resetting it.
    auto enc = std::make_unique<ksxref::TreeEncoder>();
    for (auto _ : state) {
        size_t put = 0;
        for (size_t pos = 0; pos < in.size();) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(2048, in.size() - pos));
            // The tree encoder returns only whole bytes and puts the partial one back at out[0] of
            // the next block, which is why the next block is written at out[put].
            put += enc->encode_block(in.data() + pos, out.data() + put, n, pos == 0, pos + n == in.size());
            pos += n;
        }
        benchmark::DoNotOptimize(put);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Decode(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    Bytes stream(in.size() / 2048 * LZW_BLOCK_OUT_SIZE + LZW_BLOCK_OUT_SIZE);
    // Encoded once, outside the timed loop, and cut to the stream's real length.
    stream.resize(encode_hashed(in, stream));
    Bytes chunk(4002), out(LZW_DECODE_OUT_SIZE);
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        bool first = true;
        for (size_t pos = 0; pos < stream.size();) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(4000, stream.size() - pos));
            // Each chunk sits two bytes past the buffer's start, the layout ksxlzw's decode also
            // uses.
            std::memcpy(chunk.data() + 2, stream.data() + pos, n);
            uint32_t count = n;
            // count goes in as the bytes offered and comes back as the bytes consumed; pos
            // advances by that, so bytes handed back are copied in again with the next chunk.
            total += lzw_decode(chunk.data() + 2, out.data(), count, first);
            first = false;
            pos += count;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Only the last iteration's total is checked.
    if (total != in.size())
        state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Crc32(benchmark::State& state) {
    const Bytes& in = corpus(1);
    for (auto _ : state) {
        // Reset each pass so every pass computes the same CRC, fed in the engine's 2048-byte
        // pieces.
        crc_register = CRC_START;
        for (size_t pos = 0; pos < in.size(); pos += 2048)
            crc32_update(in.data() + pos, std::min<size_t>(2048, in.size() - pos));
        benchmark::DoNotOptimize(crc_register);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The plain 256-entry table loop, one byte per step: the yardstick zlib's
// braided crc32 is measured against.
void BM_Crc32ByteTable(benchmark::State& state) {
    static uint32_t table[256];
    // Built outside the timed loop. Each entry shifts its index eight times; 0u - (r & 1u) is all
    // ones when the bit shifted out is 1 and zero otherwise, so the polynomial is XORed in only
    // then, without a branch.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k)
            r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
        table[i] = r;
    }
    const Bytes& in = corpus(1);
    uint32_t reg = 0;
    for (auto _ : state) {
        reg = CRC_START;
        for (uint8_t b : in)
            reg = table[(reg ^ b) & 0xFF] ^ (reg >> 8);
        benchmark::DoNotOptimize(reg);
    }
    // Neither register is complemented, so the table loop must end equal to crc_register after one
    // crc32_update over the corpus.
    crc_register = CRC_START;
    crc32_update(in.data(), in.size());
    if (reg != crc_register)
        state.SkipWithError("table CRC differs from crc32_update");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

} // namespace

// ArgName labels the argument "binary": 0 runs the text corpus, 1 the binary one.
BENCHMARK(BM_EncodeHashed)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);
// 300-byte files are one short block each; 4000-byte files are two blocks, 2048 and 1952 bytes.
BENCHMARK(BM_EncodeSmallFiles)->Arg(300)->Arg(4000)->ArgName("file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTree)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32ByteTable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
