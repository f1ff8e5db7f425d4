// The row-span walker with four doubles per vector. This file alone is built
// for AVX2; it runs only where the processor has it.

#include <immintrin.h>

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
    static void store(double* p, D v) { _mm256_store_pd(p, v); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }

    // mod1 and texel_index of pixel_rules.h, lane for lane: floor is exact
    // here as there, and a value that is not finite gives the first texel.
    static constexpr bool TEXELS = true;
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
    // The base colour times the shade, lane for lane.
    static void shade(D sh, int* r, int* g, int* b) {
        const __m128i red = shade_bytes(_mm256_mul_pd(_mm256_set1_pd(189.0), sh));
        const __m128i green = shade_bytes(_mm256_mul_pd(_mm256_set1_pd(176.0), sh));
        const __m128i blue = shade_bytes(_mm256_mul_pd(_mm256_set1_pd(153.0), sh));
        _mm_store_si128(reinterpret_cast<__m128i*>(r), red);
        _mm_store_si128(reinterpret_cast<__m128i*>(g), green);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), blue);
    }
};

}  // namespace

void walk_avx2(const Task& task) { walk<Avx2>(task); }

}  // namespace cpu_viewer::spans
