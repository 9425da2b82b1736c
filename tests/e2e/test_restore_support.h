// Fixtures of the restore tests: a backup set written by hand from the set
// format's serialisers and the encoder (so streams can be cut anywhere and
// damaged on purpose), job files, runs of kessave and kesload, and DOS
// attributes and stamps read through the platform in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/backup/crc32.h"
#include "engines/backup/lzw.h"
#include "engines/backup/set_format.h"
#include "platform/dos.h"
#include "tests/support/machine.h"

namespace rtest {

namespace fs = std::filesystem;
using ksxtest::RunOptions;
using ksxtest::RunResult;
using ksxtest::TempMachine;
using ksxtest::random_bytes;

inline std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// One item of a hand-made set, in list order.
struct Item {
    enum Kind { top_dir, dir, file } kind = file;
    std::string path;       // full DOS path ("C:\DOCS\" for a top directory)
    std::string data;
    int method = 1;         // 0 stored, 1 LZW (falls back to 0 when it does not shrink)
    uint8_t attr = 0x20;
    uint16_t date = 0x5C6E; // 2026-03-14
    uint16_t time = 0x5296; // 10:20:44
};

// Short makers for a set's items; a test file opts in with
// `using namespace rtest::items;`.
namespace items {
inline Item top(const std::string& p) { return Item{Item::top_dir, p, "", 0, 0x10}; }
inline Item dir(const std::string& p) { return Item{Item::dir, p, "", 0, 0x10}; }
inline Item file(const std::string& p, std::string data, int method = 1, uint8_t attr = 0x20) {
    Item i;
    i.path = p;
    i.data = std::move(data);
    i.method = method;
    i.attr = attr;
    return i;
}
} // namespace items

struct BuiltSet {
    std::string stream;                  // the whole data stream
    std::vector<rtest::Item> items;
    std::vector<ListEntry> entries;      // disk and offset set by cut()
    std::vector<uint64_t> header_pos;    // stream position of each header
    std::vector<std::string> disks;      // data file contents per disk
    std::string index;                   // the index image
};

inline std::string lzw_stream(const std::string& data) {
    std::string out;
    std::vector<uint8_t> buf(LZW_BLOCK_OUT_SIZE + 8);
    size_t n = data.size();
    for (size_t at = 0; at < n; at += LZW_MAX_BLOCK) {
        uint32_t len = static_cast<uint32_t>(std::min<size_t>(LZW_MAX_BLOCK, n - at));
        uint32_t got = lzw_encode_block(reinterpret_cast<const uint8_t*>(data.data()) + at, buf.data(), len,
                                        at == 0, at + len == n);
        out.append(reinterpret_cast<const char*>(buf.data()), got);
    }
    return out;
}

// Makes the stream and list entries; cut points (stream offsets where a
// new disk begins) decide disks and offsets.
inline BuiltSet build_set(const std::vector<Item>& items, const std::vector<uint64_t>& cuts = {}) {
    BuiltSet s;
    s.items = items;
    std::vector<std::string> dirs{""};
    auto find_dir = [&](const std::string& d) -> uint16_t {
        for (size_t i = 1; i < dirs.size(); ++i)
            if (dirs[i] == d)
                return static_cast<uint16_t>(i);
        dirs.push_back(d);
        return static_cast<uint16_t>(dirs.size() - 1);
    };
    for (const auto& it : items) {
        ListEntry e;
        FileHeader h;
        h.attr = it.attr;
        h.date = it.date;
        h.time = it.time;
        h.path = it.path;
        std::string stored;
        if (it.kind == Item::top_dir) {
            e.name = it.path;
            e.dir_index = 0;
            find_dir(it.path);
            h.attr |= 0x10;
        } else {
            size_t bs = it.path.rfind('\\');
            std::string dir = it.path.substr(0, bs + 1);
            e.dir_index = find_dir(dir);
            e.name = it.path.substr(bs + 1);
            if (it.kind == Item::dir) {
                find_dir(it.path + "\\");
                h.attr |= 0x10;
            } else {
                h.size = static_cast<uint32_t>(it.data.size());
                if (!it.data.empty()) {
                    stored = it.data;
                    h.method = 0;
                    if (it.method == 1) {
                        std::string z = lzw_stream(it.data);
                        if (z.size() < it.data.size()) {
                            stored = z;
                            h.method = 1;
                        }
                    }
                }
            }
        }
        e.method = h.method;
        e.attr = h.attr;
        e.time = h.time;
        e.date = h.date;
        e.size = h.size;
        e.stored_size = static_cast<uint32_t>(stored.size());
        crc_register = CRC_START;
        crc32_update(stored.data(), stored.size());
        e.crc = stored.empty() ? 0 : crc32_value();
        std::vector<uint8_t> hb(file_header_length(h));
        encode_file_header(h, hb);
        s.header_pos.push_back(s.stream.size());
        s.stream += bytes_of(hb) + stored;
        uint32_t crc = e.crc;
        for (int k = 0; k < 4; ++k)
            s.stream += static_cast<char>((crc >> (8 * k)) & 0xFF);
        s.entries.push_back(e);
    }
    std::vector<uint64_t> starts{0};
    for (uint64_t c : cuts)
        starts.push_back(c);
    starts.push_back(s.stream.size());
    for (size_t d = 0; d + 1 < starts.size(); ++d)
        s.disks.push_back(s.stream.substr(starts[d], starts[d + 1] - starts[d]));
    for (size_t i = 0; i < s.entries.size(); ++i) {
        size_t d = 0;
        while (d + 1 < starts.size() - 1 && s.header_pos[i] >= starts[d + 1])
            ++d;
        s.entries[i].disk = static_cast<uint8_t>(d + 1);
        s.entries[i].offset = static_cast<uint32_t>(s.header_pos[i] - starts[d]);
    }
    IndexHeader ih;
    ih.dos_major = 6;
    ih.dos_minor = 22;
    ih.entry_count = static_cast<uint16_t>(s.entries.size());
    ih.index_disk = static_cast<uint8_t>(s.disks.size());
    std::string body;
    for (const auto& e : s.entries) {
        std::vector<uint8_t> eb(list_entry_length(e));
        encode_list_entry(e, eb);
        body += bytes_of(eb);
    }
    ih.total_length = static_cast<uint32_t>(IH_SIZE + body.size());
    std::vector<uint8_t> hb(IH_SIZE);
    encode_index_header(ih, hb);
    s.index = bytes_of(hb) + body;
    return s;
}

inline void set_mtime(const fs::path& p, int64_t host_seconds) {
    auto sys = std::chrono::sys_seconds{std::chrono::seconds{host_seconds}};
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// Writes the set's data files (and optionally the index) into one host
// directory, stamped alike.
inline void write_set_dir(const BuiltSet& s, const fs::path& dir, const std::string& name, bool with_index,
                          int64_t stamp = 1773483600) {
    fs::create_directories(dir);
    for (size_t d = 0; d < s.disks.size(); ++d) {
        char ext[32];
        std::snprintf(ext, sizeof ext, "._%02zu", d + 1);
        TempMachine::write_file(dir / (name + ext), s.disks[d]);
        set_mtime(dir / (name + ext), stamp);
    }
    if (with_index) {
        TempMachine::write_file(dir / (name + ".BK1"), s.index);
        set_mtime(dir / (name + ".BK1"), stamp);
    }
}

// Writes the set onto the media of a removable drive: disk n on DISK0n.
inline void write_set_media(const BuiltSet& s, const fs::path& drive_dir, const std::string& name,
                            bool with_index, int64_t stamp = 1773483600) {
    for (size_t d = 0; d < s.disks.size(); ++d) {
        char sub[32], ext[32];
        std::snprintf(sub, sizeof sub, "DISK%02zu", d + 1);
        std::snprintf(ext, sizeof ext, "._%02zu", d + 1);
        fs::path dir = drive_dir / sub;
        fs::create_directories(dir);
        TempMachine::write_file(dir / (name + ext), s.disks[d]);
        set_mtime(dir / (name + ext), stamp);
        if (with_index && d + 1 == s.disks.size()) {
            TempMachine::write_file(dir / (name + ".BK1"), s.index);
            set_mtime(dir / (name + ".BK1"), stamp);
        }
    }
}

// A job file in the machine's root; returns its host name for the command line.
inline std::string job(const TempMachine& m, const std::string& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    TempMachine::write_file(m.root() / file, text);
    return file;
}

inline RunResult kesload(const TempMachine& m, const std::string& job_file, const std::string& keys = "",
                         std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.env = std::move(env);
    if (!keys.empty())
        o.env["KSX_KEYS"] = keys;
    return ksxtest::run_program(m, "kesload", {job_file}, o);
}

inline RunResult kessave(const TempMachine& m, const std::string& job_file, const std::string& keys = "") {
    RunOptions o;
    if (!keys.empty())
        o.env["KSX_KEYS"] = keys;
    return ksxtest::run_program(m, "kessave", {job_file}, o);
}

inline bool frame_has(const std::string& frame, const std::string& text) {
    return frame.find(text) != std::string::npos;
}
// The whole screen dump text (all frames).
inline bool dump_has(const RunResult& r, const std::string& text) { return frame_has(r.dump, text); }

// DOS view of files, through the platform booted in this process.
struct DosInfo {
    bool found = false;
    uint8_t attr = 0;
    uint16_t date = 0, time = 0;
    uint32_t size = 0;
};

class DosProbe {
public:
    explicit DosProbe(const TempMachine& m) {
        setenv("TZ", "UTC", 1);
        tzset();
        unsetenv("KSX_KEYS");
        std::string err;
        booted_ = ksxtest::boot_in_process(m, "probe", err);
        EXPECT_TRUE(booted_) << err;
    }
    ~DosProbe() {
        if (booted_)
            dos::shutdown();
    }
    DosProbe(const DosProbe&) = delete;
    DosProbe& operator=(const DosProbe&) = delete;
    DosInfo info(const std::string& path) const {
        DosInfo i;
        dos::FindData fd;
        if (dos::find_first(path, 0x16, fd) == dos::ok) {
            i.found = true;
            i.attr = fd.attr;
            i.date = fd.date;
            i.time = fd.time;
            i.size = fd.size;
            dos::find_close(fd);
        }
        return i;
    }
private:
    bool booted_ = false;
};

// Every regular file under a host directory with its contents.
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = TempMachine::read_file(e.path());
    return out;
}

} // namespace rtest
