/*
 * Draws mesh parts into an RGB picture in software, with a parallel projection and a depth buffer.
 * The camera angles give a view basis and the bounds give the picture scale; the grid is then
 * painted straight onto the background. Each part is projected, its triangles become candidate
 * pixels, and these pass coverage, depth and texture alpha tests before one winner per pixel is
 * coloured. Picture and depth buffer are shared by the parts, so their order decides ties. The mix
 * of float and double steps affects the exact result, so widening or narrowing a value can change
 * pixels.
 */
#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <type_traits>
#include <vector>

namespace oracle {

using cpu_viewer::MeshPart;
using cpu_viewer::Picture;
using RGB = std::array<std::uint8_t, 3>;
using F3 = std::array<float, 3>;

namespace {

F3 cross(const F3& a, const F3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float norm(const F3& a) {
    float acc = 0.0f;
    for (float x : a) acc = acc + x * x;
    return std::sqrt(acc);
}
// Wraps into 0 to 1. fmod keeps the sign of its input, so -0.25 stays -0.25 and becomes 0.75 by
// adding 1. Whole numbers give +0.0. A tiny negative input can round up to exactly 1.0, so callers
// must still limit the index they derive from it.
double pymod1(double a) {
    double m = std::fmod(a, 1.0);
    if (m != 0) {
        if ((m < 0) != (1.0 < 0)) m += 1.0;
    } else {
        m = std::copysign(0.0, 1.0);
    }
    return m;
}
// floor(x) as a 32-bit integer, for values that fit (the tests keep them so).
std::int32_t ifloor(double x) { return static_cast<std::int32_t>(std::floor(x)); }
std::int32_t iceil(double x) { return static_cast<std::int32_t>(std::ceil(x)); }
// Drops the fraction instead of rounding, so 94.5 gives 94. The clamp comes first because
// converting an out-of-range double to a byte is undefined.
std::uint8_t clip_trunc(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

// Scale and cam.zoom must not be zero, as both are divided by. A mode that matches none of the
// compared names gives plain shading, and so does the textured mode for a part without a texture.
Picture render(const std::vector<MeshPart>& parts, const cpu_viewer::Camera& cam, const std::array<double, 3>& lo,
               const std::array<double, 3>& hi, const std::string& mode, double scale, bool dark,
               std::pair<int, int> size, bool grid, double* mpp_out) {
    // Size.
    const int W = std::max(100, size.first), H = std::max(100, size.second);
    // Bounds and centre.
    std::array<double, 3> center;
    for (int i = 0; i < 3; ++i) center[i] = (lo[i] + hi[i]) * 0.5 * scale;
    // Direction.
    const double az = cam.az * (M_PI / 180.0), el = cam.el * (M_PI / 180.0);
    // Unit vector from the model towards the viewer, so a larger product with it means nearer.
    // Azimuth 0 and elevation 0 give (1, 0, 0).
    const F3 d{static_cast<float>(std::cos(el) * std::cos(az)), static_cast<float>(-std::cos(el) * std::sin(az)),
               static_cast<float>(std::sin(el))};
    // Reference up, right, up.
    const F3 ref = std::abs(cam.el) < 89.9 ? F3{0, 0, 1} : F3{1, 0, 0};
    // Looking almost straight down or up, the z axis would be nearly parallel to d and this
    // product nearly zero, which is why ref switches to the x axis before the division by rn.
    F3 right = cross(ref, d);
    const float rn = norm(right);
    for (float& x : right) x = x / rn;
    // Needs no normalising, since d and right are perpendicular unit vectors. For d = (1, 0, 0),
    // right is (0, 1, 0) and up is (0, 0, 1).
    const F3 up = cross(d, right);
    // Framing.
    std::array<double, 3> ext;
    for (int i = 0; i < 3; ++i) ext[i] = hi[i] - lo[i];
    double sq = 0.0;
    for (double e : ext) sq = sq + e * e;
    const double span = std::sqrt(sq) * scale;
    // Half the visible height in scaled units. The H / W factor widens the view for tall pictures:
    // at 400 by 800 it is 2, so the half width still equals the unfactored value. The 0.1 floor
    // keeps mpp above zero for empty bounds. A fixed camera skips both.
    double half = cam.fixed ? 2.5 : std::max(0.1, span * 0.62) * std::max(1.0, static_cast<double>(H) / W);
    half /= cam.zoom;
    const double mpp = 2 * half / H;
    // Colours.
    const RGB bg = dark ? RGB{19, 26, 33} : RGB{240, 242, 245};
    const RGB ink = dark ? RGB{227, 235, 245} : RGB{26, 38, 51};
    // project.
    // Mesh vertices are 32-bit, and a 32-bit array times a number stays 32-bit;
    // grid points are doubles.
    auto project = [&](const auto& v) {
        std::vector<F3> out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            std::array<double, 3> p;
            for (int k = 0; k < 3; ++k) {
                // The vertex is multiplied in float and widened afterwards; doing it in double
                // would shift some projected positions slightly.
                if constexpr (std::is_same_v<std::decay_t<decltype(v[i][k])>, float>)
                    p[k] = static_cast<double>(v[i][k] * static_cast<float>(scale)) - center[k];
                else
                    p[k] = v[i][k] * scale - center[k];
            }
            double pr = 0, pu = 0, pd = 0;
            for (int k = 0; k < 3; ++k) pr = k ? pr + p[k] * right[k] : p[k] * right[k];
            for (int k = 0; k < 3; ++k) pu = k ? pu + p[k] * up[k] : p[k] * up[k];
            for (int k = 0; k < 3; ++k) pd = k ? pd + p[k] * d[k] : p[k] * d[k];
            // Result is pixel x, pixel y and depth. Up is subtracted because rows grow downwards;
            // depth stays in scaled units, not pixels.
            out[i] = {static_cast<float>(W / 2.0 + pr / mpp), static_cast<float>(H / 2.0 - pu / mpp),
                      static_cast<float>(pd)};
        }
        return out;
    };
    // Background picture and grid.
    Picture pic;
    pic.width = W;
    pic.height = H;
    pic.rgb.resize(static_cast<std::size_t>(W) * H * 3);
    for (std::size_t i = 0; i < pic.rgb.size(); ++i) pic.rgb[i] = bg[i % 3];
    if (grid) {
        const double E = std::max({ext[0], ext[1], ext[2]});
        // Lines sit one scaled unit apart on both sides of the origin. A largest side of 4.2 gives
        // extent 5, hence 11 lines each way.
        const long extent = std::max(3L, static_cast<long>(std::ceil(E * scale)));
        for (long i = -extent; i <= extent; ++i) {
            const double fi = static_cast<double>(i), fe = static_cast<double>(extent);
            for (const auto& seg : {std::vector<std::array<double, 3>>{{fi / scale, -fe / scale, 0}, {fi / scale, fe / scale, 0}},
                                    std::vector<std::array<double, 3>>{{-fe / scale, fi / scale, 0}, {fe / scale, fi / scale, 0}}}) {
                // The end points were divided by scale because project multiplies it back in.
                // Nothing is written to depth here, so meshes cover the grid even where it lies
                // nearer.
                const auto q = project(seg);
                cpu_viewer::draw_line(pic, q[0][0], q[0][1], q[1][0], q[1][1], {100, 110, 120});
            }
        }
    }
    // Buffers.
    std::vector<float> depth(static_cast<std::size_t>(W) * H, -std::numeric_limits<float>::infinity());
    // Light.
    F3 light;
    // Built from the view basis, so the light turns with the camera and comes mostly from the
    // viewer, a little from above and the left.
    for (int k = 0; k < 3; ++k) light[k] = 0.8f * d[k] + 0.5f * up[k] - 0.3f * right[k];
    const float ln = norm(light);
    for (float& x : light) x = x / ln;

    const bool wire = mode == "Wireframe", sil = mode == "Silhouette";
    for (const MeshPart& part : parts) {
        const std::vector<F3> p = project(part.v);
        const std::size_t M = part.f.size();
        // Pixel boxes.
        std::vector<std::int32_t> x0(M), x1(M), y0(M), y1(M);
        std::vector<std::int64_t> cnt(M);
        for (std::size_t t = 0; t < M; ++t) {
            const F3 &a = p[part.f[t][0]], &b = p[part.f[t][1]], &c = p[part.f[t][2]];
            x0[t] = std::max(0, ifloor(std::min({a[0], b[0], c[0]})));
            x1[t] = std::min(W - 1, iceil(std::max({a[0], b[0], c[0]})));
            y0[t] = std::max(0, ifloor(std::min({a[1], b[1], c[1]})));
            y1[t] = std::min(H - 1, iceil(std::max({a[1], b[1], c[1]})));
            // A triangle outside the picture has its limits crossed and counts zero: with W = 100
            // and x from 120 to 130, x0 is 120, x1 is 99, and nx becomes 0.
            const std::int64_t nx = std::max(0, x1[t] - x0[t] + 1), ny = std::max(0, y1[t] - y0[t] + 1);
            cnt[t] = nx * ny;
        }
        std::vector<std::size_t> ids;
        for (std::size_t t = 0; t < M; ++t)
            if (cnt[t] > 0) ids.push_back(t);
        std::vector<std::int64_t> ends(ids.size());
        std::int64_t acc = 0;
        // Running totals: counts 6, 4, 10 give 6, 10, 20. They strictly rise because empty boxes
        // were dropped, which the binary search below relies on.
        for (std::size_t i = 0; i < ids.size(); ++i) ends[i] = acc += cnt[ids[i]];
        // Vertex shade.
        std::vector<float> s(part.v.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            float dot = 0.0f;
            // The absolute value taken below lights both sides of a surface alike, so winding and
            // flipped normals do not darken it.
            for (int k = 0; k < 3; ++k) dot = k ? dot + part.n[i][k] * light[k] : part.n[i][k] * light[k];
            s[i] = std::clamp(0.3f + 0.7f * std::abs(dot), 0.0f, 1.0f);
        }
        const bool textured = mode == "Textured model" && part.tex.has_value();

        std::size_t start = 0;
        while (start < ids.size()) {
            // A chunk takes triangles while their boxes total at most 400000 pixels, but at least
            // one. With ends 300000, 380000, 900000 the first chunk holds two triangles and the
            // second holds the large one alone. Chunk borders decide when depth is updated and
            // rounded, so changing the limit can alter close contests.
            const std::int64_t base = start == 0 ? 0 : ends[start - 1];
            const std::size_t upto =
                static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), base + 400000) - ends.begin());
            const std::size_t end = std::max(start + 1, upto);
            // Candidates.
            struct Cand {
                std::size_t t;
                std::int64_t xx, yy;
                // u, vv and z are the weights of corners 0, 1 and 2 and sum to 1; zz is the
                // interpolated depth.
                double u, vv, z, zz;
                // Set in wireframe mode; stays false otherwise.
                bool edge;
                std::int64_t pix;
                std::array<std::uint8_t, 3> col;
            };
            std::vector<Cand> cand;
            for (std::size_t i = start; i < end; ++i) {
                const std::size_t t = ids[i];
                const std::int64_t nx = x1[t] - x0[t] + 1;
                for (std::int64_t k = 0; k < cnt[t]; ++k) {
                    Cand c{};
                    c.t = t;
                    // Walks the box row by row: with nx = 4, k = 6 is column 2 of row 1.
                    c.xx = x0[t] + k % nx;
                    c.yy = y0[t] + k / nx;
                    cand.push_back(c);
                }
            }
            // Weights, edge flags, validity.
            std::vector<Cand> kept;
            for (Cand& k : cand) {
                const F3 &a = p[part.f[k.t][0]], &b = p[part.f[k.t][1]], &c = p[part.f[k.t][2]];
                const double px = static_cast<double>(k.xx) + 0.5, py = static_cast<double>(k.yy) + 0.5;
                // Twice the signed area. Its sign follows the winding and cancels in the weights,
                // so both windings are drawn.
                float den = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
                const bool ok = std::abs(den) > 1e-08f;
                // Avoids dividing by zero for a collapsed triangle, whose candidates are then
                // rejected through ok.
                if (!ok) den = 1.0f;
                k.u = ((b[1] - c[1]) * (px - c[0]) + (c[0] - b[0]) * (py - c[1])) / den;
                k.vv = ((c[1] - a[1]) * (px - c[0]) + (a[0] - c[0]) * (py - c[1])) / den;
                k.z = 1 - k.u - k.vv;
                if (wire) {
                    auto len = [](const F3& p0, const F3& p1) {
                        const float ex = p0[0] - p1[0], ey = p0[1] - p1[1];
                        return std::sqrt(ex * ex + ey * ey);
                    };
                    // Weight times doubled area over side length is the distance in pixels to the
                    // side opposite that corner. A weight of 0.05, area term 100 and side 10 give
                    // 0.5, which is within the 0.85 line width.
                    const double e1 = k.u * std::abs(den) / std::max(len(b, c), 1e-08f);
                    const double e2 = k.vv * std::abs(den) / std::max(len(a, c), 1e-08f);
                    const double e3 = k.z * std::abs(den) / std::max(len(a, b), 1e-08f);
                    k.edge = std::min(std::min(e1, e2), e3) <= 0.85;
                }
                // The small tolerance keeps pixel centres lying on a shared side despite rounding.
                // Both neighbours may then claim the pixel, and the later steps pick one.
                if (ok && k.u >= -1e-05 && k.vv >= -1e-05 && k.z >= -1e-05) kept.push_back(k);
            }
            if (!kept.empty()) {
                // Depth test against the buffer as it stood at the chunk's start.
                std::vector<Cand> front;
                for (Cand& k : kept) {
                    const F3 &a = p[part.f[k.t][0]], &b = p[part.f[k.t][1]], &c = p[part.f[k.t][2]];
                    k.zz = k.u * a[2] + k.vv * b[2] + k.z * c[2];
                    k.pix = k.yy * W + k.xx;
                    // Equality passes, so a later chunk or part wins a tie, matching the stable
                    // sort's choice within a chunk.
                    if (k.zz >= depth[static_cast<std::size_t>(k.pix)]) front.push_back(k);
                }
                // Texture.
                if (textured && !front.empty()) {
                    const auto& tex = *part.tex;
                    // Read whenever the part has a texture in textured mode, so such a part must
                    // carry uv as well.
                    const auto& uv = *part.uv;
                    std::vector<Cand> opaque;
                    for (Cand& k : front) {
                        const auto &ta = uv[part.f[k.t][0]], &tb = uv[part.f[k.t][1]], &tc = uv[part.f[k.t][2]];
                        const double tu = k.u * ta[0] + k.vv * tb[0] + k.z * tc[0];
                        const double tv = k.u * ta[1] + k.vv * tb[1] + k.z * tc[1];
                        const int col = std::min(tex.width - 1, static_cast<int>(std::floor(pymod1(tu) * tex.width)));
                        // v runs upwards while rows run down. With height 4, tv = 0 gives 4,
                        // limited to the last row, 3; tv = 0.25 also gives 3.
                        const int row = std::min(tex.height - 1, static_cast<int>(std::floor((1 - pymod1(tv)) * tex.height)));
                        const std::uint8_t* px = &tex.pixels[(static_cast<std::size_t>(row) * tex.width + col) * 4];
                        // Must come before the winner is chosen; otherwise a see-through texel
                        // could take the pixel and hide what lies behind it.
                        if (px[3] >= 128) {
                            k.col = {px[0], px[1], px[2]};
                            opaque.push_back(k);
                        }
                    }
                    front = std::move(opaque);
                }
                if (!front.empty()) {
                    // Winner per pixel: stable sort by (pix, zz); the last of each run wins.
                    std::stable_sort(front.begin(), front.end(), [](const Cand& l, const Cand& r) {
                        return l.pix != r.pix ? l.pix < r.pix : l.zz < r.zz;
                    });
                    for (std::size_t i = 0; i < front.size(); ++i) {
                        if (i + 1 < front.size() && front[i + 1].pix == front[i].pix) continue;
                        const Cand& k = front[i];
                        depth[static_cast<std::size_t>(k.pix)] = static_cast<float>(k.zz);
                        std::uint8_t* out = &pic.rgb[static_cast<std::size_t>(k.pix) * 3];
                        RGB colour;
                        if (sil) {
                            colour = ink;
                        } else if (wire) {
                            // Interiors are painted in the background colour and still write
                            // depth, so near faces hide the lines and grid behind them.
                            colour = k.edge ? ink : bg;
                        } else {
                            // Corner shades are blended across the triangle. A shade of 0.5 turns
                            // the base 189 into 94.
                            const double sh = k.u * s[part.f[k.t][0]] + k.vv * s[part.f[k.t][1]] + k.z * s[part.f[k.t][2]];
                            const double base_col[3] = {189, 176, 153};
                            for (int q = 0; q < 3; ++q)
                                colour[q] = clip_trunc((textured ? static_cast<double>(k.col[q]) : base_col[q]) * sh);
                        }
                        out[0] = colour[0];
                        out[1] = colour[1];
                        out[2] = colour[2];
                    }
                }
            }
            // end is at least start + 1, so the loop always advances.
            start = end;
        }
    }
    // Scaled units per pixel; callers may pass null to skip it.
    if (mpp_out) *mpp_out = mpp;
    return pic;
}

}  // namespace oracle
