/*
 * Draws meshes in software with orthographic projection, in two separate ways. silhouette projects
 * the vertices onto a vertical plane, marks the fine samples covered by each triangle, then
 * averages them into a grey mask, measures the area and crops. preview projects onto a camera
 * plane, shades the vertices and fills triangles against a depth buffer, with optional texture.
 * Both put row 0 at the top and test pixel or sample centres, at half-integer positions. Neither
 * keeps any state between calls.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace model_gen {

// Angle 0 gives (0, 1, 0), a view onto the nose with the animal's left side on the right; 90 gives
// (1, 0, 0), with the nose pointing right. The result has unit length, so projected distances stay
// in metres.
Vec3 view_right(double angle_deg) {
    const double a = angle_deg * PI / 180.0;
    return {std::sin(a), std::cos(a), 0.0};
}

// Indices in f must be valid for v. Unusable input returns a mask of size zero with only pixel_m
// set.
Silhouette silhouette(const std::vector<Vec3>& v, const Triangles& f, double angle_deg, double pixel_m,
                      int supersample) {
    Silhouette out;
    out.pixel_m = pixel_m;
    // Written as a negated comparison so that a NaN pixel size is rejected too.
    if (v.empty() || f.empty() || !(pixel_m > 0) || supersample < 1) return out;
    const Vec3 right = view_right(angle_deg);

    // Picture coordinates: u to the right, z up; the grid starts at the
    // silhouette's left and top edge.
    std::vector<double> pu(v.size()), pz(v.size());
    double umin = std::numeric_limits<double>::infinity(), umax = -umin;
    double zmin = umin, zmax = -umin;
    for (std::size_t i = 0; i < v.size(); ++i) {
        pu[i] = v[i].x * right.x + v[i].y * right.y;
        pz[i] = v[i].z;
    }
    // Bounds come from the triangles' corners, not from all vertices, so an unused vertex cannot
    // enlarge the grid.
    for (const auto& t : f)
        for (int k : t) {
            umin = std::min(umin, pu[k]);
            umax = std::max(umax, pu[k]);
            zmin = std::min(zmin, pz[k]);
            zmax = std::max(zmax, pz[k]);
        }
    // Rounding up keeps a partly filled last pixel: 1 m at 0.3 m per pixel gives 4. A flat extent
    // still gets one pixel.
    const int W = std::max(1, static_cast<int>(std::ceil((umax - umin) / pixel_m)));
    const int H = std::max(1, static_cast<int>(std::ceil((zmax - zmin) / pixel_m)));
    const int ss = supersample;
    // The sample grid can pass the int range, so its sizes and the offsets into it are 64-bit.
    const long long SW = static_cast<long long>(W) * ss, SH = static_cast<long long>(H) * ss;
    const double step = pixel_m / ss;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(SW * SH), 0);

    for (const auto& t : f) {
        double X[3], Y[3];
        for (int k = 0; k < 3; ++k) {
            // From here on coordinates are in samples, with Y counted downward from the highest
            // point.
            X[k] = (pu[t[k]] - umin) / step;
            Y[k] = (zmax - pz[t[k]]) / step;
        }
        // Twice the signed area. Only its size is tested, so triangles facing either way are
        // filled.
        const double twice = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
        if (std::fabs(twice) < 1e-12) continue;  // edge-on: no area
        const double ylo = std::min({Y[0], Y[1], Y[2]}), yhi = std::max({Y[0], Y[1], Y[2]});
        // Finds the rows whose centres lie within the triangle. A span from 1.2 to 3.7 gives rows
        // 1 to 3, with centres 1.5 to 3.5.
        long long r0 = std::max(0LL, static_cast<long long>(std::ceil(ylo - 0.5)));
        long long r1 = std::min(SH - 1, static_cast<long long>(std::floor(yhi - 0.5)));
        for (long long r = r0; r <= r1; ++r) {
            const double yc = r + 0.5;
            double xl = std::numeric_limits<double>::infinity(), xr = -xl;
            for (int e = 0; e < 3; ++e) {
                const int a = e, b = (e + 1) % 3;
                const double ya = Y[a], yb = Y[b];
                // Skips an edge only when the scan line misses it entirely; touching an end
                // counts, so samples exactly on the outline are covered.
                if ((yc < ya && yc < yb) || (yc > ya && yc > yb)) continue;
                double x;
                // A level edge lying on the scan line adds both its ends, which also avoids
                // dividing by zero below.
                if (ya == yb) {
                    xl = std::min({xl, X[a], X[b]});
                    xr = std::max({xr, X[a], X[b]});
                    continue;
                }
                x = X[a] + (yc - ya) * (X[b] - X[a]) / (yb - ya);
                xl = std::min(xl, x);
                xr = std::max(xr, x);
            }
            // With no edge crossed, the limits are still infinite and reversed, so the row is left
            // alone.
            if (!(xl <= xr)) continue;
            long long c0 = std::max(0LL, static_cast<long long>(std::ceil(xl - 0.5)));
            long long c1 = std::min(SW - 1, static_cast<long long>(std::floor(xr - 0.5)));
            if (c1 < c0) continue;
            // Samples are set to 1, not added up, so overlapping triangles count once and the
            // result is their union.
            std::memset(samples.data() + r * SW + c0, 1, static_cast<std::size_t>(c1 - c0 + 1));
        }
    }

    // Down to mask pixels; the covered fraction becomes the grey level.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(W) * H, 0);
    long long covered = 0;
    const int per = ss * ss;
    int x0 = W, x1 = -1, y0 = H, y1 = -1;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int count = 0;
            for (int sy = 0; sy < ss; ++sy) {
                const std::uint8_t* row = samples.data() + (static_cast<long long>(y) * ss + sy) * SW +
                                          static_cast<long long>(x) * ss;
                for (int sx = 0; sx < ss; ++sx) count += row[sx];
            }
            covered += count;
            if (count) {
                // Adding half the divisor rounds to nearest: with 16 samples per pixel, 8 covered
                // give (2040 + 8) / 16 = 128.
                grey[static_cast<std::size_t>(y) * W + x] =
                    static_cast<std::uint8_t>((count * 255 + per / 2) / per);
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    // Uses the sample count, not the rounded grey levels. With 0.01 m pixels and supersample 4,
    // 1600 samples of 0.0025 m square make 0.01 m².
    out.area_m2 = static_cast<double>(covered) * step * step;
    // Triangles too thin to reach any sample centre leave an empty mask and a zero area.
    if (x1 < 0) return out;
    out.width = x1 - x0 + 1;
    out.height = y1 - y0 + 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    // Copies just the box of touched pixels, row by row, out of the wider grey image.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.width,
                    grey.data() + static_cast<std::size_t>(y + y0) * W + x0, static_cast<std::size_t>(out.width));
    out.width_m = out.width * pixel_m;
    out.height_m = out.height * pixel_m;
    return out;
}

// Returns three bytes per pixel. Each part needs v, fv and ft; texture is used only when both tex
// and vt are given.
std::vector<std::uint8_t> preview(const std::vector<PreviewPart>& parts, double az, double el, int W, int H) {
    const double a = az * PI / 180, e = el * PI / 180;
    const Vec3 d{std::cos(e) * std::cos(a), -std::cos(e) * std::sin(a), std::sin(e)};
    // d points from the model to the viewer. At an elevation of 90 or -90 it is parallel to z and
    // this cross product vanishes, so stay short of those.
    const Vec3 right = normalize(cross({0, 0, 1}, d));
    const Vec3 up = cross(d, right);
    Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    for (const auto& p : parts)
        for (const auto& q : *p.v) {
            lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
            hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
        }
    const Vec3 centre = (lo + hi) * 0.5;
    // Fits the diagonal of the bounding box to the shorter picture side, so the model stays in
    // frame from any direction. A 2 m diagonal gets 0.005 m per pixel in both an 800 × 400 and a
    // 400 × 800 picture.
    const double half = norm(hi - lo) * 0.5 * std::max(1.0, double(H) / W);
    const double mpp = 2 * half / H;
    // The light is built from the camera's directions, so it turns with the view and the side
    // being looked at stays lit.
    const Vec3 light = normalize(d * 0.8 + up * 0.5 - right * 0.3);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(W) * H * 3);
    // Larger depth means nearer to the viewer, so the buffer starts far behind everything.
    std::vector<double> depth(static_cast<std::size_t>(W) * H, -1e30);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t g = static_cast<std::uint8_t>(235 - 30.0 * y / H);
            std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * W + x) * 3];
            px[0] = g;
            px[1] = g;
            px[2] = static_cast<std::uint8_t>(std::min(255, g + 8));
        }
    for (const auto& part : parts) {
        const auto& V = *part.v;
        std::vector<double> X(V.size()), Y(V.size()), Z(V.size());
        for (std::size_t i = 0; i < V.size(); ++i) {
            Vec3 p = V[i] - centre;
            X[i] = W / 2.0 + dot(p, right) / mpp;
            Y[i] = H / 2.0 - dot(p, up) / mpp;
            Z[i] = dot(p, d);
        }
        // Smooth shading from area-weighted vertex normals, as the viewer does.
        std::vector<Vec3> N(V.size());
        for (const auto& f : *part.fv) {
            // Left unnormalized, as its length is twice the triangle's area and supplies the
            // weighting.
            Vec3 c = cross(V[f[1]] - V[f[0]], V[f[2]] - V[f[0]]);
            for (int k : f) N[k] = N[k] + c;
        }
        std::vector<double> S(V.size());
        // The absolute value lights both faces alike, whatever the winding. Brightness runs from
        // 0.3 to 1; a cosine of 0.5 gives 0.65.
        for (std::size_t i = 0; i < V.size(); ++i) S[i] = 0.3 + 0.7 * std::fabs(dot(normalize(N[i]), light));
        for (std::size_t t = 0; t < part.fv->size(); ++t) {
            const auto& f = (*part.fv)[t];
            const auto& ft = (*part.ft)[t];
            double ax = X[f[0]], ay = Y[f[0]], bx = X[f[1]], by = Y[f[1]], cx = X[f[2]], cy = Y[f[2]];
            double den = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
            if (std::fabs(den) < 1e-9) continue;
            int x0 = std::max(0, static_cast<int>(std::floor(std::min({ax, bx, cx}))));
            int x1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({ax, bx, cx}))));
            int y0 = std::max(0, static_cast<int>(std::floor(std::min({ay, by, cy}))));
            int y1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({ay, by, cy}))));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    double px = x + 0.5, py = y + 0.5;
                    // Dividing by the signed area makes all three weights positive inside the
                    // triangle for either winding.
                    double u = ((by - cy) * (px - cx) + (cx - bx) * (py - cy)) / den;
                    double vv = ((cy - ay) * (px - cx) + (ax - cx) * (py - cy)) / den;
                    double w = 1 - u - vv;
                    // The small tolerance stops pinholes along edges shared by two triangles.
                    if (u < -1e-5 || vv < -1e-5 || w < -1e-5) continue;
                    // Plain linear blending is exact here because the projection has no
                    // perspective.
                    double z = u * Z[f[0]] + vv * Z[f[1]] + w * Z[f[2]];
                    std::size_t pi = static_cast<std::size_t>(y) * W + x;
                    // At equal depth the later triangle wins.
                    if (z < depth[pi]) continue;
                    double sh = u * S[f[0]] + vv * S[f[1]] + w * S[f[2]];
                    double r = 189, g = 176, b = 153;
                    if (part.tex && part.vt) {
                        const auto& T = *part.tex;
                        double tu = u * (*part.vt)[ft[0]][0] + vv * (*part.vt)[ft[1]][0] + w * (*part.vt)[ft[2]][0];
                        double tv = u * (*part.vt)[ft[0]][1] + vv * (*part.vt)[ft[1]][1] + w * (*part.vt)[ft[2]][1];
                        // Keeps the fractional part so the texture repeats: 1.25 becomes 0.25 and
                        // -0.25 becomes 0.75.
                        tu -= std::floor(tu);
                        tv -= std::floor(tv);
                        int col = std::min(T.width - 1, static_cast<int>(tu * T.width));
                        // v grows upward while rows run downward. At tv = 0 the product equals the
                        // height, so it is limited to the last row.
                        int row = std::min(T.height - 1, static_cast<int>((1 - tv) * T.height));
                        const std::uint8_t* tx = &T.rgba[(static_cast<std::size_t>(row) * T.width + col) * 4];
                        // Skipped before the depth is written, so whatever lies behind a
                        // see-through texel can still show.
                        if (tx[3] < 128) continue;
                        r = tx[0];
                        g = tx[1];
                        b = tx[2];
                    }
                    depth[pi] = z;
                    rgb[pi * 3 + 0] = static_cast<std::uint8_t>(std::clamp(r * sh, 0.0, 255.0));
                    rgb[pi * 3 + 1] = static_cast<std::uint8_t>(std::clamp(g * sh, 0.0, 255.0));
                    rgb[pi * 3 + 2] = static_cast<std::uint8_t>(std::clamp(b * sh, 0.0, 255.0));
                }
        }
    }
    return rgb;
}

}  // namespace model_gen
