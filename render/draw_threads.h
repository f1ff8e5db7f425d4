#pragma once
// A few threads that share the drawing of one picture. They live as long as
// their owner (the render worker's viewer) and are joined when it goes; the
// window process never makes any.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cpu_viewer {

// The processors this process may run on (at least 1).
int usable_cores();

class DrawThreads {
public:
    // At most this many threads draw one picture.
    static constexpr int MAX = 8;
    // The usable cores, within 1 to MAX.
    static int available();

    // `count` threads in all, the caller's included, within 1 to MAX (or as
    // many as the system starts).
    explicit DrawThreads(int count);
    ~DrawThreads();
    DrawThreads(const DrawThreads&) = delete;
    DrawThreads& operator=(const DrawThreads&) = delete;

    int count() const { return count_; }

    // Runs job(0) .. job(count − 1) at once, job(0) on the calling thread,
    // and returns when all have. The job must not throw.
    void run(const std::function<void(int)>& job);

private:
    void serve(int index);

    int count_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int)>* job_ = nullptr;
    std::uint64_t generation_ = 0;
    int busy_ = 0;
    bool stop_ = false;
};

}  // namespace cpu_viewer
