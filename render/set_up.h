#pragma once
// The first look at each triangle of a block: its pixel box, clipped to the
// picture, and for those whose candidate range holds a pixel centre, the
// constants of its weights and the range itself. The pixels of candidates
// no larger than 2 x 2 are taken through the cheap rejection here too,
// while the triangle's numbers are at hand: most triangles are that small.
// Written three times, for the baseline instruction set one triangle at a
// time, for AVX2 four at a time and for AVX-512 eight; all give the same
// numbers, operation for operation. Only the render of cpu_viewer uses this.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace cpu_viewer::setup {

constexpr std::size_t BLOCK = 256;
// Rows are dealt out to drawing threads in stripes of 2^STRIPE_SHIFT.
constexpr int STRIPE_SHIFT = 3;
// At most four pixels for each small candidate.
constexpr std::size_t NEAR = 4 * BLOCK;

enum State : std::uint8_t {
    NONE,       // no pixel box (or a corner that is not a finite number): no part in any run
    BOX,        // a box, counted toward its run, but nothing to draw
    CANDIDATE,  // a box, and a candidate range that holds a pixel centre
};

// What the block's triangles are, in drawing order: entry j for the j-th.
struct Block {
    std::int32_t t[BLOCK];
    State state[BLOCK];
    std::int32_t box_pixels[BLOCK];
    std::int64_t box_sum;  // of the entries with a box
    alignas(16) std::int32_t range[BLOCK][4];  // x0, y0, x1, y1 of a candidate
    float A[BLOCK], B[BLOCK], C[BLOCK], D[BLOCK], den[BLOCK];
    float cx[BLOCK], cy[BLOCK];  // corner c
    std::int32_t run[BLOCK];     // set by the caller, for candidates

    // The candidates larger than 2 x 2 pixels, in order, each with the
    // count of near pixels before it.
    std::int32_t wide[BLOCK], wide_near[BLOCK];
    std::size_t n_wide;
    // The pixels of the small candidates in the caller's rows that the cheap
    // rejection keeps, in drawing order: entry, picture pixel, and the
    // weights' numerators. Eight entries more, for whole-vector stores.
    alignas(64) double nu[NEAR + 8], nv[NEAR + 8];
    alignas(64) std::int32_t near_j[NEAR + 8], near_pix[NEAR + 8];
    std::size_t n_near;
};

struct Input {
    const float* xy;                           // projected corners, x and y interleaved
    const std::array<std::int32_t, 3>* faces;  // the part's triangles
    const std::uint8_t* bad;                   // null when every corner is finite
    int W, H;
    // The drawing thread of each stripe of rows, with 3 bytes to spare,
    // and the caller's; null when the caller draws every row.
    const std::uint8_t* owner;
    int me;
};

// Triangles ids[j] (without ids, j) for j in [start, stop), at most BLOCK,
// into entries at + 0, at + 1, ... of `out`; with `at` 0, a fresh block.
void baseline(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out,
              std::size_t at = 0);
// Needs a processor with AVX2.
void avx2(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out);
// Needs a processor with AVX-512 (F, BW, VL, DQ).
void avx512(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out);

// The cheap rejection of a triangle's pixels, before the divisions: a pixel
// whose weights' numerators nu, nv give nu · sgn or nv · sgn below `reject`,
// or (nu + nv) · sgn above `accept_sum`, lies well beyond the −1e-05
// thresholds (u or vv below −2e-05, or u + vv above 1 + 1e-04).
struct Rejection {
    double sgn, reject, accept_sum;
    explicit Rejection(float den)
        : sgn(den > 0 ? 1.0 : -1.0), reject(-2e-05 * std::fabs(static_cast<double>(den))),
          accept_sum((1 + 1e-04) * std::fabs(static_cast<double>(den))) {}
    bool far(double nu, double nv) const {
        return (nu * sgn < reject) | (nv * sgn < reject) | ((nu + nv) * sgn > accept_sum);
    }
};

// Pixel (x, y) of block entry j, appended to the near pixels of `list` (a
// Block, or any list with the same four arrays and n_near) when the cheap
// rejection keeps it; A..D and the corner c (cx, cy) are the entry's. The
// set-up's vectors do these operations lane for lane.
template <class List>
inline void add_near(List& list, std::int32_t j, int x, int y, int W, double A, double B, double C, double D,
                     double cx, double cy, const Rejection& rejection) {
    const double dx = (x + 0.5) - cx, dy = (y + 0.5) - cy;
    const double nu = A * dx + B * dy;
    const double nv = C * dx + D * dy;
    const std::size_t n = list.n_near;
    list.nu[n] = nu;
    list.nv[n] = nv;
    list.near_j[n] = j;
    list.near_pix[n] = y * W + x;
    list.n_near += !rejection.far(nu, nv);
}

// Entries from..to of `out`, set up: their near pixels or their place
// among the wide candidates, one triangle at a time.
void sort_candidates(const Input& in, Block& out, std::size_t from, std::size_t to);

// Near pixels to weigh, one array each, entry i of each for pixel i.
struct NearPixels {
    const double* nu;
    const double* nv;
    const std::int32_t* j;  // block entry
    const std::int32_t* pix;
};
// Pixels that passed the weight thresholds, entry i of each for pixel i;
// eight entries beyond those written may be written over.
struct Weighed {
    std::int32_t* j;
    std::int32_t* pix;
    double* u;
    double* vv;
    double* z;
};
// The weights of near pixels 0..n − 1 of `in`, u = nu / den, vv = nv / den
// and z = 1 − u − vv with den that of the pixel's entry in `den`: the pixels
// whose three weights are all at least −1e-05 are written to `out` in order,
// and their count returned.
std::size_t weigh_baseline(const NearPixels& in, std::size_t n, const float* den, const Weighed& out);
// Needs a processor with AVX-512 (F, BW, VL, DQ).
std::size_t weigh_avx512(const NearPixels& in, std::size_t n, const float* den, const Weighed& out);
using Weigh = std::size_t (*)(const NearPixels&, std::size_t, const float*, const Weighed&);
// The widest this processor runs, within the widest vectors allowed.
Weigh weighing();

using SetUp = void (*)(const Input&, const std::int32_t*, std::size_t, std::size_t, Block&);
// The widest this processor runs, within the widest vectors allowed.
SetUp chosen();

}  // namespace cpu_viewer::setup
