// Fuzzes the parsers of the backup-set records with outside input: the
// index header, the walk over list entries and file headers found in a
// data stream. Every record a parser accepts must lie within the bytes it
// was given and must encode back to exactly those bytes.
//
// Input: an index image as it would come from an index file or a log copy;
// the same bytes are also searched for file headers as a rebuild does.
#include "engines/backup/set_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

void check_list(std::span<const uint8_t> image) {
    IndexHeader ih;
    if (!parse_index_header(image, ih)) {
        if (image.size() >= IH_SIZE)
            std::abort();
        return;
    }
    std::vector<uint8_t> back(IH_SIZE);
    if (!encode_index_header(ih, back) || std::memcmp(back.data(), image.data(), IH_INDEX_DISK + 1) != 0)
        std::abort();
    for (size_t i = IH_INDEX_DISK + 1; i < IH_SIZE; ++i)
        if (back[i] != 0)
            std::abort();   // reserved bytes are written as zero

    // Walk as a reader does: the header's length, bounded by what is there.
    const size_t end = std::min<size_t>(ih.total_length, image.size());
    size_t at = IH_SIZE;
    for (unsigned k = 0; k < ih.entry_count && at < end; ++k) {
        ListEntry e;
        const size_t n = parse_list_entry(image.subspan(at, end - at), e);
        if (n == 0)
            break;
        if (n > end - at || n != list_entry_length(e) || e.name.size() > LIST_ENTRY_MAX_NAME ||
            e.name.find('\0') != std::string::npos)
            std::abort();
        std::vector<uint8_t> rec(n);
        if (encode_list_entry(e, rec) != n || std::memcmp(rec.data(), image.data() + at, n) != 0)
            std::abort();
        at += n;
    }
}

void check_headers(std::span<const uint8_t> data) {
    for (size_t at = 0; at + 4 <= data.size(); ++at) {
        if (data[at] != 'Q' || data[at + 1] != 'Z')
            continue;
        FileHeader h;
        const size_t n = parse_file_header(data.subspan(at), h);
        if (n == 0)
            continue;
        if (n > data.size() - at || n != file_header_length(h) || h.path.size() > FH_MAX_PATH)
            std::abort();
        std::vector<uint8_t> rec(n);
        if (encode_file_header(h, rec) != n || std::memcmp(rec.data(), data.data() + at, n) != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read past the record's bytes is caught.
    std::vector<uint8_t> copy(data, data + size);
    const std::span<const uint8_t> in(copy);
    check_list(in);
    check_headers(in);
    return 0;
}
