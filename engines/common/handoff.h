// A place where one thread sleeps until another has made its condition
// true. The engines' second threads hand work over through atomics; this is
// only for the waiting, and a wake costs nothing while nobody sleeps (no
// spinning either: on a busy machine a spinning thread takes the core its
// partner needs).
//
// The condition's atomics must be sequentially consistent: the sleeper
// says it sleeps and then looks at the condition, the waker changes the
// condition and then looks whether anybody sleeps, so one of them always
// sees the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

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

    // After the condition was changed.
    void wake() {
        if (!sleeping_.load())
            return;
        std::lock_guard l(lock_);
        wake_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::atomic<bool> sleeping_{false};
};

// The thread of a worker that sleeps until a job is handed over (`job`
// moved on, then `worker_sleeps` woken) and ends when stopped.
struct JobThread {
    std::atomic<uint32_t> job{0};   // jobs handed over
    Gate worker_sleeps;
    std::thread thread;

    // In the worker: waits for the job after `seen`; false once stopped.
    bool next_job(uint32_t& seen) {
        worker_sleeps.wait([&] { return job.load() != seen; });
        seen = job.load();
        return !quit_.load();
    }
    // In the owner, once the worker has nothing left to do.
    void stop() {
        quit_.store(true);
        job.fetch_add(1);
        worker_sleeps.wake();
        thread.join();
    }

private:
    std::atomic<bool> quit_{false};
};

// Whether an engine runs its second thread: only with KSX_THREADS=2 (off
// by default: on shared two-core machines it did not pay), and never on a
// machine of one core.
inline bool second_thread_wanted() {
    static const bool wanted = [] {
        const char* t = std::getenv("KSX_THREADS");
        return t && std::strcmp(t, "2") == 0 && std::thread::hardware_concurrency() != 1;
    }();
    return wanted;
}
