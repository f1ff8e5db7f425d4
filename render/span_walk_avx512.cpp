// The row-span walker with eight doubles per vector. This file alone is
// built for AVX-512 (F, BW, VL, DQ) and BMI2; it runs only where the
// processor has them.
//
// Lane masks make the writes exact: the eight pixels' colours (24 bytes),
// depths and places in the written list are stored under the mask of the
// pixels that passed, so no byte of another pixel is read or written back,
// up to the row's end.

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "span_walk_kernel.h"

namespace cpu_viewer::spans {
namespace {

struct Avx512 {
    static constexpr int N = 8;
    using D = __m512d;
    using M = __mmask8;
    static D set1(double v) { return _mm512_set1_pd(v); }
    static D iota(int x) { return _mm512_add_pd(_mm512_set1_pd(x), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7)); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D div(D a, D b) { return _mm512_div_pd(a, b); }
    static M ge(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static M both(M a, M b) { return static_cast<M>(a & b); }
    static unsigned bits(M m) { return m; }

    static D floor(D x) { return _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
    // mod1 of pixel_rules.h, lane for lane.
    static D mod1(D x) {
        const M finite = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(std::numeric_limits<double>::infinity()),
                                            _CMP_LT_OQ);
        const D m = _mm512_sub_pd(x, floor(x));
        const D whole_to_zero = _mm512_mask_mov_pd(m, _mm512_cmp_pd_mask(m, _mm512_setzero_pd(), _CMP_EQ_OQ),
                                                   _mm512_setzero_pd());
        return _mm512_mask_mov_pd(_mm512_set1_pd(std::numeric_limits<double>::quiet_NaN()), finite, whole_to_zero);
    }
    // texel_index of pixel_rules.h, lane for lane.
    static __m256i index(D unit, int size) {
        const D f = floor(_mm512_mul_pd(unit, _mm512_set1_pd(size)));
        const M inside = _mm512_cmp_pd_mask(f, _mm512_setzero_pd(), _CMP_GE_OQ);
        return _mm512_cvttpd_epi32(_mm512_maskz_mov_pd(inside, _mm512_min_pd(f, _mm512_set1_pd(size - 1))));
    }
    // shade_byte, lane for lane.
    static __m256i shade_bytes(D v) {
        const D positive = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ), v);
        return _mm512_cvttpd_epi32(_mm512_min_pd(positive, _mm512_set1_pd(255.0)));
    }
};

// A colour eight times over, as the 24 bytes of eight pixels.
__m256i colour_pattern(const RGB& c) {
    alignas(32) std::uint8_t b[32] = {};
    for (int i = 0; i < 24; ++i) b[i] = c[i % 3];
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
}
// The bytes of the pixels in `pixels`, three a pixel.
inline __mmask32 pixel_bytes(unsigned pixels) { return _pdep_u32(pixels, 0x249249u) * 7u; }

// The colour bytes of eight pixels from their channels (0..255 each).
inline __m256i pack_rgb(__m256i r, __m256i g, __m256i b) {
    const __m256i rgb0 = _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(b, 16)));
    // 12 bytes in each half, then the halves side by side.
    const __m256i halves = _mm256_shuffle_epi8(
        rgb0, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13,
                               14, -1, -1, -1, -1));
    return _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}
// The colour bytes of channels r, g, b (as doubles) under shade sh.
inline __m256i shaded(__m512d r, __m512d g, __m512d b, __m512d sh) {
    return pack_rgb(Avx512::shade_bytes(_mm512_mul_pd(r, sh)), Avx512::shade_bytes(_mm512_mul_pd(g, sh)),
                    Avx512::shade_bytes(_mm512_mul_pd(b, sh)));
}
inline __m512d channel(__m256i texels, int shift) {
    return _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(texels, shift), _mm256_set1_epi32(0xff)));
}

// The texel places (row · TW + column) of eight texture coordinates.
inline __m256i texel_places(int TW, int TH, __m512d u, __m512d v, __m256i tex_width) {
    const __m256i col = Avx512::index(Avx512::mod1(u), TW);
    const __m256i row = Avx512::index(_mm512_sub_pd(_mm512_set1_pd(1.0), Avx512::mod1(v)), TH);
    return _mm256_add_epi32(_mm256_mullo_epi32(row, tex_width), col);
}

// The pixels of `keep` whose texels (at places `at`) have an opacity of 128
// or more, from the cover bits when the task has them.
inline __mmask8 covered(const Task& t, __mmask8 keep, __m256i at) {
    if (t.covers) {
        const __m256i words =
            _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), keep, _mm256_srli_epi32(at, 5), t.covers, 4);
        const __m256i bit = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_and_si256(at, _mm256_set1_epi32(31)));
        return _mm256_mask_test_epi32_mask(keep, words, bit);
    }
    const __m256i texels = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), keep, at, t.texels, 4);
    return _mm256_mask_cmpgt_epi32_mask(keep, _mm256_srli_epi32(texels, 24), _mm256_set1_epi32(127));
}

// Where the lanes of a vector lie: lane i is pixel lo + i for lanes 0 to 3
// and hi + i for lanes 4 to 7, so one row's eight pixels have hi = lo, and
// two rows of at most four pixels share a vector with hi four before the
// second row's first pixel. `lanes` holds the lanes that are pixels.
struct Place {
    std::size_t lo, hi;
    __mmask8 lanes;
};
constexpr __mmask8 LOW = 0x0f, HIGH = 0xf0;

// Masked stores and loads for either kind of place: one instruction for one
// row, one for each half for two.
template <bool Two>
struct Halves {
    static __m512d load(const double* base, const Place& at) {
        if constexpr (!Two) return _mm512_maskz_loadu_pd(at.lanes, base + at.lo);
        return _mm512_mask_loadu_pd(_mm512_maskz_loadu_pd(at.lanes & LOW, base + at.lo), at.lanes & HIGH,
                                    base + at.hi);
    }
    static void store(double* base, const Place& at, __mmask8 keep, __m512d v) {
        _mm512_mask_storeu_pd(base + at.lo, Two ? keep & LOW : keep, v);
        if constexpr (Two) _mm512_mask_storeu_pd(base + at.hi, keep & HIGH, v);
    }
    static void store(std::uint32_t* base, const Place& at, __mmask8 keep, __m256i v) {
        _mm256_mask_storeu_epi32(base + at.lo, Two ? keep & LOW : keep, v);
        if constexpr (Two) _mm256_mask_storeu_epi32(base + at.hi, keep & HIGH, v);
    }
    // The colour bytes of the kept lanes, three a pixel.
    static void store(std::uint8_t* rgb, const Place& at, __mmask8 keep, __m256i colours) {
        _mm256_mask_storeu_epi8(rgb + at.lo * 3, pixel_bytes(Two ? keep & LOW : keep), colours);
        if constexpr (Two) _mm256_mask_storeu_epi8(rgb + at.hi * 3, pixel_bytes(keep & HIGH), colours);
    }
    // The pixel number of each lane.
    static __m256i pixels(const Place& at) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i lo = _mm256_set1_epi32(static_cast<std::int32_t>(at.lo));
        if constexpr (!Two) return _mm256_add_epi32(lo, lane);
        return _mm256_add_epi32(_mm256_mask_mov_epi32(lo, HIGH, _mm256_set1_epi32(static_cast<std::int32_t>(at.hi))),
                                lane);
    }
};

// A task's triangle drawn a vector at a time. Rows of at most four pixels
// are drawn two to a vector: thin triangles are mostly such rows, and each
// vector's weights, texels and shades then serve twice as many pixels.
template <Paint P>
class MaskedWalk {
public:
    explicit MaskedWalk(const Task& t)
        : t_(t), v_(t), ink_(colour_pattern(t.ink)), bg_(colour_pattern(t.bg)), tex_width_(_mm256_set1_epi32(t.TW)),
          n_written_(*t.n_written) {}

    void run() {
        const Task& t = t_;
        for (int y = t.y0; y <= t.y1; ++y) {
            int first, last;
            if (!row_span(t, y, first, last)) continue;
            if (last - first < 4 && y < t.y1 && two_rows(y, first, last)) ++y;
            else one_row(y, first, last);
        }
        *t.n_written = n_written_;
    }

private:
    // Columns first..last of row y, eight pixels a vector.
    void one_row(int y, int first, int last) {
        const std::size_t row = static_cast<std::size_t>(y) * t_.W;
        const auto in_row = v_.plane.row(y);
        for (int x = first; x <= last; x += 8) {
            const std::size_t pix = row + static_cast<std::size_t>(x);
            // Lanes up to the span's end, which lies in the row: no other lane is read.
            // (bzhi reads only the low byte of its count.)
            const __mmask8 in_span =
                static_cast<__mmask8>(_bzhi_u32(0xffu, static_cast<unsigned>(std::min(last - x + 1, 8))));
            draw<false>({pix, pix, in_span}, Avx512::iota(x), in_row);
        }
    }

    // Columns first..last (at most four) of row y and the columns of row
    // y + 1 in one vector, when that row has at most four too; false when
    // it does not.
    bool two_rows(int y, int first, int last) {
        const Task& t = t_;
        const int next_first = t.first[y + 1 - t.y0], next_last = t.last[y + 1 - t.y0];
        const std::size_t row = static_cast<std::size_t>(y) * t.W;
        const std::size_t next = row + t.W + static_cast<std::size_t>(next_first);
        if (!(next_first <= next_last && next_last - next_first < 4 && next >= 4)) return false;
        prefetch_row(t, y + 1 + PREFETCH_ROWS);  // as row_span would have for row y + 1
        const auto lower = v_.plane.row(y), upper = v_.plane.row(y + 1);
        const __mmask8 lanes =
            static_cast<__mmask8>(_bzhi_u32(LOW, static_cast<unsigned>(last - first + 1)) |
                                  (_bzhi_u32(LOW, static_cast<unsigned>(next_last - next_first + 1)) << 4));
        const __m512d columns = _mm512_add_pd(
            _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_set1_pd(first)), _mm256_set1_pd(next_first), 1),
            _mm512_setr_pd(0, 1, 2, 3, 0, 1, 2, 3));
        const Row both{_mm512_mask_mov_pd(lower.Bdy, HIGH, upper.Bdy), _mm512_mask_mov_pd(lower.Ddy, HIGH, upper.Ddy)};
        draw<true>({row + static_cast<std::size_t>(first), next - 4, lanes}, columns, both);
        return true;
    }

    using Row = typename Plane<Avx512>::Row;
    template <bool Two>
    void draw(const Place& at, __m512d columns, const Row& rows) {
        using H = Halves<Two>;
        const Task& t = t_;
        const __m512d stored = H::load(t.depth, at);
        if (!_mm512_mask_cmp_pd_mask(at.lanes, stored, v_.bound, _CMP_LE_OQ)) return;  // every pixel hidden
        const auto px = v_.plane.at_columns(columns, rows);
        __mmask8 keep = at.lanes & px.inside & _mm512_cmp_pd_mask(px.depth, stored, _CMP_GE_OQ);
        // The masked writes below do nothing for no pixel; only a texel
        // fetch is worth a branch to pass over.
        constexpr bool texels = P == Paint::Texels || P == Paint::TexelsLater;
        if (texels && !keep) return;

        __m256i colours = _mm256_setzero_si256();
        if constexpr (P == Paint::Ink) {
            colours = ink_;
        } else if constexpr (P == Paint::Edges) {
            // near_edge, lane for lane: the smallest of the three, the earlier among equals.
            __m512d e = _mm512_div_pd(_mm512_mul_pd(px.u, v_.absden), v_.lbc);
            const __m512d e1 = _mm512_div_pd(_mm512_mul_pd(px.vv, v_.absden), v_.lac);
            const __m512d e2 = _mm512_div_pd(_mm512_mul_pd(px.z, v_.absden), v_.lab);
            e = _mm512_mask_mov_pd(e, _mm512_cmp_pd_mask(e1, e, _CMP_LT_OQ), e1);
            e = _mm512_mask_mov_pd(e, _mm512_cmp_pd_mask(e2, e, _CMP_LT_OQ), e2);
            const __mmask8 near = _mm512_cmp_pd_mask(e, _mm512_set1_pd(0.85), _CMP_LE_OQ);
            colours = _mm256_mask_blend_epi8(pixel_bytes(near), bg_, ink_);
        } else if constexpr (P == Paint::Shade) {
            colours = shaded(_mm512_set1_pd(189.0), _mm512_set1_pd(176.0), _mm512_set1_pd(153.0), v_.shades.at(px));
            if (t.noted) H::store(t.noted, at, keep, _mm256_setzero_si256());
        } else if constexpr (P == Paint::TexelsLater) {
            // Only the opacity is read now, and only when some texel lacks it;
            // the texel and shade are found again for the pixels still
            // noted once everything is drawn.
            if (!t.opaque)
                keep = covered(t, keep, texel_places(t.TW, t.TH, v_.tex_u.at(px), v_.tex_v.at(px), tex_width_));
            H::store(t.noted, at, keep, _mm256_set1_epi32(static_cast<std::int32_t>(t.note)));
        } else {
            const __m256i places = texel_places(t.TW, t.TH, v_.tex_u.at(px), v_.tex_v.at(px), tex_width_);
            const __m256i texels = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), keep, places, t.texels, 4);
            // A texel of opacity below 128 counts as if the triangle did not cover the pixel.
            keep &= _mm256_cmpgt_epi32_mask(_mm256_srli_epi32(texels, 24), _mm256_set1_epi32(127));
            colours = shaded(channel(texels, 0), channel(texels, 8), channel(texels, 16), v_.shades.at(px));
        }

        // The pixels kept, in the written list, which has room for 8 entries from its capacity on.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.written + std::min(n_written_, t.capacity)),
                            _mm256_maskz_compress_epi32(keep, H::pixels(at)));
        n_written_ += static_cast<unsigned>(__builtin_popcount(keep));
        H::store(t.depth, at, keep, px.depth);
        if constexpr (P != Paint::TexelsLater) H::store(t.rgb, at, keep, colours);
    }

    const Task& t_;
    const TaskVectors<Avx512> v_;
    const __m256i ink_, bg_;
    const __m256i tex_width_;
    std::size_t n_written_;
};

template <Paint P>
void walk_masked(const Task& t) {
    MaskedWalk<P>(t).run();
}

}  // namespace

void texel_places_avx512(const double* tu, const double* tv, std::size_t n, int TW, int TH, std::size_t* places) {
    const __m512i width = _mm512_set1_epi64(TW);
    for (std::size_t i = 0; i < n; i += 8) {
        const auto left = static_cast<unsigned>(std::min<std::size_t>(n - i, 8));
        const __mmask8 lanes = static_cast<__mmask8>(_bzhi_u32(0xffu, left));
        const __m256i col = Avx512::index(Avx512::mod1(_mm512_maskz_loadu_pd(lanes, tu + i)), TW);
        const __m256i row =
            Avx512::index(_mm512_sub_pd(_mm512_set1_pd(1.0), Avx512::mod1(_mm512_maskz_loadu_pd(lanes, tv + i))), TH);
        const __m512i place =
            _mm512_add_epi64(_mm512_mullo_epi64(_mm512_cvtepi32_epi64(row), width), _mm512_cvtepi32_epi64(col));
        _mm512_mask_storeu_epi64(places + i, lanes, place);
    }
}

void colour_run_avx512(const Noted& n, const NotedTexture& tex, int y, int x0, int x1, std::uint8_t* row) {
    // Texel places are found in 32 bits (see walk_avx512).
    if (static_cast<std::int64_t>(tex.TW) * tex.TH > std::numeric_limits<std::int32_t>::max())
        return colour_run_baseline(n, tex, y, x0, x1, row);
    // The weights as the walkers find them (their depths are not needed),
    // the texels and colours as the walker that does not note finds them.
    const Plane<Avx512> plane(n.A, n.B, n.C, n.D, n.den, n.cx, n.cy, 0, 0, 0);
    const auto in_row = plane.row(y);
    const Corners<Avx512> shades(n.sa, n.sb, n.sc), tex_u(n.ua[0], n.ub[0], n.uc[0]), tex_v(n.ua[1], n.ub[1], n.uc[1]);
    const __m256i tex_width = _mm256_set1_epi32(tex.TW);
    for (int x = x0; x <= x1; x += 8) {
        const __mmask8 lanes = static_cast<__mmask8>(_bzhi_u32(0xffu, static_cast<unsigned>(std::min(x1 - x + 1, 8))));
        const auto px = plane.at(x, in_row);
        const __m256i places = texel_places(tex.TW, tex.TH, tex_u.at(px), tex_v.at(px), tex_width);
        const __m256i texels = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), lanes, places, tex.texels, 4);
        const __m256i colours = shaded(channel(texels, 0), channel(texels, 8), channel(texels, 16), shades.at(px));
        _mm256_mask_storeu_epi8(row + static_cast<std::size_t>(x) * 3, pixel_bytes(lanes), colours);
    }
}

namespace {
// The sixteen fields of eight notes, field f of note l in lane l of
// field[f]: the notes read whole, a cache line each, and turned.
struct NoteFields {
    __m512d field[16];
    NoteFields(const Noted* notes, const std::int32_t* note) {
        __m512 r[8], t[8], u[8];
        for (int l = 0; l < 8; ++l) r[l] = _mm512_load_ps(reinterpret_cast<const float*>(notes + note[l]));
        // Within each 128-bit quarter q, fields 4q .. 4q + 3.
        for (int l = 0; l < 8; l += 2) {
            t[l] = _mm512_unpacklo_ps(r[l], r[l + 1]);      // f0 of l, l + 1; f1 of l, l + 1
            t[l + 1] = _mm512_unpackhi_ps(r[l], r[l + 1]);  // f2 …; f3 …
        }
        for (int h = 0; h < 8; h += 4) {  // notes h .. h + 3
            u[h] = _mm512_shuffle_ps(t[h], t[h + 2], 0x44);      // field 4q of notes h .. h + 3
            u[h + 1] = _mm512_shuffle_ps(t[h], t[h + 2], 0xEE);  // field 4q + 1
            u[h + 2] = _mm512_shuffle_ps(t[h + 1], t[h + 3], 0x44);
            u[h + 3] = _mm512_shuffle_ps(t[h + 1], t[h + 3], 0xEE);
        }
        for (int m = 0; m < 4; ++m) {
            for (int half = 0; half < 2; ++half) {
                // Quarters 2·half and 2·half + 1 of notes 0..3 and of notes 4..7.
                const __m512 w = half ? _mm512_shuffle_f32x4(u[m], u[m + 4], _MM_SHUFFLE(3, 2, 3, 2))
                                      : _mm512_shuffle_f32x4(u[m], u[m + 4], _MM_SHUFFLE(1, 0, 1, 0));
                const __m512 v = _mm512_shuffle_f32x4(w, w, _MM_SHUFFLE(3, 1, 2, 0));
                field[8 * half + m] = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
                field[8 * half + 4 + m] = _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1));
            }
        }
    }
};
}  // namespace

void colour_pixels_avx512(const Noted* notes, const NotedTexture* textures, std::size_t n_textures,
                          const std::uint32_t* ids, const std::int32_t* xs, std::size_t n, int y, std::uint8_t* row) {
    static_assert(sizeof(Noted) == 16 * sizeof(float), "a note is sixteen floats");
    const double row_centre = y + 0.5;
    for (std::size_t i = 0; i < n; i += 8) {
        const auto left = static_cast<unsigned>(std::min<std::size_t>(n - i, 8));
        const auto lanes = static_cast<__mmask8>(_bzhi_u32(0xffu, left));
        // Lanes past the last pixel repeat the first's note.
        alignas(32) std::int32_t note[8];
        for (unsigned l = 0; l < 8; ++l) note[l] = static_cast<std::int32_t>(ids[i + (l < left ? l : 0)]) - 1;
        // The notes lie far apart in memory: those of the next pixels are asked for now.
        for (std::size_t a = i + 16, end = std::min(n, i + 24); a < end; ++a)
            _mm_prefetch(notes + ids[a] - 1, _MM_HINT_T0);
        const NoteFields k(notes, note);
        const __m512d* f = k.field;
        const __m512d dx = _mm512_sub_pd(_mm512_add_pd(_mm512_cvtepi32_pd(_mm256_maskz_loadu_epi32(lanes, xs + i)),
                                                       _mm512_set1_pd(0.5)),
                                         f[5]);
        const __m512d dy = _mm512_sub_pd(_mm512_set1_pd(row_centre), f[6]);
        const __m512d u = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(f[0], dx), _mm512_mul_pd(f[1], dy)), f[4]);
        const __m512d vv = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(f[2], dx), _mm512_mul_pd(f[3], dy)), f[4]);
        const __m512d z = _mm512_sub_pd(_mm512_sub_pd(_mm512_set1_pd(1.0), u), vv);
        // u · a + vv · b + z · c of fields a, b, c.
        const auto corners = [&](int a, int b, int c) {
            return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(u, f[a]), _mm512_mul_pd(vv, f[b])),
                                 _mm512_mul_pd(z, f[c]));
        };
        const __m512d shade = corners(7, 8, 9), tex_u = corners(10, 12, 14), tex_v = corners(11, 13, 15);

        // Each lane's texture, its size and texels: the last that starts at or before its note.
        const __m256i at = _mm256_load_si256(reinterpret_cast<const __m256i*>(note));
        __m256i TW = _mm256_set1_epi32(textures[0].TW), TH = _mm256_set1_epi32(textures[0].TH);
        __m512i base = _mm512_set1_epi64(reinterpret_cast<std::int64_t>(textures[0].texels));
        for (std::size_t t = 1; t < n_textures; ++t) {
            const __mmask8 from = _mm256_cmpge_epi32_mask(at, _mm256_set1_epi32(static_cast<int>(textures[t].first)));
            if (!from) break;
            TW = _mm256_mask_mov_epi32(TW, from, _mm256_set1_epi32(textures[t].TW));
            TH = _mm256_mask_mov_epi32(TH, from, _mm256_set1_epi32(textures[t].TH));
            base = _mm512_mask_mov_epi64(base, from,
                                         _mm512_set1_epi64(reinterpret_cast<std::int64_t>(textures[t].texels)));
        }
        // texel_index of pixel_rules.h, lane for lane, with each lane's size.
        const auto index = [](__m512d unit, __m256i size) {
            const __m512d s = _mm512_cvtepi32_pd(size);
            const __m512d fl = Avx512::floor(_mm512_mul_pd(unit, s));
            const __mmask8 inside = _mm512_cmp_pd_mask(fl, _mm512_setzero_pd(), _CMP_GE_OQ);
            return _mm512_cvttpd_epi32(
                _mm512_maskz_mov_pd(inside, _mm512_min_pd(fl, _mm512_sub_pd(s, _mm512_set1_pd(1.0)))));
        };
        const __m256i col = index(Avx512::mod1(tex_u), TW);
        const __m256i tex_row = index(_mm512_sub_pd(_mm512_set1_pd(1.0), Avx512::mod1(tex_v)), TH);
        const __m256i place = _mm256_add_epi32(_mm256_mullo_epi32(tex_row, TW), col);
        const __m512i address = _mm512_add_epi64(base, _mm512_slli_epi64(_mm512_cvtepi32_epi64(place), 2));
        const __m256i texels = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), lanes, address, nullptr, 1);

        alignas(32) std::uint8_t colours[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(colours),
                           shaded(channel(texels, 0), channel(texels, 8), channel(texels, 16), shade));
        for (unsigned l = 0; l < left; ++l) {
            std::uint8_t* out = row + static_cast<std::size_t>(xs[i + l]) * 3;
            out[0] = colours[3 * l];
            out[1] = colours[3 * l + 1];
            out[2] = colours[3 * l + 2];
        }
    }
}

void rows_avx512(const RowEdges& e, int y0, int y1, int x0, int x1, int* first, int* last) {
    // As the baseline does it, eight rows at a time; the start is limited to
    // x1 + 1 and the end to x0 − 1, which keeps the conversions in range.
    const __m512d start = _mm512_set1_pd(x0), end = _mm512_set1_pd(x1);
    const __m512d start_cap = _mm512_set1_pd(x1 + 1.0), end_floor = _mm512_set1_pd(x0 - 1.0);
    const __m512d half = _mm512_set1_pd(0.5), one = _mm512_set1_pd(1.0), centre = _mm512_set1_pd(e.cy);
    for (int y = y0; y <= y1; y += 8) {
        const __mmask8 lanes = static_cast<__mmask8>(_bzhi_u32(0xffu, static_cast<unsigned>(std::min(y1 - y + 1, 8))));
        const __m512d dy = _mm512_sub_pd(_mm512_add_pd(Avx512::iota(y), half), centre);
        __m512d lo = start, hi = end;
        for (int i = 0; i < e.count; ++i) {
            const __m512d b =
                _mm512_sub_pd(_mm512_set1_pd(e.edge[i].base), _mm512_mul_pd(_mm512_set1_pd(e.edge[i].slope), dy));
            // A bound that is not a number bounds nothing (the second operand is kept).
            if (e.edge[i].lower) lo = _mm512_max_pd(_mm512_sub_pd(b, one), lo);
            else hi = _mm512_min_pd(b, hi);
        }
        const std::size_t at = static_cast<std::size_t>(y - y0);
        _mm256_mask_storeu_epi32(first + at, lanes,
                                 _mm512_cvt_roundpd_epi32(_mm512_min_pd(lo, start_cap),
                                                          _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
        _mm256_mask_storeu_epi32(last + at, lanes,
                                 _mm512_cvt_roundpd_epi32(_mm512_max_pd(hi, end_floor),
                                                          _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    }
}

void walk_avx512(const Task& task) {
    switch (task.mode) {
    case Mode::Silhouette: return walk_masked<Paint::Ink>(task);
    case Mode::Wireframe: return walk_masked<Paint::Edges>(task);
    default: break;
    }
    if (!task.texels) return walk_masked<Paint::Shade>(task);
    // Texel places are found in 32 bits; a texture with more texels than that is drawn one pixel at a time.
    if (static_cast<std::int64_t>(task.TW) * task.TH <= std::numeric_limits<std::int32_t>::max())
        return task.noted ? walk_masked<Paint::TexelsLater>(task) : walk_masked<Paint::Texels>(task);
    walk_sse2(task);
}

}  // namespace cpu_viewer::spans
