/*
 * Runs rendering in a child process, so that the window stays responsive and outlives a crash of
 * the renderer. On the window's side, request() notes the wanted view and sends it if nothing is
 * in flight; a reader thread turns the reply pipe into queued items, and poll() takes them, judges
 * failures and sends the next view. On the worker's side, serve() checks its arguments and
 * run_jobs() answers jobs one by one until the job pipe ends. Both sides are the same program by
 * default, told apart by a marker argument. One job is in flight at a time, and stop() ends the
 * reader before its pipe is closed.
 */
#include "render_async.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "errors.h"

// POSIX leaves this declaration to the program. start_worker hands it to posix_spawn, so the
// worker inherits the window's environment.
extern char** environ;

namespace render_async {

namespace proto = protocol;

// Seconds on a clock that wall-time adjustments do not move, so deadlines and the watchdog stay
// right. Its zero point is arbitrary: only differences mean anything.
double monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- Worker mode ---------------------------------------------------------------

bool is_worker_invocation(int argc, char** argv) {
    return argc >= 2 && argv[1] && std::string_view(argv[1]) == WORKER_MARKER;
}

namespace {

// Accepts a string only when the whole of it is a number that fits T: "12" passes, while "",
// "12x", " 12" and "+12" fail.
template <class T>
bool parse_int(const char* s, T& out) {
    if (!s) return false;
    std::string_view t(s);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size();
}

// F_GETFD serves as a harmless probe: it fails on a descriptor that is not open and changes
// nothing on one that is.
bool fd_open(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

// Expects the argument order that start_worker builds: program, marker, parent id, job descriptor,
// reply descriptor. The count is checked first, so the later indexes exist.
WorkerArgs parse_worker_args(int argc, char** argv) {
    WorkerArgs a;
    if (argc != 5 || !is_worker_invocation(argc, argv))
        throw errors::InvalidValueError("worker mode needs the window's process id and two pipe descriptors");
    if (!parse_int(argv[2], a.parent) || a.parent <= 0)
        throw errors::InvalidValueError("worker mode: the window's process id is not a positive number");
    if (!parse_int(argv[3], a.job_fd) || !parse_int(argv[4], a.reply_fd) || a.job_fd == a.reply_fd ||
        !fd_open(a.job_fd) || !fd_open(a.reply_fd))
        throw errors::InvalidValueError("worker mode: the pipe descriptors are not open");
    return a;
}

namespace {

// The key travels back with the error, because poll() records it as the failed view.
std::vector<std::uint8_t> failure_frame(const ViewKey& key, std::string_view message) {
    RenderReply r;
    r.key = key;
    r.error = std::string(message);
    return proto::encode_reply(r);
}

// Writes the frame head and then the picture, without joining them first.
void write_reply(int fd, const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>* data) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                      {data ? const_cast<std::uint8_t*>(data->data()) : nullptr, data ? data->size() : 0}};
    // Without picture bytes only the head is sent, as for a failure frame.
    int count = data && !data->empty() ? 2 : 1;
    std::size_t total = head.size() + (count == 2 ? data->size() : 0);
    std::size_t done = 0;
    while (done < total) {
        // writev may accept only part. With a 40-byte head and a 1000-byte picture, a return of
        // 100 empties the first slice and moves the second on by 60, leaving 940 for the next
        // turn.
        ssize_t k = ::writev(fd, parts, count);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) throw errors::EndOfFileError("the window closed the reply pipe");
            throw errors::FileSystemError(std::string("writing a render reply: ") + std::strerror(errno));
        }
        done += std::size_t(k);
        // Move the two slices past what was written.
        std::size_t k_left = std::size_t(k);
        for (int i = 0; i < count && k_left > 0; ++i) {
            std::size_t step = std::min(k_left, parts[i].iov_len);
            parts[i].iov_base = static_cast<std::uint8_t*>(parts[i].iov_base) + step;
            parts[i].iov_len -= step;
            k_left -= step;
        }
    }
}

}  // namespace

// An exception while rendering one job becomes a failure reply and the loop goes on; an exception
// from reading a job or writing a reply ends the loop and reaches the caller after the renderer is
// closed.
void run_jobs(int job_fd, int reply_fd, const RendererFactory& make_renderer) {
    std::unique_ptr<JobRenderer> renderer;
    auto close_renderer = [&] {
        if (!renderer) return;
        try {
            renderer->close();
        } catch (...) {
            // Closing only drops the loaded mesh; the worker is ending anyway.
        }
        renderer.reset();
    };
    try {
        for (;;) {
            auto job = proto::read_job(job_fd);
            if (std::holds_alternative<proto::EndOfStream>(job)) break;
            auto& key = std::get<std::optional<ViewKey>>(job);
            // A job frame without a key is a request to finish, treated like the end of the pipe.
            if (!key) break;

            RenderReply reply;
            std::vector<std::uint8_t> head;
            try {
                // Made on the first job and kept for later ones. If the factory throws, the
                // pointer stays empty and the next job tries again.
                if (!renderer) renderer = make_renderer();
                auto [w, h] = key->size;
                if (w > proto::MAX_SIDE || h > proto::MAX_SIDE)
                    throw errors::InvalidValueError("Render size " + std::to_string(w) + " \u00d7 " + std::to_string(h) +
                                                    " exceeds " + std::to_string(proto::MAX_SIDE) +
                                                    " pixels per side");
                Rendered picture = renderer->render(*key);
                reply.key = *key;
                reply.size = std::pair{picture.width, picture.height};
                reply.mpp = picture.mpp;
                reply.data = std::move(picture.rgb);
                // Encoded inside the try block, so that a reply that cannot be encoded still
                // reaches the window as a failure.
                head = proto::encode_reply_head(reply);
            } catch (const std::exception& e) {
                head = failure_frame(*key, e.what());
                // Picture bytes left here would follow a failure head and be taken for the start
                // of the next frame.
                reply.data.reset();
            } catch (...) {
                head = failure_frame(*key, "unknown error");
                reply.data.reset();
            }
            write_reply(reply_fd, head, reply.data ? &*reply.data : nullptr);
        }
    } catch (...) {
        close_renderer();
        throw;
    }
    close_renderer();
}

// The return value is the exit status: 2 for bad arguments, 1 for a failure while serving, 0 when
// the jobs end or the window has gone.
int serve(int argc, char** argv, const RendererFactory& make_renderer) {
    WorkerArgs args;
    try {
        args = parse_worker_args(argc, argv);
    } catch (const errors::Error& e) {
        std::fprintf(stderr, "gustfold render worker: %s\n", e.what());
        return 2;
    }
    // End with the window process. The parent may have gone before the signal
    // was armed, which the parent id shows.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // An orphan is handed to another parent, so a differing id means the window ended before the
    // death signal was armed.
    if (::getppid() != args.parent) return 0;
    // A window that has gone shows as EPIPE on the reply pipe, not as a signal;
    // the window's terminate request ends the worker at once.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, SIG_DFL);
    try {
        run_jobs(args.job_fd, args.reply_fd, make_renderer);
    } catch (const errors::EndOfFileError&) {
        return 0;  // the window went away mid-reply: nobody is left to tell
    } catch (const errors::Error& e) {
        std::fprintf(stderr, "gustfold render worker: %s: %s\n", e.kind(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gustfold render worker: %s\n", e.what());
        return 1;
    }
    return 0;
}

// ---- Shared pieces -------------------------------------------------------------

namespace detail {

// Called on the reader thread. The item is queued before the flag is raised, so whoever sees the
// flag can already find the error in the queue.
void LocalQueue::put(LocalItem item) {
    bool breaks = std::holds_alternative<protocol::FrameError>(item);
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    if (breaks) broken_.store(true, std::memory_order_release);
}

bool LocalQueue::empty() {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

// Returns nothing on an empty queue instead of waiting, since poll() runs on the window's side.
std::optional<LocalItem> LocalQueue::take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    LocalItem item = std::move(items_.front());
    items_.pop_front();
    return item;
}

StopEvent::StopEvent() {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw errors::FileSystemError(std::string("render reader stop event: ") + std::strerror(errno));
}

StopEvent::~StopEvent() {
    if (fd_ >= 0) ::close(fd_);
}

// The flag goes up before the write, so a reader woken by the descriptor finds it set. The write's
// result can be ignored: it would block only with the counter full, when the descriptor is
// readable anyway.
void StopEvent::set() {
    flag_.store(true, std::memory_order_release);
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(fd_, &one, sizeof one);
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so a second reset does not close a number that may have been
    // reused.
    fd_ = -1;
}

}  // namespace detail

// ---- AsyncRenderer -------------------------------------------------------------

namespace {

// If the link cannot be resolved, the link itself is used; in the spawned child it still refers to
// the same program until exec.
std::filesystem::path own_program() {
    std::error_code ec;
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
    return ec ? std::filesystem::path("/proc/self/exe") : p;
}

[[noreturn]] void fail_start(const std::string& what, int error) {
    throw errors::FileSystemError("Cannot start the render worker: " + what + ": " + std::strerror(error));
}

}  // namespace

// Starts no process; the first job sent does that.
AsyncRenderer::AsyncRenderer(std::filesystem::path program, double watchdog_seconds)
    : ctx{program.empty() ? own_program() : std::move(program)}, watchdog(watchdog_seconds) {}

// The reader thread must be joined before its std::thread is destroyed, or the program would
// terminate; stop() does this.
AsyncRenderer::~AsyncRenderer() {
    try {
        stop();
    } catch (...) {
    }
    reap_leftovers();
}

// Only the latest wish is kept. With A in flight, requests for B and then C leave C, which poll()
// sends once A is answered; B is never rendered. The view that failed last is not sent again until
// another view succeeds or fails.
void AsyncRenderer::request(const ViewKey& key) {
    desired = key;
    if (!inflight && key != failed) _send(key);
}

void AsyncRenderer::_send(const ViewKey& key) {
    // Encode first: a key that cannot travel changes nothing.
    auto frame = proto::encode_job(key);
    reap_leftovers();
    // A worker that has ended, or whose reply stream can no longer be read, is cleared away so
    // that a fresh one starts below. local_replies is set whenever proc is.
    if (proc && (!alive() || local_replies->broken())) stop();
    if (!proc) start_worker();
    // Set before the write, so that a worker found dead by EPIPE is still reported by poll() as
    // the failure of this view.
    inflight = key;
    started = monotonic();
    long k = proto::write_nosignal(requests.get(), frame.data(), frame.size());
    if (k == long(frame.size())) return;
    if (errno == EPIPE) return;  // the worker died; the next poll reports it
    throw errors::FileSystemError(std::string("Cannot send the render job: ") + std::strerror(errno));
}

void AsyncRenderer::start_worker() {
    int job[2], rep[2];
    if (::pipe2(job, O_CLOEXEC) != 0) fail_start("job pipe", errno);
    detail::Fd job_read(job[0]), job_write(job[1]);
    if (::pipe2(rep, O_CLOEXEC) != 0) fail_start("reply pipe", errno);
    detail::Fd reply_read(rep[0]), reply_write(rep[1]);
    // The window never waits on either pipe: jobs are written without
    // blocking, and the reader waits in poll() slices.
    ::fcntl(job_write.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(reply_read.get(), F_SETFL, O_NONBLOCK);
    // A larger reply pipe lets a whole picture pass in fewer turns; the
    // system's limit may refuse, which only costs a little speed.
    ::fcntl(reply_read.get(), F_SETPIPE_SZ, 1 << 20);

    // The worker gets its job pipe as descriptor 3 and its reply pipe as 4,
    // standard input and output on the null device, standard error shared,
    // and nothing else. The ends pass through descriptors above all four so
    // that no dup2 overwrites a source still to be copied.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both temporaries are at least 5, clear of the targets 3 and 4. With job_read 3 and
    // reply_write 6 they are 7 and 8. The copies made by dup2 lack the close-on-exec flag, so 3
    // and 4 survive the exec.
    int t1 = std::max({job_read.get(), reply_write.get(), 4}) + 1, t2 = t1 + 1;
    posix_spawn_file_actions_adddup2(&fa, job_read.get(), t1);
    posix_spawn_file_actions_adddup2(&fa, reply_write.get(), t2);
    posix_spawn_file_actions_adddup2(&fa, t1, 3);
    posix_spawn_file_actions_adddup2(&fa, t2, 4);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Must come last: it also closes the two temporaries.
    posix_spawn_file_actions_addclosefrom_np(&fa, 5);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    // Blocked and ignored signals are inherited through exec, so both are reset here; otherwise a
    // window that blocks SIGTERM would leave the worker deaf to stop().
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = ctx.program.string();
    std::string parent = std::to_string(::getpid());
    char job_arg[] = "3", reply_arg[] = "4";
    std::string marker = WORKER_MARKER;
    char* argv[] = {program.data(), marker.data(), parent.data(), job_arg, reply_arg, nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) fail_start(program, rc);
    proc = WorkerProcess{pid, false};
    // The window must drop its copies of the worker's ends. While it held the reply write end, the
    // reader would never see end of file after the worker's death, and a held job read end would
    // hide EPIPE.
    job_read.reset();
    reply_write.reset();

    try {
        auto queue = std::make_shared<detail::LocalQueue>();
        auto stop_event = std::make_shared<detail::StopEvent>();
        // The thread gets its own shared references to the queue and the event. The raw descriptor
        // stays valid because its owner passes to replies below and is closed only after the join.
        reader = std::thread(&AsyncRenderer::_receive, reply_read.get(), queue, stop_event);
        local_replies = std::move(queue);
        reader_stop = std::move(stop_event);
    } catch (...) {
        ::kill(pid, SIGKILL);
        // Without a reader the worker is useless, so it is killed and collected at once, leaving
        // no zombie.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        proc.reset();
        throw;
    }
    requests = std::move(job_write);
    replies = std::move(reply_read);
}

// Runs on the reader thread and touches no member of the renderer, only what it is handed; the
// queue and the stop event are its whole link to the window.
void AsyncRenderer::_receive(int source, const std::shared_ptr<detail::LocalQueue>& target,
                             const std::shared_ptr<detail::StopEvent>& stopped) {
    ::pthread_setname_np(::pthread_self(), READER_THREAD_NAME);
    const proto::Cancel cancel{stopped->fd(), stopped->flag(), 150};
    // One job is in flight at a time, so a picture arriving while the last
    // reply is still untaken was never asked for.
    const std::function<bool()> room = [&target] { return target->empty(); };
    try {
        while (!stopped->is_set()) {
            auto got = proto::read_reply(source, cancel, room);
            if (auto* reply = std::get_if<RenderReply>(&got)) {
                target->put(std::move(*reply));
            } else if (auto* error = std::get_if<proto::FrameError>(&got)) {
                target->put(std::move(*error));
                // After a frame error the place of the next frame in the stream is unknown, so
                // reading ends; the next send replaces the worker.
                return;
            } else {
                // Nothing is queued here: poll() learns of a dead worker from alive().
                return;  // stopped, or the worker closed its end
            }
        }
    } catch (const std::exception& e) {
        // An exception leaving a thread would end the whole window process, so it is passed on as
        // a frame error.
        target->put(proto::FrameError{e.what()});
    }
}

// Asking also collects the ended child. After that its process id may belong to a stranger, so the
// reaped flag keeps later calls from waiting on it or signalling it.
bool AsyncRenderer::alive() {
    if (!proc || proc->reaped) return false;
    for (;;) {
        pid_t r = ::waitpid(proc->pid, nullptr, WNOHANG);
        if (r == 0) return true;
        if (r < 0 && errno == EINTR) continue;
        // Collected now, or (ECHILD) by someone else: either way it has ended.
        proc->reaped = true;
        return false;
    }
}

bool AsyncRenderer::wait_ended(double seconds) {
    const double deadline = monotonic() + seconds;
    for (;;) {
        if (!alive()) return true;
        double left = deadline - monotonic();
        if (left <= 0) return false;
        // Sleeps a millisecond at most between checks, less near the deadline: with 0.0004 s left
        // it asks for 400000 ns.
        timespec ts{0, long(std::min(left, 0.001) * 1e9)};
        ::nanosleep(&ts, nullptr);
    }
}

// Collects killed workers that had not ended in time. A result of 0 means still running and keeps
// the id; a collected child or an error drops it.
void AsyncRenderer::reap_leftovers() {
    std::erase_if(unreaped_, [](pid_t pid) {
        pid_t r;
        while ((r = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        return r != 0;
    });
}

std::optional<RenderReply> AsyncRenderer::poll() {
    if (!inflight) return std::nullopt;
    // The queue is looked at before the process, so a reply already queued is delivered even if
    // its worker has since ended.
    auto item = local_replies ? local_replies->take() : std::nullopt;
    if (!item) {
        // With a watchdog of 10 and a start at 100, the job may still run at 109.9 but counts as
        // hung at 110.
        if (alive() && monotonic() - started < watchdog) return std::nullopt;
        return fail_inflight(STOPPED_MESSAGE);
    }
    if (auto* broken = std::get_if<proto::FrameError>(&*item))
        return fail_inflight(broken->cut_short ? std::string(STOPPED_MESSAGE) : proto::unreadable_message(broken->detail));

    RenderReply reply = std::move(std::get<RenderReply>(*item));
    inflight.reset();
    const ViewKey& key = reply.key;
    if (reply.ok())
        failed.reset();
    else
        failed = key;
    // The newer view goes out before this reply is returned, so the worker is busy again while the
    // window shows the picture.
    if (desired && *desired != key) _send(*desired);
    return reply;
}

// Gives up on the worker, not just the job, and builds the error reply here since none came
// through the pipe. A different wanted view goes straight to a new worker.
RenderReply AsyncRenderer::fail_inflight(std::string message) {
    // Copied first, because stop() clears inflight.
    ViewKey key = *inflight;
    stop();
    failed = key;
    if (desired && *desired != key) _send(*desired);
    RenderReply reply;
    reply.key = std::move(key);
    reply.error = std::move(message);
    return reply;
}

// Blocks for about 0.6 s at worst, in two waits of 0.3 s. Calling it again is harmless, and
// desired and failed are left as they were.
void AsyncRenderer::stop() {
    reap_leftovers();
    if (!proc) {
        inflight.reset();
        return;
    }
    if (reader_stop) reader_stop->set();
    if (alive()) ::kill(proc->pid, SIGTERM);
    if (!wait_ended(0.3)) {
        ::kill(proc->pid, SIGKILL);
        wait_ended(0.3);
    }
    // A worker that outlasts even SIGKILL for now, perhaps held in the kernel, is remembered for
    // reap_leftovers().
    if (!proc->reaped) unreaped_.push_back(proc->pid);
    // The stop event has woken the reader, so this returns at once; the reply
    // pipe is closed only after it, so the reader never reads a reused descriptor.
    if (reader.joinable()) reader.join();
    requests.reset();
    replies.reset();
    proc.reset();
    // Replies still queued belong to the old worker and go with it, so they cannot be taken for
    // answers to a later job.
    local_replies.reset();
    reader_stop.reset();
    inflight.reset();
}

}  // namespace render_async
