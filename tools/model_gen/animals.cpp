#include "animals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quad.h"
#include "textures.h"

namespace model_gen {

std::size_t triangle_count(const Model& parts) {
    std::size_t n = 0;
    for (const auto& p : parts) n += p.fv.size();
    return n;
}

Dimensions measure(const AnimalModel& m, bool core_only) {
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin;
    double ymax = 0, withers = 0;
    for (const auto& p : m.parts) {
        if (core_only && !(p.role & ROLE_CORE)) continue;
        for (const auto& v : p.v) {
            xmin = std::min(xmin, v.x);
            xmax = std::max(xmax, v.x);
        }
    }
    const double window = 0.03 * (xmax - xmin);
    for (const auto& p : m.parts) {
        if (!(p.role & ROLE_TORSO)) continue;
        if (core_only && !(p.role & ROLE_CORE)) continue;
        for (const auto& v : p.v) {
            ymax = std::max(ymax, std::fabs(v.y));
            if (std::fabs(v.x - m.withers_x) <= window) withers = std::max(withers, v.z);
        }
    }
    return {xmax - xmin, 2 * ymax, withers};
}

void finish(AnimalModel& m, const AnimalSpec& spec) {
    double zmin = std::numeric_limits<double>::infinity();
    for (const auto& p : m.parts)
        for (const auto& v : p.v) zmin = std::min(zmin, v.z);
    for (auto& p : m.parts)
        for (auto& v : p.v) v.z -= zmin;
    Dimensions d = measure(m, true);
    const double sx = spec.core_length_m / d.length, sy = spec.core_width_m / d.width,
                 sz = spec.core_withers_m / d.withers;
    for (auto& p : m.parts)
        for (auto& v : p.v) v = {v.x * sx, v.y * sy, v.z * sz};
    m.withers_x *= sx;
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin;
    for (const auto& p : m.parts)
        for (const auto& v : p.v) {
            xmin = std::min(xmin, v.x);
            xmax = std::max(xmax, v.x);
        }
    const double cx = 0.5 * (xmin + xmax);
    for (auto& p : m.parts)
        for (auto& v : p.v) v.x -= cx;
    m.withers_x -= cx;
}

namespace {

Vec3 lift(Vec3 p, double dz) { return {p.x, p.y, p.z + dz}; }

// A crest of hair (mane) standing on a tube's top line between t0 and t1.
Part crest(Tube& base, double t0, double t1, double height, double half_w, double edge, const std::string& mat,
           double sink = 0.4) {
    Tube c;
    for (int i = 0; i <= 8; ++i) {
        double t = t0 + (t1 - t0) * i / 8.0;
        Vec3 s = base.surface(t, 0);
        Vec3 ctr, T, L, U;
        base.frame(t, ctr, T, L, U);
        c.path.push_back(s - normalize(s - ctr) * (sink * height));
    }
    c.section = [height, half_w](double t) {
        double k = std::sin(PI * std::clamp(t, 0.02, 0.98));
        return Section{half_w * (0.5 + 0.5 * k), height * (0.35 + 0.65 * std::sqrt(k)), height * 0.5, 2.0};
    };
    c.v_norm = true;
    c.round_start = half_w;
    c.round_end = half_w;
    resolve(c, edge * 0.7, 10);
    return c.build(mat);
}

MaterialDef mat(std::string name, std::string file, Texture tex) {
    MaterialDef m;
    m.name = std::move(name);
    m.texture_file = std::move(file);
    m.texture = std::move(tex);
    return m;
}

Texture solid(int size, RGB c, double var, unsigned seed) { return coat(size, c, var, seed, 0.3); }

// Legs coloured from `top` to `bottom` between the two t marks (0 at the
// leg's top, 1 at the foot).
Texture leg_paint(RGB top, RGB bottom, double t0, double t1, unsigned seed) {
    return paint(128, 256, [=](double u, double t, double&) {
        double g = grain(u, t, 8, seed, 3);
        RGB c = mix(top, bottom, smoothstep(t0, t1, t + 0.03 * g));
        return scale(c, 1 + 0.08 * g);
    });
}

Texture hair_paint(RGB base, unsigned seed, double contrast = 0.35) {
    return paint(256, 256, [=](double u, double t, double&) {
        double s = fbm(u * 96, t * 4, 0.5, seed, 3, 96, 4) * 2 - 1;
        return scale(base, 1 + contrast * s);
    });
}

Texture eye_paint() {
    return paint(64, 64, [](double u, double t, double&) {
        // A faint highlight on one side keeps the eye from reading as a hole.
        double hl = std::exp(-(std::pow((u - 0.3) * 10, 2) + std::pow((t - 0.35) * 10, 2)));
        return mix(rgb(18, 12, 10), rgb(200, 200, 205), hl * 0.8);
    });
}

// ---- Horse --------------------------------------------------------------------------

AnimalModel horse(double e) {
    QuadSpec q;
    q.xr = 0;
    q.xf = 1.62;
    q.zc = 1.13;
    q.round_r = 0.26;
    q.round_f = 0.24;
    q.withers_t = 0.72;
    q.n_torso = 2.15;
    q.torso = {{0.0, 1.36, 0.92, 0.20}, {0.10, 1.47, 0.88, 0.25}, {0.20, 1.50, 0.86, 0.27}, {0.35, 1.47, 0.84, 0.29},
               {0.50, 1.44, 0.80, 0.30}, {0.65, 1.48, 0.77, 0.29}, {0.74, 1.53, 0.76, 0.26}, {0.86, 1.44, 0.80, 0.23},
               {1.0, 1.28, 0.95, 0.17}};
    q.neck_path = {{1.28, 0, 1.22}, {1.58, 0, 1.36}, {1.82, 0, 1.50}, {1.98, 0, 1.56}};
    q.neck = {{0.0, 0.19, 0.26, 0.28}, {0.3, 0.14, 0.17, 0.21}, {0.65, 0.10, 0.12, 0.14}, {1.0, 0.085, 0.09, 0.11}};
    q.head_path = {{1.94, 0, 1.60}, {2.10, 0, 1.42}, {2.22, 0, 1.25}, {2.33, 0, 1.08}};
    q.head = {{0.0, 0.085, 0.07, 0.09},  {0.15, 0.11, 0.08, 0.13}, {0.3, 0.10, 0.075, 0.12},
              {0.55, 0.075, 0.065, 0.08}, {0.85, 0.065, 0.06, 0.065}, {1.0, 0.07, 0.06, 0.06}};
    q.head_round0 = 0.07;
    q.head_round1 = 0.07;
    q.fore.y = 0.14;
    q.fore.joints = {{1.40, 1.10, 0.11, 0.15}, {1.32, 0.86, 0.085, 0.11}, {1.31, 0.65, 0.06, 0.07},
                     {1.32, 0.46, 0.048, 0.055}, {1.325, 0.30, 0.035, 0.04}, {1.33, 0.17, 0.042, 0.05},
                     {1.36, 0.08, 0.034, 0.04}};
    q.hind.y = 0.155;
    q.hind.joints = {{0.30, 1.15, 0.15, 0.19}, {0.38, 0.86, 0.11, 0.15}, {0.24, 0.66, 0.065, 0.09},
                     {0.15, 0.49, 0.045, 0.07}, {0.155, 0.32, 0.035, 0.042}, {0.17, 0.17, 0.042, 0.05},
                     {0.20, 0.08, 0.034, 0.04}};
    q.foot = Foot::Hoof;
    q.foot_len = 0.13;
    q.foot_w = 0.12;
    q.foot_h = 0.09;
    q.ear = EarSpec{};
    q.ear.t = 0.05;
    q.ear.theta = 0.55;
    q.ear.dir = {-0.15, 0.25, 1};
    q.ear.len = 0.15;
    q.ear.width = 0.07;
    q.ear.thick = 0.012;
    q.eye_t = 0.2;
    q.eye_theta = 1.15;
    q.eye_r = 0.022;
    q.tail_path = {{0.03, 0, 1.38}, {-0.07, 0, 1.26}, {-0.11, 0, 1.0}, {-0.10, 0, 0.62}};
    q.tail = {{0, 0.045, 0.045, 0.045}, {0.25, 0.07, 0.08, 0.08}, {0.7, 0.08, 0.09, 0.09}, {1, 0.05, 0.06, 0.06}};
    q.tail_round = 0.06;
    q.tail_mat = "Mane";
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    m.parts.push_back(crest(b.neck, 0.12, 0.99, 0.07, 0.022, e, "Mane"));
    // Forelock over the forehead.
    {
        Tube f;
        Vec3 a = b.head.surface(0.02, 0), c = b.head.surface(0.22, 0);
        f.path = {lift(a, 0.01), lerp(a, c, 0.5) + Vec3{0.02, 0, 0.02}, c};
        f.section = constant({0.03, 0.015, 0.015, 2});
        f.round_end = 0.03;
        f.v_norm = true;
        resolve(f, e * 0.5, 10);
        m.parts.push_back(f.build("Mane"));
    }
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB bay = rgb(122, 68, 36);
    m.materials = {
        mat("Coat", "coat.png", coat(512, bay, 0.12, 11)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                double g = grain(u, t, 8, 12);
                RGB c = scale(bay, 1 + 0.08 * g);
                double du = std::min(u, 1 - u);
                double blaze = smoothstep(0.07, 0.04, du) * smoothstep(0.18, 0.3, t) * smoothstep(1.0, 0.85, t);
                c = mix(c, rgb(236, 232, 224), blaze);
                return mix(c, rgb(52, 36, 30), smoothstep(0.85, 0.97, t) * (1 - blaze * 0.5));
            })),
        mat("Legs", "legs.png", leg_paint(bay, rgb(28, 22, 20), 0.42, 0.55, 13)),
        mat("Mane", "mane.png", hair_paint(rgb(30, 22, 18), 14)),
        mat("Hoof", "hoof.png", hair_paint(rgb(48, 44, 40), 15, 0.15)),
        mat("Eye", "eye.png", eye_paint()),
    };
    return m;
}

}  // namespace

const std::vector<AnimalSpec>& animals() {
    static const std::vector<AnimalSpec> list = [] {
        std::vector<AnimalSpec> v;
        v.push_back({"HO", "Horse (Quarter Horse)", 1.52, 2.3, 0.60, 1.52, 2.3, 0.60, 148000,
                     "Procedural model at breed-typical size; head in resting posture; mane and tail are solid volumes.",
                     "Withers 142-163 cm and 408-567 kg for the breed; length and width estimated.", horse});
        return v;
    }();
    return list;
}

}  // namespace model_gen
