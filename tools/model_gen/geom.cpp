/*
 * Turns swept cross-sections and ellipsoids into triangle meshes, and supplies the monotone curve
 * and repeating noise that can shape them. A tube first samples its smoothed path into a polyline
 * with running lengths. Its frame, taper and surface steps then read that shared table, and the
 * mesh step joins rings of surface points into triangles. Vertices and texture coordinates are
 * indexed separately, so a closed ring can share its seam vertex while the texture has two
 * different values there.
 */
#include "geom.h"

#include <algorithm>
#include <cstdint>

namespace model_gen {

// Negating y alone would turn each triangle inside out, so two corners are swapped as well. The
// position and texture indices are swapped in step, which keeps each corner on its own texture
// point.
Part mirrored(const Part& p) {
    Part m = p;
    for (auto& v : m.v) v.y = -v.y;
    for (auto& f : m.fv) std::swap(f[1], f[2]);
    for (auto& f : m.ft) std::swap(f[1], f[2]);
    return m;
}

// Sorts the knots, then gives each one a tangent for the cubic pieces evaluated later. Each slope
// divides by the gap between neighbours, so the knots need distinct t values. A single knot keeps
// a zero tangent and yields a constant curve.
Profile::Profile(std::vector<std::pair<double, double>> knots) {
    std::sort(knots.begin(), knots.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, y] : knots) {
        t_.push_back(t);
        y_.push_back(y);
    }
    const std::size_t n = t_.size();
    m_.assign(n, 0.0);
    if (n < 2) return;
    std::vector<double> d(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (y_[i + 1] - y_[i]) / (t_[i + 1] - t_[i]);
    m_[0] = d[0];
    m_[n - 1] = d[n - 2];
    // Where the slope changes sign or is flat, the tangent is zero, so the curve peaks exactly at
    // the knot and does not overshoot it. Slopes 2 and 4 give 3; slopes 2 and -1 give 0.
    for (std::size_t i = 1; i + 1 < n; ++i) m_[i] = (d[i - 1] * d[i] <= 0) ? 0.0 : (d[i - 1] + d[i]) / 2;
    // Fritsch-Carlson limits keep each piece monotone.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // A level piece needs both tangents at zero or it would bulge; this also avoids dividing
        // by zero below.
        if (d[i] == 0) {
            m_[i] = m_[i + 1] = 0;
            continue;
        }
        double a = m_[i] / d[i], b = m_[i + 1] / d[i];
        double s = a * a + b * b;
        // Tangents measured in units of the slope must stay within a circle of radius 3. For a = 4
        // and b = 3, s is 25 and k is 0.6, so they shrink to 2.4 and 1.8 times the slope.
        if (s > 9) {
            double k = 3 / std::sqrt(s);
            m_[i] = k * a * d[i];
            m_[i + 1] = k * b * d[i];
        }
    }
}

// Cubic Hermite evaluation. Outside the knots the end values hold, and those early returns also
// guarantee that knot i + 1 exists for the interval lookup.
double Profile::operator()(double t) const {
    const std::size_t n = t_.size();
    if (n == 0) return 0;
    if (t <= t_[0]) return y_[0];
    if (t >= t_[n - 1]) return y_[n - 1];
    std::size_t i = static_cast<std::size_t>(std::upper_bound(t_.begin(), t_.end(), t) - t_.begin()) - 1;
    double h = t_[i + 1] - t_[i];
    double s = (t - t_[i]) / h;
    double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * y_[i] + (s3 - 2 * s2 + s) * h * m_[i] + (-2 * s3 + 3 * s2) * y_[i + 1] +
           (s3 - s2) * h * m_[i + 1];
}

namespace {

// Passes through p1 at t = 0 and p2 at t = 1; p0 and p3 only influence the tangents there.
Vec3 catmull(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, double t) {
    double t2 = t * t, t3 = t2 * t;
    return 0.5 * ((2.0 * p1) + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2 +
                  (3.0 * p1 - p0 - 3.0 * p2 + p3) * t3);
}

// Raises the magnitude and restores the sign, because a negative base with a fractional exponent
// would give NaN.
double sgnpow(double v, double e) {
    double a = std::pow(std::fabs(v), e);
    return v < 0 ? -a : a;
}

}  // namespace

// Runs once per tube, so path edits made after the first call have no effect on the samples. The
// path needs at least one point; a lone point gets a tiny second one so that there is a direction
// to follow.
void Tube::prepare() {
    if (prepared_) return;
    prepared_ = true;
    pts_.clear();
    s_.clear();
    const std::size_t n = path.size();
    if (n == 1) path.push_back(path[0] + Vec3{1e-6, 0, 0});
    const int per = 40;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        // The end spans lack an outer neighbour, so one is made by reflecting the next point
        // through the end point.
        Vec3 p0 = i == 0 ? 2.0 * path[0] - path[1] : path[i - 1];
        Vec3 p3 = i + 2 < path.size() ? path[i + 2] : 2.0 * path[i + 1] - path[i];
        // Each span stops short of its end point, which the next span adds as its start, so no
        // sample is doubled. Three path points give 2 * 40 + 1 = 81 samples.
        for (int k = 0; k < per; ++k) pts_.push_back(catmull(p0, path[i], path[i + 1], p3, double(k) / per));
    }
    pts_.push_back(path.back());
    s_.push_back(0);
    for (std::size_t i = 1; i < pts_.size(); ++i) s_.push_back(s_.back() + norm(pts_[i] - pts_[i - 1]));
}

double Tube::length() {
    prepare();
    return s_.back();
}

// Here t is a share of the arc length, not of the path points, so equal steps in t are equal
// distances. The side axis is `side` with its tangent component removed, so `side` must not run
// parallel to the path.
void Tube::frame(double t, Vec3& c, Vec3& tangent, Vec3& side_axis, Vec3& up_axis) {
    prepare();
    const double total = s_.back();
    auto at = [&](double s) {
        s = std::clamp(s, 0.0, total);
        std::size_t i = static_cast<std::size_t>(std::upper_bound(s_.begin(), s_.end(), s) - s_.begin());
        if (i == 0) i = 1;
        // At the full length upper_bound returns the end, so the index steps back to the last
        // segment.
        if (i >= s_.size()) i = s_.size() - 1;
        double seg = s_[i] - s_[i - 1];
        double f = seg > 0 ? (s - s_[i - 1]) / seg : 0.0;
        return lerp(pts_[i - 1], pts_[i], f);
    };
    const double s = std::clamp(t, 0.0, 1.0) * total;
    const double h = std::max(total * 0.004, 1e-6);
    c = at(s);
    // A central difference over a short stretch smooths the polyline's corners; at the ends the
    // clamp makes it one-sided.
    tangent = normalize(at(s + h) - at(s - h));
    side_axis = normalize(side - tangent * dot(side, tangent));
    up_axis = cross(tangent, side_axis);
}

// Scale factor that is 1 along the middle and falls to 0 in a quarter-round curve at each rounded
// end. Halfway into the rounding q is 0.5 and the factor is about 0.87. Where both roundings
// overlap the smaller wins. It reads the length table without building it, so prepare() must have
// run.
double Tube::taper(double t) const {
    const double total = s_.back();
    double d0 = t * total, d1 = (1 - t) * total;
    double k = 1.0;
    if (round_start > 0 && d0 < round_start) {
        double q = 1 - d0 / round_start;
        k = std::min(k, std::sqrt(std::max(0.0, 1 - q * q)));
    }
    if (round_end > 0 && d1 < round_end) {
        double q = 1 - d1 / round_end;
        k = std::min(k, std::sqrt(std::max(0.0, 1 - q * q)));
    }
    return k;
}

// Theta 0 points along the up axis and a quarter turn along the side axis. The exponent 2 / n
// makes the section an ellipse at n = 2 and boxier above that. Upper and lower heights may differ
// because the halves meet where the cosine is zero. The bump is scaled by the taper, so it fades
// out at a rounded end.
Vec3 Tube::surface(double t, double theta) {
    Vec3 c, T, L, U;
    frame(t, c, T, L, U);
    Section sec = section(t);
    double k = taper(t);
    double sy = sgnpow(std::sin(theta), 2.0 / sec.n), sz = sgnpow(std::cos(theta), 2.0 / sec.n);
    double h = std::cos(theta) >= 0 ? sec.ht : sec.hb;
    Vec3 p = c + L * (sec.w * sy * k) + U * (h * sz * k);
    if (bump) p = p + normalize(L * sy + U * sz) * (bump(p, t, theta) * k);
    return p;
}

Part Tube::build(const std::string& material, unsigned role) {
    prepare();
    Part part;
    part.material = material;
    part.role = role;
    const double total = s_.back();
    const int N = std::max(1, along), A = std::max(3, around);
    std::vector<int> ring_start(N + 1), ring_tex(N + 1);
    std::vector<bool> pole(N + 1);
    std::vector<double> ts(N + 1);
    for (int i = 0; i <= N; ++i) {
        double lin = double(i) / N;
        // Averages even and cosine spacing, which crowds rings towards the ends, where rounding
        // changes the shape fastest. With N = 4 the second ring sits at about 0.198, not 0.25.
        ts[i] = 0.5 * lin + 0.25 * (1 - std::cos(PI * lin));
    }
    for (int i = 0; i <= N; ++i) {
        const double t = ts[i];
        const double vcoord = v_norm ? span_v(t) : v_off + t * total / tile;
        const double k = taper(t);
        // A ring shrunk to nothing becomes one vertex, which avoids a circle of coincident points
        // and zero-area triangles.
        pole[i] = k < 1e-9;
        ring_start[i] = static_cast<int>(part.v.size());
        ring_tex[i] = static_cast<int>(part.vt.size());
        if (pole[i]) {
            Vec3 c, T, L, U;
            frame(t, c, T, L, U);
            part.add_v(c);
            // Each triangle of the fan gets its own texture point at the pole, centred on its
            // segment.
            for (int j = 0; j < A; ++j) part.add_vt(u_off + u_wraps * (j + 0.5) / A, vcoord);
            continue;
        }
        for (int j = 0; j < A; ++j) part.add_v(surface(t, 2 * PI * j / A));
        for (int j = 0; j <= A; ++j) part.add_vt(u_off + double(u_wraps) * j / A, vcoord);
    }
    for (int i = 0; i < N; ++i) {
        const int r0 = ring_start[i], r1 = ring_start[i + 1];
        const int t0 = ring_tex[i], t1 = ring_tex[i + 1];
        for (int j = 0; j < A; ++j) {
            const int jn = (j + 1) % A;
            if (pole[i] && pole[i + 1]) continue;
            if (pole[i]) {
                part.tri(r0, t0 + j, r1 + j, t1 + j, r1 + jn, t1 + j + 1);
            } else if (pole[i + 1]) {
                part.tri(r0 + j, t0 + j, r1, t1 + j, r0 + jn, t0 + j + 1);
            } else {
                // Corners run along the path first and then around the ring, so the faces point
                // away from the centre line.
                part.tri(r0 + j, t0 + j, r1 + j, t1 + j, r0 + jn, t0 + j + 1);
                part.tri(r1 + j, t1 + j, r1 + jn, t1 + j + 1, r0 + jn, t0 + j + 1);
            }
        }
    }
    auto cap = [&](int i, bool at_start) {
        Vec3 c, T, L, U;
        frame(ts[i], c, T, L, U);
        const int ci = part.add_v(c);
        const int tc = part.add_vt(u_off + 0.5 * u_wraps, v_norm ? span_v(ts[i]) : v_off + ts[i] * total / tile);
        const int r = ring_start[i], tr = ring_tex[i];
        for (int j = 0; j < A; ++j) {
            const int jn = (j + 1) % A;
            // The two ends face opposite ways along the path, so the fan order is reversed between
            // them.
            if (at_start)
                part.tri(ci, tc, r + j, tr + j, r + jn, tr + j + 1);
            else
                part.tri(ci, tc, r + jn, tr + j + 1, r + j, tr + j);
        }
    };
    // A rounded end is already closed by its pole vertex, so no cap is added.
    if (cap_start && !pole[0]) cap(0, true);
    if (cap_end && !pole[N]) cap(N, false);
    return part;
}

// At least two rings are enforced so that the two pole fans are separate strips. The mesh has 2 *
// A * (R - 1) triangles, for example 48 with A = 8 and R = 4.
Part ellipsoid(Vec3 centre, Vec3 ex, Vec3 ey, Vec3 ez, double a, double b, double c, int around, int rings,
               const std::string& material, unsigned role) {
    Part part;
    part.material = material;
    part.role = role;
    const int A = std::max(3, around), R = std::max(2, rings);
    // Poles along ez; ring i at polar angle pi * i / R.
    std::vector<int> start(R + 1), tex(R + 1);
    for (int i = 0; i <= R; ++i) {
        double phi = PI * i / R;
        start[i] = static_cast<int>(part.v.size());
        tex[i] = static_cast<int>(part.vt.size());
        double vcoord = span_v(double(i) / R);
        if (i == 0 || i == R) {
            part.add_v(centre + ez * (c * (i == 0 ? 1.0 : -1.0)));
            for (int j = 0; j < A; ++j) part.add_vt((j + 0.5) / A, vcoord);
            continue;
        }
        for (int j = 0; j < A; ++j) {
            double th = 2 * PI * j / A;
            part.add_v(centre + ex * (a * std::sin(phi) * std::cos(th)) + ey * (b * std::sin(phi) * std::sin(th)) +
                       ez * (c * std::cos(phi)));
        }
        for (int j = 0; j <= A; ++j) part.add_vt(double(j) / A, vcoord);
    }
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < A; ++j) {
            const int jn = (j + 1) % A;
            if (i == 0) {
                part.tri(start[0], tex[0] + j, start[1] + jn, tex[1] + j + 1, start[1] + j, tex[1] + j);
            } else if (i == R - 1) {
                part.tri(start[i] + j, tex[i] + j, start[i] + jn, tex[i] + j + 1, start[R], tex[R] + j);
            } else {
                part.tri(start[i] + j, tex[i] + j, start[i] + jn, tex[i] + j + 1, start[i + 1] + j, tex[i + 1] + j);
                part.tri(start[i] + jn, tex[i] + j + 1, start[i + 1] + jn, tex[i + 1] + j + 1, start[i + 1] + j,
                         tex[i + 1] + j);
            }
        }
    }
    return part;
}

// Repeatable hash of a lattice point to a value in [0, 1). Unsigned arithmetic wraps by
// definition, so negative coordinates and large products are well defined. The last step keeps the
// top 24 bits and divides by 2 to the 24th.
double hash3(int x, int y, int z, unsigned seed) {
    std::uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h = (h << 17) | (h >> 15);
    h ^= static_cast<std::uint32_t>(z) * 0x27D4EB2Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return (h >> 8) * (1.0 / 16777216.0);
}

// Blends the hashes of the eight surrounding lattice corners. A positive px or py makes the noise
// repeat after that many cells in x or y; zero turns this off, and z does not repeat.
double value_noise(double x, double y, double z, unsigned seed, int px, int py) {
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy), iz = static_cast<int>(fz);
    double tx = x - fx, ty = y - fy, tz = z - fz;
    // Easing gives zero slope at the cell borders, so no creases show between cells.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    tz = tz * tz * (3 - 2 * tz);
    // The second modulo handles negative cells, since % keeps the sign: -1 with period 4 becomes
    // 3.
    auto wrap = [](int v, int p) { return p > 0 ? ((v % p) + p) % p : v; };
    auto h = [&](int dx, int dy, int dz) {
        return hash3(wrap(ix + dx, px), wrap(iy + dy, py), iz + dz, seed);
    };
    auto l = [](double a, double b, double t) { return a + (b - a) * t; };
    double c00 = l(h(0, 0, 0), h(1, 0, 0), tx), c10 = l(h(0, 1, 0), h(1, 1, 0), tx);
    double c01 = l(h(0, 0, 1), h(1, 0, 1), tx), c11 = l(h(0, 1, 1), h(1, 1, 1), tx);
    return l(l(c00, c10, ty), l(c01, c11, ty), tz);
}

// Sums octaves of doubled frequency and halved strength, then divides by the total strength to
// stay within the range of one octave. The periods double along with the coordinates, so the sum
// still repeats over the original period. At least one octave is required, as the total would
// otherwise be zero.
double fbm(double x, double y, double z, unsigned seed, int octaves, int px, int py) {
    double sum = 0, amp = 0.5, total = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * value_noise(x, y, z, seed + 101u * o, px, py);
        total += amp;
        x *= 2;
        y *= 2;
        z *= 2;
        px *= 2;
        py *= 2;
        amp *= 0.5;
    }
    return sum / total;
}

}  // namespace model_gen
