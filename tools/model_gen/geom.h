#pragma once
// Mesh building blocks for the procedural animals: vectors, mesh parts with
// texture coordinates, smooth profile tables and swept tubes (a cross-section
// carried along a smooth centre line), plus ellipsoids and small helpers.
// Everything here is plain double arithmetic with no hidden state, so the
// same inputs give the same vertices on every run.

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace model_gen {

inline constexpr double PI = 3.14159265358979323846;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, Vec3 a) { return a * s; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a) {
    double n = norm(a);
    return n > 0 ? a * (1.0 / n) : Vec3{};
}
inline Vec3 lerp(Vec3 a, Vec3 b, double t) { return a + (b - a) * t; }
inline Vec3 mirror_y(Vec3 a) { return {a.x, -a.y, a.z}; }

// What a part stands for when the model's dimensions are measured: the torso
// gives the withers height and the body width; core parts (everything but a
// fleece laid over the body) decide the size correction.
enum Role : unsigned { ROLE_OTHER = 0, ROLE_TORSO = 1, ROLE_CORE = 2 };

struct Part {
    std::string material;
    unsigned role = ROLE_CORE;
    std::vector<Vec3> v;
    std::vector<std::array<double, 2>> vt;
    std::vector<std::array<int, 3>> fv;  // vertex indices into v
    std::vector<std::array<int, 3>> ft;  // texture indices into vt

    int add_v(Vec3 p) {
        v.push_back(p);
        return static_cast<int>(v.size()) - 1;
    }
    int add_vt(double u, double w) {
        vt.push_back({u, w});
        return static_cast<int>(vt.size()) - 1;
    }
    void tri(int a, int ta, int b, int tb, int c, int tc) {
        fv.push_back({a, b, c});
        ft.push_back({ta, tb, tc});
    }
};

using Model = std::vector<Part>;

// The left-right mirror image of a part (y negated, winding reversed so the
// faces keep pointing outward).
Part mirrored(const Part& p);

// A smooth function through (t, value) knots: monotone cubic interpolation,
// so profiles never overshoot between knots; constant beyond the ends.
class Profile {
public:
    Profile() = default;
    Profile(std::vector<std::pair<double, double>> knots);
    double operator()(double t) const;

private:
    std::vector<double> t_, y_, m_;
};

// One cross-section: half-width along the side axis, half-heights above and
// below the centre line along the up axis, superellipse exponent (2 = ellipse).
struct Section {
    double w = 0.1, ht = 0.1, hb = 0.1, n = 2.0;
};

// A swept tube. The centre line is a Catmull-Rom spline through `path`,
// re-parametrised by arc length (t from 0 to 1). The section frame is
// `side` projected perpendicular to the tangent (the width axis) and
// tangent × side (the "up" axis: dorsal for a body, forward for a leg).
struct Tube {
    std::vector<Vec3> path;
    std::function<Section(double t)> section;
    Vec3 side{0, 1, 0};
    int around = 48;
    int along = 48;
    // Round the ends over this length (0: flat cap).
    double round_start = 0, round_end = 0;
    bool cap_start = true, cap_end = true;
    // Texture mapping: u around (wrapped `u_wraps` times), v along. With
    // `v_norm` v runs from just below 1 at the start to just above 0 at the
    // end (for gradient textures; a v of exactly 1 would wrap to the bottom
    // row); otherwise v = arc length / tile.
    double tile = 0.5;
    int u_wraps = 1;
    bool v_norm = false;
    double u_off = 0, v_off = 0;
    // Optional radial displacement in metres (wool lumps and the like).
    std::function<double(Vec3 p, double t, double theta)> bump;

    // Prepares the centre line; build() and surface() call it when needed.
    void prepare();
    double length();
    // The centre-line point and frame at t.
    void frame(double t, Vec3& c, Vec3& tangent, Vec3& side_axis, Vec3& up_axis);
    // A point on the surface (theta 0 = up axis, pi/2 = +side axis).
    Vec3 surface(double t, double theta);
    Part build(const std::string& material, unsigned role = ROLE_CORE);

private:
    bool prepared_ = false;
    std::vector<Vec3> pts_;
    std::vector<double> s_;
    double taper(double t) const;
};

// An ellipsoid with semi-axes (a, b, c) along the local axes ex, ey, ez.
Part ellipsoid(Vec3 centre, Vec3 ex, Vec3 ey, Vec3 ez, double a, double b, double c, int around,
               int rings, const std::string& material, unsigned role = ROLE_CORE);

// Axis-aligned ellipsoid.
inline Part ellipsoid(Vec3 centre, double a, double b, double c, int around, int rings,
                      const std::string& material, unsigned role = ROLE_CORE) {
    return ellipsoid(centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, a, b, c, around, rings, material, role);
}

// A constant section, for tubes that need no profile.
inline std::function<Section(double)> constant(Section s) {
    return [s](double) { return s; };
}

// A picture-spanning v for t in 0..1: from just below 1 down to just above
// 0, because texture lookups wrap v and exactly 1 would land on the bottom row.
inline double span_v(double t) { return 0.999 - 0.998 * t; }

// Deterministic hash noise in [0, 1).
double hash3(int x, int y, int z, unsigned seed);
// Smooth value noise in [0, 1), optionally periodic in x and y (period 0: none).
double value_noise(double x, double y, double z, unsigned seed, int px = 0, int py = 0);
// Fractal sum of value noise, octaves halving in amplitude; result in [0, 1).
double fbm(double x, double y, double z, unsigned seed, int octaves, int px = 0, int py = 0);

}  // namespace model_gen
