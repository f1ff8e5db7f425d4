/*
 * Turns view jobs and render replies into length-prefixed byte frames and back, and moves those
 * frames over descriptors. The encoders append to one buffer with a zero length in the header,
 * then patch the real length in once the payload is complete. On the way back, a fixed-size header
 * is read first, its lengths are checked, and then the rest is read and decoded. A reply fault
 * found after its key was decoded costs just that reply, while an earlier one, or a failed read,
 * loses the stream; job faults are thrown instead. No state is kept between calls except the
 * position in the descriptor's stream, so a reader has to consume a whole frame before the next
 * one can be read.
 */
#include "render_protocol.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "errors.h"

namespace render_async::protocol {

namespace {

// ---- Byte building and reading ---------------------------------------------------

class Out {
public:
    explicit Out(std::vector<std::uint8_t>& buf) : buf_(buf) {}
    // Appends the raw bytes of `v`, so the argument's type fixes the width on the wire. Callers
    // cast ints and bools to a fixed-width type first; a change of type here changes the frame
    // format.
    template <class T>
    void put(T v) {
        auto at = buf_.size();
        buf_.resize(at + sizeof v);
        std::memcpy(buf_.data() + at, &v, sizeof v);
    }
    void text(std::string_view s) {
        put(static_cast<std::uint32_t>(s.size()));
        buf_.insert(buf_.end(), s.begin(), s.end());
    }
    // Overwrites bytes that were already appended, without growing the buffer; `at + sizeof v`
    // must lie within it. Used to fill in a length known only after the payload is written.
    template <class T>
    void put_at(std::size_t at, T v) {
        std::memcpy(buf_.data() + at, &v, sizeof v);
    }

private:
    std::vector<std::uint8_t>& buf_;
};

// Reads fields from a payload; running past its end or a bad field calls
// fail(), which the caller chooses.
class In {
public:
    In(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    // `at_` does not pass `n_`, because each advance is checked against this value first, so the
    // subtraction cannot wrap.
    std::size_t left() const { return n_ - at_; }
    template <class T>
    bool get(T& v) {
        if (left() < sizeof v) return false;
        std::memcpy(&v, p_ + at_, sizeof v);
        at_ += sizeof v;
        return true;
    }
    // Accepts just 0 and 1, so a byte such as 2 is a bad field and not a true value.
    bool flag(bool& v) {
        std::uint8_t b;
        if (!get(b) || b > 1) return false;
        v = b == 1;
        return true;
    }
    // The length is held against the limit and the bytes really present before anything is copied,
    // so a false length of 4 billion cannot cause a large allocation or a read past the payload.
    bool text(std::string& s, std::size_t limit) {
        std::uint32_t len;
        if (!get(len) || len > limit || len > left()) return false;
        s.assign(reinterpret_cast<const char*>(p_ + at_), len);
        at_ += len;
        return true;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

[[noreturn]] void malformed(const std::string& what) { throw errors::MalformedDataError(what); }

void check_key_texts(const ViewKey& key) {
    if (key.code.size() > MAX_TEXT || key.mode.size() > MAX_TEXT)
        throw errors::InvalidValueError("Render job: model code and display mode are limited to " +
                                        std::to_string(MAX_TEXT) + " bytes");
}

// The order and widths here must match `get_key` exactly: the frame carries no field names, so a
// change on one side alone would shift every later field.
void put_key(Out& out, const ViewKey& key) {
    out.text(key.code);
    out.text(key.mode);
    out.put(key.scale);
    out.put(static_cast<std::uint8_t>(key.dark));
    out.put(static_cast<std::int32_t>(key.size.first));
    out.put(static_cast<std::int32_t>(key.size.second));
    out.put(static_cast<std::uint8_t>(key.grid));
    out.put(key.az);
    out.put(key.el);
    out.put(key.zoom);
    out.put(static_cast<std::uint8_t>(key.fixed));
}

// Stops at the first bad field and returns false, with `key` then partly filled and not to be
// used. Width and height are taken as they come; no range is checked here.
bool get_key(In& in, ViewKey& key) {
    std::int32_t w, h;
    if (!in.text(key.code, MAX_TEXT) || !in.text(key.mode, MAX_TEXT) || !in.get(key.scale) ||
        !in.flag(key.dark) || !in.get(w) || !in.get(h) || !in.flag(key.grid) || !in.get(key.az) ||
        !in.get(key.el) || !in.get(key.zoom) || !in.flag(key.fixed))
        return false;
    key.size = {w, h};
    return true;
}

// Cuts `s` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_text(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    // `s[n]` is the first byte cut off, and it exists because `s` is longer than `limit`. While it
    // is a continuation byte (10xxxxxx) the cut would split a character, so it moves back. For the
    // bytes 61 C3 A9 and limit 2, `s[2]` is A9, so n becomes 1; C3 starts a character, and just 61
    // is kept.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string size_text(long long w, long long h) { return std::to_string(w) + " \u00d7 " + std::to_string(h); }

}  // namespace

std::string unreadable_message(std::string_view detail) {
    return "Renderer sent an unreadable reply (" + std::string(detail) + "); select another view to retry.";
}

// ---- Encoding ------------------------------------------------------------------

std::vector<std::uint8_t> encode_job(const std::optional<ViewKey>& key) {
    if (key) check_key_texts(*key);
    std::vector<std::uint8_t> buf;
    buf.reserve(JOB_HEADER + 1 + (key ? 64 + key->code.size() + key->mode.size() : 0));
    Out out(buf);
    out.put(JOB_MAGIC);
    // Placeholder for the payload length, patched at offset 4, right behind the magic. The stop
    // value gives a frame of 9 bytes whose length field reads 1, the tag alone.
    out.put(std::uint32_t{0});
    out.put(static_cast<std::uint8_t>(key ? 1 : 0));
    if (key) put_key(out, *key);
    out.put_at(4, static_cast<std::uint32_t>(buf.size() - JOB_HEADER));
    return buf;
}

// Checks the reply before writing a byte, with the same bounds `decode_reply_meta` applies, so an
// unsuitable picture fails here on the sending side. The header already announces the picture's
// byte count, so the caller must send exactly those bytes next or the reader loses the frame
// boundary.
std::vector<std::uint8_t> encode_reply_head(const RenderReply& reply) {
    check_key_texts(reply.key);
    const std::vector<std::uint8_t>* data = nullptr;
    if (reply.data) {
        if (!reply.size || !reply.mpp)
            throw errors::InvalidValueError("Render reply: a picture needs its size and scale");
        auto [w, h] = *reply.size;
        if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE)
            throw errors::InvalidValueError("Render size " + size_text(w, h) + " is outside 1 to " +
                                            std::to_string(MAX_SIDE) + " pixels per side");
        if (reply.data->size() != std::size_t(w) * std::size_t(h) * 3)
            throw errors::InvalidValueError("Render reply: a picture of " + size_text(w, h) + " pixels needs " +
                                            std::to_string(std::size_t(w) * h * 3) + " bytes, not " +
                                            std::to_string(reply.data->size()));
        // The finite test is needed beside the comparison, since NaN <= 0 is false and would pass.
        if (!std::isfinite(*reply.mpp) || *reply.mpp <= 0)
            throw errors::InvalidValueError("Render reply: metres per pixel must be a positive number");
        data = &*reply.data;
    }
    std::vector<std::uint8_t> buf;
    buf.reserve(REPLY_HEADER + 64 + reply.key.code.size() + reply.key.mode.size() +
                (data ? 0 : std::min(reply.error.value_or("").size(), MAX_ERROR)));
    Out out(buf);
    out.put(REPLY_MAGIC);
    out.put(std::uint32_t{0});
    out.put(std::uint64_t{data ? data->size() : 0});
    put_key(out, reply.key);
    if (data) {
        out.put(std::uint8_t{1});
        out.put(static_cast<std::int32_t>(reply.size->first));
        out.put(static_cast<std::int32_t>(reply.size->second));
        out.put(*reply.mpp);
    } else {
        out.put(std::uint8_t{0});
        // A reply with neither picture nor error text is sent as a failure with an empty text.
        out.text(cut_text(reply.error.value_or(""), MAX_ERROR));
    }
    out.put_at(4, static_cast<std::uint32_t>(buf.size() - REPLY_HEADER));
    return buf;
}

std::vector<std::uint8_t> encode_reply(const RenderReply& reply) {
    auto buf = encode_reply_head(reply);
    if (reply.data) buf.insert(buf.end(), reply.data->begin(), reply.data->end());
    return buf;
}

// ---- Decoding ------------------------------------------------------------------

std::optional<ViewKey> decode_job_payload(const std::uint8_t* p, std::size_t n) {
    In in(p, n);
    std::uint8_t tag;
    // The tag decides what may follow: 0 must stand alone, 1 must be followed by exactly one key.
    // Leftover bytes are refused in both cases, as they mean the two ends disagree on the layout.
    if (!in.get(tag)) malformed("render job is empty");
    if (tag == 0) {
        if (in.left() != 0) malformed("render stop job carries extra bytes");
        return std::nullopt;
    }
    if (tag != 1) malformed("render job has unknown tag " + std::to_string(tag));
    ViewKey key;
    if (!get_key(in, key)) malformed("render job key is malformed");
    if (in.left() != 0) malformed("render job carries extra bytes");
    return key;
}

// `p` must point to REPLY_HEADER readable bytes: magic at 0, meta length at 4, data length at 8.
// The fields are copied out because `p` need not be aligned for them.
std::variant<ReplyHeader, FrameError> decode_reply_header(const std::uint8_t* p) {
    std::uint32_t magic, meta;
    std::uint64_t data;
    std::memcpy(&magic, p, 4);
    std::memcpy(&meta, p + 4, 4);
    std::memcpy(&data, p + 8, 8);
    if (magic != REPLY_MAGIC) return FrameError{"no frame start"};
    if (meta > MAX_META) return FrameError{"header of " + std::to_string(meta) + " bytes is too long"};
    if (data > MAX_DATA) return FrameError{"picture of " + std::to_string(data) + " bytes is too large"};
    return ReplyHeader{meta, data};
}

// Has two levels of failure. Without a key there is no job to blame, so it throws; once the key is
// known, a fault is returned with it and the caller can answer that job and go on.
ReplyMeta decode_reply_meta(const std::uint8_t* p, std::size_t n, std::uint64_t data_length) {
    In in(p, n);
    ReplyMeta out;
    RenderReply& r = out.reply;
    if (!get_key(in, r.key)) malformed("view key is malformed");
    // Drops whatever was decoded besides the key, so a faulty reply cannot pass for a picture or
    // carry a half-read error.
    auto fault = [&](std::string why) {
        r.data.reset();
        r.size.reset();
        r.mpp.reset();
        r.error.reset();
        out.fault = std::move(why);
        return out;
    };
    std::uint8_t status;
    if (!in.get(status)) return fault("status missing");
    if (status == 1) {
        std::int32_t w, h;
        double mpp;
        if (!in.get(w) || !in.get(h) || !in.get(mpp)) return fault("picture fields missing");
        if (in.left() != 0) return fault("extra bytes after the picture fields");
        if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE) return fault("picture size " + size_text(w, h));
        // Both sides are already known to be 1 to MAX_SIDE, so the product cannot overflow. A 2 ×
        // 3 picture needs 18 bytes, and any other announced length is a fault.
        std::uint64_t need = std::uint64_t(w) * std::uint64_t(h) * 3;
        if (need != data_length)
            return fault("picture " + size_text(w, h) + " needs " + std::to_string(need) + " bytes, the reply carries " +
                         std::to_string(data_length));
        if (!std::isfinite(mpp) || mpp <= 0) return fault("metres per pixel is not a positive number");
        r.size = std::pair{int(w), int(h)};
        r.mpp = mpp;
        return out;
    }
    if (status != 0) return fault("unknown status " + std::to_string(status));
    std::string error;
    if (!in.text(error, MAX_ERROR)) return fault("error text malformed");
    if (in.left() != 0) return fault("extra bytes after the error text");
    // Reported as a fault and not ignored, because `read_reply` then skips those bytes and the
    // next read starts at a frame boundary.
    if (data_length != 0) return fault("a failure reply carries picture bytes");
    r.error = std::move(error);
    return out;
}

// ---- Descriptor I/O ------------------------------------------------------------

ReadStatus read_exact(int fd, void* buf, std::size_t n, const Cancel& cancel, std::size_t* got) {
    auto* at = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    auto finish = [&](ReadStatus s) {
        if (got) *got = done;
        return s;
    };
    while (done < n) {
        // The flag is looked at before each wait, so a stop is seen after at most one slice even
        // without a wake descriptor. With `n` of 0 the loop is not entered and the result is Done.
        if (cancel.requested()) return finish(ReadStatus::Stopped);
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancel.wake_fd, POLLIN, 0}};
        int r = ::poll(fds, cancel.wake_fd >= 0 ? 2 : 1, cancel.slice_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return finish(ReadStatus::Failed);
        }
        if (r == 0) continue;
        // Checked before the data descriptor, so a stop wins even when bytes are waiting.
        if (cancel.wake_fd >= 0 && (fds[1].revents & POLLIN)) return finish(ReadStatus::Stopped);
        if (fds[0].revents & POLLNVAL) return finish(ReadStatus::Failed);
        // A hang-up still leads to the read: a pipe whose writer has closed can hold unread bytes,
        // and the end shows as a read of 0 after they are drained.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t k = ::read(fd, at + done, n - done);
        if (k > 0) {
            done += std::size_t(k);
        } else if (k == 0) {
            // `got` tells the caller whether the end came between frames (0) or inside one.
            return finish(ReadStatus::EndOfFile);
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Interruption and "no data yet" go round to the wait again, which is what makes a
            // non-blocking descriptor usable here.
            return finish(ReadStatus::Failed);
        }
    }
    return finish(ReadStatus::Done);
}

// Can raise SIGPIPE when the reader has gone, unless the process ignores or blocks it;
// `write_nosignal` is the form that shields the caller.
bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, data, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += k;
        n -= std::size_t(k);
    }
    return true;
}

long write_nosignal(int fd, const std::uint8_t* data, std::size_t n) {
    // SIGPIPE is blocked in this thread for the write; one that the write
    // raises is taken off the pending set again, so the process never sees it.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigpending(&pending);
    // Remembers a SIGPIPE that was pending before the write, so that one is left for its owner and
    // not swallowed below.
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    long written = 0;
    int error = 0;
    while (std::size_t(written) < n) {
        ssize_t k = ::write(fd, data + written, n - std::size_t(written));
        if (k < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += k;
    }
    if (error == EPIPE && !was_pending) {
        // A zero timeout makes this a poll: it takes the pending signal or returns at once. It
        // must come before the mask is restored, or the signal would be delivered at that moment.
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error != 0 && written == 0) {
        errno = error;
        return -1;
    }
    // A partial write returns its count with `errno` set, so a result below `n` also means
    // failure. If 4096 of 10000 bytes went out before the reader left, the result is 4096 and
    // `errno` is EPIPE. It is set last because the signal calls above can change it.
    if (error != 0) errno = error;
    return written;
}

namespace {

// Skips `n` bytes of a frame whose contents are of no use.
ReadStatus skip(int fd, std::uint64_t n, const Cancel& cancel) {
    // At most 64 KiB are held however long the frame is: 150000 bytes go in steps of 65536, 65536
    // and 18928.
    std::vector<std::uint8_t> scratch(std::size_t(std::min<std::uint64_t>(n, 1 << 16)));
    while (n > 0) {
        std::size_t step = std::size_t(std::min<std::uint64_t>(n, scratch.size()));
        auto s = read_exact(fd, scratch.data(), step, cancel);
        if (s != ReadStatus::Done) return s;
        n -= step;
    }
    return ReadStatus::Done;
}

FrameError read_failure(ReadStatus s, const char* where) {
    if (s == ReadStatus::EndOfFile) return FrameError{std::string("the reply ended inside its ") + where, true};
    return FrameError{std::string("reading its ") + where + " failed: " + std::strerror(errno)};
}

}  // namespace

ReplyRead read_reply(int fd, const Cancel& cancel, const std::function<bool()>& room) {
    std::uint8_t head[REPLY_HEADER];
    std::size_t got = 0;
    auto s = read_exact(fd, head, sizeof head, cancel, &got);
    if (s == ReadStatus::Stopped) return Stopped{};
    // An end before the first header byte is a normal close; after even one byte it is a frame cut
    // short.
    if (s == ReadStatus::EndOfFile && got == 0) return EndOfStream{};
    if (s != ReadStatus::Done) return read_failure(s, "header");

    auto header = decode_reply_header(head);
    if (auto* e = std::get_if<FrameError>(&header)) return *e;
    auto [meta_length, data_length] = std::get<ReplyHeader>(header);

    // The length was bounded by `decode_reply_header`, so this allocation is at most MAX_META
    // bytes.
    std::vector<std::uint8_t> meta(meta_length);
    s = read_exact(fd, meta.data(), meta.size(), cancel);
    if (s == ReadStatus::Stopped) return Stopped{};
    if (s != ReadStatus::Done) return read_failure(s, "header");

    ReplyMeta decoded;
    try {
        decoded = decode_reply_meta(meta.data(), meta.size(), data_length);
    } catch (const errors::MalformedDataError& e) {
        return FrameError{e.what()};
    }
    RenderReply& reply = decoded.reply;
    if (decoded.fault) {
        // The picture bytes must be taken off the pipe before the failure is returned, or the next
        // call would read them as a header.
        s = skip(fd, data_length, cancel);
        if (s == ReadStatus::Stopped) return Stopped{};
        if (s != ReadStatus::Done) return read_failure(s, "picture");
        reply.error = unreadable_message(*decoded.fault);
        return reply;
    }
    // A set size marks a picture whose bytes are still in the pipe; a failure reply has none, as
    // `decode_reply_meta` made sure.
    if (reply.size) {
        // Returns with the picture unread, so the stream must not be used after this error.
        if (room && !room()) return FrameError{"a reply came that no job asked for"};
        std::vector<std::uint8_t> data(data_length);
        s = read_exact(fd, data.data(), data.size(), cancel);
        if (s == ReadStatus::Stopped) return Stopped{};
        if (s != ReadStatus::Done) return read_failure(s, "picture");
        reply.data = std::move(data);
    }
    return reply;
}

std::variant<std::optional<ViewKey>, EndOfStream> read_job(int fd) {
    // Neither flag nor wake descriptor is set, so the read cannot end as Stopped; it wakes each
    // slice and waits again until bytes or the end arrive.
    const Cancel never{};
    std::uint8_t head[JOB_HEADER];
    std::size_t got = 0;
    auto s = read_exact(fd, head, sizeof head, never, &got);
    if (s == ReadStatus::EndOfFile && got == 0) return EndOfStream{};
    if (s == ReadStatus::EndOfFile) malformed("render job ended inside its header");
    if (s != ReadStatus::Done) throw errors::FileSystemError(std::string("reading a render job: ") + std::strerror(errno));
    std::uint32_t magic, length;
    std::memcpy(&magic, head, 4);
    std::memcpy(&length, head + 4, 4);
    if (magic != JOB_MAGIC) malformed("render job has no frame start");
    // Checked before the payload is allocated. The minimum is 1 because even the stop value has
    // its tag byte.
    if (length < 1 || length > MAX_JOB) malformed("render job length " + std::to_string(length) + " is out of range");
    std::vector<std::uint8_t> payload(length);
    s = read_exact(fd, payload.data(), payload.size(), never);
    if (s == ReadStatus::EndOfFile) malformed("render job ended early");
    if (s != ReadStatus::Done) throw errors::FileSystemError(std::string("reading a render job: ") + std::strerror(errno));
    return decode_job_payload(payload.data(), payload.size());
}

}  // namespace render_async::protocol
