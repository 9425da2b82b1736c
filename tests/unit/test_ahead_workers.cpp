// The engines' second threads against their one-thread flow: fill after
// fill handed to the compressing worker, read after read to the decoding
// one, each taken block or chunk either done by the worker or, where it was
// late, done by the engine's own thread. Whoever does each piece, the
// output, the CRC registers and the decoder's stops must be those of the
// plain flow. Timing decides who does what, so the runs are repeated with
// pauses of several lengths between the hand-overs.
#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"
#include "engines/backup/pack_ahead.h"
#include "engines/common/get_buf.h"
#include "engines/restore/decode_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct File {
    Bytes data;
    bool compress = true;
};

// Text-like bytes that compress, random ones that do not, and runs.
Bytes content(std::mt19937& rng, size_t n, int kind) {
    static const char* words[] = {"backup ", "set ", "disk ", "file ", "the ", "of ", "and ", "\r\n", "DATA", "1990 "};
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        if (kind == 0) {
            const char* w = words[rng() % 10];
            b.insert(b.end(), w, w + std::strlen(w));
        } else if (kind == 1) {
            b.push_back(static_cast<uint8_t>(rng()));
        } else {
            b.push_back(0);
        }
    }
    b.resize(n);
    return b;
}

std::vector<File> make_files(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<File> files;
    for (int i = 0; i < 400; ++i) {
        size_t n = 1 + rng() % 3000;
        if (i % 37 == 0)
            n = 50000 + rng() % 150000;   // across fills
        if (i % 53 == 0)
            n = 2048 * (1 + rng() % 3);   // on block boundaries
        File f;
        const int kind = i % 11 == 0 ? 1 : (i % 29 == 0 ? 2 : 0);
        f.data = content(rng, n, kind);
        if (i % 13 == 0)
            f.data = content(rng, 700, 1), f.data.resize(n, 'x');   // a first block that does not shrink
        f.compress = i % 17 != 0;
        files.push_back(std::move(f));
    }
    return files;
}

void pause_for(unsigned micros) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// What the backup engine stores of each file: its stored bytes and CRC.
struct Stored {
    Bytes bytes;
    uint32_t crc = 0;
    bool compressed = false;
    bool operator==(const Stored&) const = default;
};

// The backup driver's walk: fills of up to INPUT_BUFFER_SIZE bytes, blocks
// of up to 2048 never across a file. With `ahead` each fill's blocks go to
// the worker, published in pieces with `pause` between them.
std::vector<Stored> back_up(const std::vector<File>& files, bool ahead, unsigned pause, uint32_t& worker_blocks) {
    std::vector<Stored> out(files.size());
    std::vector<uint8_t> buffer(INPUT_BUFFER_SIZE);
    input_buffer = buffer.data();
    Bytes block(LZW_BLOCK_OUT_SIZE);
    size_t fi = 0, pos = 0;   // the file and offset the next fill starts at
    bool compress = false, first = true;
    worker_blocks = 0;
    while (fi < files.size()) {
        // The fill: bytes of whole and partial files, and its blocks.
        struct Cut {
            size_t file;
            AheadBlock b;
        };
        std::vector<Cut> cuts;
        uint32_t filled = 0;
        size_t f = fi, p = pos;
        while (f < files.size() && filled < INPUT_BUFFER_SIZE) {
            const Bytes& d = files[f].data;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(d.size() - p, INPUT_BUFFER_SIZE - filled));
            std::memcpy(buffer.data() + filled, d.data() + p, n);
            for (uint32_t o = 0; o < n;) {
                const uint32_t len = std::min<uint32_t>(2048, n - o);
                const bool last = p + o + len == d.size();
                cuts.push_back({f, {filled + o, len, p + o == 0, last, files[f].compress}});
                o += len;
            }
            filled += n;
            p += n;
            if (p == d.size()) {
                ++f;
                p = 0;
            }
        }
        if (ahead) {
            pack_ahead_begin();
            for (size_t i = 0; i < cuts.size(); ++i) {
                pack_ahead_add(cuts[i].b);
                if (i % 8 == 7 && i + 1 != cuts.size()) {
                    pack_ahead_publish(false);
                    pause_for(pause);
                }
            }
            pack_ahead_publish(true);
        }
        bool worker_has = ahead;
        for (size_t i = 0; i < cuts.size(); ++i) {
            const AheadBlock& b = cuts[i].b;
            Stored& s = out[cuts[i].file];
            if (b.first) {
                compress = b.compress;
                crc_register = CRC_START;
                first = true;
            }
            uint32_t stored = 0;
            const uint8_t* from = nullptr;
            if (worker_has) {
                AheadResult r = pack_ahead_take(static_cast<uint32_t>(i));
                if (r.encoded) {
                    ++worker_blocks;
                    stored = r.size;
                    from = r.data;
                    compress = r.compressed;
                    crc_register = r.crc;
                }
            }
            if (!from) {
                if (compress)
                    stored = lzw_encode_block(buffer.data() + b.offset, block.data(), b.len, first, b.last);
                if (!compress || (first && stored >= b.len)) {
                    std::memcpy(block.data(), buffer.data() + b.offset, b.len);
                    stored = b.len;
                    compress = false;
                }
                from = block.data();
                crc32_update(from, stored);
            }
            first = false;
            s.bytes.insert(s.bytes.end(), from, from + stored);
            s.compressed = compress;
            if (b.last)
                s.crc = crc_register;
        }
        fi = f;
        pos = p;
    }
    input_buffer = nullptr;
    return out;
}

TEST(AheadWorkers, CompressingAheadStoresWhatOneThreadStores) {
    const std::vector<File> files = make_files(3);
    uint32_t none = 0;
    const std::vector<Stored> plain = back_up(files, false, 0, none);
    uint32_t taken_from_worker = 0;
    for (unsigned pause : {0u, 5u, 40u, 200u}) {
        SCOPED_TRACE(pause);
        uint32_t worker_blocks = 0;
        const std::vector<Stored> two = back_up(files, true, pause, worker_blocks);
        ASSERT_EQ(two.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i)
            ASSERT_TRUE(two[i] == plain[i]) << "file " << i;
        taken_from_worker += worker_blocks;
    }
    // With pauses of 200 microseconds between pieces the worker gets some.
    EXPECT_GT(taken_from_worker, 0u);
}

// The restore loop's walk over one file's stored bytes: reads of up to
// `read_size`, chunks of up to 4000 cut where the decoder stops.
struct Restored {
    Bytes data;
    std::vector<uint32_t> cuts;   // the stored bytes of each chunk
    uint32_t crc = 0;
    bool malformed = false;
};

Restored restore(const Bytes& stored, size_t read_size, bool ahead, unsigned pause, uint32_t& worker_chunks) {
    Restored r;
    std::vector<uint8_t> buf(read_size + 2);
    auto out = std::make_unique<uint8_t[]>(LZW_DECODE_OUT_SIZE);
    uint32_t remaining = static_cast<uint32_t>(stored.size());
    size_t at = 0;
    bool first = true;
    crc_register = CRC_START;
    while (remaining > 0) {
        const size_t count = std::min<size_t>(read_size, stored.size() - at);
        std::memcpy(buf.data() + 2, stored.data() + at, count);
        at += count;
        uint8_t* p = buf.data() + 2;
        uint32_t left = static_cast<uint32_t>(count);
        bool worker_has = ahead;
        if (ahead)
            decode_ahead_start(p, left, remaining, first, crc_register);
        while (left != 0 && remaining != 0) {
            pause_for(pause);
            uint32_t n = std::min<uint32_t>({left, remaining, 4000});
            if (worker_has) {
                DecodedChunk c = decode_ahead_take();
                if (c.in != nullptr) {
                    EXPECT_EQ(c.in, p);
                    ++worker_chunks;
                    n = c.in_count;
                    r.cuts.push_back(n);
                    r.data.insert(r.data.end(), c.out, c.out + c.out_count);
                    r.malformed = r.malformed || c.malformed;
                    crc_register = c.crc;
                    first = false;
                    p += n;
                    left -= n;
                    remaining -= n;
                    continue;
                }
                worker_has = false;
            }
            const uint32_t made = lzw_decode(p, out.get(), n, first);
            r.cuts.push_back(n);
            first = false;
            r.malformed = r.malformed || lzw_stop == LzwStop::malformed;
            r.data.insert(r.data.end(), out.get(), out.get() + made);
            crc32_update(p, n);
            p += n;
            left -= n;
            remaining -= n;
        }
    }
    r.crc = crc_register;
    return r;
}

Bytes encode_file(const Bytes& data) {
    Bytes stream, block(LZW_BLOCK_OUT_SIZE);
    for (size_t pos = 0; pos < data.size();) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(2048, data.size() - pos));
        const uint32_t got = lzw_encode_block(data.data() + pos, block.data(), n, pos == 0, pos + n == data.size());
        stream.insert(stream.end(), block.begin(), block.begin() + got);
        pos += n;
    }
    return stream;
}

TEST(AheadWorkers, DecodingAheadRestoresWhatOneThreadRestores) {
    std::mt19937 rng(5);
    std::vector<Bytes> streams;
    std::vector<Bytes> originals;
    for (int i = 0; i < 6; ++i) {
        Bytes d = content(rng, 20000 + rng() % 200000, i == 3 ? 2 : 0);   // zeros stop at the output limit
        originals.push_back(d);
        streams.push_back(encode_file(d));
    }
    // A damaged stream: the decoder's stop must come at the same chunk.
    Bytes bad = streams[0];
    for (size_t i = bad.size() / 3; i < bad.size(); i += 97)
        bad[i] ^= 0xFF;
    streams.push_back(bad);
    originals.emplace_back();

    uint32_t taken_from_worker = 0;
    for (size_t k = 0; k < streams.size(); ++k) {
        SCOPED_TRACE(k);
        uint32_t none = 0;
        const Restored plain = restore(streams[k], 61438, false, 0, none);
        if (!originals[k].empty()) {
            ASSERT_TRUE(plain.data == originals[k]);
        }
        for (size_t read_size : {size_t{61438}, size_t{9000}}) {
            for (unsigned pause : {0u, 20u, 100u}) {
                SCOPED_TRACE(pause);
                uint32_t chunks = 0;
                const Restored two = restore(streams[k], read_size, true, pause, chunks);
                const Restored one = restore(streams[k], read_size, false, 0, none);
                ASSERT_TRUE(two.data == one.data);
                EXPECT_TRUE(two.cuts == one.cuts);
                EXPECT_EQ(two.crc, one.crc);
                EXPECT_EQ(two.malformed, one.malformed);
                taken_from_worker += chunks;
            }
        }
    }
    EXPECT_GT(taken_from_worker, 0u);
}

// Small files decoded whole by the worker, a batch at a time: the loop's
// own walk over one file whose stored bytes it has whole (chunks of up to
// 4000 cut where the decoder stops, output kept up to the file's size).
struct SmallFile {
    Bytes stream;
    uint32_t size = 0;
};

// `crc`: the CRC register is the loop's, one thread's only.
Restored restore_alone(const SmallFile& f, bool crc = true) {
    Restored r;
    Bytes in(f.stream.size() + 2);
    std::memcpy(in.data() + 2, f.stream.data(), f.stream.size());
    auto out = std::make_unique<uint8_t[]>(LZW_DECODE_OUT_SIZE);
    uint8_t* p = in.data() + 2;
    auto remaining = static_cast<uint32_t>(f.stream.size());
    bool first = true;
    if (crc)
        crc_register = CRC_START;
    while (remaining != 0) {
        uint32_t n = std::min<uint32_t>(remaining, 4000);
        const uint32_t made = lzw_decode(p, out.get(), n, first);
        first = false;
        r.malformed = r.malformed || lzw_stop == LzwStop::malformed;
        if (crc)
            crc32_update(p, n);
        const size_t kept = std::min<size_t>(made, f.size - std::min<size_t>(f.size, r.data.size()));
        r.data.insert(r.data.end(), out.get(), out.get() + kept);
        r.cuts.push_back(n);
        p += n;
        remaining -= n;
    }
    r.crc = crc ? crc_register : 0;
    return r;
}

// The same files through batches: all their streams lie in one buffer (as
// the loop's bytes read ahead do), batches of as many as fit are handed
// over, the loop comes to each file after `pause` (the time it takes to
// make the file before), passes some over, and drops some batches half way
// (the window is read again). Files it takes undecoded it decodes itself,
// on its own decoder, while the worker goes on with the next.
std::vector<Restored> restore_in_batches(const std::vector<SmallFile>& files, unsigned pause, uint32_t& by_worker,
                                         uint32_t& by_loop) {
    std::vector<Restored> got(files.size());
    Bytes window(2);
    std::vector<size_t> at;
    for (const SmallFile& f : files) {
        at.push_back(window.size());
        window.insert(window.end(), f.stream.begin(), f.stream.end());
    }
    size_t i = 0;
    unsigned batch = 0;
    while (i < files.size()) {
        if (!decode_files_wanted(files[i].size)) {
            got[i] = restore_alone(files[i]);
            ++i;
            continue;
        }
        decode_files_begin();
        size_t end = i;
        while (end < files.size() && decode_files_wanted(files[end].size) &&
               decode_files_add(window.data() + at[end], static_cast<uint32_t>(files[end].stream.size()), files[end].size))
            ++end;
        decode_files_publish();
        const bool half = ++batch % 3 == 0;
        for (size_t k = i; k < end; ++k) {
            if (half && k == (i + end) / 2) {
                decode_files_drop();
                end = k;   // the rest is published again
                break;
            }
            pause_for(pause);
            if (k % 7 == 3)
                continue;   // passed over: never taken
            const DecodedFile d = decode_files_take(static_cast<uint32_t>(k - i));
            if (!d.decoded) {
                ++by_loop;
                got[k] = restore_alone(files[k]);
                continue;
            }
            ++by_worker;
            Restored& r = got[k];
            const uint8_t* out = d.out;
            uint32_t produced = 0;
            for (uint32_t c = 0; c < d.chunk_count; ++c) {
                const FileChunk& ch = d.chunks[c];
                r.cuts.push_back(ch.in_count);
                r.malformed = r.malformed || ch.malformed;
                // The loop keeps no more than the size, and expects the
                // worker kept the same.
                const uint32_t keep = produced + ch.out_count > files[k].size ? files[k].size - produced : ch.out_count;
                EXPECT_EQ(keep, ch.kept);
                r.data.insert(r.data.end(), out, out + ch.kept);
                out += ch.kept;
                produced += ch.kept;
            }
            r.crc = d.crc;
        }
        i = end;
    }
    decode_files_drop();
    return got;
}

TEST(AheadWorkers, SmallFilesDecodedInBatchesAreWhatOneThreadDecodes) {
    std::mt19937 rng(9);
    std::vector<SmallFile> files;
    for (int i = 0; i < 700; ++i) {
        Bytes d = content(rng, rng() % 3000, i % 23 == 0 ? 1 : 0);
        if (i % 97 == 5)
            d = content(rng, 90000 + rng() % 60000, 2);   // zeros: chunks cut at the output limit
        SmallFile f{encode_file(d), static_cast<uint32_t>(d.size())};
        if (i % 61 == 7 && f.stream.size() > 40) {
            for (size_t k = f.stream.size() / 2; k < f.stream.size(); k += 13)
                f.stream[k] ^= 0xA5;   // damaged: malformed or a wrong CRC
        }
        if (i % 89 == 9)
            f.size /= 2;   // the stream gives more than the size
        if (i % 211 == 10)
            f.size = AHEAD_FILE_OUT + 1;   // too large to hand over
        if (d.empty())
            continue;   // the loop never decodes an empty file
        files.push_back(std::move(f));
    }
    std::vector<Restored> plain;
    for (const SmallFile& f : files)
        plain.push_back(restore_alone(f));

    uint32_t by_worker = 0, by_loop = 0;
    for (unsigned pause : {0u, 3u, 20u, 80u}) {
        SCOPED_TRACE(pause);
        const std::vector<Restored> two = restore_in_batches(files, pause, by_worker, by_loop);
        for (size_t k = 0; k < files.size(); ++k) {
            if (k % 7 == 3 && two[k].cuts.empty())
                continue;   // passed over
            SCOPED_TRACE(k);
            ASSERT_TRUE(two[k].data == plain[k].data);
            EXPECT_TRUE(two[k].cuts == plain[k].cuts);
            EXPECT_EQ(two[k].crc, plain[k].crc);
            EXPECT_EQ(two[k].malformed, plain[k].malformed);
        }
    }
    // Both threads decoded files: the worker ahead, the loop those the
    // worker had not got to.
    EXPECT_GT(by_worker, 0u);
    EXPECT_GT(by_loop, 0u);
}

// The two decoders keep apart: files decoded on two threads at once come
// out as each does alone.
TEST(AheadWorkers, TwoDecodersAtOnce) {
    std::mt19937 rng(13);
    std::vector<SmallFile> a, b;
    for (int i = 0; i < 200; ++i) {
        Bytes d = content(rng, 500 + rng() % 20000, 0);
        a.push_back({encode_file(d), static_cast<uint32_t>(d.size())});
        Bytes e = content(rng, 500 + rng() % 20000, i % 5 == 0 ? 2 : 0);
        b.push_back({encode_file(e), static_cast<uint32_t>(e.size())});
    }
    std::vector<Restored> ra, rb;
    for (const SmallFile& f : a)
        ra.push_back(restore_alone(f, false));
    for (const SmallFile& f : b)
        rb.push_back(restore_alone(f, false));
    std::vector<Restored> ta, tb;
    std::thread second([&] {
        lzw_use_second_decoder(true);
        for (const SmallFile& f : b)
            tb.push_back(restore_alone(f, false));
    });
    for (const SmallFile& f : a)
        ta.push_back(restore_alone(f, false));
    second.join();
    for (size_t k = 0; k < a.size(); ++k) {
        ASSERT_TRUE(ta[k].data == ra[k].data) << k;
        ASSERT_TRUE(tb[k].data == rb[k].data) << k;
    }
}

} // namespace
