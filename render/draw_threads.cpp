/*
 * Keeps threads waiting between pictures and hands them one job at a time. The caller publishes a
 * job under the mutex, draws share 0 itself, then sleeps until the busy count falls to zero. Calls
 * to run must not overlap, as they share one job slot.
 */
#include "draw_threads.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace cpu_viewer {

int usable_cores() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::max(1, CPU_COUNT(&cpus)) : 1;
}

int DrawThreads::available() { return std::clamp(usable_cores(), 1, MAX); }

DrawThreads::DrawThreads(int count) : count_(1) {
    const int wanted = std::clamp(count, 1, MAX);
    threads_.reserve(wanted - 1);
    // Where the system starts fewer threads, fewer share the drawing.
    for (int i = 1; i < wanted; ++i) {
        try {
            threads_.emplace_back([this, i] { serve(i); });
        } catch (const std::system_error&) {
            break;
        }
        // If 4 are wanted and the start for i = 2 fails, this stays 2: the caller and thread 1.
        count_ = i + 1;
    }
}

DrawThreads::~DrawThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so no thread can miss the wake-up between testing its condition and
        // sleeping.
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void DrawThreads::run(const std::function<void(int)>& job) {
    if (count_ == 1) {
        job(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        busy_ = count_ - 1;
        ++generation_;
    }
    start_.notify_all();
    job(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
}

void DrawThreads::serve(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)>* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations keeps a fast thread from running the same job twice, and lets
            // one that starts late still find it.
            start_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            job = job_;
        }
        (*job)(index);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

}  // namespace cpu_viewer
