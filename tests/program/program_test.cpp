// The shipped program file run as its own render worker, on the shipped
// data: the window process's view of the worker, end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "render_async.h"

namespace {

namespace fs = std::filesystem;
const fs::path PROGRAM = fs::path(GUSTFOLD_DIST_DIR) / "gustfold";

std::optional<render_async::RenderReply> wait_reply(render_async::AsyncRenderer& r, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (auto reply = r.poll()) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST(program_file, renders_a_shipped_model_as_its_own_worker) {
    render_async::AsyncRenderer renderer(PROGRAM);
    render_async::ViewKey key;
    key.code = "HO";
    key.mode = "Shaded model";
    key.size = {320, 200};
    key.az = 30.0;
    key.el = 20.0;
    renderer.request(key);
    auto reply = wait_reply(renderer, 20.0);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->data.has_value()) << reply->error.value_or("");
    EXPECT_EQ(reply->key, key);
    EXPECT_EQ(reply->size, std::make_pair(320, 200));
    EXPECT_EQ(reply->data->size(), 320u * 200u * 3u);
    EXPECT_GT(*reply->mpp, 0.0);

    // A model the register does not hold is a failure reply, and the worker stays.
    key.code = "NOPE";
    renderer.request(key);
    reply = wait_reply(renderer, 20.0);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->data.has_value());
    EXPECT_NE(reply->error.value_or("").find("NOPE"), std::string::npos);
    renderer.close();
}

}  // namespace
