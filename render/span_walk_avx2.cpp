// The row-span walker with four doubles per vector. This file alone is built
// for AVX2; it runs only where the processor has it.

#include <immintrin.h>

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
};

}  // namespace

void walk_avx2(const Task& task) { walk<Avx2>(task); }

}  // namespace cpu_viewer::spans
