// The block set-up eight triangles at a time, as the four-at-a-time set-up
// does it: each lane is a triangle, and every lane does the operations the
// baseline does for one, in the same order and precision. This file alone is
// built for AVX-512 (F, BW, VL, DQ); it runs only where the processor has it.

#include <immintrin.h>

#include <algorithm>

#include "set_up.h"
#include "set_up_lanes.h"

namespace cpu_viewer::setup {
namespace {

// The x and y of eight corners, one a lane.
struct Corners {
    __m256 x, y;
};
Corners corners(const float* xy, const std::int32_t* vertex) {
    __m128 x[2], y[2];
    four_corners(xy, vertex, x[0], y[0]);
    four_corners(xy, vertex + 4, x[1], y[1]);
    return {_mm256_set_m128(x[1], x[0]), _mm256_set_m128(y[1], y[0])};
}

__m512d widen(__m256 v) { return _mm512_cvtps_pd(v); }

// The clipped box's ends along one axis of a picture `size` pixels long:
// floor and ceiling of the corners' least and greatest value held within
// [−2, size], then the start raised to 0 and the end lowered to size − 1.
void box_axis(__m256 least, __m256 greatest, int size, __m256i& start, __m256i& end) {
    const __m256 lo = _mm256_set1_ps(-2.0f), hi = _mm256_set1_ps(static_cast<float>(size));
    start = _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_min_ps(hi, _mm256_max_ps(lo, least))));
    end = _mm256_cvttps_epi32(_mm256_ceil_ps(_mm256_min_ps(hi, _mm256_max_ps(lo, greatest))));
    start = _mm256_max_epi32(start, _mm256_setzero_si256());
    end = _mm256_min_epi32(end, _mm256_set1_epi32(size - 1));
}

// iceil(max(−1, least − margin − 0.5)) and ifloor(min(size + 1, greatest +
// margin − 0.5)) along one axis.
void range_axis(__m256 least, __m256 greatest, __m512d margin, int size, __m256i& start, __m256i& end) {
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d lo = _mm512_max_pd(_mm512_sub_pd(_mm512_sub_pd(widen(least), margin), half), _mm512_set1_pd(-1.0));
    const __m512d hi = _mm512_min_pd(_mm512_sub_pd(_mm512_add_pd(widen(greatest), margin), half),
                                     _mm512_set1_pd(size + 1.0));
    start = _mm512_cvttpd_epi32(_mm512_roundscale_pd(lo, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
    end = _mm512_cvttpd_epi32(_mm512_roundscale_pd(hi, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// What the cheap rejection needs of eight candidates, one a lane, and
// their ranges' first pixel and last offsets (0 or 1) for small ones.
struct Small {
    __m512d A, B, C, D, cx, cy, sgn, reject, accept_sum, x0, y0;
    __m256i x0i, y0i, w_last, h_last;
};

// Lanes 2v and 2v + 1 of a, each four times: the layout of one vector of
// near pixels, two candidates' up to four pixels each.
__m512d pair_of(__m512d a, int v) {
    return _mm512_permutexvar_pd(_mm512_add_epi64(_mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1), _mm512_set1_epi64(2 * v)),
                                 a);
}
__m256i pair_of(__m256i a, int v) {
    return _mm256_permutevar8x32_epi32(a, _mm256_add_epi32(_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1),
                                                           _mm256_set1_epi32(2 * v)));
}

// The near pixels of the small candidates `small` among entries at .. at + 7,
// as sort_candidates finds them, appended to out's; returns which of the 32
// (candidate, pixel) places were kept, four bits a lane.
unsigned near_pixels(const Input& in, Block& out, std::size_t at, __mmask8 small, const Small& k) {
    // Pixel p of a candidate lies p & 1 right and p >> 1 down of its first.
    const __m512d off_x = _mm512_setr_pd(0, 1, 0, 1, 0, 1, 0, 1);
    const __m512d off_y = _mm512_setr_pd(0, 0, 1, 1, 0, 0, 1, 1);
    const __m256i off_xi = _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
    const __m256i off_yi = _mm256_setr_epi32(0, 0, 1, 1, 0, 0, 1, 1);
    const __m256i off_pix = _mm256_setr_epi32(0, 1, in.W, in.W + 1, 0, 1, in.W, in.W + 1);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m256i first_pix = _mm256_add_epi32(_mm256_mullo_epi32(k.y0i, _mm256_set1_epi32(in.W)), k.x0i);
    unsigned kept_all = 0;
    for (int v = 0; v < 4; ++v) {
        const unsigned pair = (small >> (2 * v)) & 3u;
        if (!pair) continue;
        const __m512d dx = _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(pair_of(k.x0, v), off_x), half), pair_of(k.cx, v));
        const __m512d dy = _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(pair_of(k.y0, v), off_y), half), pair_of(k.cy, v));
        const __m512d nu = _mm512_add_pd(_mm512_mul_pd(pair_of(k.A, v), dx), _mm512_mul_pd(pair_of(k.B, v), dy));
        const __m512d nv = _mm512_add_pd(_mm512_mul_pd(pair_of(k.C, v), dx), _mm512_mul_pd(pair_of(k.D, v), dy));
        const __m512d sgn = pair_of(k.sgn, v), reject = pair_of(k.reject, v);
        const __mmask8 far =
            _mm512_cmp_pd_mask(_mm512_mul_pd(nu, sgn), reject, _CMP_LT_OQ) |
            _mm512_cmp_pd_mask(_mm512_mul_pd(nv, sgn), reject, _CMP_LT_OQ) |
            _mm512_cmp_pd_mask(_mm512_mul_pd(_mm512_add_pd(nu, nv), sgn), pair_of(k.accept_sum, v), _CMP_GT_OQ);
        // The pixels in the candidate's range, of the two lanes that are small.
        __mmask8 keep = static_cast<__mmask8>(((pair & 1) ? 0x0Fu : 0u) | ((pair & 2) ? 0xF0u : 0u));
        keep &= _mm256_cmple_epi32_mask(off_xi, pair_of(k.w_last, v)) &
                _mm256_cmple_epi32_mask(off_yi, pair_of(k.h_last, v));
        if (in.owner) {
            const __m256i stripe = _mm256_srli_epi32(_mm256_add_epi32(pair_of(k.y0i, v), off_yi), STRIPE_SHIFT);
            const __m256i owner =
                _mm256_and_si256(_mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), keep, stripe, in.owner, 1),
                                 _mm256_set1_epi32(0xFF));
            keep &= _mm256_cmpeq_epi32_mask(owner, _mm256_set1_epi32(in.me));
        }
        keep &= static_cast<__mmask8>(~far);
        // Compressed in registers and stored whole: the entries beyond the
        // kept ones are written over next.
        const std::size_t n = out.n_near;
        _mm512_storeu_pd(out.nu + n, _mm512_maskz_compress_pd(keep, nu));
        _mm512_storeu_pd(out.nv + n, _mm512_maskz_compress_pd(keep, nv));
        const __m256i entry = _mm256_add_epi32(_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1),
                                               _mm256_set1_epi32(static_cast<int>(at) + 2 * v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.near_j + n), _mm256_maskz_compress_epi32(keep, entry));
        const __m256i pix = _mm256_add_epi32(pair_of(first_pix, v), off_pix);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.near_pix + n), _mm256_maskz_compress_epi32(keep, pix));
        out.n_near = n + static_cast<unsigned>(__builtin_popcount(keep));
        kept_all |= static_cast<unsigned>(keep) << (8 * v);
    }
    return kept_all;
}

// Stage 1 for eight triangles: their corners' least and greatest x and y,
// and their boxes clipped to the picture.
struct Boxes {
    __m256 min_x, min_y, max_x, max_y;
    __m256i x0, y0, x1, y1;
    __m256i pixels;   // of each box
    unsigned boxed;   // the lanes with a box
};
Boxes boxes(const Input& in, const Corners& a, const Corners& b, const Corners& c, unsigned usable) {
    Boxes box;
    box.min_x = _mm256_min_ps(c.x, _mm256_min_ps(b.x, a.x));
    box.min_y = _mm256_min_ps(c.y, _mm256_min_ps(b.y, a.y));
    box.max_x = _mm256_max_ps(c.x, _mm256_max_ps(b.x, a.x));
    box.max_y = _mm256_max_ps(c.y, _mm256_max_ps(b.y, a.y));
    box_axis(box.min_x, box.max_x, in.W, box.x0, box.x1);
    box_axis(box.min_y, box.max_y, in.H, box.y0, box.y1);
    box.boxed = usable & ~static_cast<unsigned>(_mm256_cmpgt_epi32_mask(box.x0, box.x1) |
                                                 _mm256_cmpgt_epi32_mask(box.y0, box.y1));
    const __m256i one = _mm256_set1_epi32(1);
    box.pixels = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_sub_epi32(box.x1, box.x0), one),
                                    _mm256_add_epi32(_mm256_sub_epi32(box.y1, box.y0), one));
    return box;
}

// Stage 2: the constants of the weights, which lanes are not edge-on (an
// edge-on triangle has no valid sample point), and which kept the digits of
// `den`.
struct Weights {
    __m256 A, B, C, D, den;
    __m512d den_d;
    unsigned facing;    // not edge-on
    __mmask8 narrowed;  // the candidate range may be narrowed from the box
};
Weights weights(const Corners& a, const Corners& b, const Corners& c) {
    Weights w;
    w.A = _mm256_sub_ps(b.y, c.y);
    w.B = _mm256_sub_ps(c.x, b.x);
    w.C = _mm256_sub_ps(c.y, a.y);
    w.D = _mm256_sub_ps(a.x, c.x);
    const __m256 ac_y = _mm256_sub_ps(a.y, c.y);
    w.den = _mm256_add_ps(_mm256_mul_ps(w.A, w.D), _mm256_mul_ps(w.B, ac_y));
    w.den_d = widen(w.den);
    w.facing = _mm512_cmp_pd_mask(_mm512_abs_pd(w.den_d), _mm512_set1_pd(1e-08), _CMP_GT_OQ);
    const __m512d kappa_num = _mm512_add_pd(_mm512_abs_pd(_mm512_mul_pd(widen(w.A), widen(w.D))),
                                            _mm512_abs_pd(_mm512_mul_pd(widen(w.B), widen(ac_y))));
    w.narrowed = _mm512_cmp_pd_mask(kappa_num, _mm512_mul_pd(_mm512_set1_pd(1e3), _mm512_abs_pd(w.den_d)),
                                    _CMP_LE_OQ);
    return w;
}

// Stage 3: each candidate range, the box narrowed where it may be, and the
// lanes whose range holds a pixel centre.
struct Ranges {
    __m256i x0, y0, x1, y1;
    __mmask8 candidate;
};
Ranges ranges(const Input& in, const Boxes& box, const Weights& w) {
    const __m512d ext_x = _mm512_sub_pd(widen(box.max_x), widen(box.min_x));
    const __m512d ext_y = _mm512_sub_pd(widen(box.max_y), widen(box.min_y));
    const __m512d margin =
        _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(2e-3), _mm512_add_pd(ext_x, ext_y)), _mm512_set1_pd(1e-4));
    __m256i rx0, rx1, ry0, ry1;
    range_axis(box.min_x, box.max_x, margin, in.W, rx0, rx1);
    range_axis(box.min_y, box.max_y, margin, in.H, ry0, ry1);
    Ranges r;
    r.x0 = _mm256_mask_blend_epi32(w.narrowed, box.x0, _mm256_max_epi32(rx0, box.x0));
    r.y0 = _mm256_mask_blend_epi32(w.narrowed, box.y0, _mm256_max_epi32(ry0, box.y0));
    r.x1 = _mm256_mask_blend_epi32(w.narrowed, box.x1, _mm256_min_epi32(rx1, box.x1));
    r.y1 = _mm256_mask_blend_epi32(w.narrowed, box.y1, _mm256_min_epi32(ry1, box.y1));
    const unsigned holds =
        ~static_cast<unsigned>(_mm256_cmpgt_epi32_mask(r.x0, r.x1) | _mm256_cmpgt_epi32_mask(r.y0, r.y1));
    r.candidate = static_cast<__mmask8>(box.boxed & w.facing & holds);
    return r;
}

// Stage 4: entries at .. at + 7 of `out`, but for the lists of candidates.
void store(Block& out, std::size_t at, const Boxes& box, const Weights& w, const Ranges& r, const Corners& c) {
    const __m256i state = _mm256_mask_blend_epi32(
        r.candidate, _mm256_maskz_mov_epi32(static_cast<__mmask8>(box.boxed), _mm256_set1_epi32(BOX)),
        _mm256_set1_epi32(CANDIDATE));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.state + at), _mm256_cvtepi32_epi8(state));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.box_pixels + at), box.pixels);
    out.box_sum +=
        _mm512_mask_reduce_add_epi64(static_cast<__mmask8>(box.boxed), _mm512_cvtepi32_epi64(box.pixels));
    // Rows x0, y0, x1, y1 of eight lanes, turned into one range per lane:
    // in each half, lanes 0 to 3 of that half.
    const __m256i t0 = _mm256_unpacklo_epi32(r.x0, r.y0), t1 = _mm256_unpackhi_epi32(r.x0, r.y0);
    const __m256i t2 = _mm256_unpacklo_epi32(r.x1, r.y1), t3 = _mm256_unpackhi_epi32(r.x1, r.y1);
    const __m256i r0 = _mm256_unpacklo_epi64(t0, t2), r1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i r2 = _mm256_unpacklo_epi64(t1, t3), r3 = _mm256_unpackhi_epi64(t1, t3);
    auto* range = reinterpret_cast<__m256i*>(out.range[at]);
    _mm256_storeu_si256(range + 0, _mm256_permute2x128_si256(r0, r1, 0x20));  // lanes 0, 1
    _mm256_storeu_si256(range + 1, _mm256_permute2x128_si256(r2, r3, 0x20));  // lanes 2, 3
    _mm256_storeu_si256(range + 2, _mm256_permute2x128_si256(r0, r1, 0x31));  // lanes 4, 5
    _mm256_storeu_si256(range + 3, _mm256_permute2x128_si256(r2, r3, 0x31));  // lanes 6, 7
    _mm256_storeu_ps(out.A + at, w.A);
    _mm256_storeu_ps(out.B + at, w.B);
    _mm256_storeu_ps(out.C + at, w.C);
    _mm256_storeu_ps(out.D + at, w.D);
    _mm256_storeu_ps(out.den + at, w.den);
    _mm256_storeu_ps(out.cx + at, c.x);
    _mm256_storeu_ps(out.cy + at, c.y);
}

// Stage 5: candidates whose range is at most 2 x 2 have their pixels taken
// through the cheap rejection here; the others are listed as wide.
void list_candidates(const Input& in, Block& out, std::size_t at, const Weights& w, const Ranges& r,
                     const Corners& c) {
    const __m256i one = _mm256_set1_epi32(1);
    const __mmask8 small = r.candidate & _mm256_cmple_epi32_mask(_mm256_sub_epi32(r.x1, r.x0), one) &
                           _mm256_cmple_epi32_mask(_mm256_sub_epi32(r.y1, r.y0), one);
    const std::size_t near_before = out.n_near;
    unsigned kept = 0;
    if (small) {
        // sgn, reject and accept_sum as Rejection finds them.
        const __m512d abs_den = _mm512_abs_pd(w.den_d);
        const Small k{widen(w.A),
                      widen(w.B),
                      widen(w.C),
                      widen(w.D),
                      widen(c.x),
                      widen(c.y),
                      _mm512_mask_blend_pd(_mm512_cmp_pd_mask(w.den_d, _mm512_setzero_pd(), _CMP_GT_OQ),
                                           _mm512_set1_pd(-1.0), _mm512_set1_pd(1.0)),
                      _mm512_mul_pd(_mm512_set1_pd(-2e-05), abs_den),
                      _mm512_mul_pd(_mm512_set1_pd(1 + 1e-04), abs_den),
                      _mm512_cvtepi32_pd(r.x0),
                      _mm512_cvtepi32_pd(r.y0),
                      r.x0,
                      r.y0,
                      _mm256_sub_epi32(r.x1, r.x0),
                      _mm256_sub_epi32(r.y1, r.y0)};
        kept = near_pixels(in, out, at, small, k);
    }
    for (unsigned wide = r.candidate & ~small & 0xFFu; wide; wide &= wide - 1) {
        const int l = __builtin_ctz(wide);
        out.wide[out.n_wide] = static_cast<std::int32_t>(at + l);
        out.wide_near[out.n_wide] =
            static_cast<std::int32_t>(near_before + __builtin_popcount(kept & ((1u << (4 * l)) - 1)));
        ++out.n_wide;
    }
}

}  // namespace

void avx512(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out) {
    out.n_near = out.n_wide = 0;
    out.box_sum = 0;
    std::size_t j = start;
    for (std::size_t at = 0; j + 8 <= stop; j += 8, at += 8) {
        alignas(32) std::int32_t vertex[3][8];
        const unsigned usable = read_triangles(in, ids, j, out, at, vertex);
        const Corners a = corners(in.xy, vertex[0]), b = corners(in.xy, vertex[1]), c = corners(in.xy, vertex[2]);
        const Boxes box = boxes(in, a, b, c, usable);
        const Weights w = weights(a, b, c);
        const Ranges r = ranges(in, box, w);
        store(out, at, box, w, r, c);
        list_candidates(in, out, at, w, r, c);
    }
    baseline(in, ids, j, stop, out, j - start);
}

std::size_t weigh_avx512(const NearPixels& in, std::size_t n, const float* den, const Weighed& out) {
    const __m512d one = _mm512_set1_pd(1.0), least = _mm512_set1_pd(-1e-05);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; i += 8) {
        const auto left = static_cast<unsigned>(std::min<std::size_t>(n - i, 8));
        const auto lanes = static_cast<__mmask8>(_bzhi_u32(0xffu, left));
        const __m256i j = _mm256_maskz_loadu_epi32(lanes, in.j + i);
        const __m512d d = _mm512_cvtps_pd(_mm256_mmask_i32gather_ps(_mm256_setzero_ps(), lanes, j, den, 4));
        const __m512d u = _mm512_div_pd(_mm512_maskz_loadu_pd(lanes, in.nu + i), d);
        const __m512d vv = _mm512_div_pd(_mm512_maskz_loadu_pd(lanes, in.nv + i), d);
        const __m512d z = _mm512_sub_pd(_mm512_sub_pd(one, u), vv);
        const __mmask8 pass = lanes & _mm512_cmp_pd_mask(u, least, _CMP_GE_OQ) &
                              _mm512_cmp_pd_mask(vv, least, _CMP_GE_OQ) & _mm512_cmp_pd_mask(z, least, _CMP_GE_OQ);
        // Compressed in registers and stored whole, as near_pixels does.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.j + kept), _mm256_maskz_compress_epi32(pass, j));
        const __m256i pix = _mm256_maskz_loadu_epi32(lanes, in.pix + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.pix + kept), _mm256_maskz_compress_epi32(pass, pix));
        _mm512_storeu_pd(out.u + kept, _mm512_maskz_compress_pd(pass, u));
        _mm512_storeu_pd(out.vv + kept, _mm512_maskz_compress_pd(pass, vv));
        _mm512_storeu_pd(out.z + kept, _mm512_maskz_compress_pd(pass, z));
        kept += static_cast<unsigned>(__builtin_popcount(pass));
    }
    return kept;
}

}  // namespace cpu_viewer::setup
