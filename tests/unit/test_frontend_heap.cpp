// The front end's heap: every operator new of this program goes through
// the capped allocator (the test links the heap hook), so the Out of
// Memory path can be reached on a host that overcommits.
#include <gtest/gtest.h>

#include "frontend/core/memory.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

using namespace fe;

namespace {

class FrontendHeap : public ::testing::Test {
protected:
    void TearDown() override {
        remove_out_of_memory_handler();
        heap_set_cap(0);
        unsetenv("KSX_FE_HEAP");
    }
};

TEST_F(FrontendHeap, OperatorNewIsCountedAndZeroBytesTakeOne) {
    size_t before = heap_in_use();
    auto p = std::make_unique<char[]>(1000);
    EXPECT_EQ(heap_in_use(), before + 1000);
    p.reset();
    EXPECT_EQ(heap_in_use(), before);
    void* z = heap_alloc(0);
    EXPECT_NE(z, nullptr);
    EXPECT_EQ(heap_in_use(), before + 1);
    heap_free(z);
    EXPECT_EQ(heap_in_use(), before);
}

TEST_F(FrontendHeap, CapFromTheEnvironment) {
    struct Case {
        const char* value;
        size_t cap;
    };
    const Case cases[] = {{"64", 64 * 1024}, {"0", 0}, {"12x", 0}, {"", 0}};
    for (const auto& c : cases) {
        heap_set_cap(0);
        setenv("KSX_FE_HEAP", c.value, 1);
        heap_configure_from_env();
        EXPECT_EQ(heap_cap(), c.cap) << c.value;
    }
}

TEST_F(FrontendHeap, BeyondTheCapWithoutHandlerThrows) {
    heap_set_cap(heap_in_use() + 4096);
    EXPECT_THROW((void)std::make_unique<char[]>(8192), std::bad_alloc);
    void* p = ::operator new(10, std::nothrow);
    EXPECT_NE(p, nullptr);
    ::operator delete(p);
    EXPECT_EQ(::operator new(1 << 20, std::nothrow), nullptr);
}

TEST_F(FrontendHeap, ExhaustionFreesTheReserveThenRunsTheHook) {
    // The reserve lets a small allocation succeed inside the hook (the Out
    // of Memory window), and the program ends with exit code 0.
    EXPECT_EXIT(
        {
            heap_set_cap(heap_in_use() + 64 * 1024);
            install_out_of_memory_handler([] {
                if (memory_reserve_held())
                    _exit(3);
                std::string window(1500, 'x');  // fits in the freed reserve
                (void)window;
                _exit(0);
            });
            std::vector<std::unique_ptr<char[]>> hog;
            for (;;)
                hog.push_back(std::make_unique<char[]>(4096));
        },
        testing::ExitedWithCode(0), "");
    // A hook that returns still ends the program with 0.
    EXPECT_EXIT(
        {
            heap_set_cap(heap_in_use() + 8 * 1024);
            install_out_of_memory_handler([] {});
            (void)std::make_unique<char[]>(1 << 20);
            _exit(5);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FrontendHeap, ReserveIsHeldUntilRemoved) {
    size_t before = heap_in_use();
    install_out_of_memory_handler([] {});
    EXPECT_TRUE(memory_reserve_held());
    EXPECT_EQ(heap_in_use(), before + kMemoryReserve);
    remove_out_of_memory_handler();
    EXPECT_FALSE(memory_reserve_held());
    EXPECT_EQ(heap_in_use(), before);
}

} // namespace
