// The frames on the render worker's pipes: replies as the window reads them
// (the bytes stand in for the pipe, frame after frame) and jobs as the
// worker reads them. The first byte chooses the side.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "contract.h"
#include "render_protocol.h"

namespace rp = render_async::protocol;

namespace {

// A descriptor holding `bytes`, read from the start.
int stream_of(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("frames", 0);
    if (fd < 0) fuzz::broken("memfd_create failed");
    if (size && !rp::write_all(fd, data, size)) fuzz::broken("cannot fill the stream");
    lseek(fd, 0, SEEK_SET);
    return fd;
}

void replies(const std::uint8_t* data, std::size_t size) {
    const int fd = stream_of(data, size);
    int allowed = 2;  // as if two jobs were in flight
    for (;;) {
        rp::ReplyRead r = rp::read_reply(fd, rp::Cancel{}, [&] { return allowed-- > 0; });
        if (auto* e = std::get_if<rp::FrameError>(&r)) {
            fuzz::require(!e->detail.empty(), "a frame error without a reason");
            fuzz::require(!rp::unreadable_message(e->detail).empty(), "an empty unreadable message");
            break;
        }
        if (!std::holds_alternative<render_async::RenderReply>(r)) break;
        const auto& reply = std::get<render_async::RenderReply>(r);
        if (reply.ok()) {
            fuzz::require(reply.size && reply.mpp, "a picture without its size or scale");
            const auto [w, h] = *reply.size;
            fuzz::require(w >= 1 && h >= 1 && w <= rp::MAX_SIDE && h <= rp::MAX_SIDE, "a picture size out of bounds");
            fuzz::require(reply.data->size() == std::size_t(w) * std::size_t(h) * 3, "picture bytes that do not match");
            // What was read can be sent again.
            fuzz::contract([&] { (void)rp::encode_reply(reply); });
        } else {
            fuzz::require(reply.error.has_value(), "a failure without its text");
        }
    }
    close(fd);
}

void jobs(const std::uint8_t* data, std::size_t size) {
    const int fd = stream_of(data, size);
    for (;;) {
        std::variant<std::optional<render_async::ViewKey>, rp::EndOfStream> job;
        if (!fuzz::contract([&] { job = rp::read_job(fd); })) break;
        if (std::holds_alternative<rp::EndOfStream>(job)) break;
        const auto& key = std::get<std::optional<render_async::ViewKey>>(job);
        if (!key) continue;
        // A key that was read encodes to a frame that reads back to the same bytes.
        const std::vector<std::uint8_t> frame = rp::encode_job(key);
        fuzz::require(frame.size() > rp::JOB_HEADER, "an empty job frame");
        const auto again = rp::decode_job_payload(frame.data() + rp::JOB_HEADER, frame.size() - rp::JOB_HEADER);
        fuzz::require(again.has_value() && rp::encode_job(again) == frame, "a job that does not read back");
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        jobs(data + 1, size - 1);
    else
        replies(data + 1, size - 1);
    return 0;
}
