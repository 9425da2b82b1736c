// The directory walks run out of memory: with the front end's heap capped
// (this test links the heap hook), the directory list and build_tree stop
// with -2 instead of failing, and the dialogs show message -2.
#include "tests/unit/test_frontend_fixture.h"

#include "frontend/core/list_editor.h"
#include "frontend/core/memory.h"
#include "frontend/core/tree.h"

using namespace fe;
namespace fs = std::filesystem;

namespace {

class FrontendHeapWalks : public fetest::FrontendMachine {
protected:
    void SetUp() override {
        FrontendMachine::SetUp();
        // 60 directories of 20 files each.
        for (int i = 0; i < 60; ++i) {
            fs::create_directories(ddir / "P" / ("DIR" + std::to_string(i)));
            for (int j = 0; j < 20; ++j)
                write(ddir / "P" / ("DIR" + std::to_string(i)) / ("F" + std::to_string(j) + ".TXT"), "");
        }
        // The DOS layer reads each directory once before the cap is set:
        // the walks' own allocations are what runs out.
        std::vector<SpecLine> warm;
        ASSERT_EQ(build_directory_list("D:\\P", warm), 1);
        Tree t;
        ASSERT_EQ(t.build("D:\\P", false), 1);
        // The Message Center lifts the cap before it records anything.
        set_message_center([this](int number, int mask) {
            heap_set_cap(0);
            shown.emplace_back(number, mask);
            return kAnswerContinue;
        });
    }
    void TearDown() override {
        heap_set_cap(0);
        FrontendMachine::TearDown();
    }
    // A cap a little above what is in use now: less than the 61 lines of
    // the list or the 1200 names of the tree need.
    static void cap_soon(std::size_t room) { heap_set_cap(heap_in_use() + room); }
};

TEST_F(FrontendHeapWalks, DirectoryListStopsWithMinusTwo) {
    std::vector<SpecLine> out;
    out.reserve(2);
    cap_soon(2048);
    int r = build_directory_list("D:\\P", out);
    heap_set_cap(0);
    EXPECT_EQ(r, -2);

    WorkingList w;
    cap_soon(2048);
    r = define_new_list("D:\\P", w);
    heap_set_cap(0);
    EXPECT_EQ(r, -2);
    EXPECT_EQ(numbers(), std::vector<int>{-2});
    // With memory again the same walk succeeds.
    EXPECT_EQ(build_directory_list("D:\\P", out), 1);
    EXPECT_EQ(out.size(), 61u);
}

TEST_F(FrontendHeapWalks, TreeStopsWithMinusTwo) {
    Tree t;
    cap_soon(16 * 1024);
    int r = t.build("D:\\P", false);
    heap_set_cap(0);
    EXPECT_EQ(r, -2);

    cap_soon(16 * 1024);
    r = list_to_tree({{"D:\\P\\DIR1\\*.*", SpecKind::include, false}, {"D:\\P\\DIR2\\*.*", SpecKind::include, false}}, t);
    heap_set_cap(0);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(numbers(), std::vector<int>{-2});

    EXPECT_EQ(t.build("D:\\P", false), 1);
    EXPECT_EQ(t.size(), 61u);
}

} // namespace
