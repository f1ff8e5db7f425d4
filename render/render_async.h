#pragma once
// The render service: 3D-view pictures are drawn by a worker process of this
// same program file, so that a slow, hung or crashed renderer can neither
// stall nor take down the window.
//
// `AsyncRenderer` lives in the window process and is used from the GUI thread
// only. It starts a worker when a job has to be sent, keeps at most one job in
// flight, remembers only the newest wish, never sends again the view that
// failed last, and gives up on a job after a watchdog time or when its worker
// dies. Nothing here waits for a render; only `stop` waits, at most 0.3 s twice.
//
// This library never links the viewer or the mesh reader. The worker side's
// job loop (`run_jobs`) is here too, but it renders through a `JobRenderer`
// that the worker target (render_worker) binds to the viewer.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "render_protocol.h"
#include "view_key.h"

namespace render_async {

// The reply text for a job whose worker died or did not answer in time.
inline constexpr const char* STOPPED_MESSAGE = "Renderer stopped or timed out; select another view to retry.";

// The first argument that starts the program file in worker mode; the
// arguments that follow are the window process's id and the job and reply
// pipe descriptors.
inline constexpr const char* WORKER_MARKER = "--render-worker";

// The reader thread's name, as process listings show it.
inline constexpr const char* READER_THREAD_NAME = "render reader";

// True when the command line asks for worker mode (its first argument is the marker).
bool is_worker_invocation(int argc, char** argv);

// Runs the worker on the descriptors named in argv and returns the exit
// status: 0 after the stop value or the window's end of the job pipe, 1 after
// an error (reported on standard error), 2 for unusable worker arguments.
// Defined by the render_worker target, which brings the viewer along.
int worker_main(int argc, char** argv);

// ---- Worker side ---------------------------------------------------------------

// A picture as the job loop hands it on.
struct Rendered {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width × height × 3, rows from the top
    double mpp = 0.0;
};

// What the job loop needs from a renderer; one per worker, created with the
// first job and kept (with its loaded mesh) across jobs.
class JobRenderer {
public:
    virtual ~JobRenderer() = default;
    virtual Rendered render(const ViewKey& key) = 0;
    virtual void close() = 0;
};
using RendererFactory = std::function<std::unique_ptr<JobRenderer>()>;

// The worker's job loop: each job answered with exactly one reply, a failure
// as a reply carrying the error's text; the renderer is created inside the
// same guard, so a failed creation fails that job only and the next job tries
// again. Returns on the stop value or the end of the job pipe (closing the
// renderer); a faulty job frame or a failed reply write closes the renderer
// and is thrown. The reply pipe's reader having gone away throws
// errors::EndOfFileError.
void run_jobs(int job_fd, int reply_fd, const RendererFactory& make_renderer);

// The worker-mode arguments after the marker.
struct WorkerArgs {
    pid_t parent = 0;
    int job_fd = -1;
    int reply_fd = -1;
};
// Reads them from argv; errors::InvalidValueError when they are unusable.
WorkerArgs parse_worker_args(int argc, char** argv);

// Everything of worker_main but the choice of renderer: ends with the window
// process (parent-death signal, checked against the named parent), never dies
// of SIGPIPE, runs run_jobs and reports an escaping error on standard error.
int serve(int argc, char** argv, const RendererFactory& make_renderer);

// The job loop with the real viewer (render_worker target).
void _worker(int job_fd, int reply_fd);

// ---- Window side ---------------------------------------------------------------

// The worker process as the window sees it.
struct WorkerProcess {
    pid_t pid = -1;
    bool reaped = false;  // its exit status has been collected
};

// Where a new worker comes from.
struct StartContext {
    std::filesystem::path program;  // the program file started in worker mode
};

namespace detail {

// A reply, or the news that the reply stream can no longer be read.
using LocalItem = std::variant<RenderReply, protocol::FrameError>;

// The in-process FIFO between one worker's reader thread and the GUI thread.
class LocalQueue {
public:
    void put(LocalItem item);
    std::optional<LocalItem> take();  // never waits
    bool empty();
    bool broken() const { return broken_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::deque<LocalItem> items_;
    std::atomic<bool> broken_{false};
};

// The reader's stop event: a flag, and an eventfd that wakes a waiting reader at once.
class StopEvent {
public:
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;
    void set();
    bool is_set() const { return flag_.load(std::memory_order_acquire); }
    int fd() const { return fd_; }
    const std::atomic<bool>* flag() const { return &flag_; }

private:
    std::atomic<bool> flag_{false};
    int fd_ = -1;
};

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset();

private:
    int fd_ = -1;
};

}  // namespace detail

// A worker is tied to the thread that started it: the system ends it when
// that thread ends (and when the window process ends or closes its job pipe),
// so requests and polls belong on the GUI thread, which lives as long as the
// window process.
class AsyncRenderer {
public:
    // `program` is the file started in worker mode (default: this process's
    // own program file); `watchdog` the seconds a job may take, worker start
    // included. Starts no process and no thread.
    explicit AsyncRenderer(std::filesystem::path program = {}, double watchdog = 20.0);
    ~AsyncRenderer();
    AsyncRenderer(const AsyncRenderer&) = delete;
    AsyncRenderer& operator=(const AsyncRenderer&) = delete;

    // Records `key` as the newest wish and sends it at once when nothing is
    // in flight and it is not the view that failed last.
    void request(const ViewKey& key);
    // A reply when one is ready (from the worker, or made here for a job whose
    // worker died or timed out); none otherwise. Never waits for a render.
    std::optional<RenderReply> poll();
    // Ends the worker and drops its pipes and reader.
    void stop();
    void close() { stop(); }

    // Camera state of the 3D view, read and written by the window.
    double az = 90.0;
    double el = 0.0;
    double zoom = 1.0;
    bool fixed = false;

    StartContext ctx;
    std::optional<WorkerProcess> proc;
    std::optional<ViewKey> inflight;  // sent and not yet answered
    std::optional<ViewKey> desired;   // the newest wish; the window sets none to withdraw it
    std::optional<ViewKey> failed;    // the job that failed or timed out last
    double started = 0.0;             // monotonic seconds at which `inflight` was sent
    double watchdog = 20.0;

    // The reader thread's body: moves replies from `source` (the reply pipe)
    // to `target` until `stopped` is set, the stream ends or breaks. Touches
    // nothing of an AsyncRenderer.
    static void _receive(int source, const std::shared_ptr<detail::LocalQueue>& target,
                         const std::shared_ptr<detail::StopEvent>& stopped);

private:
    void _send(const ViewKey& key);
    void start_worker();
    bool alive();
    bool wait_ended(double seconds);
    RenderReply fail_inflight(std::string message);
    void reap_leftovers();

    detail::Fd requests;  // job pipe, window's write end
    detail::Fd replies;   // reply pipe, window's read end
    std::shared_ptr<detail::LocalQueue> local_replies;
    std::shared_ptr<detail::StopEvent> reader_stop;
    std::thread reader;
    std::vector<pid_t> unreaped_;  // workers that outlived both waits of stop
};

// Seconds on the monotonic clock.
double monotonic();

}  // namespace render_async
