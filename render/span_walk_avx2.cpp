// The row-span walker with four doubles per vector, which writes whole
// vectors of pixels. This file alone is built for AVX2; it runs only where
// the processor has it.

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "span_walk_kernel.h"

namespace cpu_viewer::spans {
namespace {

struct Avx2 {
    static constexpr int N = 4;
    using D = __m256d;
    static D set1(double v) { return _mm256_set1_pd(v); }
    static D iota(int x) { return _mm256_add_pd(_mm256_set1_pd(x), _mm256_setr_pd(0, 1, 2, 3)); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    static D ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static D both(D a, D b) { return _mm256_and_pd(a, b); }
    static unsigned bits(D m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }

    // mod1 and texel_index of pixel_rules.h, lane for lane: floor is exact
    // here as there, and a value that is not finite gives the first texel.
    static D mod1(D x) {
        const D finite = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x),
                                       _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
        const D m = _mm256_sub_pd(x, _mm256_floor_pd(x));
        const D whole = _mm256_cmp_pd(m, _mm256_setzero_pd(), _CMP_EQ_OQ);
        return _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), _mm256_andnot_pd(whole, m),
                                finite);
    }
    static __m128i index(D unit, int size) {
        const D f = _mm256_floor_pd(_mm256_mul_pd(unit, _mm256_set1_pd(size)));
        const D inside = _mm256_cmp_pd(f, _mm256_setzero_pd(), _CMP_GE_OQ);
        return _mm256_cvttpd_epi32(_mm256_and_pd(inside, _mm256_min_pd(f, _mm256_set1_pd(size - 1))));
    }
    // The columns and rows texel_offset gives.
    static void texels(D tu, D tv, int TW, int TH, int* col, int* row) {
        _mm_store_si128(reinterpret_cast<__m128i*>(col), index(mod1(tu), TW));
        _mm_store_si128(reinterpret_cast<__m128i*>(row), index(_mm256_sub_pd(_mm256_set1_pd(1.0), mod1(tv)), TH));
    }

    // shade_byte, lane for lane: NaN and values not above 0 give 0, values
    // from 255 on give 255, the others are truncated.
    static __m128i shade_bytes(D v) {
        const D positive = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ), v);
        return _mm256_cvttpd_epi32(_mm256_min_pd(positive, _mm256_set1_pd(255.0)));
    }
};

// ---- Whole-vector writes ----------------------------------------------------------
//
// The four pixels of a vector are coloured, tested and written together:
// their colours as 12 bytes, their depths as one vector, their places in
// the written list packed with a shuffle. Away from a row's end the 16 bytes
// of colour and the four depths are read and written back whole, the pixels
// that did not pass keeping what they held: the bytes past the four are
// those of the next two pixels of the same row, which only this thread
// draws. Near the end of a row the pixels are written one by one.

// A colour four times over, as the 12 bytes of four pixels.
__m128i colour_pattern(const RGB& c) {
    alignas(16) std::uint8_t b[16] = {};
    for (int i = 0; i < 12; ++i) b[i] = c[i % 3];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}

// For each of the 16 sets of pixels: the bytes of those pixels among the
// 12 of four, and the shuffle that packs those pixels' 32-bit lanes first.
// Made while compiling: code of this file run before main would need AVX2
// on every processor.
struct Tables {
    alignas(16) std::uint8_t colour_bytes[16][16];
    alignas(16) std::uint8_t packed_lanes[16][16];
    constexpr Tables() : colour_bytes{}, packed_lanes{} {
        for (unsigned m = 0; m < 16; ++m) {
            for (int i = 0; i < 12; ++i) colour_bytes[m][i] = (m >> (i / 3) & 1) ? 0xff : 0;
            int k = 0;
            for (int lane = 0; lane < 4; ++lane)
                if (m >> lane & 1) {
                    for (int b = 0; b < 4; ++b) packed_lanes[m][k * 4 + b] = static_cast<std::uint8_t>(lane * 4 + b);
                    ++k;
                }
        }
    }
};
constexpr Tables tables;

inline __m128i row_of(const std::uint8_t (&table)[16][16], unsigned bits) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table[bits]));
}

// The colour bytes of four pixels from their channels (0..255 each).
inline __m128i pack_rgb(__m128i r, __m128i g, __m128i b) {
    const __m128i rgb0 = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi32(g, 8), _mm_slli_epi32(b, 16)));
    return _mm_shuffle_epi8(rgb0, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
}
// The colour bytes of channels r, g, b (as doubles) under shade sh.
inline __m128i shaded(__m256d r, __m256d g, __m256d b, __m256d sh) {
    return pack_rgb(Avx2::shade_bytes(_mm256_mul_pd(r, sh)), Avx2::shade_bytes(_mm256_mul_pd(g, sh)),
                    Avx2::shade_bytes(_mm256_mul_pd(b, sh)));
}
inline __m256d channel(__m128i texels, int shift) {
    return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(texels, shift), _mm_set1_epi32(0xff)));
}

// A task's triangle drawn four pixels a vector.
template <Paint P>
class WholeWalk {
public:
    explicit WholeWalk(const Task& t)
        : t_(t), v_(t), ink_(colour_pattern(t.ink)), bg_(colour_pattern(t.bg)), tex_width_(_mm_set1_epi32(t.TW)),
          n_written_(*t.n_written) {}

    void run() {
        const Task& t = t_;
        for (int y = t.y0; y <= t.y1; ++y) {
            int first, last;
            if (!row_span(t, y, first, last)) continue;
            const auto in_row = v_.plane.row(y);
            const std::size_t row = static_cast<std::size_t>(y) * t.W;
            for (int x = first; x <= last; x += 4) draw(x, row + static_cast<std::size_t>(x), last, in_row);
        }
        *t.n_written = n_written_;
    }

private:
    using D = __m256d;
    using Row = typename Plane<Avx2>::Row;
    using Pixels = typename Plane<Avx2>::Pixels;

    // Pixels x .. x + 3 of a row, picture pixel `pix` first, up to column `last`.
    void draw(int x, std::size_t pix, int last, const Row& in_row) {
        const Task& t = t_;
        const D stored = stored_depths<Avx2>(t, x, pix);
        const D in_span =
            _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(last - x), _mm256_setr_epi64x(-1, 0, 1, 2)));
        if (_mm256_testz_pd(_mm256_cmp_pd(stored, v_.bound, _CMP_LE_OQ), in_span)) return;  // every pixel hidden
        const Pixels px = v_.plane.at(x, in_row);
        D keep = _mm256_and_pd(_mm256_and_pd(px.inside, _mm256_cmp_pd(px.depth, stored, _CMP_GE_OQ)), in_span);
        if (!_mm256_movemask_pd(keep)) return;
        __m128i colours;
        if (!colour(px, keep, colours)) return;
        write(x, pix, stored, px.depth, keep, colours);
    }

    // The colours of the pixels; false when, textured, none of `keep` is
    // left once the texels' opacity is known.
    bool colour(const Pixels& px, D& keep, __m128i& colours) const {
        const Task& t = t_;
        if constexpr (P == Paint::Ink) {
            colours = ink_;
        } else if constexpr (P == Paint::Edges) {
            // near_edge, lane for lane: the smallest of the three, the earlier among equals.
            D e = _mm256_div_pd(_mm256_mul_pd(px.u, v_.absden), v_.lbc);
            const D e1 = _mm256_div_pd(_mm256_mul_pd(px.vv, v_.absden), v_.lac);
            const D e2 = _mm256_div_pd(_mm256_mul_pd(px.z, v_.absden), v_.lab);
            e = _mm256_blendv_pd(e, e1, _mm256_cmp_pd(e1, e, _CMP_LT_OQ));
            e = _mm256_blendv_pd(e, e2, _mm256_cmp_pd(e2, e, _CMP_LT_OQ));
            const unsigned near =
                static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(e, _mm256_set1_pd(0.85), _CMP_LE_OQ)));
            colours = _mm_blendv_epi8(bg_, ink_, row_of(tables.colour_bytes, near));
        } else if constexpr (P == Paint::Shade) {
            colours = shaded(_mm256_set1_pd(189.0), _mm256_set1_pd(176.0), _mm256_set1_pd(153.0), v_.shades.at(px));
        } else {
            alignas(16) int col[4], rw[4], at[4];
            Avx2::texels(v_.tex_u.at(px), v_.tex_v.at(px), t.TW, t.TH, col, rw);
            _mm_store_si128(reinterpret_cast<__m128i*>(at),
                            _mm_add_epi32(_mm_mullo_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(rw)),
                                                          tex_width_),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(col))));
            std::uint32_t texel[4];
            for (int i = 0; i < 4; ++i) std::memcpy(&texel[i], t.texels + static_cast<std::size_t>(at[i]) * 4, 4);
            const __m128i texels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texel));
            // A texel of opacity below 128 counts as if the triangle did not cover the pixel.
            const __m128i opaque = _mm_cmpgt_epi32(_mm_srli_epi32(texels, 24), _mm_set1_epi32(127));
            keep = _mm256_and_pd(keep, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(opaque)));
            if (!_mm256_movemask_pd(keep)) return false;
            colours = shaded(channel(texels, 0), channel(texels, 8), channel(texels, 16), v_.shades.at(px));
        }
        return true;
    }

    // The pixels of `keep` among x .. x + 3 written: their depths, colours
    // and places in the written list.
    void write(int x, std::size_t pix, D stored, D depth, D keep, __m128i colours) {
        const Task& t = t_;
        unsigned bits = static_cast<unsigned>(_mm256_movemask_pd(keep));
        // The list has room for 4 entries from its capacity on.
        const __m128i places =
            _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(pix)), _mm_setr_epi32(0, 1, 2, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t.written + std::min(n_written_, t.capacity)),
                         _mm_shuffle_epi8(places, row_of(tables.packed_lanes, bits)));
        n_written_ += static_cast<unsigned>(__builtin_popcount(bits));

        std::uint8_t* out = t.rgb + pix * 3;
        if (x + 6 <= t.W) {
            _mm256_storeu_pd(t.depth + pix, _mm256_blendv_pd(stored, depth, keep));
            __m128i* bytes = reinterpret_cast<__m128i*>(out);
            _mm_storeu_si128(bytes,
                             _mm_blendv_epi8(_mm_loadu_si128(bytes), colours, row_of(tables.colour_bytes, bits)));
            return;
        }
        alignas(32) double depths[4];
        alignas(16) std::uint8_t colour[16];
        _mm256_store_pd(depths, depth);
        _mm_store_si128(reinterpret_cast<__m128i*>(colour), colours);
        for (; bits; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            t.depth[pix + i] = depths[i];
            std::memcpy(out + 3 * i, colour + 3 * i, 3);
        }
    }

    const Task& t_;
    const TaskVectors<Avx2> v_;
    const __m128i ink_, bg_;
    const __m128i tex_width_;
    std::size_t n_written_;
};

template <Paint P>
void walk_whole(const Task& t) {
    WholeWalk<P>(t).run();
}

}  // namespace

void walk_avx2(const Task& task) {
    switch (task.mode) {
    case Mode::Silhouette: return walk_whole<Paint::Ink>(task);
    case Mode::Wireframe: return walk_whole<Paint::Edges>(task);
    default: break;
    }
    if (!task.texels) return walk_whole<Paint::Shade>(task);
    // Texel places are found in 32 bits; a texture with more texels than that is drawn one pixel at a time.
    if (static_cast<std::int64_t>(task.TW) * task.TH <= std::numeric_limits<std::int32_t>::max())
        return walk_whole<Paint::Texels>(task);
    walk_sse2(task);
}

}  // namespace cpu_viewer::spans
