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

    // The tiles of a W × H picture.
    static std::size_t count(int W, int H) {
        return static_cast<std::size_t>((W + 7) >> SHIFT) * static_cast<std::size_t>((H + 7) >> SHIFT);
    }

    // `least` and `stale` have room for every tile of a W × H picture, row
    // by row. Rows are dealt out in stripes of one tile's height: stripe s
    // belongs to the thread owner[s], or with a null owner all to this one,
    // `me`.
    DepthTiles(float* least, std::uint8_t* stale, int W, int H, const std::uint8_t* owner, int me)
        : least_(least), stale_(stale), W_(W), H_(H), across_((W + 7) >> SHIFT), owner_(owner), me_(me) {
        for (int ty = 0; ty <= (H - 1) >> SHIFT; ++ty)
            if (owns(ty)) {
                own_pixels_ += static_cast<std::size_t>(std::min(8, H - (ty << SHIFT))) * W;
                std::fill_n(stale_ + static_cast<std::size_t>(ty) * across_, across_, 0);
            }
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

    // `hidden` for the columns first[y − y0] to last[y − y0] of each row y of
    // y0..y1 (none where first > last): the tiles each tile's rows reach.
    bool hidden(int y0, int y1, const int* first, const int* last, double bound) const {
        if (!found_) return false;
        for (int ty = y0 >> SHIFT; ty <= y1 >> SHIFT; ++ty) {
            int lo = std::numeric_limits<int>::max(), hi = -1;
            // Without a branch: rows with no columns change neither.
            for (int y = std::max(y0, ty << SHIFT), y_end = std::min(y1, (ty << SHIFT) + 7); y <= y_end; ++y) {
                const int f = first[y - y0], l = last[y - y0];
                const bool some = f <= l;
                lo = std::min(lo, some ? f : std::numeric_limits<int>::max());
                hi = std::max(hi, some ? l : -1);
            }
            if (lo <= hi && !hidden(lo, ty << SHIFT, hi, ty << SHIFT, bound)) return false;
        }
        return true;
    }

    // A span walker wrote `n` pixels within columns x0..x1 of rows y0..y1.
    // Each time they have written a quarter as many as the thread's rows
    // hold, the least values are found again from `depth`, where they may
    // have changed.
    void walked(std::size_t n, int x0, int y0, int x1, int y1, const double* depth) {
        if (!n) return;
        for (int ty = y0 >> SHIFT; ty <= y1 >> SHIFT; ++ty)
            std::fill(stale_ + static_cast<std::size_t>(ty) * across_ + (x0 >> SHIFT),
                      stale_ + static_cast<std::size_t>(ty) * across_ + (x1 >> SHIFT) + 1, 1);
        walked_ += n;
        if (4 * walked_ < own_pixels_) return;
        walked_ = 0;
        find(depth);
    }

    // The least depth of each of the thread's tiles, rounded down to 32 bits:
    // all of them the first time, then those the span walkers wrote in.
    void find(const double* depth) {
        const bool all = !found_;
        found_ = true;
        for (int ty = 0; ty <= (H_ - 1) >> SHIFT; ++ty) {
            if (!owns(ty)) continue;
            float* row = least_ + static_cast<std::size_t>(ty) * across_;
            std::uint8_t* stale = stale_ + static_cast<std::size_t>(ty) * across_;
            const int y0 = ty << SHIFT, y_end = std::min(H_, y0 + 8);
            for (int tx = 0; tx < across_; ++tx) {
                if (!all && !stale[tx]) continue;
                stale[tx] = 0;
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
    std::uint8_t* stale_;  // the tiles written in since the least values were found
    int W_, H_, across_;
    const std::uint8_t* owner_;
    int me_;
    std::size_t own_pixels_ = 0, walked_ = 0;
    bool found_ = false;
};

}  // namespace cpu_viewer
