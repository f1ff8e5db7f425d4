// The render service against real worker processes: this test program is
// itself the worker (it starts itself in worker mode, as the program file
// does) and renders the box fixture model.

#include "render_async.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis_core.h"
#include "errors.h"

extern char** environ;

namespace render_async {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The base folder that main gives to workers unless RENDER_TEST_BASE names another.
const char* const FIXTURE = GUSTFOLD_TEST_DATA "/render_async";

// The link is resolved because /proc/self means a different process to whoever opens it; the
// resolved path names this program's file for all of them.
std::filesystem::path self_exe() { return std::filesystem::canonical("/proc/self/exe"); }

// Two calls with the same arguments give equal keys, so tests may call it again to compare. A
// different azimuth is enough to make a different job.
ViewKey key(double az = 90.0, std::string code = "BX") {
    ViewKey k;
    k.code = std::move(code);
    k.mode = "Shaded model";
    k.size = {300, 200};
    k.az = az;
    return k;
}

// Polls as the window does, only more often, until a reply or the deadline.
std::optional<RenderReply> wait_reply(AsyncRenderer& r, std::chrono::milliseconds limit = 10s) {
    // The steady clock is unaffected by changes to the system time. Running out of time gives no
    // value, which tests also use, with a short limit, to show that no reply comes.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto reply = r.poll()) return reply;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// The state letter of a process ('R', 'S', 'T', 'Z', ...), or 0 when it is gone.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is sought. In "12 (a) b) S" it is at position 8, and the state letter two further
    // on, at 10.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A process that is gone has state 0, so a caller that accepts this puts a null character into
// `states`. It has to be built as std::string(1, '\0'), because a plain literal would end there.
bool wait_state(pid_t pid, const std::string& states, std::chrono::milliseconds limit = 2s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (states.find(process_state(pid)) != std::string::npos) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Waits until child `pid` has ended and can be collected, leaving it to be
// collected. (A process whose threads are still ending shows as a zombie
// before it can be collected.)
bool wait_ended(pid_t pid, std::chrono::milliseconds limit = 2s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        siginfo_t info{};
        // WNOWAIT leaves the child for the service to collect, which later checks depend on. With
        // WNOHANG the call also returns 0 when nothing has ended; si_pid then stays 0, hence the
        // second condition.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Goes by the name the kernel holds for each thread of this process, so it sees the service's
// threads without help from the service.
std::size_t reader_threads() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == READER_THREAD_NAME) ++n;
        }
        ::closedir(d);
    }
    return n;
}

// The descriptor that opendir uses belongs to the calling process and does not appear in another
// process's set. A process that is gone gives an empty set.
std::set<std::string> open_fds(pid_t pid) {
    std::set<std::string> fds;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') fds.insert(e->d_name);
        ::closedir(d);
    }
    return fds;
}

class RenderService : public ::testing::Test {
protected:
    // A new service for each test. Its 20 s watchdog is longer than the 10 s of wait_reply, so a
    // slow worker shows as a missing reply, not as a watchdog failure.
    AsyncRenderer r{self_exe(), 20.0};
};

TEST_F(RenderService, constructed_idle_and_poll_without_a_job_changes_nothing) {
    EXPECT_EQ(r.az, 90.0);
    EXPECT_EQ(r.el, 0.0);
    EXPECT_EQ(r.zoom, 1.0);
    EXPECT_FALSE(r.fixed);
    EXPECT_FALSE(r.proc);
    EXPECT_FALSE(r.poll());
    EXPECT_FALSE(r.proc || r.inflight || r.desired || r.failed);
}

TEST_F(RenderService, request_is_answered_with_the_picture_size_and_scale) {
    // Fixed framing at zoom 1 shows 5 m from top to bottom.
    ViewKey fixed = key();
    fixed.fixed = true;
    // Framing to the model: half-height = 0.62 × diagonal, here for a tall picture.
    ViewKey framed = key();
    framed.size = {150, 400};
    framed.zoom = 2.0;
    // Sizes below 100 are raised to 100.
    ViewKey small = key();
    small.size = {50, 80};
    small.fixed = true;
    // The diagonal of a box of 1 × 0.4 × 0.8 m, about 1.342 m.
    const double diagonal = std::sqrt(1.0 + 0.16 + 0.64);
    struct Case {
        ViewKey k;
        std::pair<int, int> size;
        double mpp;
    };
    // Scale is visible height over picture height: 5 / 200 = 0.025 m per pixel for the fixed view.
    // In the framed one, 1.342 × 0.62 is about 0.832 m; 400 / 150 enlarges it so that the narrow
    // width fits, and zoom 2 halves it to 1.109 m. Twice that over 400 rows is about 0.00555 m per
    // pixel.
    const Case cases[] = {
        {fixed, {300, 200}, 5.0 / 200},
        {framed, {150, 400}, 2 * (diagonal * 0.62 * (400.0 / 150.0) / 2.0) / 400},
        {small, {100, 100}, 5.0 / 100},
    };
    pid_t first_pid = -1;
    for (const auto& c : cases) {
        r.request(c.k);
        ASSERT_TRUE(r.proc);
        if (first_pid < 0) first_pid = r.proc->pid;
        EXPECT_EQ(r.proc->pid, first_pid) << "one worker serves all jobs";
        auto reply = wait_reply(r);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->key, c.k);
        ASSERT_TRUE(reply->ok()) << reply->error.value_or("");
        EXPECT_EQ(reply->size, c.size);
        EXPECT_EQ(reply->data->size(), std::size_t(c.size.first) * c.size.second * 3);
        EXPECT_NEAR(*reply->mpp, c.mpp, 1e-12);
        // The box sits at the centre of the view, on the light background.
        const auto& px = *reply->data;
        auto at = [&](int x, int y) {
            // Rows follow one another with three bytes per pixel: in a picture 300 wide, (150,
            // 100) starts at byte (100 × 300 + 150) × 3 = 90450.
            std::size_t i = (std::size_t(y) * c.size.first + x) * 3;
            return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
        };
        EXPECT_EQ(at(0, 0), (std::array<int, 3>{240, 242, 245}));
        // The centre need only differ from the background, which proves the box is drawn without
        // fixing its shaded colour.
        EXPECT_NE(at(c.size.first / 2, c.size.second / 2), (std::array<int, 3>{240, 242, 245}));
        EXPECT_FALSE(reply->error);
        EXPECT_FALSE(r.inflight);
        EXPECT_FALSE(r.failed);
    }
}

TEST_F(RenderService, latest_wish_wins) {
    const ViewKey k1 = key(10), k2 = key(20), k3 = key(30);
    r.request(k1);
    r.request(k2);
    r.request(k3);
    // No poll has run yet, so K1 counts as in flight however fast the worker was. K3 has
    // overwritten K2 as the wish.
    EXPECT_EQ(r.inflight, k1);
    EXPECT_EQ(r.desired, k3);
    auto first = wait_reply(r);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key, k1);
    // The poll that returned K1's reply also sent the waiting wish, so no further request is
    // needed.
    EXPECT_EQ(r.inflight, k3) << "only the newest wish is sent after K1";
    auto second = wait_reply(r);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key, k3);
    EXPECT_FALSE(r.inflight);
    EXPECT_FALSE(wait_reply(r, 100ms)) << "K2 is never rendered";
}

TEST_F(RenderService, newest_wish_equal_to_the_answered_key_sends_nothing_more) {
    const ViewKey k1 = key(10), k2 = key(20);
    r.request(k1);
    r.request(k2);
    // Going back to K1 replaces the wish for K2, and the answer already under way then satisfies
    // it.
    r.request(k1);
    auto reply = wait_reply(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->key, k1);
    EXPECT_FALSE(r.inflight);
}

TEST_F(RenderService, failed_key_is_not_sent_again_until_another_key) {
    const ViewKey bad = key(90, "ZZ"), good = key(45);
    r.request(bad);
    auto reply = wait_reply(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->key, bad);
    EXPECT_FALSE(reply->ok());
    EXPECT_FALSE(reply->size || reply->mpp);
    EXPECT_THAT(reply->error.value_or(""), HasSubstr("ZZ"));
    EXPECT_EQ(r.failed, bad);
    const pid_t pid = r.proc->pid;

    // The wish is recorded even though nothing is sent, so desired and inflight differ from here
    // on.
    r.request(bad);
    EXPECT_EQ(r.desired, bad);
    EXPECT_FALSE(r.inflight) << "the last failed key is not sent";

    r.request(good);
    EXPECT_EQ(r.inflight, good);
    reply = wait_reply(r);
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(r.proc->pid, pid) << "a failure reply leaves the worker running";
    // The success clears the remembered failure, which is what lets the bad key through in the
    // last step.
    EXPECT_FALSE(r.failed);

    r.request(bad);
    EXPECT_EQ(r.inflight, bad) << "after a success the key may be tried again";
}

TEST_F(RenderService, worker_killed_during_a_job_is_reported_at_the_next_poll) {
    const ViewKey k1 = key(10), k2 = key(20);
    r.request(k1);
    const pid_t pid = r.proc->pid;
    ::kill(pid, SIGKILL);
    // Makes sure the death can be seen before the single poll below, while leaving the zombie for
    // that poll to collect.
    ASSERT_TRUE(wait_ended(pid));
    r.request(k2);  // waits behind the dead job
    // One direct call instead of wait_reply, because the failure has to be reported by this very
    // poll.
    auto reply = r.poll();
    ASSERT_TRUE(reply) << "no waiting for the watchdog";
    EXPECT_EQ(reply->key, k1);
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->error, STOPPED_MESSAGE);
    EXPECT_EQ(r.failed, k1);
    // An uncollected worker would still show 'Z' here; 0 means its process entry is gone.
    EXPECT_EQ(process_state(pid), 0) << "the dead worker is collected";
    // The different wish went out at once, on a new worker.
    ASSERT_TRUE(r.proc);
    EXPECT_NE(r.proc->pid, pid);
    EXPECT_EQ(r.inflight, k2);
    reply = wait_reply(r);
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(reply->key, k2);
}

TEST_F(RenderService, worker_that_died_while_idle_is_replaced_by_the_next_job) {
    r.request(key(10));
    ASSERT_TRUE(wait_reply(r));
    const pid_t pid = r.proc->pid;
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(wait_ended(pid));
    // No job was in flight when the worker died and no poll has run since, so request itself has
    // to notice the death.
    r.request(key(20));
    ASSERT_TRUE(r.proc);
    EXPECT_NE(r.proc->pid, pid);
    auto reply = wait_reply(r);
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(reply->key, key(20));
}

TEST(RenderServiceWatchdog, hung_worker_is_reported_after_the_watchdog_and_ended) {
    AsyncRenderer r(self_exe(), 1.0);
    const ViewKey k = key(10);
    r.request(k);
    const pid_t pid = r.proc->pid;
    ::kill(pid, SIGSTOP);
    // The stopped worker is alive and its pipes are open, so neither an exit nor an end of stream
    // gives it away; elapsed time is the one sign left.
    const auto sent = std::chrono::steady_clock::now();
    std::optional<RenderReply> reply;
    while (!reply && std::chrono::steady_clock::now() - sent < 5s) {
        reply = r.poll();
        if (!reply) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(reply);
    // `sent` is taken a little after the request went out, so the measured time can fall slightly
    // short of the full second.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 1s - 50ms);
    EXPECT_EQ(reply->key, k);
    EXPECT_EQ(reply->error, STOPPED_MESSAGE);
    EXPECT_EQ(r.failed, k);
    EXPECT_FALSE(r.proc || r.inflight);
    EXPECT_EQ(process_state(pid), 0) << "a stopped worker is killed and collected";

    r.request(k);
    EXPECT_FALSE(r.proc) << "after a timeout of K, K is not sent again";
    // Another key is not held back by the failure of K and starts a new worker.
    r.request(key(20));
    ASSERT_TRUE(r.proc);
    ASSERT_TRUE(wait_reply(r));
}

TEST(RenderServiceStart, worker_that_cannot_start_is_an_error_of_request) {
    AsyncRenderer r(std::filesystem::path(FIXTURE) / "no such program");
    try {
        r.request(key());
        FAIL() << "request should fail";
    } catch (const errors::FileSystemError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Cannot start the render worker"));
    }
    // The exception must leave no half-started state: no worker and no job in flight, while the
    // wish itself is kept.
    EXPECT_FALSE(r.proc || r.inflight);
    EXPECT_EQ(r.desired, key());
}

TEST(RenderServiceStart, worker_without_a_model_register_is_a_dead_worker) {
    AsyncRenderer r(self_exe(), 20.0);
    ::setenv("RENDER_TEST_BASE", "/nonexistent", 1);
    // The child receives its environment when it is started, so the variable has to exist during
    // this call and is removed straight after, before later tests start workers.
    r.request(key());
    ::unsetenv("RENDER_TEST_BASE");
    const pid_t pid = r.proc->pid;
    // In main the worker fails to load the register and returns 1 before it takes a job. Either a
    // zombie or no process at all counts as ended.
    ASSERT_TRUE(wait_state(pid, std::string(1, '\0') + "Z"));
    auto reply = r.poll();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error, STOPPED_MESSAGE);
    EXPECT_FALSE(r.proc);
}

TEST_F(RenderService, stop_without_a_worker_and_close_twice_are_harmless) {
    r.stop();
    EXPECT_FALSE(r.proc || r.inflight);
    r.request(key());
    r.close();
    r.close();
    EXPECT_FALSE(r.proc || r.inflight);
    EXPECT_EQ(r.desired, key()) << "the wish survives stop";
}

TEST_F(RenderService, nothing_is_left_behind_after_close) {
    r.request(key());
    ASSERT_TRUE(wait_reply(r));
    const pid_t pid = r.proc->pid;
    // The answered job proves that the reader thread is running, so the count by name can be
    // relied on.
    EXPECT_EQ(reader_threads(), 1u) << "one reader thread per worker";
    r.close();
    // Checked at once, without waiting: the thread must have ended by the time close returns.
    EXPECT_EQ(reader_threads(), 0u);
    EXPECT_EQ(process_state(pid), 0);
}

TEST_F(RenderService, worker_holds_only_its_own_two_pipes) {
    // A descriptor of the window's that is not close-on-exec must not leak.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    r.request(key());
    ASSERT_TRUE(wait_reply(r));
    // 0 to 2 are the standard streams, 3 and 4 the worker's ends of the job and reply pipes. The
    // faulty-stream test relies on 4 being the reply end.
    EXPECT_EQ(open_fds(r.proc->pid), (std::set<std::string>{"0", "1", "2", "3", "4"}));
    ::close(leaky);
}

TEST_F(RenderService, reply_of_a_stopped_worker_is_never_returned) {
    const ViewKey k1 = key(10), k2 = key(20);
    r.request(k1);
    // Give K1's reply time to reach the old worker's local queue.
    std::this_thread::sleep_for(500ms);
    r.stop();
    // Whatever the old worker had already answered must have gone with it, otherwise it would be
    // returned here.
    EXPECT_FALSE(r.poll());
    r.request(k2);
    auto reply = wait_reply(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->key, k2);
    // A second wait, so that a late reply for K1 could not hide behind the one for K2.
    EXPECT_FALSE(wait_reply(r, 100ms));
}

// Bytes planted in the reply pipe of a stopped worker, which then cannot
// answer before them.
TEST(RenderServiceStream, faulty_reply_stream_is_a_failure_and_ends_the_worker) {
    RenderReply half;
    half.key = key(10);
    half.size = std::pair{300, 200};
    half.mpp = 0.01;
    half.data = std::vector<std::uint8_t>(300 * 200 * 3);
    // Half of a well-formed frame: the reader begins a real reply and the stream then ends inside
    // it.
    auto cut = protocol::encode_reply(half);
    cut.resize(cut.size() / 2);
    const std::string garbage = "\x7f\x45\x4c\x46 this is not a render reply";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool then_kill;  // the worker dies inside its reply
        const char* message;
    };
    const Case cases[] = {
        {"garbage", {garbage.begin(), garbage.end()}, false, "unreadable reply"},
        {"reply cut short by the worker's death", cut, true, STOPPED_MESSAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncRenderer r(self_exe(), 20.0);
        const ViewKey k = key(10);
        r.request(k);
        const pid_t pid = r.proc->pid;
        ::kill(pid, SIGSTOP);
        // Opening the worker's descriptor 4 through /proc gives this process a write end of the
        // same pipe. Close-on-exec keeps it from passing into any process started meanwhile.
        int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/4").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Written on a thread because the pipe may fill up, and the write would then block the
        // polling. The end is closed afterwards, since a reader sees the end of a stream only when
        // the last write end is gone. In the garbage case the stopped worker still holds its own
        // end, so the content must cause the failure.
        std::thread feed([&] { protocol::write_all(fd, c.bytes.data(), c.bytes.size()); ::close(fd); });
        if (c.then_kill) {
            // Gives the bytes time to arrive first, so that the death falls inside the reply.
            std::this_thread::sleep_for(50ms);
            ::kill(pid, SIGKILL);
        }
        // Two seconds are far below the 20 s watchdog, so a reply in this time cannot come from
        // the timeout.
        auto reply = wait_reply(r, 2s);
        feed.join();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->key, k);
        EXPECT_FALSE(reply->ok());
        EXPECT_THAT(reply->error.value_or(""), HasSubstr(c.message));
        EXPECT_EQ(r.failed, k);
        EXPECT_FALSE(r.proc) << "a worker whose stream is lost is ended";
        EXPECT_EQ(process_state(pid), 0);
    }
}

// A window process of its own that is killed: its worker must end with it.
TEST(RenderServiceLifetime, worker_ends_when_the_window_process_is_killed) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy on descriptor 1 loses the close-on-exec flag and so becomes the probe's standard
    // output, while both original ends close when it starts.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string exe = self_exe().string(), mode = "--window-probe";
    char* argv[] = {exe.data(), mode.data(), nullptr};
    pid_t window = -1;
    ASSERT_EQ(::posix_spawn(&window, exe.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char buf[32] = {};
    // Waits for the probe to print its worker's id. The buffer starts zeroed and one byte is held
    // back, so atoi gets a terminated string.
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    pid_t worker = n > 0 ? pid_t(std::atoi(buf)) : -1;
    ::kill(window, SIGKILL);
    ::waitpid(window, nullptr, 0);
    // Comes after the probe has been killed and collected, so a failure here leaves no probe
    // running. The worker is not a child of this process, so its end is read from /proc and not
    // with waitid.
    ASSERT_GT(worker, 0);
    // Gone, or a zombie of whichever process adopted it.
    EXPECT_TRUE(wait_state(worker, std::string(1, '\0') + "Z"));
}

// ---- The job loop in this process, with a stand-in renderer ----------------------

struct Loop {
    // Element 0 is the read end, element 1 the write end. The loop under test takes job[0] and
    // reply[1]; the test uses the other two. An end closed early is set to -1 so that the
    // destructor skips it.
    int job[2], reply[2];
    Loop() {
        if (::pipe2(job, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~Loop() {
        for (int fd : {job[0], job[1], reply[0], reply[1]})
            if (fd >= 0) ::close(fd);
    }
    // A key sends a job; no value sends the stop message.
    void send(const std::optional<ViewKey>& k) {
        auto f = protocol::encode_job(k);
        protocol::write_all(job[1], f.data(), f.size());
    }
    // Blocks until the loop has written something. std::get throws if what was read is not a
    // reply, which fails the test.
    RenderReply next() {
        auto got = protocol::read_reply(reply[0], protocol::Cancel{});
        return std::get<RenderReply>(got);
    }
};

// Shared by reference between a test and the renderers made for it, so it must outlive the loop.
// fail_creations is the number of creations still to fail and counts down.
struct Counts {
    int made = 0, closed = 0, fail_creations = 0;
};

class StandIn final : public JobRenderer {
public:
    explicit StandIn(Counts& c) : c_(c) {}
    // The mode chooses the outcome: a described error, a thrown int that a handler for
    // std::exception does not catch, or a buffer of the requested size.
    Rendered render(const ViewKey& k) override {
        if (k.mode == "throw") throw errors::InvalidValueError("No renderable mesh");
        if (k.mode == "throw nothing") throw 42;
        return Rendered{k.size.first, k.size.second, std::vector<std::uint8_t>(std::size_t(k.size.first) * k.size.second * 3, 7),
                        0.01};
    }
    void close() override { ++c_.closed; }

private:
    Counts& c_;
};

RendererFactory stand_in(Counts& c) {
    return [&c]() -> std::unique_ptr<JobRenderer> {
        // The failure comes before `made` is counted, so `made` is the number of renderers that
        // really came into being.
        if (c.fail_creations > 0) {
            --c.fail_creations;
            throw errors::FileSystemError("viewer unavailable");
        }
        ++c.made;
        return std::make_unique<StandIn>(c);
    };
}

TEST(job_loop, every_job_gets_one_reply_and_the_stop_value_closes_the_renderer) {
    Loop l;
    Counts c;
    // The first job meets the failing factory, which is why the same key is sent twice: the second
    // time it must give a picture.
    c.fail_creations = 1;
    ViewKey ok = key(), throws = key(), odd = key(), huge = key();
    ok.size = {120, 100};
    throws.mode = "throw";
    odd.mode = "throw nothing";
    // One over the limit in width alone is enough to be turned down.
    huge.size = {protocol::MAX_SIDE + 1, 100};
    std::thread loop([&] { run_jobs(l.job[0], l.reply[1], stand_in(c)); });
    // All jobs are queued before any reply is read, so the answers below also show that order is
    // kept.
    for (const auto& k : {ok, ok, throws, odd, huge}) l.send(k);
    l.send(std::nullopt);

    auto r = l.next();
    EXPECT_EQ(r.error, "viewer unavailable") << "a failed creation fails that job only";
    r = l.next();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.size, ok.size);
    r = l.next();
    EXPECT_EQ(r.error, "No renderable mesh");
    r = l.next();
    EXPECT_EQ(r.error, "unknown error");
    r = l.next();
    EXPECT_FALSE(r.ok());
    EXPECT_THAT(r.error.value_or(""), HasSubstr("exceeds"));
    // The thread must have ended before the counters are read, as it changes them without a lock.
    loop.join();
    EXPECT_EQ(c.made, 1) << "one renderer for the whole loop";
    EXPECT_EQ(c.closed, 1);
}

TEST(job_loop, end_of_the_job_pipe_ends_the_loop) {
    Loop l;
    Counts c;
    std::thread loop([&] { run_jobs(l.job[0], l.reply[1], stand_in(c)); });
    l.send(key());
    EXPECT_TRUE(l.next().ok());
    ::close(l.job[1]);
    // The number may be given to another descriptor after the close, so the destructor must not
    // close it again.
    l.job[1] = -1;
    // Nothing but the closed write end tells the loop to finish, as no stop message was sent.
    loop.join();
    EXPECT_EQ(c.closed, 1);
}

TEST(job_loop, faulty_job_frame_ends_the_loop_with_an_error) {
    Loop l;
    Counts c;
    const char junk[] = "junk junk junk";
    // The 15 bytes, with the closing null, fit into the pipe's buffer, so they can be written
    // before the loop runs on this same thread.
    protocol::write_all(l.job[1], reinterpret_cast<const std::uint8_t*>(junk), sizeof junk);
    EXPECT_THROW(run_jobs(l.job[0], l.reply[1], stand_in(c)), errors::MalformedDataError);
}

TEST(worker_mode, arguments) {
    std::string exe = "gustfold", marker = WORKER_MARKER, pid = std::to_string(::getpid()), bad = "x", three = "3",
                none = "999";
    int fds[2];
    // Real descriptors are needed, because parsing refuses a number that is not open, as the case
    // with 999 shows.
    ASSERT_EQ(::pipe(fds), 0);
    std::string a = std::to_string(fds[0]), b = std::to_string(fds[1]);
    char* plain[] = {exe.data(), nullptr};
    char* good[] = {exe.data(), marker.data(), pid.data(), a.data(), b.data(), nullptr};
    char* bad_pid[] = {exe.data(), marker.data(), bad.data(), a.data(), b.data(), nullptr};
    char* closed_fd[] = {exe.data(), marker.data(), pid.data(), a.data(), none.data(), nullptr};
    char* short_args[] = {exe.data(), marker.data(), pid.data(), nullptr};
    EXPECT_FALSE(is_worker_invocation(1, plain));
    EXPECT_TRUE(is_worker_invocation(5, good));
    // The marker alone decides the mode. Whether the remaining arguments are complete is left to
    // parse_worker_args, which throws for this same list below.
    EXPECT_TRUE(is_worker_invocation(3, short_args));
    auto parsed = parse_worker_args(5, good);
    EXPECT_EQ(parsed.parent, ::getpid());
    EXPECT_EQ(parsed.job_fd, fds[0]);
    EXPECT_EQ(parsed.reply_fd, fds[1]);
    EXPECT_THROW(parse_worker_args(5, bad_pid), errors::InvalidValueError);
    EXPECT_THROW(parse_worker_args(5, closed_fd), errors::InvalidValueError);
    EXPECT_THROW(parse_worker_args(3, short_args), errors::InvalidValueError);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The window side of RenderServiceLifetime: starts a worker, prints its id
// once it has answered, and waits to be killed.
int window_probe() {
    AsyncRenderer r(self_exe(), 20.0);
    r.request(key());
    if (!wait_reply(r)) return 1;
    std::printf("%d\n", int(r.proc->pid));
    // Standard output is a pipe here and therefore buffered, and this process never reaches a
    // normal exit that would flush it; without this the test would wait in vain for the id.
    std::fflush(stdout);
    // pause returns after a handled signal, so it is repeated.
    for (;;) ::pause();
}

}  // namespace
}  // namespace render_async

int main(int argc, char** argv) {
    using namespace render_async;
    // Must come before gtest is set up; otherwise each started worker would run the tests itself
    // and start further workers.
    if (is_worker_invocation(argc, argv)) {
        try {
            // A test may point its workers elsewhere, to see one fail at start.
            const char* base = std::getenv("RENDER_TEST_BASE");
            analysis_core::use_base(base ? base : FIXTURE);
            // Loads the register now, so that a bad base ends the worker at the start with 1 and
            // not at its first job.
            analysis_core::MODELS();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "render worker: %s\n", e.what());
            return 1;
        }
        return worker_main(argc, argv);
    }
    if (argc == 2 && std::string(argv[1]) == "--window-probe") return window_probe();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
