// kesdisk: making, listing and changing a box of disks, run as a user would.
#include "platform/src/floppy_media.h"
#include "tests/support/machine.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

using ksxtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Exit status and captured output of one kesdisk run.
struct Out { int rc; std::string text; };

Out kesdisk(const std::string& args) {
    Out o{-1, {}};
    // The arguments reach the shell as written, so they are split on spaces.
    o.rc = ksxtest::run_shell(ksxtest::bin_path("kesdisk") + " " + args, &o.text);
    return o;
}

bool has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

TEST(Kesdisk, HelpAndBadCommandLines) {
    Out h = kesdisk("--help");
    EXPECT_EQ(h.rc, 0);
    // The help text must mention every command and option.
    for (const char* word : {"new", "list", "insert", "eject", "bad", "protect", "unprotect", "--blank", "--size", "--clear"})
        EXPECT_TRUE(has(h.text, word)) << word;
    Out v = kesdisk("--version");
    EXPECT_EQ(v.rc, 0);
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(v.text.rfind("kesdisk (Kestrix) ", 0), 0u) << v.text;
    TempDir t;
    std::string box = (t.path() / "box").string();
    struct Case { std::string args; int rc; const char* says; };
    const Case table[] = {
        {"", 2, "no command"},
        {"frobnicate " + box, 2, "unknown command"},
        {"list", 2, "no box directory"},
        {"list " + box, 1, "disk box"},
        {"new " + box + " --size 2.88M", 2, "unknown size"},
        {"new " + box + " --count 0", 2, "--count"},
    };
    // Each case must give both its exit code and a fragment of its message; these cases need no
    // disk in the box.
    for (const auto& c : table) {
        Out o = kesdisk(c.args);
        EXPECT_EQ(o.rc, c.rc) << c.args << ": " << o.text;
        EXPECT_TRUE(has(o.text, c.says)) << c.args << ": " << o.text;
    }
    // The cases below refer to disk 1 and so need a box with one disk.
    ASSERT_EQ(kesdisk("new " + box).rc, 0);
    // 2880 is the first sector past a 1.44M disk: 1474560 / 512 = 2880 sectors, numbered 0 to
    // 2879.
    const Case later[] = {
        {"insert " + box + " 7", 1, "no disk"},
        {"bad " + box + " 1 abc", 2, "no sector number"},
        {"bad " + box + " 1 2880", 1, "beyond"},
        {"bad " + box + " 1", 2, "sector numbers"},
    };
    for (const auto& c : later) {
        Out o = kesdisk(c.args);
        EXPECT_EQ(o.rc, c.rc) << c.args << ": " << o.text;
        EXPECT_TRUE(has(o.text, c.says)) << c.args << ": " << o.text;
    }
}

TEST(Kesdisk, MakesListsAndChangesDisks) {
    TempDir t;
    fs::path box = t.path() / "box";
    // Two formatted 1.44M disks, then a blank 720K one that becomes DISK03; the sizes are 2880 and
    // 1440 sectors of 512 bytes.
    ASSERT_EQ(kesdisk("new " + box.string() + " --count 2").rc, 0);
    ASSERT_EQ(kesdisk("new " + box.string() + " --blank --size 720K").rc, 0);
    EXPECT_EQ(fs::file_size(box / "DISK01.IMG"), 1474560u);
    EXPECT_EQ(fs::file_size(box / "DISK03.IMG"), 737280u);
    EXPECT_FALSE(fs::exists(box / "DISK01.IMG.kesdisk"));  // a plain formatted disk needs none
    EXPECT_TRUE(fs::exists(box / "DISK03.IMG.kesdisk"));

    // Put a backup set's files on disk 2 as a backup would leave them.
    {
        std::fstream img(box / "DISK02.IMG", std::ios::in | std::ios::out | std::ios::binary);
        img.seekp(19 * 512);
        // Two 32-byte root entries, each an 11-byte name field followed by a zero attribute byte
        // and 20 spaces, written at sector 19, where the root directory of a 1.44M disk starts; 64
        // leaves out the literal's closing NUL.
        const char entries[] = "KS250101_01\0                    "
                               "KS250101BK1\0                    ";
        img.write(entries, 64);
    }
    // Marks sectors 40 and 41 of disk 2 as missing.
    EXPECT_EQ(kesdisk("bad " + box.string() + " 2 40 41 --missing").rc, 0);
    EXPECT_EQ(kesdisk("protect " + box.string() + " DISK01.IMG").rc, 0);
    EXPECT_EQ(kesdisk("insert " + box.string() + " 2").rc, 0);
    Out l = kesdisk("list " + box.string());
    ASSERT_EQ(l.rc, 0) << l.text;
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = l.text.find('\n', p)) != std::string::npos; p = e + 1) lines.push_back(l.text.substr(p, e - p));
    ASSERT_GE(lines.size(), 4u) << l.text;
    struct Row { size_t line; std::vector<const char*> words; };
    const Row rows[] = {
        {1, {"DISK01.IMG", "1474560", "1.44M", "HD", "formatted", "yes"}},
        {2, {"> 2", "DISK02.IMG", "formatted", "no", " 2 ", "KS250101 disk 1, index 1"}},
        {3, {"DISK03.IMG", "737280", "720K", "DD", "blank", "no"}},
    };
    // Every word listed for a row must appear on that listing line; "> 2" is the inserted disk.
    for (const auto& r : rows)
        for (const char* w : r.words) EXPECT_TRUE(has(lines[r.line], w)) << lines[r.line] << " lacks " << w;
    struct stat st{};
    ASSERT_EQ(::stat((box / "DISK01.IMG").c_str(), &st), 0);
    // protect clears all three write bits; unprotect must give back at least the owner's.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(kesdisk("unprotect " + box.string() + " 1").rc, 0);
    ASSERT_EQ(::stat((box / "DISK01.IMG").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
    {
        Out l2 = kesdisk("list " + box.string());
        std::string row1 = l2.text.substr(l2.text.find("DISK01.IMG"));
        row1 = row1.substr(0, row1.find('\n'));
        EXPECT_TRUE(has(row1, "formatted   no")) << row1;
    }
    EXPECT_EQ(kesdisk("eject " + box.string()).rc, 0);
    EXPECT_TRUE(has(kesdisk("list " + box.string()).text, "The drive is empty."));
    std::string err;
    auto b = floppy::Box::open(box.string(), err);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->in_drive(), "");
    auto d = floppy::Disk::open(b->fd(), "DISK02.IMG", err);
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->bad_at(40), floppy::Bad::missing);
    EXPECT_FALSE(d->bad_at(39));
    // The disk is closed and opened again, so the state read afterwards is the one kesdisk left.
    d.reset();
    // --clear on sector 40 only, so 41 stays marked.
    EXPECT_EQ(kesdisk("bad " + box.string() + " 2 40 --clear").rc, 0);
    d = floppy::Disk::open(b->fd(), "DISK02.IMG", err);
    ASSERT_TRUE(d) << err;
    EXPECT_FALSE(d->bad_at(40));
    EXPECT_EQ(d->bad_at(41), floppy::Bad::missing);
    EXPECT_FALSE(d->write_protected());
}

} // namespace
