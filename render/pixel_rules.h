#pragma once
// The per-pixel rules of the rasteriser that every drawing path shares:
// exact floor and ceiling, the texture lookup and the shade byte. Internal to
// each file that includes it, so that a file built for wider vectors keeps
// copies of its own.

#include <cmath>
#include <cstdint>
#include <limits>

namespace cpu_viewer {
namespace {

// floor and ceil without a library call (the baseline instruction set has no
// rounding instruction); exact for every double.
inline double floor_of(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;  // already whole, or not a number
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    return t > x ? t - 1 : t;
}
inline double ceil_of(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    return t < x ? t + 1 : t;
}

// Floored modulo by 1, as fmod followed by adding the divisor to a negative
// remainder: x − ⌊x⌋ is the same single rounding of the same exact value.
// The result lies in [0, 1] and reaches 1 only by rounding; +0 for whole x.
inline double mod1(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    const double m = x - floor_of(x);
    return m == 0 ? 0.0 : m;
}

inline int texel_index(double unit, int size) {
    const double f = floor_of(unit * size);
    // Coordinates that are not finite fall on the first texel.
    if (!(f >= 0)) return 0;
    return f >= size - 1 ? size - 1 : static_cast<int>(f);
}

// Byte offset of the texel under texture coordinate (tu, tv): repeated, v up.
inline std::size_t texel_offset(double tu, double tv, int TW, int TH) {
    const int col = texel_index(mod1(tu), TW);
    const int row = texel_index(1 - mod1(tv), TH);
    return (static_cast<std::size_t>(row) * TW + col) * 4;
}

inline std::uint8_t shade_byte(double v) {
    // Clipped to 0..255, then truncated; NaN counts as 0.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

// A pixel's colour from its texel (RGBA) under shade sh.
inline void shade_texel(std::uint8_t* out, const std::uint8_t* tx, double sh) {
    out[0] = shade_byte(tx[0] * sh);
    out[1] = shade_byte(tx[1] * sh);
    out[2] = shade_byte(tx[2] * sh);
}

// The wireframe's edge test: the sample point lies within 0.85 pixel of an
// edge. The smallest of the three as std::min over a list finds it.
inline bool near_edge(double u, double vv, double z, double absden, double lbc, double lac, double lab) {
    double e = u * absden / lbc;
    const double e1 = vv * absden / lac, e2 = z * absden / lab;
    if (e1 < e) e = e1;
    if (e2 < e) e = e2;
    return e <= 0.85;
}

}  // namespace
}  // namespace cpu_viewer
