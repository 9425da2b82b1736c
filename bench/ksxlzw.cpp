// ksxlzw: the backup set's LZW code as a file filter, for timing against
// other LZW tools.
//
//   ksxlzw -c IN OUT   encodes IN as one file's stream, in 2048-byte blocks
//                      exactly as the backup engine feeds the encoder (pure
//                      LZW: no stored/LZW choice, no file header, no CRC)
//   ksxlzw -d IN OUT   decodes such a stream in 4000-byte chunks as the
//                      restore engine does
//   ksxlzw -k IN       prints the CRC-32 of IN (8 hex digits)
//
// Files are streamed (64 KB reads); exit code 0 on success, 1 on a
// bad stream, 2 on a usage or file error.
#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t IO_SIZE = 1 << 16;

// Streams IN to OUT through the encoder: 64 KB reads, cut into the engine's
// 2048-byte blocks; the end of the file is known from a short read.
bool encode(FILE* in, FILE* out) {
    std::vector<uint8_t> buf(IO_SIZE), next(IO_SIZE);
    std::vector<uint8_t> coded(IO_SIZE / 2048 * LZW_BLOCK_OUT_SIZE);
    size_t have = std::fread(buf.data(), 1, IO_SIZE, in);
    bool first = true;
    while (have > 0) {
        const size_t more = have == IO_SIZE ? std::fread(next.data(), 1, IO_SIZE, in) : 0;
        size_t put = 0;
        for (size_t pos = 0; pos < have;) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(2048, have - pos));
            const bool last = more == 0 && pos + n == have;
            put += lzw_encode_block(buf.data() + pos, coded.data() + put, n, first, last);
            first = false;
            pos += n;
        }
        if (std::fwrite(coded.data(), 1, put, out) != put)
            return false;
        buf.swap(next);
        have = more;
    }
    return !std::ferror(in);
}

// Streams IN to OUT through the decoder in 4000-byte chunks; false with
// `bad` set for a malformed stream.
bool decode(FILE* in, FILE* out, bool& bad) {
    std::vector<uint8_t> chunk(4000 + 2);
    std::vector<uint8_t> buf(LZW_DECODE_OUT_SIZE);
    bool first = true;
    size_t have = 0;
    for (;;) {
        have += std::fread(chunk.data() + 2 + have, 1, 4000 - have, in);
        if (have == 0)
            break;
        auto count = static_cast<uint32_t>(have);
        const uint32_t got = lzw_decode(chunk.data() + 2, buf.data(), count, first);
        first = false;
        if (std::fwrite(buf.data(), 1, got, out) != got)
            return false;
        if (lzw_stop == LzwStop::malformed) {
            bad = true;
            return false;
        }
        if (lzw_stop == LzwStop::end_code)
            break;
        // Bytes handed back after the output stop are presented again.
        std::memmove(chunk.data() + 2, chunk.data() + 2 + count, have - count);
        have -= count;
        if (have == 0 && std::feof(in))
            break;
    }
    return !std::ferror(in);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "-k" && argc == 3) || ((mode == "-c" || mode == "-d") && argc == 4))) {
        std::fprintf(stderr, "usage: ksxlzw -c|-d IN OUT, or ksxlzw -k IN\n");
        return 2;
    }
    FILE* in = std::fopen(argv[2], "rb");
    if (!in) {
        std::fprintf(stderr, "ksxlzw: cannot read %s\n", argv[2]);
        return 2;
    }
    if (mode == "-k") {
        std::vector<uint8_t> buf(IO_SIZE);
        crc_register = CRC_START;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
            crc32_update(buf.data(), n);
        std::fclose(in);
        std::printf("%08X\n", crc32_value());
        return 0;
    }
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::fclose(in);
        std::fprintf(stderr, "ksxlzw: cannot write %s\n", argv[3]);
        return 2;
    }
    bool bad = false;
    bool ok = mode == "-c" ? encode(in, out) : decode(in, out, bad);
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    if (bad) {
        std::fprintf(stderr, "ksxlzw: %s is not a stream of this code\n", argv[2]);
        return 1;
    }
    if (!ok) {
        std::fprintf(stderr, "ksxlzw: read or write error\n");
        return 2;
    }
    return 0;
}
