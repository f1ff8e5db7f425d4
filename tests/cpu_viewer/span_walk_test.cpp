// The span walkers pass over vectors of pixels whose stored depths lie
// above what their triangle can reach; that must never change a picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "cpu_viewer.h"
#include "png_io.h"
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

// Triangle a, b, c in `mode`, drawn into d over columns first[y] to
// last[y] of every row y; d.depth holds the depths it meets.
Task triangle(const Corner& a, const Corner& b, const Corner& c, cpu_viewer::Mode mode, Drawn& d, const int* first,
              const int* last) {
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
    t.z_bound = cpu_viewer::spans::depth_bound(a.depth, b.depth, c.depth);
    t.y0 = 0;
    t.y1 = H - 1;
    t.first = first;
    t.last = last;
    t.mode = mode;
    t.ink = {10, 20, 30};
    t.bg = {200, 210, 220};
    t.sa = 0.9;
    t.sb = 0.4;
    t.sc = 0.6;
    return t;
}

// Triangle a, b, c over every pixel of the picture, walked onto `depth`
// with the given depth bound.
Drawn walk(const Corner& a, const Corner& b, const Corner& c, cpu_viewer::Mode mode, std::vector<double> depth,
           double z_bound) {
    static const std::vector<int> first(H, 0), last(H, W - 1);
    Drawn d;
    d.depth = std::move(depth);
    Task t = triangle(a, b, c, mode, d, first.data(), last.data());
    t.z_bound = z_bound;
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

// Thin triangles give rows of a few pixels, which the wider walkers draw
// several rows to a vector: whatever the rows' widths and places, every
// walker must leave what the one-pixel rules leave.
TEST(SpanWalkers, NarrowRowsDrawAsOnePixelAtATime) {
    std::mt19937 rng(1234);
    // A texture with transparent texels, so that opacity decides some pixels.
    png_io::Image tex{5, 3, 4, {}};
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < tex.width * tex.height * 4; ++i) tex.pixels.push_back(static_cast<std::uint8_t>(byte(rng)));
    const auto covers = cpu_viewer::cover_bits(tex);

    // Row spans of 0 to 9 pixels, some next to the picture's edges; rows
    // of at most 4 pixels come in runs, as along a thin triangle.
    std::vector<int> first(H), last(H);
    std::uniform_int_distribution<int> width(0, 9), narrow(0, 4), column(0, W - 1);
    for (int y = 0; y < H; ++y) {
        const int w = y % 16 < 10 ? narrow(rng) : width(rng);
        const int x = y % 7 == 0 ? 0 : y % 7 == 1 ? W - std::max(w, 1) : column(rng);
        first[y] = x;
        last[y] = std::min(x + w - 1, W - 1);
    }
    std::vector<double> start(W * H);
    std::uniform_real_distribution<double> depth(-3, 1);
    for (auto& d : start) d = byte(rng) < 64 ? -INF : depth(rng);

    struct Result {
        Drawn d;
        std::vector<std::uint32_t> noted;
        cpu_viewer::spans::Noted note;
    };
    const auto walk_rows = [&](cpu_viewer::Mode mode, bool textured, bool note = true) {
        Result r;
        r.d.depth = start;
        r.noted.assign(W * H, 0);
        // Corners far outside the picture: every pixel is near enough to pass or fail by its depth.
        const Corner a{-40, -30, 0.5}, b{W + 50, 10, -1.5}, c{20, H + 60, 0.9};
        Task t = triangle(a, b, c, mode, r.d, first.data(), last.data());
        t.absden = std::fabs(t.den);
        t.lbc = 30;
        t.lac = 40;
        t.lab = 50;
        // Noted triangles keep 32-bit values, as the corners and shades of a render are.
        t.sa = 0.875;
        t.sb = 0.375;
        t.sc = 0.625;
        if (textured) {
            t.texels = tex.pixels.data();
            t.TW = tex.width;
            t.TH = tex.height;
            t.covers = covers.data();
            t.noted = note ? r.noted.data() : nullptr;
            t.note = 7;
            const double uv[3][2] = {{-0.3125, 1.75}, {2.25, 0.125}, {0.40625, -0.875}};
            for (int i = 0; i < 2; ++i) {
                t.ua[i] = uv[0][i];
                t.ub[i] = uv[1][i];
                t.uc[i] = uv[2][i];
            }
        }
        cpu_viewer::spans::walker()(t);
        r.note = cpu_viewer::spans::Noted::of(t);
        r.d.written.resize(r.d.n_written);
        std::sort(r.d.written.begin(), r.d.written.end());  // the order of the entries is free
        return r;
    };

    using cpu_viewer::Mode;
    const std::pair<Mode, bool> cases[] = {
        {Mode::Silhouette, false}, {Mode::Wireframe, false}, {Mode::Shaded, false}, {Mode::Textured, true}};
    for (const auto& [mode, textured] : cases) {
        cpu_viewer::widest_vectors(cpu_viewer::Vectors::Baseline);
        const Result one = walk_rows(mode, textured);
        EXPECT_GT(one.d.n_written, 40u);
        EXPECT_LT(one.d.n_written, std::accumulate(last.begin(), last.end(), std::size_t{0}) -
                                       std::accumulate(first.begin(), first.end(), std::size_t{0}) + H);
        for (const auto& [vectors, name] : scenes::VECTORS) {
            cpu_viewer::widest_vectors(vectors);
            // The walker without texel notes colours textured pixels at once.
            if (textured && !cpu_viewer::spans::walker_notes_texels()) continue;
            const Result wide = walk_rows(mode, textured);
            const std::string what = "mode " + std::to_string(static_cast<int>(mode)) + name;
            EXPECT_EQ(wide.d.written, one.d.written) << what;
            EXPECT_EQ(wide.d.rgb, one.d.rgb) << what;
            EXPECT_EQ(wide.d.depth, one.d.depth) << what;
            EXPECT_EQ(wide.noted, one.noted) << what;
            if (!textured) continue;
            // Noted pixels, coloured run by run, take the colours of drawing them at once.
            Drawn coloured = one.d;
            const cpu_viewer::spans::NotedTexture texture{0, tex.pixels.data(), tex.width, tex.height};
            int runs = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    if (one.noted[y * W + x] != 7) continue;
                    const int run_first = x;
                    while (x + 1 < W && one.noted[y * W + x + 1] == 7) ++x;
                    cpu_viewer::spans::colour_run()(one.note, texture, y, run_first, x, coloured.rgb.data() + y * W * 3);
                    ++runs;
                }
            EXPECT_GT(runs, 10) << what;
            EXPECT_EQ(coloured.rgb, walk_rows(mode, textured, false).d.rgb) << what;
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
