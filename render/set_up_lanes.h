#pragma once
// What the vector set-ups share: reading the triangles of a group of lanes
// and the corners of four lanes. Internal to each file that includes it, so
// that the copy built for wider vectors never stands in for a narrower one.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "set_up.h"

namespace cpu_viewer::setup {
namespace {

// Triangles ids[j + l] (without ids, j + l) for lanes l < N, into entries
// at + l of `out` and their corners' vertices into vertex[k][l]; returns
// the lanes whose corners are all finite numbers.
template <int N>
unsigned read_triangles(const Input& in, const std::int32_t* ids, std::size_t j, Block& out, std::size_t at,
                        std::int32_t (&vertex)[3][N]) {
    unsigned usable = (1u << N) - 1;
    for (int l = 0; l < N; ++l) {
        const std::size_t t = ids ? static_cast<std::size_t>(ids[j + l]) : j + l;
        const auto& tri = in.faces[t];
        out.t[at + l] = static_cast<std::int32_t>(t);
        for (int k = 0; k < 3; ++k) vertex[k][l] = tri[k];
        // A corner that is not a finite number leaves the box empty.
        if (in.bad && (in.bad[tri[0]] | in.bad[tri[1]] | in.bad[tri[2]])) usable &= ~(1u << l);
    }
    return usable;
}

// The x and y of the corners vertex[0..3], one a lane: each corner's pair is
// read whole (a gather is slower on some processors) and the four pairs
// turned into a vector of x and one of y.
inline __m128 pair(const float* xy, std::int32_t vertex) {
    const float* p = xy + 2 * static_cast<std::size_t>(vertex);
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void four_corners(const float* xy, const std::int32_t* vertex, __m128& x, __m128& y) {
    const __m128 p01 = _mm_movelh_ps(pair(xy, vertex[0]), pair(xy, vertex[1]));  // x0 y0 x1 y1
    const __m128 p23 = _mm_movelh_ps(pair(xy, vertex[2]), pair(xy, vertex[3]));  // x2 y2 x3 y3
    x = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    y = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

}  // namespace
}  // namespace cpu_viewer::setup
