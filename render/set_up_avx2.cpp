// The block set-up four triangles at a time: the lanes of each vector are
// four triangles, and every lane does the operations the baseline does for
// one, in the same order and precision. This file alone is built for AVX2; it
// runs only where the processor has it.

#include <immintrin.h>

#include "set_up.h"
#include "set_up_lanes.h"

namespace cpu_viewer::setup {
namespace {

// The x and y of four corners, one a lane.
struct Corners {
    __m128 x, y;
};
Corners corners(const float* xy, const std::int32_t* vertex) {
    Corners c;
    four_corners(xy, vertex, c.x, c.y);
    return c;
}

__m256d widen(__m128 v) { return _mm256_cvtps_pd(v); }
__m256d magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// The clipped box's ends along one axis of a picture `size` pixels long:
// floor and ceiling of the corners' least and greatest value held within
// [−2, size], then the start raised to 0 and the end lowered to size − 1.
void box_axis(__m128 least, __m128 greatest, int size, __m128i& start, __m128i& end) {
    const __m128 lo = _mm_set1_ps(-2.0f), hi = _mm_set1_ps(static_cast<float>(size));
    start = _mm_cvttps_epi32(_mm_floor_ps(_mm_min_ps(hi, _mm_max_ps(lo, least))));
    end = _mm_cvttps_epi32(_mm_ceil_ps(_mm_min_ps(hi, _mm_max_ps(lo, greatest))));
    start = _mm_max_epi32(start, _mm_setzero_si128());
    end = _mm_min_epi32(end, _mm_set1_epi32(size - 1));
}

// iceil(max(−1, least − margin − 0.5)) and ifloor(min(size + 1, greatest +
// margin − 0.5)) along one axis.
void range_axis(__m128 least, __m128 greatest, __m256d margin, int size, __m128i& start, __m128i& end) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d lo = _mm256_max_pd(_mm256_sub_pd(_mm256_sub_pd(widen(least), margin), half), _mm256_set1_pd(-1.0));
    const __m256d hi = _mm256_min_pd(_mm256_sub_pd(_mm256_add_pd(widen(greatest), margin), half),
                                     _mm256_set1_pd(size + 1.0));
    start = _mm256_cvttpd_epi32(_mm256_ceil_pd(lo));
    end = _mm256_cvttpd_epi32(_mm256_floor_pd(hi));
}

// The lanes of a 32-bit mask as bits.
unsigned lanes(__m128i mask) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(mask))); }
unsigned lanes(__m256d mask) { return static_cast<unsigned>(_mm256_movemask_pd(mask)); }

// Stage 1 for four triangles: their corners' least and greatest x and y,
// and their boxes clipped to the picture.
struct Boxes {
    __m128 min_x, min_y, max_x, max_y;
    __m128i x0, y0, x1, y1;
    __m128i pixels;  // of each box
    unsigned boxed;  // the lanes with a box
};
Boxes boxes(const Input& in, const Corners& a, const Corners& b, const Corners& c, unsigned usable) {
    Boxes box;
    box.min_x = _mm_min_ps(c.x, _mm_min_ps(b.x, a.x));
    box.min_y = _mm_min_ps(c.y, _mm_min_ps(b.y, a.y));
    box.max_x = _mm_max_ps(c.x, _mm_max_ps(b.x, a.x));
    box.max_y = _mm_max_ps(c.y, _mm_max_ps(b.y, a.y));
    box_axis(box.min_x, box.max_x, in.W, box.x0, box.x1);
    box_axis(box.min_y, box.max_y, in.H, box.y0, box.y1);
    box.boxed = usable & ~lanes(_mm_or_si128(_mm_cmpgt_epi32(box.x0, box.x1), _mm_cmpgt_epi32(box.y0, box.y1)));
    const __m128i one = _mm_set1_epi32(1);
    box.pixels = _mm_mullo_epi32(_mm_add_epi32(_mm_sub_epi32(box.x1, box.x0), one),
                                 _mm_add_epi32(_mm_sub_epi32(box.y1, box.y0), one));
    return box;
}

// Stage 2: the constants of the weights, which lanes are not edge-on (an
// edge-on triangle has no valid sample point), and which kept the digits of
// `den`.
struct Weights {
    __m128 A, B, C, D, den;
    unsigned facing;    // not edge-on
    unsigned narrowed;  // the candidate range may be narrowed from the box
};
Weights weights(const Corners& a, const Corners& b, const Corners& c) {
    Weights w;
    w.A = _mm_sub_ps(b.y, c.y);
    w.B = _mm_sub_ps(c.x, b.x);
    w.C = _mm_sub_ps(c.y, a.y);
    w.D = _mm_sub_ps(a.x, c.x);
    const __m128 ac_y = _mm_sub_ps(a.y, c.y);
    w.den = _mm_add_ps(_mm_mul_ps(w.A, w.D), _mm_mul_ps(w.B, ac_y));
    const __m256d den_d = widen(w.den);
    w.facing = lanes(_mm256_cmp_pd(magnitude(den_d), _mm256_set1_pd(1e-08), _CMP_GT_OQ));
    const __m256d kappa_num = _mm256_add_pd(magnitude(_mm256_mul_pd(widen(w.A), widen(w.D))),
                                            magnitude(_mm256_mul_pd(widen(w.B), widen(ac_y))));
    w.narrowed = lanes(_mm256_cmp_pd(kappa_num, _mm256_mul_pd(_mm256_set1_pd(1e3), magnitude(den_d)), _CMP_LE_OQ));
    return w;
}

// Stage 3: each candidate range, the box narrowed where it may be, and the
// lanes whose range holds a pixel centre.
struct Ranges {
    __m128i x0, y0, x1, y1;
    unsigned candidate;
};
Ranges ranges(const Input& in, const Boxes& box, const Weights& w) {
    const __m256d ext_x = _mm256_sub_pd(widen(box.max_x), widen(box.min_x));
    const __m256d ext_y = _mm256_sub_pd(widen(box.max_y), widen(box.min_y));
    const __m256d margin =
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(2e-3), _mm256_add_pd(ext_x, ext_y)), _mm256_set1_pd(1e-4));
    __m128i rx0, rx1, ry0, ry1;
    range_axis(box.min_x, box.max_x, margin, in.W, rx0, rx1);
    range_axis(box.min_y, box.max_y, margin, in.H, ry0, ry1);
    const __m128i narrow =
        _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(w.narrowed)), _mm_setr_epi32(1, 2, 4, 8)),
                        _mm_setr_epi32(1, 2, 4, 8));
    Ranges r;
    r.x0 = _mm_blendv_epi8(box.x0, _mm_max_epi32(rx0, box.x0), narrow);
    r.y0 = _mm_blendv_epi8(box.y0, _mm_max_epi32(ry0, box.y0), narrow);
    r.x1 = _mm_blendv_epi8(box.x1, _mm_min_epi32(rx1, box.x1), narrow);
    r.y1 = _mm_blendv_epi8(box.y1, _mm_min_epi32(ry1, box.y1), narrow);
    const unsigned holds = ~lanes(_mm_or_si128(_mm_cmpgt_epi32(r.x0, r.x1), _mm_cmpgt_epi32(r.y0, r.y1)));
    r.candidate = box.boxed & w.facing & holds;
    return r;
}

// Stage 4: entries at .. at + 3 of `out`, but for the lists of candidates.
void store(Block& out, std::size_t at, const Boxes& box, const Weights& w, const Ranges& r, const Corners& c) {
    alignas(16) std::int32_t px[4], range[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), box.pixels);
    // Rows x0, y0, x1, y1 of four lanes, turned into one range per lane.
    const __m128i t0 = _mm_unpacklo_epi32(r.x0, r.y0), t1 = _mm_unpackhi_epi32(r.x0, r.y0);
    const __m128i t2 = _mm_unpacklo_epi32(r.x1, r.y1), t3 = _mm_unpackhi_epi32(r.x1, r.y1);
    _mm_store_si128(reinterpret_cast<__m128i*>(range[0]), _mm_unpacklo_epi64(t0, t2));
    _mm_store_si128(reinterpret_cast<__m128i*>(range[1]), _mm_unpackhi_epi64(t0, t2));
    _mm_store_si128(reinterpret_cast<__m128i*>(range[2]), _mm_unpacklo_epi64(t1, t3));
    _mm_store_si128(reinterpret_cast<__m128i*>(range[3]), _mm_unpackhi_epi64(t1, t3));
    _mm_storeu_ps(out.A + at, w.A);
    _mm_storeu_ps(out.B + at, w.B);
    _mm_storeu_ps(out.C + at, w.C);
    _mm_storeu_ps(out.D + at, w.D);
    _mm_storeu_ps(out.den + at, w.den);
    _mm_storeu_ps(out.cx + at, c.x);
    _mm_storeu_ps(out.cy + at, c.y);
    for (int l = 0; l < 4; ++l) {
        const unsigned bit = 1u << l;
        out.state[at + l] = r.candidate & bit ? CANDIDATE : box.boxed & bit ? BOX : NONE;
        out.box_pixels[at + l] = px[l];
        if (box.boxed & bit) out.box_sum += px[l];
        _mm_store_si128(reinterpret_cast<__m128i*>(out.range[at + l]),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(range[l])));
    }
}

}  // namespace

void avx2(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out) {
    out.n_near = out.n_wide = 0;
    out.box_sum = 0;
    std::size_t j = start;
    for (std::size_t at = 0; j + 4 <= stop; j += 4, at += 4) {
        alignas(16) std::int32_t vertex[3][4];
        const unsigned usable = read_triangles(in, ids, j, out, at, vertex);
        const Corners a = corners(in.xy, vertex[0]), b = corners(in.xy, vertex[1]), c = corners(in.xy, vertex[2]);
        const Boxes box = boxes(in, a, b, c, usable);
        const Weights w = weights(a, b, c);
        store(out, at, box, w, ranges(in, box, w), c);
    }
    sort_candidates(in, out, 0, j - start);
    baseline(in, ids, j, stop, out, j - start);
}

}  // namespace cpu_viewer::setup
