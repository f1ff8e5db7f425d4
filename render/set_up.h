#pragma once
// The first look at each triangle of a block: its pixel box, clipped to the
// picture, and for those whose candidate range holds a pixel centre, the
// constants of its weights and the range itself. Written three times, for
// the baseline instruction set one triangle at a time, for AVX2 four at a
// time and for AVX-512 eight; all give the same numbers, operation for
// operation. Only the
// render of cpu_viewer uses this.

#include <array>
#include <cstddef>
#include <cstdint>

namespace cpu_viewer::setup {

constexpr std::size_t BLOCK = 256;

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
    alignas(16) std::int32_t range[BLOCK][4];  // x0, y0, x1, y1 of a candidate
    float A[BLOCK], B[BLOCK], C[BLOCK], D[BLOCK], den[BLOCK];
    float cx[BLOCK], cy[BLOCK];  // corner c
};

struct Input {
    const float* xy;                           // projected corners, x and y interleaved
    const std::array<std::int32_t, 3>* faces;  // the part's triangles
    const std::uint8_t* bad;                   // null when every corner is finite
    int W, H;
};

// Triangles ids[j] (without ids, j) for j in [start, stop), at most BLOCK,
// into entries at + 0, at + 1, ... of `out`.
void baseline(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out,
              std::size_t at = 0);
// Needs a processor with AVX2.
void avx2(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out);
// Needs a processor with AVX-512 (F, BW, VL, DQ).
void avx512(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out);

using SetUp = void (*)(const Input&, const std::int32_t*, std::size_t, std::size_t, Block&);
// The widest this processor runs, within the widest vectors allowed.
SetUp chosen();

}  // namespace cpu_viewer::setup
