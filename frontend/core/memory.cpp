/*
 * Routes allocations through heap_alloc and heap_free, which keep a running byte count in g_in_use
 * against the optional cap in g_cap (0 means no cap). When the cap or malloc refuses a request,
 * the installed new-handler runs and the request is retried. install_out_of_memory_handler sets up
 * a handler that frees the kMemoryReserve block, calls the exhausted hook and ends the program.
 */
#include "frontend/core/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

namespace fe {
namespace {

// Each block carries its size in front so that the count stays exact;
// 16 bytes keep the payload aligned for any fundamental type.
constexpr std::size_t kHeader = 16;

std::atomic<std::size_t> g_cap{0};
std::atomic<std::size_t> g_in_use{0};
void* g_reserve = nullptr;

std::function<void()>& exhausted_hook() {
    static std::function<void()> fn;
    return fn;
}

// The reserve is freed first to give the hook room. The handler is then cleared, so an allocation
// that fails inside the hook throws bad_alloc instead of coming back here.
void out_of_memory_new_handler() {
    if (g_reserve) {
        heap_free(g_reserve);
        g_reserve = nullptr;
    }
    std::set_new_handler(nullptr);
    if (auto& fn = exhausted_hook())
        fn();
    std::_Exit(0);
}

} // namespace

// Only an all-decimal value is taken: "512" caps the heap at 524288 bytes, while "512K" is
// ignored.
void heap_configure_from_env() {
    const char* v = std::getenv("KSX_FE_HEAP");
    if (!v || !*v)
        return;
    char* end = nullptr;
    unsigned long long kb = std::strtoull(v, &end, 10);
    if (end && *end == '\0')
        heap_set_cap(static_cast<std::size_t>(kb) * 1024);
}

void heap_set_cap(std::size_t bytes) { g_cap = bytes; }
std::size_t heap_cap() { return g_cap; }
std::size_t heap_in_use() { return g_in_use; }

void* heap_alloc(std::size_t n) {
    if (n == 0)
        n = 1;
    for (;;) {
        std::size_t cap = g_cap;
        // Only payload sizes count, not headers. With a cap of 4096 and 4000 in use, a 200-byte
        // request is refused and goes to the new-handler.
        bool within = cap == 0 || (n <= cap && g_in_use.load() + n <= cap);
        if (within && n <= SIZE_MAX - kHeader) {
            if (void* raw = std::malloc(n + kHeader)) {
                *static_cast<std::size_t*>(raw) = n;
                g_in_use += n;
                return static_cast<char*>(raw) + kHeader;
            }
        }
        std::new_handler h = std::get_new_handler();
        if (!h)
            throw std::bad_alloc();
        h();
    }
}

void heap_free(void* p) noexcept {
    if (!p)
        return;
    void* raw = static_cast<char*>(p) - kHeader;
    g_in_use -= *static_cast<std::size_t*>(raw);
    std::free(raw);
}

void install_out_of_memory_handler(std::function<void()> on_exhausted) {
    exhausted_hook() = std::move(on_exhausted);
    if (!g_reserve)
        g_reserve = heap_alloc(kMemoryReserve);
    std::set_new_handler(out_of_memory_new_handler);
}

void remove_out_of_memory_handler() {
    std::set_new_handler(nullptr);
    if (g_reserve) {
        heap_free(g_reserve);
        g_reserve = nullptr;
    }
    exhausted_hook() = nullptr;
}

bool memory_reserve_held() { return g_reserve != nullptr; }

} // namespace fe
