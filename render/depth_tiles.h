#pragma once
// The depth buffer's least value in each tile of 8 × 8 pixels, rounded down
// to 32 bits, for one drawing thread's rows. Stored depths only grow while a
// picture is drawn, and rounding them to 32 bits at a run's start keeps them
// at or above such a value, so a tile's value found earlier stays a lower
// bound: a large triangle whose depth bound lies below that of every tile of
// its range can write no pixel, and is passed over whole. Only the render of
// cpu_viewer uses this.

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace cpu_viewer {

class DepthTiles {
public:
    static constexpr int SHIFT = 3;  // tiles of 2^SHIFT pixels a side

    // `least` has room for every tile of a W × H picture, row by row. Rows
    // are dealt out in stripes of one tile's height: stripe s belongs to the
    // thread owner[s], or with a null owner all to this one, `me`.
    DepthTiles(float* least, int W, int H, const std::uint8_t* owner, int me)
        : least_(least), W_(W), H_(H), across_((W + 7) >> SHIFT), owner_(owner), me_(me) {
        for (int ty = 0; ty <= (H - 1) >> SHIFT; ++ty)
            if (owns(ty)) own_pixels_ += static_cast<std::size_t>(std::min(8, H - (ty << SHIFT))) * W;
    }

    // Whether the tiles of columns x0..x1 of rows y0..y1 (the thread's) all
    // hold depths above `bound`; false before the least values are first found.
    bool hidden(int x0, int y0, int x1, int y1, double bound) const {
        if (!found_) return false;
        for (int ty = y0 >> SHIFT; ty <= y1 >> SHIFT; ++ty) {
            const float* row = least_ + static_cast<std::size_t>(ty) * across_;
            for (int tx = x0 >> SHIFT; tx <= x1 >> SHIFT; ++tx)
                if (!(static_cast<double>(row[tx]) > bound)) return false;
        }
        return true;
    }

    // The span walkers wrote `n` pixels more. Each time they have written a
    // quarter as many as the thread's rows hold, the least values are found
    // again from `depth`.
    void walked(std::size_t n, const double* depth) {
        walked_ += n;
        if (4 * walked_ < own_pixels_) return;
        walked_ = 0;
        find(depth);
    }

    // The least depth of each of the thread's tiles, rounded down to 32 bits.
    void find(const double* depth) {
        found_ = true;
        for (int ty = 0; ty <= (H_ - 1) >> SHIFT; ++ty) {
            if (!owns(ty)) continue;
            float* row = least_ + static_cast<std::size_t>(ty) * across_;
            const int y0 = ty << SHIFT, y_end = std::min(H_, y0 + 8);
            for (int tx = 0; tx < across_; ++tx) {
                const int x0 = tx << SHIFT, x_end = std::min(W_, x0 + 8);
                double m = std::numeric_limits<double>::infinity();
                if (x_end == x0 + 8) {
                    __m128d m01 = _mm_set1_pd(m), m23 = m01, m45 = m01, m67 = m01;
                    for (int y = y0; y < y_end; ++y) {
                        const double* d = depth + static_cast<std::size_t>(y) * W_ + x0;
                        m01 = _mm_min_pd(m01, _mm_loadu_pd(d));
                        m23 = _mm_min_pd(m23, _mm_loadu_pd(d + 2));
                        m45 = _mm_min_pd(m45, _mm_loadu_pd(d + 4));
                        m67 = _mm_min_pd(m67, _mm_loadu_pd(d + 6));
                    }
                    const __m128d all = _mm_min_pd(_mm_min_pd(m01, m23), _mm_min_pd(m45, m67));
                    m = _mm_cvtsd_f64(_mm_min_sd(all, _mm_unpackhi_pd(all, all)));
                } else {
                    for (int y = y0; y < y_end; ++y)
                        for (int x = x0; x < x_end; ++x) m = std::min(m, depth[static_cast<std::size_t>(y) * W_ + x]);
                }
                row[tx] = round_down(m);
            }
        }
    }

    // The largest 32-bit value at or below m.
    static float round_down(double m) {
        float f = static_cast<float>(m);
        if (static_cast<double>(f) > m) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
        return f;
    }

private:
    bool owns(int ty) const { return !owner_ || owner_[ty] == me_; }

    float* least_;
    int W_, H_, across_;
    const std::uint8_t* owner_;
    int me_;
    std::size_t own_pixels_ = 0, walked_ = 0;
    bool found_ = false;
};

}  // namespace cpu_viewer
