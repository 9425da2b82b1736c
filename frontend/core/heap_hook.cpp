// Every allocation of the program goes through the front end's capped
// allocator (see memory.h).
#include "frontend/core/memory.h"

#include <new>

// Both throwing forms pass any exception from heap_alloc on to the caller.
void* operator new(std::size_t n) { return fe::heap_alloc(n); }
void* operator new[](std::size_t n) { return fe::heap_alloc(n); }
// The nothrow forms are noexcept, so an exception escaping them would terminate the program.
// Catching it and returning nullptr gives callers the null result they test for.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return fe::heap_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return fe::heap_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
// All delete forms go to heap_free, and the sized forms ignore the size.
void operator delete(void* p) noexcept { fe::heap_free(p); }
void operator delete[](void* p) noexcept { fe::heap_free(p); }
void operator delete(void* p, std::size_t) noexcept { fe::heap_free(p); }
void operator delete[](void* p, std::size_t) noexcept { fe::heap_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { fe::heap_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { fe::heap_free(p); }
