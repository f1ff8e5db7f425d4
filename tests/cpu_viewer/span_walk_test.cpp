// The span walkers pass over vectors of pixels whose stored depths lie
// above what their triangle can reach; that must never change a picture.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "cpu_viewer.h"
#include "scenes.h"
#include "span_walk.h"

namespace {

using cpu_viewer::spans::Task;

constexpr int W = 96, H = 64;
constexpr double INF = std::numeric_limits<double>::infinity();

struct Corner {
    double x, y, depth;
};

// What a walk leaves behind.
struct Drawn {
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(W * H * 3, 0);
    std::vector<double> depth;
    std::vector<std::int32_t> written = std::vector<std::int32_t>(W * H + 8, -1);
    std::size_t n_written = 0;
};

// Triangle a, b, c over every pixel of the picture, walked onto `depth`
// with the given depth bound.
Drawn walk(const Corner& a, const Corner& b, const Corner& c, cpu_viewer::Mode mode, std::vector<double> depth,
           double z_bound) {
    static const std::vector<int> first(H, 0), last(H, W - 1);
    Drawn d;
    d.depth = std::move(depth);
    Task t{};
    t.W = W;
    t.rgb = d.rgb.data();
    t.depth = d.depth.data();
    t.written = d.written.data();
    t.n_written = &d.n_written;
    t.capacity = W * H;
    // u is the weight of a and vv that of b, both measured from c.
    t.A = b.y - c.y;
    t.B = c.x - b.x;
    t.C = c.y - a.y;
    t.D = a.x - c.x;
    t.den = t.A * (a.x - c.x) + t.B * (a.y - c.y);
    t.cx = c.x;
    t.cy = c.y;
    t.za = a.depth;
    t.zb = b.depth;
    t.zc = c.depth;
    t.z_bound = z_bound;
    t.y0 = 0;
    t.y1 = H - 1;
    t.first = first.data();
    t.last = last.data();
    t.mode = mode;
    t.ink = {10, 20, 30};
    t.bg = {200, 210, 220};
    t.sa = 0.9;
    t.sb = 0.4;
    t.sc = 0.6;
    cpu_viewer::spans::walker()(t);
    d.written.resize(d.n_written);  // vector stores may leave entries past the count
    return d;
}

TEST(SpanWalkers, PassingOverHiddenPixelsChangesNothing) {
    // Corner a lies in the picture and the others far outside it, so that
    // near a the weight thresholds let pixels a few pixels beyond it pass,
    // with depths above a's own: the bound must leave room for them.
    std::mt19937 rng(8080);
    std::uniform_real_distribution<double> in_x(10, W - 10), in_y(10, H - 10), far(-1e7, 1e7), depth(-80, -1);
    for (int k = 0; k < 24; ++k) {
        const Corner a{in_x(rng), in_y(rng), 0.25 * k};
        const double spread = std::pow(10.0, 4 + k % 4);
        const Corner b{a.x + far(rng) * spread * 1e-7, a.y + far(rng) * spread * 1e-7, a.depth + depth(rng)};
        const Corner c{a.x + far(rng) * spread * 1e-7, a.y + far(rng) * spread * 1e-7, a.depth + depth(rng)};
        for (const auto& [vectors, name] : scenes::VECTORS) {
            cpu_viewer::widest_vectors(vectors);
            for (const auto mode : {cpu_viewer::Mode::Silhouette, cpu_viewer::Mode::Shaded}) {
                // Every pixel the triangle covers, with its depth, drawn on nothing.
                const Drawn open = walk(a, b, c, mode, std::vector<double>(W * H, -INF), INF);
                // The same pixels again, each against its own depth, which it
                // passes; every other pixel lies behind what it holds.
                std::vector<double> stored(W * H, INF);
                int above_a = 0;
                for (std::size_t i = 0; i < open.n_written; ++i) {
                    const auto pix = static_cast<std::size_t>(open.written[i]);
                    stored[pix] = open.depth[pix];
                    above_a += open.depth[pix] > a.depth;
                }
                const Drawn all = walk(a, b, c, mode, stored, INF);
                const Drawn bounded =
                    walk(a, b, c, mode, stored, cpu_viewer::spans::depth_bound(a.depth, b.depth, c.depth));
                const std::string what = "triangle " + std::to_string(k) + name;
                EXPECT_EQ(all.n_written, open.n_written) << what;
                EXPECT_EQ(bounded.n_written, all.n_written) << what;
                EXPECT_EQ(bounded.written, all.written) << what;
                EXPECT_EQ(bounded.rgb, all.rgb) << what;
                EXPECT_EQ(bounded.depth, all.depth) << what;
                if (k % 4 == 3) {
                    EXPECT_GT(above_a, 0) << what << ": no pixel beyond the corner's depth";
                }
            }
        }
    }
    cpu_viewer::widest_vectors(scenes::VECTORS[0].first);
}

TEST(SpanWalkers, DepthBoundOfCornersNotFinite) {
    EXPECT_EQ(cpu_viewer::spans::depth_bound(INF, 0, 1), INF);
    EXPECT_EQ(cpu_viewer::spans::depth_bound(-INF, -INF, -INF), INF);
    EXPECT_EQ(cpu_viewer::spans::depth_bound(-INF, 0, 1), INF);
    EXPECT_EQ(cpu_viewer::spans::depth_bound(1e308, -1e308, 0), INF);
    EXPECT_GE(cpu_viewer::spans::depth_bound(0, 0, 0), 0);
}

}  // namespace
