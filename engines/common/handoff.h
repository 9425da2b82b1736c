// A place where one thread sleeps until another has made its condition
// true. The engines' second threads hand work over through atomics; this is
// only for the waiting, and a wake costs nothing while nobody sleeps. Spins
// are kept short (tens of microseconds): on a busy machine a spinning
// thread takes the core its partner needs.
//
// The condition's atomics must be sequentially consistent: the sleeper
// says it sleeps and then looks at the condition, the waker changes the
// condition and then looks whether anybody sleeps, so one of them always
// sees the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sched.h>

class Gate {
public:
    // Returns once ready() is true. One sleeper at a time.
    template <typename Ready>
    void wait(Ready ready) {
        if (ready())
            return;
        std::unique_lock l(lock_);
        sleeping_.store(true);
        while (!ready())
            wake_.wait(l);
        sleeping_.store(false);
    }

    // After the condition was changed. Taking the lock once sees the
    // sleeper either before its look at the condition or inside its wait;
    // the notify comes after the lock is given back, so the woken thread
    // does not block at once on the lock the waker still holds (a second
    // sleep and wake-up, both system calls).
    void wake() {
        if (!sleeping_.load())
            return;
        { std::lock_guard l(lock_); }
        wake_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::atomic<bool> sleeping_{false};
};

// Waits a moment, without sleeping, for a partner that is working on what
// the caller needs next (a block takes it some microseconds; going to sleep
// and being woken would cost as much in a virtual machine). True once
// ready(); false after about `micros`, when the caller sleeps instead.
template <typename Ready>
bool spin_until(Ready ready, int micros) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

// A worker's wait for its next piece of work: a moment's spin first (the
// next piece often comes within microseconds, and a worker woken from sleep
// comes late), then sleep. `awake` tells the partner meanwhile whether the
// worker will take the next piece at once, or whether the partner had
// better do it itself.
template <typename Ready>
void wait_for_work(Gate& gate, std::atomic<bool>& awake, Ready ready, int micros) {
    if (micros > 0 && spin_until(ready, micros))
        return;
    awake.store(false);
    gate.wait(ready);
    awake.store(true);
}

// Whether an engine runs its second thread: KSX_THREADS=1 turns it off and
// KSX_THREADS=2 on; otherwise `by_default`, and never when the process may
// run on one CPU only.
inline bool second_thread_wanted(bool by_default) {
    const char* t = std::getenv("KSX_THREADS");
    if (t && std::strcmp(t, "1") == 0)
        return false;
    if (!(t && std::strcmp(t, "2") == 0) && !by_default)
        return false;
    static const bool cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            return CPU_COUNT(&set) > 1;
        return std::thread::hardware_concurrency() != 1;
    }();
    return cpus;
}
