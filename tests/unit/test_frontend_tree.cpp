// The directory tree selector's logic on small trees made for the test:
// build_tree through the DOS machine, the item texts, the files window,
// the marking rules, tree_to_list and list_to_tree.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/list_editor.h"
#include "frontend/core/method.h"
#include "frontend/core/tree.h"

#include <cctype>
#include <random>

using namespace fe;
using fetest::FrontendMachine;
namespace fs = std::filesystem;

namespace {

SpecLine inc(const std::string& t) { return {t, SpecKind::include, false}; }
SpecLine exc(const std::string& t) { return {t, SpecKind::exclude, false}; }

std::vector<SpecLine> with_empty(std::vector<SpecLine> v) {
    for (int i = 0; i < 10; ++i)
        v.push_back(inc(""));
    return v;
}

class FrontendTree : public FrontendMachine {
protected:
    std::vector<std::pair<bool, std::string>> waits;

    // D:\  IO.SYS (hidden, system)  README.TXT
    //   DOS\   EDIT.COM  FORMAT.COM  MEM.EXE
    //     SUB\   (empty)
    //   UTIL\  ZIP.EXE
    //     X\     A.TXT
    void SetUp() override {
        FrontendMachine::SetUp();
        set_waiting_hook([this](bool on, std::string_view text) { waits.emplace_back(on, std::string(text)); });
        fs::create_directories(ddir / "DOS" / "SUB");
        fs::create_directories(ddir / "UTIL" / "X");
        write(ddir / "README.TXT", "r");
        write(ddir / "DOS" / "EDIT.COM", "e");
        write(ddir / "DOS" / "FORMAT.COM", "f");
        write(ddir / "DOS" / "MEM.EXE", "m");
        write(ddir / "UTIL" / "ZIP.EXE", "z");
        write(ddir / "UTIL" / "X" / "A.TXT", "a");
        write(ddir / "IO.SYS", "i");
        ASSERT_EQ(dos::set_attr("D:\\IO.SYS", dos::ATTR_HIDDEN | dos::ATTR_SYSTEM), dos::ok);
    }
    void TearDown() override {
        set_waiting_hook(nullptr);
        FrontendMachine::TearDown();
    }

    static std::vector<std::string> checked_paths(const Tree& t) {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t.checked(i))
                v.push_back(t.entries()[i].path);
        return v;
    }
    static std::vector<std::string> texts(const std::vector<FileRow>& rows) {
        std::vector<std::string> v;
        for (auto& r : rows)
            v.push_back(r.text + (r.checked ? "+" : "-"));
        return v;
    }
};

TEST_F(FrontendTree, BuildEntriesMarksAndItemTexts) {
    Tree t;
    ASSERT_EQ(t.build("d:\\", false), 1);
    ASSERT_EQ(t.size(), 5u);
    struct Want {
        const char* path;
        int depth;
        std::size_t files;
        const char* item;
    };
    const Want want[] = {
        {"d:\\", 0, 2, "  \xFF" "d:\\"},
        {"d:\\DOS\\", 1, 3, "  \xFF\xC3\xC4\\DOS"},
        {"d:\\DOS\\SUB\\", 2, 0, "  \xFF\xB3  \xC0\xC4\\SUB"},
        {"d:\\UTIL\\", 1, 1, "  \xFF\xC0\xC4\\UTIL"},
        {"d:\\UTIL\\X\\", 2, 1, "  \xFF   \xC0\xC4\\X"},
    };
    auto items = t.item_texts();
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& e = t.entries()[i];
        EXPECT_EQ(e.path, want[i].path);
        EXPECT_EQ(e.depth, want[i].depth) << e.path;
        EXPECT_EQ(e.file_marks, std::vector<uint8_t>(want[i].files, 0)) << e.path;
        EXPECT_FALSE(e.excluded);
        EXPECT_FALSE(e.per_file);
        EXPECT_TRUE(e.names_held);
        EXPECT_EQ(items[i], want[i].item) << i;
        EXPECT_TRUE(t.checked(i));
    }
    EXPECT_EQ(t.entries()[0].names, (std::vector<std::string>{"IO.SYS", "README.TXT"}));
    EXPECT_EQ(t.held_names(), 7u);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], std::make_pair(true, std::string("Waiting to build directory tree")));

    // from_list: everything excluded, ready for a list.
    ASSERT_EQ(t.build("D:", true), 1);
    EXPECT_EQ(t.entries()[0].path, "D:\\");
    for (const auto& e : t.entries()) {
        EXPECT_TRUE(e.excluded);
        for (auto mark : e.file_marks)
            EXPECT_EQ(mark, 1);
    }
    EXPECT_EQ(tree_note(), "NOTE: Directories and Files marked with a \xFB are selected to be included");
}

TEST_F(FrontendTree, BoxCharactersOfADeeperTree) {
    // D:\A\B\C with a sibling D of B and a sibling E of A: the bar under A
    // runs down to E.
    fs::create_directories(ddir / "A" / "B" / "C");
    fs::create_directories(ddir / "A" / "D");
    fs::create_directories(ddir / "E");
    Tree t;
    ASSERT_EQ(t.build("D:\\A", false), 1);
    auto items = t.item_texts();
    std::vector<std::string> want = {"  \xFF" "D:\\A\\", "  \xFF\xC3\xC4\\B", "  \xFF\xB3  \xC0\xC4\\C",
                                     "  \xFF\xC0\xC4\\D"};
    EXPECT_EQ(items, want);
    ASSERT_EQ(t.build("D:\\", false), 1);
    items = t.item_texts();
    // D:\ A B C D DOS SUB E UTIL X
    std::vector<std::string> paths;
    for (auto& e : t.entries())
        paths.push_back(e.path);
    ASSERT_EQ(paths[3], "D:\\A\\B\\C\\");
    EXPECT_EQ(items[3], "  \xFF\xB3  \xB3  \xC0\xC4\\C");
    EXPECT_EQ(items[4], "  \xFF\xB3  \xC0\xC4\\D");
}

TEST_F(FrontendTree, NoSuchDirectoryAndNoFiles) {
    Tree t;
    EXPECT_EQ(t.build("D:\\NOPE", false), 1);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t.root_missing());
    EXPECT_EQ(t.item_texts()[0], "  \xFF** No Such Directory **");
    auto rows = t.file_rows(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, " *NO FILES* ");
    EXPECT_TRUE(rows[0].placeholder);

    ASSERT_EQ(t.build("D:\\", false), 1);
    rows = t.file_rows(2);   // D:\DOS\SUB, empty
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, " *NO FILES* ");
    EXPECT_EQ(texts(t.file_rows(1)), (std::vector<std::string>{"  EDIT.COM+", "  FORMAT.COM+", "  MEM.EXE+"}));
}

// A new tree committed unchanged: one line per directory, then ten empty
// lines; unchecking DOS takes its subtree; checking SUB again adds only
// its own line.
TEST_F(FrontendTree, MarkingRulesAndTreeToList) {
    Tree t;
    ASSERT_EQ(t.build("D:\\", false), 1);
    Model mo;
    EXPECT_EQ(tree_to_list(t, mo), 1);
    EXPECT_TRUE(mo.changed);
    EXPECT_EQ(mo.list, with_empty({inc("D:\\*.*"), inc("D:\\DOS\\*.*"), inc("D:\\DOS\\SUB\\*.*"), inc("D:\\UTIL\\*.*"),
                                  inc("D:\\UTIL\\X\\*.*")}));

    EXPECT_EQ(t.toggle_directory(1), 3u);   // DOS and SUB
    EXPECT_EQ(checked_paths(t), (std::vector<std::string>{"D:\\", "D:\\UTIL\\", "D:\\UTIL\\X\\"}));
    EXPECT_EQ(t.entries()[1].file_marks, std::vector<uint8_t>(3, 1));
    EXPECT_EQ(texts(t.file_rows(1)), (std::vector<std::string>{"  EDIT.COM-", "  FORMAT.COM-", "  MEM.EXE-"}));
    t.toggle_directory(2);
    EXPECT_EQ(tree_lines(t), with_empty({inc("D:\\*.*"), inc("D:\\DOS\\SUB\\*.*"), inc("D:\\UTIL\\*.*"), inc("D:\\UTIL\\X\\*.*")}));

    // One file unchecked in a checked directory: its *.* line and an
    // exclude line for the file.
    t.toggle_file(3, 0);
    EXPECT_TRUE(t.entries()[3].per_file);
    EXPECT_EQ(texts(t.file_rows(3)), std::vector<std::string>{"  ZIP.EXE-"});
    // One file checked in an unchecked directory: a single include line.
    t.toggle_file(1, 1);
    EXPECT_EQ(tree_lines(t), with_empty({inc("D:\\*.*"), inc("D:\\DOS\\FORMAT.COM"), inc("D:\\DOS\\SUB\\*.*"),
                                         inc("D:\\UTIL\\*.*"), exc("D:\\UTIL\\ZIP.EXE"), inc("D:\\UTIL\\X\\*.*")}));
    // The root toggled takes the whole tree, file marks included.
    EXPECT_EQ(t.toggle_directory(0), 5u);
    EXPECT_TRUE(checked_paths(t).empty());
    EXPECT_EQ(tree_lines(t), with_empty({}));
}

TEST_F(FrontendTree, ListToTreeRefusals) {
    struct Case {
        const char* what;
        std::vector<SpecLine> list;
    };
    const Case cases[] = {
        {"subdirectories", {{"C:\\*.*", SpecKind::include, true}}},
        {"include all", {{"D:\\DOS\\*.*", SpecKind::include_all, false}}},
        {"two drives", {inc("C:\\DOS\\*.*"), inc("D:\\UTIL\\*.*")}},
        {"partial wildcard", {inc("D:\\DOS\\*.COM")}},
        {"question mark", {inc("D:\\DOS\\EDIT.CO?")}},
        {"no directory", {inc("D:*.*")}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(check_list_for_tree(c.list).ok) << c.what;
        Tree t;
        shown.clear();
        answers = {kAnswerContinue};
        EXPECT_EQ(list_to_tree(c.list, t), 0) << c.what;
        EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{-31, 64}})) << c.what;
        answers = {kAnswerCancel};
        EXPECT_EQ(list_to_tree(c.list, t), 2) << c.what;
        EXPECT_TRUE(waits.empty()) << "no tree is built: " << c.what;
    }
}

TEST_F(FrontendTree, ListToTreeMarksExactlyTheLines) {
    // C:\DOS\*.* and C:\UTIL\*.* (here on D:) give a tree from the root
    // with exactly those two checked; blank lines do not count.
    Tree t;
    EXPECT_EQ(list_to_tree({inc("D:\\DOS\\*.*"), inc("  "), inc("d:\\util\\*.*"), {"", SpecKind::include_all, true}}, t), 1);
    EXPECT_EQ(t.entries()[0].path, "D:\\");
    EXPECT_EQ(checked_paths(t), (std::vector<std::string>{"D:\\DOS\\", "D:\\UTIL\\"}));
    EXPECT_TRUE(shown.empty());

    // The common directory of the lines: D:\DOS\ alone; DOS and DOCS
    // share "D:\DO", which is cut back to D:\.
    struct Case {
        std::vector<SpecLine> list;
        const char* common;
    };
    const Case cases[] = {
        {{inc("D:\\DOS\\*.*")}, "D:\\DOS\\"},
        {{inc("D:\\DOS\\EDIT.COM"), exc("D:\\DOS\\SUB\\X.TXT")}, "D:\\DOS\\"},
        {{inc("D:\\DOS\\*.*"), inc("D:\\DOCS\\*.*")}, "D:\\"},
        {{inc(""), inc(" ")}, "C:\\"},
        {{}, "C:\\"},
    };
    for (const auto& c : cases) {
        TreeCheck ck = check_list_for_tree(c.list);
        EXPECT_TRUE(ck.ok) << c.common;
        EXPECT_EQ(ck.common, c.common);
    }

    // Files: an include in an unchecked directory and an exclude in a
    // checked one; an exclude of a whole directory wins over its include.
    ASSERT_EQ(list_to_tree({inc("D:\\*.*"), exc("D:\\README.TXT"), inc("D:\\DOS\\MEM.EXE"), inc("D:\\UTIL\\*.*"),
                            exc("D:\\UTIL\\*.*"), inc("D:\\DOS\\NOSUCH.EXE")},
                           t),
              1);
    EXPECT_EQ(checked_paths(t), std::vector<std::string>{"D:\\"});
    EXPECT_EQ(texts(t.file_rows(0)), (std::vector<std::string>{"  IO.SYS+", "  README.TXT-"}));
    EXPECT_EQ(texts(t.file_rows(1)), (std::vector<std::string>{"  EDIT.COM-", "  FORMAT.COM-", "  MEM.EXE+"}));
    EXPECT_EQ(tree_lines(t), with_empty({inc("D:\\*.*"), exc("D:\\README.TXT"), inc("D:\\DOS\\MEM.EXE")}));
}

// Whatever the tree shows, tree_to_list and list_to_tree agree: the lines
// of a marked tree give back the same marks.
TEST_F(FrontendTree, RoundTrip) {
    Tree t;
    ASSERT_EQ(t.build("D:\\", false), 1);
    t.toggle_directory(1);
    t.toggle_file(1, 2);
    t.toggle_file(0, 1);
    t.toggle_directory(4);
    Model mo;
    tree_to_list(t, mo);
    Tree back;
    ASSERT_EQ(list_to_tree(mo.list, back), 1);
    ASSERT_EQ(back.size(), t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(back.entries()[i].excluded, t.entries()[i].excluded) << i;
        EXPECT_EQ(back.entries()[i].file_marks, t.entries()[i].file_marks) << i;
    }
    Model m2;
    tree_to_list(back, m2);
    EXPECT_EQ(m2.list, mo.list);
}

// Beyond 1250 held names a directory keeps no names: its files window
// reads them from the disk, and list lines still find their files.
TEST_F(FrontendTree, HeldNamesLimit) {
    fs::create_directories(ddir / "M" / "A");
    fs::create_directories(ddir / "M" / "B");
    for (int i = 0; i < 1300; ++i)
        write(ddir / "M" / "A" / ("F" + std::to_string(i) + ".DAT"), "");
    write(ddir / "M" / "B" / "ONE.TXT", "1");
    write(ddir / "M" / "B" / "TWO.TXT", "2");
    Tree t;
    ASSERT_EQ(t.build("D:\\M", false), 1);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(t.entries()[1].names_held);
    EXPECT_EQ(t.entries()[1].names.size(), 1300u);
    EXPECT_FALSE(t.entries()[2].names_held);
    EXPECT_TRUE(t.entries()[2].names.empty());
    EXPECT_EQ(t.entries()[2].file_marks.size(), 2u);
    EXPECT_EQ(t.held_names(), 1300u);
    EXPECT_EQ(t.file_rows(1).size(), 1300u);
    EXPECT_EQ(texts(t.file_rows(2)), (std::vector<std::string>{"  ONE.TXT+", "  TWO.TXT+"}));
    t.toggle_file(2, 1);
    EXPECT_EQ(texts(t.file_rows(2)), (std::vector<std::string>{"  ONE.TXT+", "  TWO.TXT-"}));
    Model mo;
    tree_to_list(t, mo);
    EXPECT_EQ(mo.list, with_empty({inc("D:\\M\\*.*"), inc("D:\\M\\A\\*.*"), inc("D:\\M\\B\\*.*"), exc("D:\\M\\B\\TWO.TXT")}));
    Tree back;
    ASSERT_EQ(list_to_tree(mo.list, back), 1);
    EXPECT_EQ(back.entries()[2].file_marks, (std::vector<uint8_t>{0, 1}));
    // A file added since the walk appears with its directory's state.
    write(ddir / "M" / "B" / "THREE.TXT", "3");
    EXPECT_EQ(texts(back.file_rows(2)), (std::vector<std::string>{"  ONE.TXT+", "  THREE.TXT+", "  TWO.TXT-"}));
}

TEST_F(FrontendTree, OneThousandTwentyFourDirectories) {
    for (int i = 0; i < 1030; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "D%04d", i);
        fs::create_directories(ddir / "BIG" / b);
    }
    write(ddir / "BIG" / "ZZZ.TXT", "z");
    Tree t;
    EXPECT_EQ(t.build("D:\\BIG", false), -1);
    EXPECT_EQ(t.size(), 1024u);
    EXPECT_EQ(t.entries().back().path, "D:\\BIG\\D1022\\");
    // The files of the directories on the way are still counted.
    EXPECT_EQ(t.entries()[0].file_marks.size(), 1u);
    // list_to_tree shows -1 and goes on with the entries built so far.
    Tree fromlist;
    EXPECT_EQ(list_to_tree({inc("D:\\BIG\\D0001\\*.*"), inc("D:\\BIG\\D0002\\*.*")}, fromlist), 1);
    EXPECT_EQ(numbers(), std::vector<int>{-1});
    EXPECT_EQ(checked_paths(fromlist), (std::vector<std::string>{"D:\\BIG\\D0001\\", "D:\\BIG\\D0002\\"}));
    Model mo;
    EXPECT_EQ(tree_to_list(t, mo), -1);
    EXPECT_EQ(mo.list.size(), 1024u);
}

TEST_F(FrontendTree, CancelledCriticalError) {
    dos::test_inject(3, dos::Fault::not_ready, -1);
    Tree t;
    EXPECT_EQ(t.build("D:\\", false), -33);
    EXPECT_EQ(list_to_tree({inc("D:\\DOS\\*.*")}, t), 2);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(hardware_errors.empty());
    // Retry walks on as if nothing happened.
    dos::test_clear_faults();
    dos::test_inject(3, dos::Fault::not_ready, 1, 2);
    retries = {true};
    EXPECT_EQ(t.build("D:\\", false), 1);
    EXPECT_EQ(t.size(), 5u);
}

// The method menu's items: which editor opens, and what the working list
// and the tree hold then.
TEST_F(FrontendTree, MethodMenuItems) {
    Model mo;
    mo.list = {inc("D:\\DOS\\*.*"), inc("D:\\UTIL\\ZIP.EXE")};
    WorkingList w;
    Tree t;
    EXPECT_EQ(use_current_list(mo, w), EditorMode::list);
    EXPECT_EQ(w.lines(), mo.list);

    EXPECT_EQ(use_current_tree(mo, w, t), EditorMode::tree);
    EXPECT_EQ(checked_paths(t), std::vector<std::string>{"D:\\DOS\\"});
    EXPECT_EQ(t.entries()[3].file_marks, std::vector<uint8_t>{0});
    // Setup Ok in tree mode gives the lines back, plus ten empty ones.
    mo.changed = false;
    EXPECT_EQ(tree_setup_ok(t, mo), 1);
    EXPECT_TRUE(mo.changed);
    EXPECT_EQ(mo.list, with_empty({inc("D:\\DOS\\*.*"), inc("D:\\UTIL\\ZIP.EXE")}));
    end_method_menu(w, t);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(t.size(), 0u);

    // A list the tree cannot show: Continue opens the list editor on the
    // list as it is, Cancel Request stays in the menu.
    mo.list = {{"C:\\*.*", SpecKind::include, true}};
    answers = {kAnswerContinue, kAnswerCancel};
    EXPECT_EQ(use_current_tree(mo, w, t), EditorMode::list);
    EXPECT_EQ(w.lines(), mo.list);
    EXPECT_EQ(use_current_tree(mo, w, t), EditorMode::none);
    EXPECT_EQ(numbers(), (std::vector<int>{-31, -31}));

    // Load a Previous file tree: Cancel Request at -31 offers the pick again;
    // a missing file shows -3 and does not.
    write(prog() / "SUBS.KSX", "A: /TF\r\nC:\\*.*/s\r\n");
    write(prog() / "TREE.KSX", "A: /TF\r\nD:\\UTIL\\*.*\r\n");
    bool again = false;
    shown.clear();
    answers = {kAnswerCancel};
    EXPECT_EQ(load_previous_file_tree("SUBS", w, t, again), EditorMode::none);
    EXPECT_TRUE(again);
    EXPECT_EQ(load_previous_file_tree("NOSUCH", w, t, again), EditorMode::none);
    EXPECT_FALSE(again);
    EXPECT_EQ(numbers(), (std::vector<int>{-31, -3}));
    EXPECT_EQ(load_previous_file_tree("TREE", w, t, again), EditorMode::tree);
    EXPECT_EQ(checked_paths(t), (std::vector<std::string>{"D:\\UTIL\\"}));

    // Define a New tree / list.
    waits.clear();
    EXPECT_EQ(define_new_tree("  ", t), EditorMode::none);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(define_new_tree(" D:\\ DOS ", t), EditorMode::tree);
    EXPECT_EQ(checked_paths(t), (std::vector<std::string>{"D:\\DOS\\", "D:\\DOS\\SUB\\"}));
    EXPECT_EQ(define_new_file_list("", w), EditorMode::list);
    EXPECT_EQ(w.lines(), clean_slate_lines());
    EXPECT_EQ(edit_list_return_code(true), 10100);
    EXPECT_EQ(edit_list_return_code(false), 10000);
}

// Any list: when the tree accepts it, the common directory is a directory
// (ends in a backslash, more than a drive) that every line lies in.
TEST(FrontendTreeCheck, AnyListGivesACommonDirectoryOfAllLines) {
    std::mt19937 g(99);
    const char* parts[] = {"C:", "D:", "c:", "\\", "DOS", "DOCS", "A", "*.*", "*.COM", "X?.TXT", " ", "F.TXT", "\\"};
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<SpecLine> list;
        std::size_t lines = g() % 5;
        for (std::size_t l = 0; l < lines; ++l) {
            std::string t;
            for (std::size_t k = g() % 7; k > 0; --k)
                t += parts[g() % std::size(parts)];
            SpecKind kind = g() % 8 == 0 ? SpecKind::include_all : (g() & 1) ? SpecKind::exclude : SpecKind::include;
            list.push_back({t, kind, g() % 8 == 0});
        }
        TreeCheck c = check_list_for_tree(list);
        if (!c.ok) {
            EXPECT_TRUE(c.common.empty());
            continue;
        }
        ++accepted;
        ASSERT_GT(c.common.size(), 2u);
        EXPECT_EQ(c.common.back(), '\\');
        for (const auto& l : list) {
            std::string t;
            for (char ch : l.text)
                if (ch != ' ')
                    t += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (t.empty())
                continue;
            EXPECT_FALSE(l.subdirs);
            EXPECT_NE(l.kind, SpecKind::include_all);
            EXPECT_EQ(t.compare(0, c.common.size(), c.common), 0) << t << " outside " << c.common;
        }
    }
    EXPECT_GT(accepted, 100);
}

TEST(FrontendTreeGeometry, Windows) {
    EXPECT_EQ(tree_window_height(25), 15);
    EXPECT_EQ(tree_window_height(28), 13);
    EXPECT_EQ(files_window_column(80), 56);
    EXPECT_EQ(kTreeWindowWidth, 51);
    EXPECT_EQ(kFilesWindowWidth, 19);
}

} // namespace
