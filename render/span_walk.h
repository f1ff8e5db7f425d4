#pragma once
// The large triangles of a picture, drawn a row span at a time with vectors
// of doubles: the weights, thresholds and depth test of several pixels of a
// row at once, then the colour of each pixel that passed. Every lane does
// the operations the one-pixel rules do, in the same order and precision,
// so the pictures are those of the one-pixel path, whichever vector width
// ran. Only the render of cpu_viewer uses this.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cpu_viewer.h"

namespace cpu_viewer::spans {

using RGB = std::array<std::uint8_t, 3>;

// One triangle: its weights' constants, corner values, the pixels of each
// row worth testing and the buffers it draws into.
struct Task {
    // Buffers, W pixels wide; depth holds what the depth test compares with.
    // Each pixel written is added to `written`, which holds `capacity`
    // and has room for 8 entries more, so that a vector of entries can be
    // stored from any place up to `capacity`; *n_written counts them all.
    int W;
    std::uint8_t* rgb;
    double* depth;
    std::int32_t* written;
    std::size_t* n_written;
    std::size_t capacity;

    // Weights: u = (A · dx + B · dy) ÷ den and vv = (C · dx + D · dy) ÷ den,
    // dx and dy measured from corner c.
    double A, B, C, D, den, cx, cy;
    double za, zb, zc;  // corner depths
    // No pixel of the triangle that passes the weight thresholds has a
    // depth above this: a vector of pixels whose stored depths all lie
    // above it cannot pass, and is passed over before its weights are found.
    double z_bound;

    // Rows y0..y1; row y tests columns first[y − y0] to last[y − y0].
    int y0, y1;
    const int* first;
    const int* last;

    Mode mode;
    RGB ink, bg;
    double sa, sb, sc;           // corner shades
    const std::uint8_t* texels;  // RGBA, TW × TH, when the textured mode draws a texture; else null
    int TW, TH;
    bool opaque;  // every texel has an opacity of 128 or more
    const std::uint32_t* covers;  // null, or the texture's cover_bits
    // When not null (textured mode only), a textured pixel is not coloured
    // yet: noted[pixel] is set to `note`, which names this triangle, and
    // every pixel written without a texture gets 0 (see Target).
    std::uint32_t* noted;
    std::uint32_t note;
    double ua[2], ub[2], uc[2];  // corner texture coordinates
    double absden, lbc, lac, lab;  // wireframe: |den| and the edge lengths
};

// The most depth a pixel of a triangle with corner depths a, b, c can be
// given where its weights pass: they may each fall below zero by the
// thresholds' 1e-05 and sum to 1 within a rounding, and the depth is rounded
// three times. The margins are several times those bounds; a bound that is
// not finite bounds nothing.
inline double depth_bound(double a, double b, double c) {
    const double hi = std::max({a, b, c}), lo = std::min({a, b, c});
    const double bound = hi + 1e-04 * (hi - lo) + 1e-13 * std::max(std::fabs(hi), std::fabs(lo)) + 1e-300;
    return std::isfinite(bound) ? bound : std::numeric_limits<double>::infinity();
}

void walk_sse2(const Task& task);
// Needs a processor with AVX2.
void walk_avx2(const Task& task);
// Needs a processor with AVX-512 (F, BW, VL, DQ) and BMI2.
void walk_avx512(const Task& task);

using Walker = void (*)(const Task&);
// The widest walker this processor runs, within the widest vectors allowed
// (widest_vectors).
Walker walker();
// Whether that walker honours Task::noted.
bool walker_notes_texels();

// The edges of a large triangle that bound the pixels of a row worth
// testing: per row y, each gives b = base − slope · ((y + 0.5) − cy), and
// the pixel centres from b − 1 on (`lower`) or up to b.
struct RowEdges {
    struct Edge {
        double base, slope;
        bool lower;  // bounds x from below
    };
    Edge edge[3];
    int count = 0;
    double cy;
};
// The first and last column worth testing of rows y0..y1, within [x0, x1],
// into first[y − y0] and last[y − y0]; a row with none has first > last.
using Rows = void (*)(const RowEdges& e, int y0, int y1, int x0, int x1, int* first, int* last);
// Needs a processor with AVX-512 (F, BW, VL, DQ) and BMI2.
void rows_avx512(const RowEdges& e, int y0, int y1, int x0, int x1, int* first, int* last);
// The widest this processor runs, within the widest vectors allowed; null
// for the baseline's, two rows at a time.
Rows rows();

// A large textured triangle that a walker noted pixels of: what finds such
// a pixel's texel and shade again, by the operations the walkers do for
// each of its pixels. The task's values are those of 32-bit corners and
// shades, widened, so that 32 bits hold each exactly: a cache line an entry.
struct alignas(64) Noted {
    float A, B, C, D, den, cx, cy;
    float sa, sb, sc;
    float ua[2], ub[2], uc[2];

    static Noted of(const Task& t) {
        const auto f = [](double v) { return static_cast<float>(v); };
        return {f(t.A),  f(t.B),  f(t.C),  f(t.D),  f(t.den),
                f(t.cx), f(t.cy), f(t.sa), f(t.sb), f(t.sc),
                {f(t.ua[0]), f(t.ua[1])}, {f(t.ub[0]), f(t.ub[1])}, {f(t.uc[0]), f(t.uc[1])}};
    }
};
// The texture of the noted triangles from number `first` on.
struct NotedTexture {
    std::size_t first;
    const std::uint8_t* texels;  // RGBA, TW × TH
    int TW, TH;
};
// Colours pixels x0..x1 of row y, all noted for triangle n of texture tex,
// into `row` (the row's colours, three bytes a pixel), as the walkers that
// do not note would have.
using ColourRun = void (*)(const Noted& n, const NotedTexture& tex, int y, int x0, int x1, std::uint8_t* row);
void colour_run_baseline(const Noted& n, const NotedTexture& tex, int y, int x0, int x1, std::uint8_t* row);
// Needs a processor with AVX-512 (F, BW, VL, DQ) and BMI2.
void colour_run_avx512(const Noted& n, const NotedTexture& tex, int y, int x0, int x1, std::uint8_t* row);
// The widest this processor runs, within the widest vectors allowed.
ColourRun colour_run();
// Noted pixels of one row, each of its own triangle, as colour_run colours
// them: pixel xs[i] of row y, for i < n, of note ids[i] − 1, whose texture
// is the last of textures[0 .. n_textures − 1] to start at or before it,
// into `row`. Close up, most runs are a pixel or two of a hair or a thin
// edge, and this takes eight of them at a time. Every texture must hold
// fewer than 2^31 texels.
using ColourPixels = void (*)(const Noted* notes, const NotedTexture* textures, std::size_t n_textures,
                              const std::uint32_t* ids, const std::int32_t* xs, std::size_t n, int y,
                              std::uint8_t* row);
// Needs a processor with AVX-512 (F, BW, VL, DQ) and BMI2.
void colour_pixels_avx512(const Noted* notes, const NotedTexture* textures, std::size_t n_textures,
                          const std::uint32_t* ids, const std::int32_t* xs, std::size_t n, int y, std::uint8_t* row);
// Null where the processor runs only colour_run.
ColourPixels colour_pixels();

// The texel place (row · TW + column, as texel_offset finds it, in texels)
// of each of n texture coordinates, for the small triangles' samples.
using TexelPlaces = void (*)(const double* tu, const double* tv, std::size_t n, int TW, int TH, std::size_t* places);
void texel_places_baseline(const double* tu, const double* tv, std::size_t n, int TW, int TH, std::size_t* places);
// Needs a processor with AVX-512 (F, BW, VL, DQ).
void texel_places_avx512(const double* tu, const double* tv, std::size_t n, int TW, int TH, std::size_t* places);
// The widest this processor runs, within the widest vectors allowed.
TexelPlaces texel_places();

}  // namespace cpu_viewer::spans
