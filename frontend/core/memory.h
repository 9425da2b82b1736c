// The front end's heap: one allocator for every allocation, a cap that
// makes exhaustion reachable on a host that overcommits memory, and the
// reserve that is given up to show the Out of Memory window.
//
// The cap comes from the environment variable KSX_FE_HEAP (kilobytes of
// heap in use at most; unset or 0: no cap). The global operator new and
// delete of the program are routed here only when the program links the
// object library ksx_frontend_heap (kestrix does; tests that need it do).
#pragma once

#include <cstddef>
#include <functional>

namespace fe {

inline constexpr std::size_t kMemoryReserve = 2000;

// Reads KSX_FE_HEAP (call early in main; the reserve counts against it).
void heap_configure_from_env();
// Sets the cap in bytes (0: none).
void heap_set_cap(std::size_t bytes);
std::size_t heap_cap();
// Bytes currently allocated through the allocator.
std::size_t heap_in_use();

// Allocates through the cap: when the cap (or the host) refuses, the
// installed std::new_handler is called and the request retried; without a
// handler std::bad_alloc is thrown. A zero-byte request takes one byte.
void* heap_alloc(std::size_t n);
void heap_free(void* p) noexcept;

// Allocates the 2000-byte reserve and installs the new-handler that frees
// it and calls `on_exhausted` (the drawing side shows the Out of Memory
// window there, waits for a key and ends the program with exit code 0).
// `on_exhausted` must not return; if it does, the program ends with 0.
void install_out_of_memory_handler(std::function<void()> on_exhausted);
// Frees the reserve and removes the handler (end of the program).
void remove_out_of_memory_handler();
bool memory_reserve_held();

} // namespace fe
