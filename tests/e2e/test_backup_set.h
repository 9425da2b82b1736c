// Reads a backup set back from the host side, byte for byte, and checks it
// against the format: the index image, every file header in the data
// stream, stored sizes, CRCs (with zlib's independent CRC-32) and the
// decoded contents.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engines/backup/lzw.h"
#include "engines/backup/set_format.h"
#include "tests/support/machine.h"

namespace ksxtest {

struct SetFile {
    fs::path host;
    int number = 0;   // disk of a data file, piece of an index file
};

struct ReadSet {
    std::string name;                  // set name
    std::vector<SetFile> data_files;   // in disk order
    std::vector<SetFile> index_files;  // in piece order
    std::string stream;                // the data files joined
    std::vector<uint32_t> disk_base;   // stream offset of each disk's file (index disk - 1)
    std::string image;                 // the index pieces joined
    IndexHeader header;
    std::vector<ListEntry> entries;
    std::vector<std::string> paths;    // full DOS path of each entry
    std::vector<FileHeader> headers;   // the header of each entry in the stream
    std::vector<std::string> stored;   // stored bytes of each entry
    std::vector<uint32_t> stream_crc;  // CRC bytes after each entry's data
};

inline std::string read_host(const fs::path& p) { return TempMachine::read_file(p); }

// Finds the files of the one set in `dirs` (host directories, searched
// recursively) and reads it. Fails the test on any format violation.
inline ReadSet read_set(const std::vector<fs::path>& dirs) {
    ReadSet s;
    std::regex data_re("^([0-9]{6}[A-Z][A-Z])\\._([0-9]{2})$");
    std::regex index_re("^([0-9]{6}[A-Z][A-Z])\\.BK([0-9])$");
    for (const auto& d : dirs) {
        if (!fs::exists(d))
            continue;
        for (const auto& f : fs::recursive_directory_iterator(d)) {
            if (!f.is_regular_file())
                continue;
            std::string n = f.path().filename().string();
            std::smatch m;
            if (std::regex_match(n, m, data_re)) {
                s.name = m[1];
                s.data_files.push_back({f.path(), std::stoi(m[2])});
            } else if (std::regex_match(n, m, index_re)) {
                s.name = m[1];
                s.index_files.push_back({f.path(), std::stoi(m[2])});
            }
        }
    }
    auto by_number = [](const SetFile& a, const SetFile& b) { return a.number < b.number; };
    std::sort(s.data_files.begin(), s.data_files.end(), by_number);
    std::sort(s.index_files.begin(), s.index_files.end(), by_number);
    for (size_t i = 0; i < s.data_files.size(); ++i) {
        EXPECT_EQ(s.data_files[i].number, static_cast<int>(i + 1)) << "data files must be numbered 1..n";
        s.disk_base.push_back(static_cast<uint32_t>(s.stream.size()));
        s.stream += read_host(s.data_files[i].host);
    }
    for (size_t i = 0; i < s.index_files.size(); ++i) {
        EXPECT_EQ(s.index_files[i].number, static_cast<int>(i + 1)) << "index pieces must be numbered 1..n";
        s.image += read_host(s.index_files[i].host);
    }
    if (s.index_files.empty()) {
        ADD_FAILURE() << "no index file";
        return s;
    }
    auto bytes = [](const std::string& str) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(str.data()), str.size());
    };
    if (!parse_index_header(bytes(s.image), s.header)) {
        ADD_FAILURE() << "index shorter than its header";
        return s;
    }
    EXPECT_EQ(s.header.format, IH_FORMAT);
    EXPECT_EQ(s.header.total_length, s.image.size());
    EXPECT_EQ(s.header.index_disk, s.data_files.size()) << "the index begins on the last data disk";
    for (size_t i = 11; i < 32 && i < s.image.size(); ++i)
        EXPECT_EQ(s.image[i], 0) << "reserved byte " << i;

    // Entries, with the directory table rebuilt as a reader does.
    std::vector<std::string> dirs_tab{""};
    size_t at = IH_SIZE;
    while (at < s.image.size()) {
        ListEntry e;
        size_t n = parse_list_entry(bytes(s.image).subspan(at), e);
        if (n == 0) {
            ADD_FAILURE() << "bad list entry at " << at;
            return s;
        }
        at += n;
        std::string path;
        if (e.dir_index == 0 && (e.attr & 0x10)) {
            path = e.name;
            EXPECT_EQ(path.back(), '\\') << "top directory entry " << path;
        } else {
            EXPECT_LT(e.dir_index, dirs_tab.size()) << "directory index of " << e.name << " refers forward";
            if (e.dir_index >= dirs_tab.size())
                return s;
            path = dirs_tab[e.dir_index] + e.name;
        }
        if (e.attr & 0x10) {
            std::string d = path.back() == '\\' ? path : path + "\\";
            if (std::find(dirs_tab.begin(), dirs_tab.end(), d) == dirs_tab.end())
                dirs_tab.push_back(d);
        }
        s.entries.push_back(e);
        s.paths.push_back(path);
    }
    EXPECT_EQ(s.header.entry_count, s.entries.size());

    // The stream: every entry's header, stored bytes and CRC, in list order
    // and without gaps, where its index entry says.
    uint32_t pos = 0;
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const ListEntry& e = s.entries[i];
        EXPECT_GE(e.disk, 1);
        if (e.disk < 1 || e.disk > s.disk_base.size()) {
            ADD_FAILURE() << "entry " << s.paths[i] << " on disk " << int(e.disk);
            return s;
        }
        uint32_t where = s.disk_base[e.disk - 1u] + e.offset;
        EXPECT_EQ(where, pos) << "entry " << s.paths[i] << " offset";
        // A header at the very end of a disk belongs to the next disk.
        if (e.disk < s.disk_base.size()) {
            EXPECT_LT(where, s.disk_base[e.disk]) << s.paths[i] << " lies past its disk";
        }
        FileHeader h;
        size_t hl = parse_file_header(bytes(s.stream).subspan(std::min<size_t>(where, s.stream.size())), h);
        if (hl == 0) {
            ADD_FAILURE() << "no file header for " << s.paths[i];
            return s;
        }
        EXPECT_EQ(h.method, e.method) << s.paths[i];
        EXPECT_EQ(h.attr, e.attr) << s.paths[i];
        EXPECT_EQ(h.time, e.time) << s.paths[i];
        EXPECT_EQ(h.date, e.date) << s.paths[i];
        EXPECT_EQ(h.size, e.size) << s.paths[i];
        EXPECT_EQ(h.path, s.paths[i]);
        uint32_t data_at = where + static_cast<uint32_t>(hl);
        if (data_at + uint64_t{e.stored_size} + 4 > s.stream.size()) {
            ADD_FAILURE() << "stream ends inside " << s.paths[i];
            return s;
        }
        std::string stored = s.stream.substr(data_at, e.stored_size);
        uint32_t crc_bytes = static_cast<uint8_t>(s.stream[data_at + e.stored_size]) |
                             static_cast<uint8_t>(s.stream[data_at + e.stored_size + 1]) << 8 |
                             static_cast<uint8_t>(s.stream[data_at + e.stored_size + 2]) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(s.stream[data_at + e.stored_size + 3])) << 24;
        EXPECT_EQ(crc_bytes, e.crc) << s.paths[i];
        s.headers.push_back(h);
        s.stored.push_back(stored);
        s.stream_crc.push_back(crc_bytes);
        pos = data_at + e.stored_size + 4;
    }
    EXPECT_EQ(pos, s.stream.size()) << "bytes after the last entry";
    return s;
}

inline uint32_t zlib_crc(const std::string& d) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
}

// Decodes a method-1 stream at once (in chunks, as a reader would).
inline std::optional<std::string> lzw_unpack(const std::string& stored) {
    std::vector<uint8_t> in(stored.size() + 2);
    std::copy(stored.begin(), stored.end(), in.begin() + 2);
    std::vector<uint8_t> out(LZW_DECODE_OUT_SIZE);
    std::string result;
    uint32_t off = 0;
    bool first = true;
    while (true) {
        uint32_t count = static_cast<uint32_t>(stored.size()) - off;
        uint32_t n = lzw_decode(in.data() + 2 + off, out.data(), count, first);
        first = false;
        result.append(reinterpret_cast<const char*>(out.data()), n);
        if (lzw_stop == LzwStop::malformed)
            return std::nullopt;
        if (lzw_stop == LzwStop::output_limit) {
            off += count;
            continue;
        }
        break;
    }
    return result;
}

// The data of entry i as the restore would produce it.
inline std::optional<std::string> entry_data(const ReadSet& s, size_t i) {
    const ListEntry& e = s.entries[i];
    if (e.method == METHOD_STORED)
        return s.stored[i];
    auto d = lzw_unpack(s.stored[i]);
    if (d && d->size() > e.size)
        d->resize(e.size);
    return d;
}

// Checks one file entry against its expected content: CRC and data.
inline void expect_file(const ReadSet& s, const std::string& dos_path, const std::string& content,
                        std::optional<uint8_t> method = std::nullopt) {
    auto it = std::find(s.paths.begin(), s.paths.end(), dos_path);
    if (it == s.paths.end()) {
        ADD_FAILURE() << dos_path << " is not in the set";
        return;
    }
    size_t i = static_cast<size_t>(it - s.paths.begin());
    const ListEntry& e = s.entries[i];
    EXPECT_EQ(e.size, content.size()) << dos_path;
    EXPECT_EQ(e.stored_size, s.stored[i].size());
    EXPECT_EQ(e.crc, zlib_crc(s.stored[i])) << dos_path << ": CRC";
    if (method) {
        EXPECT_EQ(e.method, *method) << dos_path;
    }
    auto d = entry_data(s, i);
    ASSERT_TRUE(d.has_value()) << dos_path << ": malformed LZW";
    EXPECT_EQ(d->size(), content.size()) << dos_path;
    EXPECT_TRUE(*d == content) << dos_path << ": content differs";
}

inline int entry_index(const ReadSet& s, const std::string& dos_path) {
    auto it = std::find(s.paths.begin(), s.paths.end(), dos_path);
    return it == s.paths.end() ? -1 : static_cast<int>(it - s.paths.begin());
}

} // namespace ksxtest
