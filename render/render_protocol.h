#pragma once
// The wire form of render jobs and replies between the window process and its
// render worker, and the descriptor I/O both ends use. The two ends are always
// the same program file on the same machine, so numbers travel in the host's
// own byte order.
//
// Job frame:   u32 JOB_MAGIC, u32 payload length, payload
//              payload = u8 tag (0 the stop value, 1 a key) [, key]
// Reply frame: u32 REPLY_MAGIC, u32 meta length, u64 data length, meta, data
//              meta = key, u8 status, then
//                     status 1 (picture): i32 width, i32 height, f64 mpp
//                     status 0 (failure): u32 length, error text
//              data = the picture's RGB bytes (none for a failure)
// Key:         u32 length, code, u32 length, mode, f64 scale, u8 dark,
//              i32 width, i32 height, u8 grid, f64 az, f64 el, f64 zoom, u8 fixed
//
// Every length is bounded before anything is allocated, so no frame can make
// the reader hold more than one picture of the largest legal size. This file
// knows nothing of processes, threads or the viewer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "view_key.h"

namespace render_async {

// The worker's answer to one job. A success exactly when `data` is present.
struct RenderReply {
    ViewKey key;
    std::optional<std::vector<std::uint8_t>> data;  // width × height × 3 bytes, rows from the top
    std::optional<std::pair<int, int>> size;        // width, height in pixels
    std::optional<double> mpp;                      // metres per pixel
    std::optional<std::string> error;               // failure text, can be empty

    bool ok() const { return data.has_value(); }
    friend bool operator==(const RenderReply&, const RenderReply&) = default;
};

namespace protocol {

inline constexpr std::uint32_t JOB_MAGIC = 0x314A4647;    // "GFJ1"
inline constexpr std::uint32_t REPLY_MAGIC = 0x31524647;  // "GFR1"

// The largest picture a reply may carry, per side. The window asks for at most
// 700 pixels; the rest is room for other callers, not for the window.
inline constexpr int MAX_SIDE = 4096;
inline constexpr std::size_t MAX_TEXT = 4096;    // code and mode, bytes
inline constexpr std::size_t MAX_ERROR = 65536;  // failure text, bytes
inline constexpr std::size_t MAX_KEY = 2 * (4 + MAX_TEXT) + 8 + 1 + 4 + 4 + 1 + 8 + 8 + 8 + 1;
inline constexpr std::size_t MAX_JOB = 1 + MAX_KEY;
inline constexpr std::size_t MAX_META = MAX_KEY + 1 + 4 + MAX_ERROR;
inline constexpr std::uint64_t MAX_DATA = std::uint64_t(MAX_SIDE) * MAX_SIDE * 3;
inline constexpr std::size_t JOB_HEADER = 8;
inline constexpr std::size_t REPLY_HEADER = 16;

// ---- Encoding ------------------------------------------------------------------

// A whole job frame for `key`, or for the stop value when `key` is none.
// A code or mode longer than MAX_TEXT is an invalid-value error.
std::vector<std::uint8_t> encode_job(const std::optional<ViewKey>& key);

// A whole reply frame. A picture larger than MAX_SIDE or whose bytes do not
// match its size, and a key that encode_job refuses, are invalid-value errors;
// an error text longer than MAX_ERROR is cut at a character boundary.
std::vector<std::uint8_t> encode_reply(const RenderReply& reply);
// The same frame without its picture bytes, which the caller writes after it.
std::vector<std::uint8_t> encode_reply_head(const RenderReply& reply);

// ---- Decoding ------------------------------------------------------------------

// A frame that cannot be read, after which the stream has no trustworthy
// frame boundary any more. `cut_short`: the writer closed its end inside the
// frame, which is how a worker that dies while answering looks.
struct FrameError {
    std::string detail;
    bool cut_short = false;
    friend bool operator==(const FrameError&, const FrameError&) = default;
};

// The failure text the window shows for a reply that could not be read.
std::string unreadable_message(std::string_view detail);

// The job payload (after its header): the key, or none for the stop value.
// Throws errors::MalformedDataError on any fault.
std::optional<ViewKey> decode_job_payload(const std::uint8_t* p, std::size_t n);

struct ReplyHeader {
    std::uint32_t meta_length;
    std::uint64_t data_length;
};
// Checks magic and both lengths against their bounds.
std::variant<ReplyHeader, FrameError> decode_reply_header(const std::uint8_t* p);

// What the meta part says before the data is read. `reply` has its key and,
// for a failure, its error; for a picture, `size` and `mpp` are set and `data`
// still empty. When the key was read but the rest is faulty, `fault` holds the
// reason and the data must be skipped: the frame becomes a failure of its key.
struct ReplyMeta {
    RenderReply reply;
    std::optional<std::string> fault;
};
// Throws errors::MalformedDataError when not even the key can be read.
ReplyMeta decode_reply_meta(const std::uint8_t* p, std::size_t n, std::uint64_t data_length);

// ---- Descriptor I/O ------------------------------------------------------------

// How a waiting reader is told to give up: `wake_fd` (an eventfd, or -1)
// becomes readable, or `flag` (or null) is set. Both are looked at least
// every `slice_ms` milliseconds.
struct Cancel {
    int wake_fd = -1;
    const std::atomic<bool>* flag = nullptr;
    int slice_ms = 150;
    bool requested() const { return flag && flag->load(std::memory_order_acquire); }
};

enum class ReadStatus { Done, EndOfFile, Stopped, Failed };

// Reads exactly `n` bytes from `fd`, which may be non-blocking, waiting in
// slices so that `cancel` is seen. `got` (if given) counts what was read.
ReadStatus read_exact(int fd, void* buf, std::size_t n, const Cancel& cancel, std::size_t* got = nullptr);

// Writes all of `data` to a blocking descriptor; false with errno set on failure.
bool write_all(int fd, const std::uint8_t* data, std::size_t n);

// Writes `data` to a pipe without ever raising SIGPIPE in this process: a
// reader that has gone away gives EPIPE as a plain error. Returns the number
// of bytes written, or -1 with errno set.
long write_nosignal(int fd, const std::uint8_t* data, std::size_t n);

struct Stopped {
    friend bool operator==(Stopped, Stopped) { return true; }
};
struct EndOfStream {
    friend bool operator==(EndOfStream, EndOfStream) { return true; }
};

// Reads one reply frame from `fd`, the window's side of the reply pipe. A
// faulty frame whose extent is known becomes a failure reply of its key and
// the stream stays usable; anything worse is a FrameError (stream lost).
// EndOfStream only at a frame boundary; a frame cut short is a FrameError.
// `room`, when given, is asked before a picture is allocated; false makes the
// frame a FrameError, so a worker that sends more replies than it was asked
// for can never make the reader hold more than one picture.
using ReplyRead = std::variant<RenderReply, FrameError, Stopped, EndOfStream>;
ReplyRead read_reply(int fd, const Cancel& cancel, const std::function<bool()>& room = {});

// Blocking read of one job for the worker: the key, none for the stop value,
// or EndOfStream when the window's end is closed at a frame boundary.
// Throws errors::MalformedDataError for a faulty or cut frame and
// errors::FileSystemError for a failed read.
std::variant<std::optional<ViewKey>, EndOfStream> read_job(int fd);

}  // namespace protocol
}  // namespace render_async
