// The include/exclude editor's logic: rows, Insert and Delete at the
// edges, the commit rules between working and model list, Load a Previous
// file list, and Define a New list through the DOS machine.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/config_file.h"
#include "frontend/core/list_editor.h"

using namespace fe;
using fetest::FrontendMachine;
namespace fs = std::filesystem;

namespace {

// Builds an include line with the given text and subdirectories off unless asked, matching the
// SpecLine field order text, kind, subdirs.
SpecLine inc(const std::string& t, bool sub = false) { return {t, SpecKind::include, sub}; }

// Makes n include lines whose texts differ only by index, so tests can tell which lines survived a
// cut or delete; numbered(3) gives C:\L0\*.*, C:\L1\*.* and C:\L2\*.*.
std::vector<SpecLine> numbered(std::size_t n) {
    std::vector<SpecLine> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(inc("C:\\L" + std::to_string(i) + "\\*.*"));
    return v;
}

// step_kind cycles include, exclude, include_all and back to include, so three steps from include
// end where they began. Edits only ever set the shared changed flag and never clear it, which is
// why the test resets it before each check.
TEST(FrontendListRows, LabelsAndSteps) {
    EXPECT_EQ(kind_label(SpecKind::include), "Include");
    EXPECT_EQ(kind_label(SpecKind::exclude), "Exclude");
    EXPECT_EQ(kind_label(SpecKind::include_all), "Inc All");
    EXPECT_EQ(subdir_label(true), "Subdir");
    EXPECT_EQ(subdir_label(false), "No Sub");
    WorkingList w({inc("C:\\X\\*.*")});
    bool changed = false;
    const SpecKind seq[] = {SpecKind::exclude, SpecKind::include_all, SpecKind::include};
    for (SpecKind k : seq) {
        w.step_kind(0, changed);
        EXPECT_EQ(w.lines()[0].kind, k);
    }
    // The flag stays true after the full cycle even though the kind is back to include.
    EXPECT_TRUE(changed);
    changed = false;
    w.toggle_subdirs(0, changed);
    EXPECT_TRUE(w.lines()[0].subdirs);
    EXPECT_TRUE(changed);
    // The flag is still true from the first toggle, so this call checks only that the value flips
    // back.
    w.toggle_subdirs(0, changed);
    EXPECT_FALSE(w.lines()[0].subdirs);
    changed = false;
    // Text over 80 characters keeps its first 80, and the cut still counts as a change.
    w.set_text(0, std::string(100, 'Y'), changed);
    EXPECT_EQ(w.lines()[0].text, std::string(80, 'Y'));
    EXPECT_TRUE(changed);
    changed = false;
    // A row index past the end leaves both the lines and the flag untouched.
    w.step_kind(5, changed);   // no such row
    EXPECT_FALSE(changed);
    EXPECT_EQ(kSubdirColumn, 64);
    EXPECT_EQ(kTextColumns, 52);
}

// Insert puts a copy of the current line at the cursor, or a C:\*.* include with subdirectories
// into an empty list. Delete removes the current line. Insert is refused at 1024 lines, and delete
// is refused on an empty list or the only line. A refused edit returns false, leaves changed false
// and keeps the lines equal to start.
TEST(FrontendListRows, InsertAndDeleteAtTheEdges) {
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t current;
        bool insert;             // else delete
        // Expected return value and changed flag, which agree in every case.
        bool changes;
        std::size_t size_after;
        std::size_t current_after;
    };
    const Case cases[] = {
        {"insert into empty", 0, 0, true, true, 1, 0},
        {"delete from empty", 0, 0, false, false, 0, 0},
        {"insert into one", 1, 0, true, true, 2, 0},
        {"delete the only line", 1, 0, false, false, 1, 0},
        {"insert into full", 1024, 500, true, false, 1024, 500},
        {"delete from full, middle", 1024, 500, false, true, 1023, 500},
        {"delete from full, last", 1024, 1023, false, true, 1023, 1022},
        {"delete from full, first", 1024, 0, false, true, 1023, 0},
        {"insert at the end", 3, 2, true, true, 4, 2},
    };
    for (const auto& c : cases) {
        std::vector<SpecLine> start = numbered(c.size);
        WorkingList w(start);
        w.set_current(c.current);
        bool changed = false;
        bool did = c.insert ? w.insert_line(changed) : w.delete_line(changed);
        EXPECT_EQ(did, c.changes) << c.what;
        EXPECT_EQ(changed, c.changes) << c.what;
        ASSERT_EQ(w.size(), c.size_after) << c.what;
        EXPECT_EQ(w.current(), c.current_after) << c.what;
        // A refused edit must leave the lines exactly as they started.
        if (!c.changes) {
            EXPECT_EQ(w.lines(), start) << c.what;
            continue;
        }
        // Inserting at k puts a copy of start[k] before it. With size 3 and current 2 the list
        // becomes L0, L1, L2, L2.
        std::vector<SpecLine> want = start;
        // An empty list has nothing to copy, so insert adds the default line instead.
        if (c.insert && c.size == 0)
            want = {inc("C:\\*.*", true)};
        else if (c.insert)
            want.insert(want.begin() + static_cast<long>(c.current), start[c.current]);
        else
            want.erase(want.begin() + static_cast<long>(c.current));
        EXPECT_EQ(w.lines(), want) << c.what;
    }
}

TEST(FrontendListRows, AWorkingListHoldsAtMost1024Lines) {
    WorkingList w(numbered(1100));
    EXPECT_EQ(w.size(), 1024u);
    EXPECT_EQ(w.lines().back().text, "C:\\L1023\\*.*");
    w.assign(numbered(2000));
    EXPECT_EQ(w.size(), 1024u);
    w.set_current(5000);
    EXPECT_EQ(w.current(), 1023u);
}

// Insert copies the whole line, kind and subdir flag included, not just its text.
TEST(FrontendListRows, InsertOnOneLineGivesTwoIdenticalLines) {
    WorkingList w({{"C:\\DOS\\*.*", SpecKind::exclude, true}});
    bool changed = false;
    w.insert_line(changed);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w.lines()[0], w.lines()[1]);
}

// Each case fixes the list height and button row for a screen height, and the first and fourth
// button columns for a width. Both 80-column cases give the same button columns whatever the row
// count.
TEST(FrontendListRows, ScreenGeometry) {
    struct Case {
        int rows, cols, height, button_row, first_button, last_button;
    };
    const Case cases[] = {{25, 80, 13, 20, 9, 57}, {28, 80, 11, 19, 9, 57}, {50, 132, 33, 41, 19, 98}};
    for (const auto& c : cases) {
        EXPECT_EQ(list_rows_height(c.rows), c.height) << c.rows;
        EXPECT_EQ(editor_button_row(c.rows), c.button_row) << c.rows;
        EXPECT_EQ(editor_button_column(c.cols, 1), c.first_button);
        EXPECT_EQ(editor_button_column(c.cols, 4), c.last_button);
    }
}

// The editor holds its own copy of the lines. on_main_screen_shown loads the model's list into the
// working list. After Cancel, on_method_menu_end empties the editor, and the model keeps its list.
// setup_ok copies the working lines into the model and sets mo.changed only when they differ.
TEST(FrontendListCommit, CancelLeavesTheModelAndSetupOkCommits) {
    Model mo;
    mo.list = {inc("C:\\*.*", true), inc("")};
    WorkingList w;
    on_main_screen_shown(mo, w);
    EXPECT_EQ(w.lines(), mo.list);
    const auto before = mo.list;

    // An editor visit with several edits, then Cancel: nothing copied.
    WorkingList editor(mo.list);
    bool changed = false;
    editor.step_kind(0, changed);
    editor.set_text(1, "D:\\X\\*.*", changed);
    editor.insert_line(changed);
    // Three edits later the model is untouched, because the editor's lines are a separate copy.
    EXPECT_EQ(mo.list, before);
    on_method_menu_end(editor);
    EXPECT_TRUE(editor.empty());

    // The same with Setup Ok: the model takes the working list and is changed.
    WorkingList editor2(mo.list);
    // The model flag is cleared so the check below sees only what setup_ok sets. The local changed
    // is already true and plays no part.
    mo.changed = false;
    editor2.set_text(1, "D:\\X\\*.*", changed);
    setup_ok(mo, editor2);
    EXPECT_EQ(mo.list, editor2.lines());
    EXPECT_TRUE(mo.changed);
    // Setup Ok without a difference does not mark the job changed.
    mo.changed = false;
    // An unchanged copy gives equal lines, so mo.changed stays false.
    setup_ok(mo, WorkingList(mo.list));
    EXPECT_FALSE(mo.changed);
}

// Checks the seven menu entries as text, help context and action (the Return entry has action 0),
// plus the explanation texts, the field cleanup and the fresh list.
TEST(FrontendListCommit, MethodMenuAndParentDialogData) {
    const auto& items = method_menu_items();
    ASSERT_EQ(items.size(), 7u);
    const std::tuple<const char*, int, int> want[] = {
        {"~Load a Previous file list", 48, 10200}, {"~Define a New list", 47, 10210},
        {"~Use a Current list ", 46, 10220},       {"Load a ~Previous file tree", 48, 10201},
        {"Define a ~New tree", 51, 10211},         {"Use a ~Current tree ", 46, 10221},
        {"~Return to Previous Menu ", 34, 0},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].text, std::get<0>(want[i]));
        EXPECT_EQ(items[i].help_context, std::get<1>(want[i]));
        EXPECT_EQ(items[i].action, std::get<2>(want[i]));
    }
    // Only a 40-character prefix of the explanation is pinned.
    EXPECT_EQ(method_explanation().substr(0, 40), "Kestrix allows you two methods to define");
    // The example path in the explanation differs between list mode (false) and tree mode (true).
    EXPECT_NE(parent_explanation(false).find("C:\\USER"), std::string_view::npos);
    EXPECT_NE(parent_explanation(true).find("C:\\ gives a tree of all"), std::string_view::npos);
    EXPECT_EQ(parent_from_field(" C:\\ MY DIR "), "C:\\MYDIR");
    auto fresh = clean_slate_lines();
    ASSERT_EQ(fresh.size(), 10u);
    EXPECT_EQ(fresh[0], inc("C:\\*.*", true));
    for (std::size_t i = 1; i < 10; ++i)
        EXPECT_EQ(fresh[i], inc("", true));
}

// Records each waiting-indicator call as an (on, text) pair, so tests can check that a directory
// walk shows the indicator and then hides it.
class FrontendListMachine : public FrontendMachine {
protected:
    std::vector<std::pair<bool, std::string>> waits;
    void SetUp() override {
        FrontendMachine::SetUp();
        set_waiting_hook([this](bool on, std::string_view text) { waits.emplace_back(on, std::string(text)); });
    }
    void TearDown() override {
        // The hook's lambda captures this fixture. Clearing it before the base teardown keeps
        // later calls from writing into waits after the fixture is gone.
        set_waiting_hook(nullptr);
        FrontendMachine::TearDown();
    }
};

// An edit in the main-screen summary followed by Exit: the exit's action
// takes the working list into the model, and LAST.KSX holds the edit.
TEST_F(FrontendListMachine, SummaryEditThenExitReachesLastKsx) {
    Model mo;
    mo.list = {inc("C:\\*.*", true)};
    WorkingList summary;
    on_main_screen_shown(mo, summary);
    // Passing the model's own flag means the summary edits mark the job changed. step_kind turns
    // the include into an exclude, so the written line starts with NO.
    summary.step_kind(0, mo.changed);
    summary.set_text(0, "C:\\TEMP\\*.*", mo.changed);
    // Copies the summary's lines into mo.list before the write, which is how the edit reaches
    // LAST.KSX.
    on_action_start(mo, summary);
    ASSERT_EQ(write_last_ksx(mo), SaveResult::saved);
    // The first line is the options line for default settings. The second is the exclude with /s
    // for subdirectories. Lines end in CR LF.
    EXPECT_EQ(read(prog() / "LAST.KSX"), "A: /TF /M:1 /F /D \r\nNO C:\\TEMP\\*.*/s\r\n");
    EXPECT_TRUE(mo.changed);
}

// define_new_list writes one include line per directory, parent first, with subdirectories off. It
// returns 1 and shows no message. The waiting indicator goes on with the text "Build Directory
// List" and then off.
TEST_F(FrontendListMachine, DefineANewListFromUser) {
    fs::create_directories(cdir / "USER" / "A" / "B");
    write(cdir / "USER" / "FILE.TXT", "x");
    write(cdir / "USER" / "A" / "B" / "F.TXT", "x");
    WorkingList w;
    EXPECT_EQ(define_new_list("C:\\USER", w), 1);
    std::vector<SpecLine> want = {inc("C:\\USER\\*.*"), inc("C:\\USER\\A\\*.*"), inc("C:\\USER\\A\\B\\*.*")};
    EXPECT_EQ(w.lines(), want);
    EXPECT_TRUE(shown.empty());
    // Exactly one on and one off call.
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], std::make_pair(true, std::string("Build Directory List")));
    EXPECT_FALSE(waits[1].first);

    // Depth first, in DOS order, hidden directories included; a trailing
    // backslash on the parent changes nothing.
    fs::create_directories(cdir / "USER" / "C");
    fs::create_directories(cdir / "USER" / "A" / "AA");
    // Hidden and system attributes are set so the walk is shown to list such directories too.
    ASSERT_EQ(dos::set_attr("C:\\USER\\C", dos::ATTR_HIDDEN), dos::ok);
    ASSERT_EQ(dos::set_attr("C:\\USER\\A\\AA", dos::ATTR_SYSTEM), dos::ok);
    // A lower-case parent with a trailing backslash keeps its own spelling as the prefix without
    // doubling the backslash. Names found on disk keep their own case.
    EXPECT_EQ(define_new_list("c:\\user\\", w), 1);
    std::vector<std::string> texts;
    for (auto& l : w.lines())
        texts.push_back(l.text);
    // Depth first: A's subtree (AA, then B) comes before C.
    EXPECT_EQ(texts, (std::vector<std::string>{"c:\\user\\*.*", "c:\\user\\A\\*.*", "c:\\user\\A\\AA\\*.*",
                                               "c:\\user\\A\\B\\*.*", "c:\\user\\C\\*.*"}));
}

TEST_F(FrontendListMachine, DefineANewListEdges) {
    WorkingList w;
    // A blank field: the ten fresh lines, no walk.
    EXPECT_EQ(define_new_list("   ", w), 1);
    EXPECT_EQ(w.lines(), clean_slate_lines());
    // A blank field never walks, so the waiting indicator is never shown.
    EXPECT_TRUE(waits.empty());
    // A parent that cannot be listed: just its own line.
    EXPECT_EQ(define_new_list("C:\\NOPE", w), 1);
    EXPECT_EQ(w.lines(), std::vector<SpecLine>{inc("C:\\NOPE\\*.*")});
    // A parent that can't be listed shows no message.
    EXPECT_TRUE(shown.empty());
}

// The 1024-line cap counts the parent's own line. build_directory_list fills out either way and
// returns -1 on reaching the cap, 1 below it. define_new_list also shows the -1.
TEST_F(FrontendListMachine, OneThousandTwentyFourLinesStopWithMessageOne) {
    // 1023 directories below the parent make exactly 1024 lines: -1.
    auto name = [](int i) {
        // D%04d gives D0000 to D1022: five characters plus the terminator fit in b[8].
        char b[8];
        std::snprintf(b, sizeof b, "D%04d", i);
        return std::string(b);
    };
    for (int i = 0; i < 1023; ++i)
        fs::create_directories(cdir / "BIG" / name(i));
    std::vector<SpecLine> out;
    // The parent plus 1023 directories is exactly 1024 lines. Reaching the cap counts as hitting
    // it, so -1 comes back even though every directory got a line.
    EXPECT_EQ(build_directory_list("C:\\BIG", out), -1);
    EXPECT_EQ(out.size(), 1024u);
    // With D1022 gone there are 1023 lines, one under the cap, so 1.
    fs::remove(cdir / "BIG" / name(1022));
    EXPECT_EQ(build_directory_list("C:\\BIG", out), 1);
    EXPECT_EQ(out.size(), 1023u);

    // One more directory, nested: the walk goes depth first and stops at
    // the 1024th line; the lines so far stay and -1 is shown.
    fs::create_directories(cdir / "BIG" / name(0) / "S");
    WorkingList w;
    EXPECT_EQ(define_new_list("C:\\BIG", w), -1);
    ASSERT_EQ(w.size(), 1024u);
    // numbers() holds the message numbers shown: one -1.
    EXPECT_EQ(numbers(), std::vector<int>{-1});
    EXPECT_EQ(w.lines()[0].text, "C:\\BIG\\*.*");
    EXPECT_EQ(w.lines()[1].text, "C:\\BIG\\D0000\\*.*");
    EXPECT_EQ(w.lines()[2].text, "C:\\BIG\\D0000\\S\\*.*");
    EXPECT_EQ(w.lines()[3].text, "C:\\BIG\\D0001\\*.*");
    EXPECT_EQ(w.lines()[1023].text, "C:\\BIG\\D1021\\*.*");
}

TEST_F(FrontendListMachine, CancelledCriticalErrorAddsNothingMoreQuietly) {
    fs::create_directories(ddir / "P" / "X");
    fs::create_directories(ddir / "P" / "Y");
    // The injected not-ready fault makes the walk meet a critical error. The handler reports
    // hardware code 2 and the answer cancels. The walk stops after the parent's line, returns -33
    // and shows nothing.
    dos::test_inject(3, dos::Fault::not_ready, -1);
    WorkingList w;
    EXPECT_EQ(define_new_list("D:\\P", w), -33);
    EXPECT_EQ(w.lines(), std::vector<SpecLine>{inc("D:\\P\\*.*")});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(hardware_errors, std::vector<int>{2});
    // Retry after the fault is gone walks on.
    dos::test_inject(3, dos::Fault::not_ready, 1);
    // The scripted answer is Retry, so the walk continues and lists P, X and Y.
    retries = {true};
    EXPECT_EQ(define_new_list("D:\\P", w), 1);
    EXPECT_EQ(w.size(), 3u);
}

// A bare name is looked up in the program directory, and spaces in the field are dropped. A
// leading # takes the rest as given, relative to the current directory. A name with a drive or a
// leading backslash is used as written.
TEST_F(FrontendListMachine, LoadAPreviousFileList) {
    write(prog() / "DAILY.KSX", "D: /TI /M:0\r\nC:\\DOS\\*.*/S\r\nNO C:\\DOS\\TEMP\\*.*\r\nall c:\\*.*\r\n");
    fs::create_directories(ddir / "JOBS");
    write(ddir / "JOBS" / "WEEKLY.KSX", "A: /TF\r\nD:\\*.*\r\n");
    write(cdir / "HERE.KSX", "A: /TF\r\nC:\\HERE\\*.*\r\n");

    struct Case {
        const char* field;
        int result;
        const char* first;
    };
    const Case cases[] = {
        {"DAILY", 8, "C:\\DOS\\*.*"},
        {" DA ILY ", 8, "C:\\DOS\\*.*"},
        {"D:\\JOBS\\WEEKLY", 6, "D:\\*.*"},
        {"#D:\\JOBS\\WEEKLY", 6, "D:\\*.*"},
        {"#HERE", 6, "C:\\HERE\\*.*"},      // as given: the current directory C:\ .
        {"\\HERE", 6, "C:\\HERE\\*.*"},
    };
    for (const auto& c : cases) {
        WorkingList w;
        EXPECT_EQ(load_previous_list(c.field, w), c.result) << c.field;
        ASSERT_FALSE(w.empty()) << c.field;
        EXPECT_EQ(w.lines()[0].text, c.first) << c.field;
    }
    // None of the six loads shows a message.
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(previous_list_name("DAILY"), "C:\\KESTRIX\\DAILY");
    EXPECT_EQ(previous_list_name("#DAILY"), "DAILY");
    // A name with a drive letter passes through unchanged.
    EXPECT_EQ(previous_list_name("D:X"), "D:X");

    // Only the list: the options line of the file is not applied.
    Model mo;
    WorkingList w;
    load_previous_list("DAILY", w);
    // "NO" without /S reads as an exclude with subdirectories off. The lower-case "all c:\*.*"
    // reads as include_all with its text upper-cased.
    EXPECT_EQ(w.lines()[1], (SpecLine{"C:\\DOS\\TEMP\\*.*", SpecKind::exclude, false}));
    EXPECT_EQ(w.lines()[2], (SpecLine{"C:\\*.*", SpecKind::include_all, false}));
    // mo was never handed to the load, and its settings stay at their defaults.
    EXPECT_EQ(mo.s, Settings{});

    // A missing file: -3 shown, the working list as it was.
    WorkingList keep({inc("C:\\KEEP\\*.*")});
    EXPECT_EQ(load_previous_list("NOSUCH", keep), -3);
    EXPECT_EQ(numbers(), std::vector<int>{-3});
    EXPECT_EQ(keep.lines(), std::vector<SpecLine>{inc("C:\\KEEP\\*.*")});
    // A cancelled critical error: -33, not shown.
    shown.clear();
    dos::test_inject(3, dos::Fault::not_ready, -1);
    EXPECT_EQ(load_previous_list("D:\\JOBS\\WEEKLY", keep), -33);
    EXPECT_TRUE(shown.empty());
}

} // namespace
