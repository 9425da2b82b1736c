// A floppy drive on a temporary disk box, for the BIOS and FAT12 tests.
#pragma once

#include "platform/bios.h"
#include "platform/src/floppy_drive.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace floppytest {

using floppy::Kind;

struct Rig {
    ksxtest::TempDir dir;
    std::optional<floppy::Box> box;
    floppy::Drive* drive = nullptr;
    int bd = -1;

    explicit Rig(Kind drive_type, floppy::Timing timing = {}) {
        floppy::detach_all();
        std::string err;
        box = floppy::Box::open(dir.path().string(), err);
        EXPECT_TRUE(box) << err;
        bd = floppy::attach(std::make_unique<floppy::Drive>(drive_type, timing, 7));
        drive = floppy::drive(bd);
    }
    ~Rig() {
        bios::set_vector_1e(nullptr);
        floppy::detach_all();
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    // Makes a disk in the box and puts it in the drive.
    std::string add(Kind kind, bool formatted) {
        std::string err;
        std::string n = box->add_disk(kind, formatted, err);
        EXPECT_FALSE(n.empty()) << err;
        insert(n);
        return n;
    }
    void insert(const std::string& name) {
        std::string err;
        auto d = floppy::Disk::open(box->fd(), name, err);
        EXPECT_TRUE(d) << err;
        drive->insert(std::move(d));
    }
    void eject() { drive->insert(nullptr); }

    // One interrupt 13h call by cylinder, head and sector.
    bios::Regs call(uint8_t ah, uint8_t al = 0, unsigned cyl = 0, unsigned head = 0, unsigned sec = 1,
                    void* buf = nullptr, size_t size = 0) {
        bios::Regs r;
        r.ax = static_cast<uint16_t>(ah << 8 | al);
        r.cx = static_cast<uint16_t>((cyl & 0xFF) << 8 | sec | ((cyl >> 2) & 0xC0));
        r.dx = static_cast<uint16_t>(head << 8 | static_cast<unsigned>(bd));
        bios::int13(r, buf, size);
        return r;
    }
    uint8_t read(unsigned cyl, unsigned head, unsigned sec, unsigned n, std::vector<uint8_t>& out) {
        out.assign(size_t{n} * 512, 0);
        return call(0x02, static_cast<uint8_t>(n), cyl, head, sec, out.data(), out.size()).ah();
    }
    uint8_t write(unsigned cyl, unsigned head, unsigned sec, std::vector<uint8_t>& in) {
        return call(0x03, static_cast<uint8_t>(in.size() / 512), cyl, head, sec, in.data(), in.size()).ah();
    }
    // Formats a track with the address fields 1..n.
    uint8_t format(unsigned cyl, unsigned head, unsigned n, bool background = false) {
        fields.assign(size_t{n} * 4, 0);
        for (unsigned i = 0; i < n; ++i) {
            fields[i * 4] = static_cast<uint8_t>(cyl);
            fields[i * 4 + 1] = static_cast<uint8_t>(head);
            fields[i * 4 + 2] = static_cast<uint8_t>(i + 1);
            fields[i * 4 + 3] = 2;
        }
        return call(background ? 0xA5 : 0x05, static_cast<uint8_t>(n), cyl, head, 1, fields.data(), fields.size())
            .ah();
    }
    // Clears the change line after an insert (the first access reports it).
    void settle() {
        std::vector<uint8_t> b;
        read(0, 0, 1, 1, b);
        read(0, 0, 1, 1, b);  // the first one only reported the change
    }
    std::vector<uint8_t> fields;
};

// Parameter tables for the formats (as a program sets them in vector 1Eh).
inline bios::DisketteTable table_for(Kind k) {
    bios::DisketteTable t = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
    const auto& g = floppy::geometry(k);
    t[4] = g.sectors;
    if (g.sectors == 9) { t[5] = 0x2A; t[7] = 0x50; }
    if (g.sectors == 15) { t[5] = 0x1B; t[7] = 0x54; }
    return t;
}

inline bool have_tool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace floppytest
