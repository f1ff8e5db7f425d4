// The row-span walker with two doubles per vector (SSE2, every x86-64 processor).

#include <emmintrin.h>

#include "span_walk_kernel.h"

namespace cpu_viewer::spans {
namespace {

struct Sse2 {
    static constexpr int N = 2;
    using D = __m128d;
    static D set1(double v) { return _mm_set1_pd(v); }
    // Lane 0 gets x and lane 1 gets x + 1, so iota(6) is {6.0, 7.0}; setr takes its arguments
    // lowest lane first.
    static D iota(int x) { return _mm_setr_pd(x, x + 1.0); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    static D ge(D a, D b) { return _mm_cmpge_pd(a, b); }
    static D both(D a, D b) { return _mm_and_pd(a, b); }
    // Bit i is the sign bit of lane i: a mask true only in lane 1 gives 2, and 3 means both.
    static unsigned bits(D m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    // p must be 16-byte aligned here; load accepts any address.
    static void store(double* p, D v) { _mm_store_pd(p, v); }
    static D load(const double* p) { return _mm_loadu_pd(p); }
};

}  // namespace

void walk_sse2(const Task& task) { walk<Sse2>(task); }

}  // namespace cpu_viewer::spans
