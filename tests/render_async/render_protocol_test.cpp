// The frame codec and the reader's side of the reply pipe, without any
// worker process: frames are written into a real pipe by hand.

#include "render_protocol.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors.h"
#include "render_async.h"

namespace render_async {
namespace {

using namespace protocol;
using ::testing::HasSubstr;

// The lengths of the two texts matter beyond this function: the byte offsets below count 2 bytes
// for "BX" and 12 for "Shaded model". A longer or shorter text here would make the frame tests
// overwrite the wrong fields.
ViewKey sample_key() {
    ViewKey k;
    k.code = "BX";
    k.mode = "Shaded model";
    k.scale = 1.25;
    k.dark = true;
    k.size = {300, 200};
    k.grid = true;
    k.az = -12.5;
    k.el = 30.0;
    k.zoom = 1.12;
    k.fixed = true;
    return k;
}

// Builds a successful reply: data, size and mpp are set and error stays unset. The bytes follow i
// * 7 cut to 8 bits, which runs through 256 different values before it repeats, so data that
// arrives shifted by a few bytes fails the comparison.
RenderReply picture_reply(int w, int h) {
    RenderReply r;
    r.key = sample_key();
    r.data = std::vector<std::uint8_t>(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < r.data->size(); ++i) (*r.data)[i] = std::uint8_t(i * 7);
    r.size = std::pair{w, h};
    r.mpp = 0.0125;
    return r;
}

// A pipe whose read end is non-blocking, as the window's reply pipe is.
struct Pipe {
    // -1 stands for no descriptor; close_write and the destructor skip an end that holds it.
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        r = fds[0];
        w = fds[1];
        ::fcntl(r, F_SETFL, O_NONBLOCK);
        ::fcntl(r, F_SETPIPE_SZ, 1 << 20);
    }
    // The write end goes through close_write, so an end that a test or the feeding thread has
    // closed already is not closed twice.
    ~Pipe() {
        close_write();
        if (r >= 0) ::close(r);
    }
    // Setting w back to -1 makes a second call do nothing. Closing this end is what lets the
    // reader see the end of the stream.
    void close_write() {
        if (w >= 0) ::close(w);
        w = -1;
    }
    // Writes from a thread of its own, so frames larger than the pipe pass.
    std::thread feed(std::vector<std::uint8_t> bytes, bool then_close) {
        // The thread works on this Pipe through its pointer, so it must be joined before the Pipe
        // goes out of scope. The bytes are moved into the closure and live as long as the thread
        // needs them.
        return std::thread([this, bytes = std::move(bytes), then_close] {
            write_all(w, bytes.data(), bytes.size());
            if (then_close) close_write();
        });
    }
};

const Cancel soon{-1, nullptr, 20};

// Returns the first result of read_reply on a fresh pipe. Reading goes on while the thread is
// still writing, which lets a frame larger than the pipe through; joining before the read would
// hang on such a frame.
ReplyRead read_fed(std::vector<std::uint8_t> bytes, bool then_close = true) {
    Pipe p;
    auto t = p.feed(std::move(bytes), then_close);
    auto got = read_reply(p.r, soon);
    t.join();
    return got;
}

// Overwrites sizeof(T) bytes at the given offset, in the machine's own byte order. Callers name T
// outright so that its width matches the field. The offset is not checked: the value must fit
// inside the frame.
template <class T>
void poke(std::vector<std::uint8_t>& f, std::size_t at, T v) {
    std::memcpy(f.data() + at, &v, sizeof v);
}

// Offsets inside a reply frame for sample_key().
constexpr std::size_t KEY_DARK = REPLY_HEADER + 4 + 2 + 4 + 12 + 8;
// Adds up the rest of the key: dark 1, size 4 + 4, grid 1, az, el and zoom 8 each, fixed 1. The
// whole key takes 65 bytes, so STATUS is REPLY_HEADER + 65.
constexpr std::size_t KEY_END = KEY_DARK + 1 + 4 + 4 + 1 + 8 + 8 + 8 + 1;
constexpr std::size_t STATUS = KEY_END;
// In a picture frame the status byte is followed by width and height, 4 bytes each, and then mpp.
// In a failure frame the length of the error text stands here instead.
constexpr std::size_t WIDTH = STATUS + 1;
constexpr std::size_t MPP = WIDTH + 8;

// Covers both messages a job frame can hold, a key and the empty optional. The frame is written
// before anything reads it, which works because it is small enough to lie in the pipe.
TEST(frame_codec, job_and_stop_value_round_trip) {
    for (const std::optional<ViewKey>& key : {std::optional<ViewKey>(sample_key()), std::optional<ViewKey>()}) {
        Pipe p;
        auto frame = encode_job(key);
        ASSERT_TRUE(write_all(p.w, frame.data(), frame.size()));
        // Pipe makes its read end non-blocking for read_reply. Jobs are read here from a blocking
        // descriptor, so that one flag is taken off and the others are kept.
        int fl = ::fcntl(p.r, F_GETFL);
        ::fcntl(p.r, F_SETFL, fl & ~O_NONBLOCK);
        auto got = read_job(p.r);
        ASSERT_TRUE(std::holds_alternative<std::optional<ViewKey>>(got));
        EXPECT_EQ(std::get<std::optional<ViewKey>>(got), key);
    }
}

// A read from an empty pipe without writers returns 0 at once, so the non-blocking flag can stay
// on here.
TEST(frame_codec, job_pipe_closed_at_a_frame_boundary_is_end_of_stream) {
    Pipe p;
    p.close_write();
    EXPECT_TRUE(std::holds_alternative<EndOfStream>(read_job(p.r)));
}

// A valid frame is copied, damaged in one way and sent, and read_job must throw instead of
// returning a job. Starting from the encoder's own bytes keeps the rest of the frame correct.
TEST(frame_codec, faulty_job_frames_are_malformed_data) {
    auto good = encode_job(sample_key());
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"wrong magic", [](auto& f) { f[0] ^= 0xFF; }},
        {"unknown tag", [](auto& f) { f[JOB_HEADER] = 7; }},
        {"length beyond the limit", [](auto& f) { poke<std::uint32_t>(f, 4, MAX_JOB + 1); }},
        {"zero length", [](auto& f) { poke<std::uint32_t>(f, 4, 0); }},
        {"extra bytes", [](auto& f) {
             // The declared length grows with the appended byte, so the surplus lies inside this
             // frame. With the old length it would look like the start of the next one.
             f.push_back(0);
             poke<std::uint32_t>(f, 4, std::uint32_t(f.size() - JOB_HEADER));
         }},
        {"cut short", [](auto& f) { f.resize(f.size() - 3); }},
        {"flag that is no boolean", [](auto& f) { f.back() = 2; }},
        {"text length past the end", [](auto& f) { poke<std::uint32_t>(f, JOB_HEADER + 1, 1000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = good;
        c.spoil(f);
        Pipe p;
        ASSERT_TRUE(write_all(p.w, f.data(), f.size()));
        // The read end blocks, so without this close the frame that is 3 bytes short would wait
        // for ever.
        p.close_write();
        int fl = ::fcntl(p.r, F_GETFL);
        ::fcntl(p.r, F_SETFL, fl & ~O_NONBLOCK);
        EXPECT_THROW(read_job(p.r), errors::MalformedDataError);
    }
}

TEST(frame_codec, replies_round_trip_through_a_pipe) {
    RenderReply failure;
    failure.key = sample_key();
    failure.error = "";  // an empty text is still a failure
    RenderReply failure_text = failure;
    failure_text.error = "No renderable mesh";
    // 700 × 700 is larger than the pipe, so the reader waits for the rest.
    for (const RenderReply& r : {picture_reply(100, 100), picture_reply(700, 700), failure, failure_text}) {
        // The larger picture has 700 * 700 * 3 = 1,470,000 bytes, against the 1,048,576 that the
        // pipe is asked to hold.
        auto got = read_fed(encode_reply(r));
        ASSERT_TRUE(std::holds_alternative<RenderReply>(got));
        EXPECT_EQ(std::get<RenderReply>(got), r);
    }
}

// The cuts fall in three places: 5 bytes end inside the header, REPLY_HEADER + 10 inside the
// 65-byte key, and size - 1 just before the picture is complete. An empty stream is a normal end
// instead.
TEST(frame_codec, reply_stream_ends_only_at_a_frame_boundary) {
    EXPECT_TRUE(std::holds_alternative<EndOfStream>(read_fed({})));
    auto frame = encode_reply(picture_reply(100, 100));
    for (std::size_t cut : {std::size_t(5), REPLY_HEADER + 10, frame.size() - 1}) {
        SCOPED_TRACE(cut);
        auto got = read_fed(std::vector<std::uint8_t>(frame.begin(), frame.begin() + long(cut)));
        ASSERT_TRUE(std::holds_alternative<FrameError>(got));
        EXPECT_THAT(std::get<FrameError>(got).detail, HasSubstr("ended inside"));
        // cut_short tells a stream that ended early from one whose bytes are wrong; the damaged
        // frames of the next test expect false.
        EXPECT_TRUE(std::get<FrameError>(got).cut_short);
    }
}

// Frames whose extent is unknown or whose key cannot be read lose the
// stream; the others become failures of their key, and the next frame reads.
TEST(frame_codec, faulty_reply_frames_never_become_pictures) {
    const auto good = encode_reply(picture_reply(100, 100));
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        // True where read_reply must give a FrameError, false where it must give a failed reply
        // for the same key and then read the following frame.
        bool stream_lost;
        const char* detail;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The good picture carries 100 * 100 * 3 = 30,000 bytes. Declaring a width of 99 asks for 99 *
    // 100 * 3 = 29,700, the number that the message must name.
    const Case cases[] = {
        {"garbage", [](auto& f) { std::fill(f.begin(), f.end(), 0x5A); }, true, "no frame start"},
        {"meta length past its limit", [](auto& f) { poke<std::uint32_t>(f, 4, MAX_META + 1); }, true, "too long"},
        {"picture past the largest size", [](auto& f) { poke<std::uint64_t>(f, 8, MAX_DATA + 3); }, true, "too large"},
        {"flag that is no boolean", [](auto& f) { f[KEY_DARK] = 9; }, true, "view key"},
        {"size not matching the bytes", [](auto& f) { poke<std::int32_t>(f, WIDTH, 99); }, false, "needs 29700 bytes"},
        {"zero width", [](auto& f) { poke<std::int32_t>(f, WIDTH, 0); }, false, "picture size"},
        {"unknown status", [](auto& f) { f[STATUS] = 3; }, false, "unknown status"},
        {"metres per pixel not a number", [nan](auto& f) { poke<double>(f, MPP, nan); }, false, "metres per pixel"},
        {"negative metres per pixel", [](auto& f) { poke<double>(f, MPP, -1.0); }, false, "metres per pixel"},
        {"failure carrying bytes", [](auto& f) {
             // Status 0 with an error text of length 0, then the picture fields
             // are left over: a failure frame that also declares picture bytes.
             f[STATUS] = 0;
             poke<std::uint32_t>(f, STATUS + 1, 0);
             std::vector<std::uint8_t> g(f.begin(), f.begin() + long(STATUS + 5));
             std::vector<std::uint8_t> data(f.begin() + long(MPP + 8), f.end());
             // The fields after the header shrink to 65 + 1 + 4 = 70 bytes, so their length is
             // written anew. The picture length in the header stays at 30,000 and contradicts the
             // failure status.
             poke<std::uint32_t>(g, 4, std::uint32_t(g.size() - REPLY_HEADER));
             g.insert(g.end(), data.begin(), data.end());
             f = g;
         },
         false, "carries picture bytes"},
    };
    // The following frame has another width, so a match proves that the reader stepped over the
    // faulty frame and did not hand back its data.
    const auto next = encode_reply(picture_reply(120, 100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = good;
        c.spoil(f);
        f.insert(f.end(), next.begin(), next.end());
        Pipe p;
        auto t = p.feed(f, true);
        auto first = read_reply(p.r, soon);
        if (c.stream_lost) {
            ASSERT_TRUE(std::holds_alternative<FrameError>(first));
            EXPECT_THAT(std::get<FrameError>(first).detail, HasSubstr(c.detail));
            EXPECT_FALSE(std::get<FrameError>(first).cut_short);
        } else {
            ASSERT_TRUE(std::holds_alternative<RenderReply>(first));
            const auto& r = std::get<RenderReply>(first);
            EXPECT_FALSE(r.ok());
            EXPECT_FALSE(r.size || r.mpp);
            EXPECT_EQ(r.key, sample_key());
            EXPECT_THAT(*r.error, HasSubstr(c.detail));
            EXPECT_THAT(*r.error, HasSubstr("unreadable reply"));
            auto second = read_reply(p.r, soon);
            ASSERT_TRUE(std::holds_alternative<RenderReply>(second));
            EXPECT_EQ(std::get<RenderReply>(second), picture_reply(120, 100));
        }
        // Drain what is left so that the writer can finish.
        while (std::holds_alternative<RenderReply>(read_reply(p.r, soon))) {
        }
        t.join();
    }
}

// The replies break one limit apiece and stay valid otherwise. too_wide gets the bytes for its
// full width, so the width is its fault, and short_bytes has 299 of the 300 bytes that 10 by 10
// pixels need.
TEST(frame_codec, encoder_refuses_what_the_reader_would_refuse) {
    auto too_wide = picture_reply(1, 1);
    too_wide.size = std::pair{MAX_SIDE + 1, 1};
    too_wide.data->resize(std::size_t(MAX_SIDE + 1) * 3);
    auto short_bytes = picture_reply(10, 10);
    short_bytes.data->pop_back();
    auto no_scale = picture_reply(10, 10);
    no_scale.mpp = std::numeric_limits<double>::infinity();
    auto long_code = picture_reply(10, 10);
    long_code.key.code.assign(MAX_TEXT + 1, 'x');
    for (const auto& r : {too_wide, short_bytes, no_scale, long_code}) EXPECT_THROW(encode_reply(r), errors::InvalidValueError);
    EXPECT_THROW(encode_job(long_code.key), errors::InvalidValueError);
}

// MAX_ERROR - 1 letters leave room for one byte, while é takes two in UTF-8. Half a character
// would be broken text, so the whole of it is dropped and the result is one byte shorter than the
// limit.
TEST(frame_codec, long_error_text_is_cut_at_a_character_boundary) {
    RenderReply r;
    r.key = sample_key();
    r.error = std::string(MAX_ERROR - 1, 'a') + "\u00e9\u00e9";  // the first é straddles the limit
    auto got = read_fed(encode_reply(r));
    ASSERT_TRUE(std::holds_alternative<RenderReply>(got));
    EXPECT_EQ(*std::get<RenderReply>(got).error, std::string(MAX_ERROR - 1, 'a'));
}

TEST(frame_io, writing_to_a_closed_pipe_is_an_error_not_a_signal) {
    // With SIGPIPE at its default, a raised signal would end this test process.
    struct sigaction old{}, dfl{};
    // Had the process ignored SIGPIPE already, the test would pass without proving anything. The
    // old action is put back at the end for the tests that follow.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::uint8_t byte = 1;
    errno = 0;
    EXPECT_EQ(write_nosignal(fds[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    // Blocking the signal during the write would leave it pending; this checks that it was taken
    // away as well.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    ::close(fds[1]);
    sigaction(SIGPIPE, &old, nullptr);
}

// The queue must hold the reply, then the FrameError, then nothing, and be marked broken. The stop
// event is not set: the lost stream alone has to end the thread.
TEST(reader_thread, moves_replies_and_stops_at_a_broken_stream) {
    Pipe p;
    auto queue = std::make_shared<detail::LocalQueue>();
    auto stop = std::make_shared<detail::StopEvent>();
    // The thread gets its own copies of the two shared pointers, but p.r is a plain descriptor.
    // Joining before the scope ends keeps it open while the thread reads.
    std::thread reader(&AsyncRenderer::_receive, p.r, queue, stop);
    auto frame = encode_reply(picture_reply(100, 100));
    const char garbage[] = "not a frame at all, just text";
    frame.insert(frame.end(), garbage, garbage + sizeof garbage);
    ASSERT_TRUE(write_all(p.w, frame.data(), frame.size()));
    reader.join();  // ends by itself once the stream is lost
    auto first = queue->take();
    ASSERT_TRUE(first && std::holds_alternative<RenderReply>(*first));
    EXPECT_EQ(std::get<RenderReply>(*first), picture_reply(100, 100));
    auto second = queue->take();
    ASSERT_TRUE(second && std::holds_alternative<FrameError>(*second));
    EXPECT_TRUE(queue->broken());
    EXPECT_FALSE(queue->take());
}

TEST(reader_thread, picture_that_no_job_asked_for_breaks_the_stream_unallocated) {
    Pipe p;
    auto queue = std::make_shared<detail::LocalQueue>();
    auto stop = std::make_shared<detail::StopEvent>();
    std::thread reader(&AsyncRenderer::_receive, p.r, queue, stop);
    auto frame = encode_reply(picture_reply(100, 100));
    // The write end stays open in both feeds, so an end of stream cannot be what stops the reader.
    auto t = p.feed(frame, false);
    // The first frame must be complete in the pipe before the second writer starts, or their bytes
    // could mix.
    t.join();
    t = p.feed(frame, false);  // a second reply while the first is untaken
    reader.join();
    t.join();
    auto first = queue->take();
    ASSERT_TRUE(first && std::holds_alternative<RenderReply>(*first));
    auto second = queue->take();
    ASSERT_TRUE(second && std::holds_alternative<FrameError>(*second));
    EXPECT_THAT(std::get<FrameError>(*second).detail, HasSubstr("no job asked for"));
}

TEST(reader_thread, ends_promptly_when_its_stop_event_is_set) {
    Pipe p;
    auto queue = std::make_shared<detail::LocalQueue>();
    auto stop = std::make_shared<detail::StopEvent>();
    std::thread reader(&AsyncRenderer::_receive, p.r, queue, stop);
    // Half a frame: the reader is waiting inside it when told to stop.
    auto frame = encode_reply(picture_reply(100, 100));
    ASSERT_TRUE(write_all(p.w, frame.data(), 40));
    // Gives the thread time to take the 40 bytes and wait for the rest. The write end stays open,
    // so the stop event is what ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop->set();
    reader.join();
    // Being told to stop is no stream fault: the half frame is dropped without a queue entry and
    // the queue is not marked broken.
    EXPECT_FALSE(queue->take());
    EXPECT_FALSE(queue->broken());
}

}  // namespace
}  // namespace render_async
