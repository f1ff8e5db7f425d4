/*
 * Builds animal models from hand-set measures and lists them with sizes, triangle targets and
 * texts. A build function fills a BodyPlan, lets build_quad turn it into parts, adds what the plan
 * does not cover, such as manes, horns and fleece, and paints the materials that the parts refer
 * to by name. build_to_target picks the mesh edge for the triangle target and builds with it.
 * finish is a separate, later step that puts the model on the ground, stretches it to the listed
 * size and centres it. Throughout, x runs towards the head, y sideways and z up.
 */
#include "animals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "quad.h"
#include "textures.h"

namespace model_gen {

// Counts one triangle per fv entry over the whole model, mirrored parts included; edge_for
// compares the sum with the target.
std::size_t triangle_count(const Model& parts) {
    std::size_t n = 0;
    for (const auto& p : parts) n += p.fv.size();
    return n;
}

// The model must stand on z = 0 already, since the withers height is read as a plain z. Width and
// withers come from torso parts alone, so ears, horns or a raised head do not count. With
// core_only, parts without ROLE_CORE, such as the fleece, are left out. If no torso vertex lies
// near withers_x, the withers come back as 0.
Dimensions measure(const AnimalModel& m, bool core_only) {
    // The range starts inverted, so the first vertex sets both ends.
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin;
    double ymax = 0, withers = 0;
    for (const auto& p : m.parts) {
        if (core_only && !(p.role & ROLE_CORE)) continue;
        for (const auto& v : p.v) {
            xmin = std::min(xmin, v.x);
            xmax = std::max(xmax, v.x);
        }
    }
    // A vertex need not lie exactly at withers_x, so those within 3 % of the length on either side
    // are taken: 0.069 m for a length of 2.3 m. The length must be known first, hence the two
    // passes.
    const double window = 0.03 * (xmax - xmin);
    for (const auto& p : m.parts) {
        if (!(p.role & ROLE_TORSO)) continue;
        if (core_only && !(p.role & ROLE_CORE)) continue;
        for (const auto& v : p.v) {
            // The largest distance from the middle plane on either side is doubled on return,
            // which takes the body to be symmetric about y = 0.
            ymax = std::max(ymax, std::fabs(v.y));
            if (std::fabs(v.x - m.withers_x) <= window) withers = std::max(withers, v.z);
        }
    }
    return {xmax - xmin, 2 * ymax, withers};
}

// The order matters. Grounding comes first because measure reads heights from z = 0, and centring
// comes last because scaling moves the ends. withers_x follows the vertices through both changes
// in x.
void finish(AnimalModel& m, const AnimalDef& def) {
    double zmin = std::numeric_limits<double>::infinity();
    for (const auto& p : m.parts)
        for (const auto& v : p.v) zmin = std::min(zmin, v.z);
    // The lowest vertex goes to 0. The later scaling starts from z = 0 too, so the feet stay on
    // the ground.
    for (auto& p : m.parts)
        for (auto& v : p.v) v.z -= zmin;
    // The core alone sets the scale. The fleeced ewe is thus stretched to the shorn ewe's size,
    // and her fleece grows with the body instead of being squeezed into it.
    Dimensions d = measure(m, true);
    // The axes are scaled independently: a core measured at 1.25 m against a wanted 1.30 m gives
    // sx = 1.04. None of the three measures may be zero.
    const double sx = def.core_length_m / d.length, sy = def.core_width_m / d.width,
                 sz = def.core_withers_m / d.withers;
    for (auto& p : m.parts)
        for (auto& v : p.v) v = {v.x * sx, v.y * sy, v.z * sz};
    m.withers_x *= sx;
    // The centre is taken over the whole model, tail and fleece included, and not over the core.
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
    // Nine points along the base tube's top line, at angle 0, make the crest follow the tube's
    // curve.
    for (int i = 0; i <= 8; ++i) {
        double t = t0 + (t1 - t0) * i / 8.0;
        Vec3 s = base.surface(t, 0);
        Vec3 ctr, T, L, U;
        base.frame(t, ctr, T, L, U);
        // The point is moved from the surface towards the tube's centre by sink * height, so the
        // root is buried and no gap shows. The horse's mane goes in by 0.4 * 0.07 = 0.028 m.
        c.path.push_back(s - normalize(s - ctr) * (sink * height));
    }
    // Section takes the half-width, then the reach above and below the path. The crest has about
    // half its height at the ends, where k is 0.06, and its full height in the middle, where k is
    // 1.
    c.section = [height, half_w](double t) {
        // The clamp keeps k above 0 at both ends, so the crest does not thin out completely and
        // sqrt gets no negative value.
        double k = std::sin(PI * std::clamp(t, 0.02, 0.98));
        return Section{half_w * (0.5 + 0.5 * k), height * (0.35 + 0.65 * std::sqrt(k)), height * 0.5, 2.0};
    };
    c.v_norm = true;
    c.round_start = half_w;
    c.round_end = half_w;
    // resolve comes after the path, section and rounding are set and before build; the other tubes
    // here keep the same order. The mesh is finer than the body's, at 0.7 of its edge.
    resolve(c, edge * 0.7, 10);
    return c.build(mat);
}

// The name is the link to the parts: it must match the one given to build, ellipsoid, cards or a
// plan's _mat field. Opacity is not set here; the fur and hair materials add it afterwards.
MaterialDef mat(std::string name, std::string file, Texture tex) {
    MaterialDef m;
    m.name = std::move(name);
    m.texture_file = std::move(file);
    m.texture = std::move(tex);
    return m;
}


// Legs coloured from `top` to `bottom` between the two t marks (0 at the
// leg's top, 1 at the foot).
Texture leg_paint(RGB top, RGB bottom, double t0, double t1, unsigned seed) {
    return paint(128, 256, [=](double u, double t, double&) {
        double g = grain(u, t, 8, seed, 3);
        // The grain shifts t slightly before the step, so the border between the two colours is
        // ragged and not a clean ring.
        RGB c = mix(top, bottom, smoothstep(t0, t1, t + 0.03 * g));
        return scale(c, 1 + 0.08 * g);
    });
}

Texture hair_paint(RGB base, unsigned seed, double contrast = 0.35) {
    return paint(256, 256, [=](double u, double t, double&) {
        // The noise has 96 cells round the tube and 4 along it, which stretches it into streaks
        // along the hair. For noise from 0 to 1, the default contrast gives a brightness from 0.65
        // to 1.35; the hooves use 0.15 and look almost even.
        double s = fbm(u * 96, t * 4, 0.5, seed, 3, 96, 4) * 2 - 1;
        return scale(base, 1 + contrast * s);
    });
}

Texture eye_paint() {
    return paint(64, 64, [](double u, double t, double&) {
        // A faint highlight on one side keeps the eye from reading as a hole.
        double hl = std::exp(-(std::pow((u - 0.3) * 10, 2) + std::pow((t - 0.35) * 10, 2)));
        // The highlight reaches 0.8 of the pale colour at u = 0.3, t = 0.35 and has fallen to
        // about 0.3 at a distance of 0.1.
        return mix(rgb(18, 12, 10), rgb(200, 200, 205), hl * 0.8);
    });
}

// ---- Horse --------------------------------------------------------------------------

AnimalModel horse(double e) {
    // The edge length e changes how finely the surfaces are divided, not the measures below. These
    // are close to the real size in metres; finish makes the final correction.
    BodyPlan q;
    q.xr = 0;
    q.xf = 1.56;
    q.zc = 1.13;
    q.round_r = 0.26;
    q.round_f = 0.24;
    // The withers lie at this share of the way from xr to xf, here 0.72 * 1.56 = 1.12, and the
    // torso table has its highest row close by, at 0.74. Change the two together, because measure
    // looks for the height at this place.
    q.withers_t = 0.72;
    q.n_torso = 2.15;
    // A row holds the place along the torso, from 0 at the rump to 1 at the chest, then the height
    // of the back, the height of the belly and the half-width. Heights count from the ground. The
    // widest row, 0.30, gives the 0.60 m listed for the horse.
    q.torso = {{0.0, 1.36, 0.92, 0.20}, {0.10, 1.47, 0.88, 0.25}, {0.20, 1.50, 0.86, 0.27}, {0.35, 1.47, 0.84, 0.29},
               {0.50, 1.44, 0.80, 0.30}, {0.65, 1.48, 0.77, 0.29}, {0.74, 1.53, 0.76, 0.26}, {0.86, 1.44, 0.80, 0.23},
               {1.0, 1.28, 0.95, 0.17}};
    // The parts overlap instead of being joined: the neck starts at x = 1.22, well inside a torso
    // that ends at 1.56, and the head starts inside the neck's upper end. Keep such overlaps when
    // moving a path, or a gap opens.
    q.neck_path = {{1.22, 0, 1.16}, {1.52, 0, 1.36}, {1.72, 0, 1.52}, {1.86, 0, 1.60}};
    // After the place along the path, a neck row gives the half-width and the reach above and
    // below the path. Unlike the torso rows, these are no heights from the ground.
    q.neck = {{0.0, 0.20, 0.28, 0.32}, {0.3, 0.15, 0.19, 0.23}, {0.65, 0.11, 0.13, 0.15}, {1.0, 0.09, 0.10, 0.12}};
    q.head_path = {{1.84, 0, 1.64}, {1.98, 0, 1.49}, {2.10, 0, 1.33}, {2.20, 0, 1.18}};
    q.head = {{0.0, 0.09, 0.07, 0.09},   {0.15, 0.115, 0.08, 0.15}, {0.3, 0.105, 0.078, 0.14},
              {0.55, 0.08, 0.07, 0.09}, {0.85, 0.07, 0.065, 0.075}, {1.0, 0.075, 0.065, 0.07}};
    q.head_round0 = 0.07;
    q.head_round1 = 0.07;
    q.fore.y = 0.14;
    // The joints run from the top of the leg down to the foot. A row gives x and the height,
    // followed by two radii.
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
    q.ear = EarShape{};
    q.ear.t = 0.05;
    q.ear.theta = 0.55;
    q.ear.dir = {-0.15, 0.25, 1};
    q.ear.len = 0.15;
    q.ear.width = 0.07;
    q.ear.thick = 0.012;
    q.ear_mat = "Coat";
    q.eye_t = 0.2;
    // Angles round a tube are in radians from its top line, with PI on the underside. 1.15 puts
    // the eye about 66 degrees round to the side.
    q.eye_theta = 1.15;
    q.eye_r = 0.022;
    q.tail_path = {{0.03, 0, 1.38}, {-0.07, 0, 1.26}, {-0.11, 0, 1.0}, {-0.10, 0, 0.62}};
    q.tail = {{0, 0.045, 0.045, 0.045}, {0.25, 0.07, 0.08, 0.08}, {0.7, 0.08, 0.09, 0.09}, {1, 0.05, 0.06, 0.06}};
    q.tail_round = 0.06;
    q.tail_mat = "Mane";
    AnimalModel m;
    // build_quad appends the standard parts and hands back their tubes. The extras below take
    // their places from these tubes, so they must come after this call and they follow the body
    // when the plan changes.
    QuadBody b = build_quad(q, e, m.parts);
    m.parts.push_back(crest(b.neck, 0.12, 0.99, 0.07, 0.022, e, "Mane"));
    // Forelock over the forehead.
    {
        Tube f;
        Vec3 a = b.head.surface(0.02, 0), c = b.head.surface(0.22, 0);
        // The root is lifted by 1 cm and the middle pushed 2 cm forwards and up, so the tuft
        // arches over the forehead before its end meets the skin again.
        f.path = {lift(a, 0.01), lerp(a, c, 0.5) + Vec3{0.02, 0, 0.02}, c};
        f.section = constant({0.03, 0.015, 0.015, 2});
        f.round_end = 0.03;
        f.v_norm = true;
        resolve(f, e * 0.5, 10);
        m.parts.push_back(f.build("Mane"));
    }
    // Still in the plan's coordinates; finish scales and shifts it together with the vertices.
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB bay = rgb(122, 68, 36);
    m.materials = {
        mat("Coat", "coat.png", coat(512, bay, 0.12, 11)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                double g = grain(u, t, 8, 12);
                RGB c = scale(bay, 1 + 0.08 * g);
                // u runs round the head from its top line, so du is 0 there and 0.5 underneath,
                // the same on the left and the right. Patterns built on du come out symmetric.
                double du = std::min(u, 1 - u);
                // With its higher edge first, smoothstep falls instead of rising: the first factor
                // is 1 below du = 0.04 and 0 above 0.07. The product leaves a narrow stripe on top
                // that sets in between t = 0.18 and 0.3 and fades out from 0.85.
                double blaze = smoothstep(0.07, 0.04, du) * smoothstep(0.18, 0.3, t) * smoothstep(1.0, 0.85, t);
                c = mix(c, rgb(236, 232, 224), blaze);
                // The dark muzzle is mixed in last, over the coat and the stripe. A full blaze
                // halves it, so the stripe does not end in a hard edge.
                return mix(c, rgb(52, 36, 30), smoothstep(0.85, 0.97, t) * (1 - blaze * 0.5));
            })),
        mat("Legs", "legs.png", leg_paint(bay, rgb(28, 22, 20), 0.42, 0.55, 13)),
        mat("Mane", "mane.png", hair_paint(rgb(30, 22, 18), 14)),
        mat("Hoof", "hoof.png", hair_paint(rgb(48, 44, 40), 15, 0.15)),
        mat("Eye", "eye.png", eye_paint()),
    };
    return m;
}

// ---- Shared pieces -------------------------------------------------------------------

// A tapering tube through points with one radius per point (horns, antler
// tines, teats, beards), with a rounded tip.
Part spike(const std::vector<Vec3>& pts, const std::vector<double>& r, double edge, const std::string& mat) {
    // One radius serves both directions, which makes the section round. r needs one entry per
    // point and at least one, since its last entry is read below.
    std::vector<std::array<double, 2>> radii;
    for (double x : r) radii.push_back({x, x});
    Tube t = limb_tube(pts, radii);
    // Twice the last radius plus 4 mm draws the tip out to a point: a horn ending at 0.004 gets 12
    // mm of rounding.
    t.round_end = r.back() * 2 + 0.004;
    t.v_norm = true;
    resolve(t, edge * 0.5, 8);
    return t.build(mat);
}

// Fur or hair cards' textures: strands in `base`, and the opacity picture
// (grey in the red channel) with tapered strands, opaque at the root.
Texture strand_colour(RGB base, unsigned seed) {
    return paint(256, 256, [=](double u, double t, double&) {
        double s = fbm(u * 64, t * 2, 0.5, seed, 3, 64, 2) * 2 - 1;
        // Besides the streaks, the colour darkens towards the tip, by 10 % at t = 1.
        return scale(base, 1 + 0.12 * s - 0.1 * t);
    });
}
Texture strand_opacity(unsigned seed) {
    return paint(256, 256, [=](double u, double t, double&) {
        // t = 0 is the root (top row), t = 1 the tip.
        double strand = fbm(u * 48, t * 1.5, 0.25, seed, 2, 48, 2);
        // The share of strands kept falls from 1 at the root to 0 at the tip; halfway it is about
        // 0.70.
        double keep = smoothstep(1.0, 0.35, t) * 0.55 + 0.45 * (1 - t);
        // A strand stays where its noise lies above 1 - keep, so halfway down, values over about
        // 0.30 remain. The threshold rises towards the tip, which narrows the strands. The first
        // 18 % are opaque whatever the noise, so the root is closed.
        double a = t < 0.18 ? 1.0 : smoothstep(1 - keep - 0.06, 1 - keep + 0.06, strand);
        return RGB{a, a, a};
    });
}

Texture patches(int size, RGB base, RGB patch, double amount, int cells, unsigned seed, double sharp = 0.05) {
    return paint(size, size, [=](double u, double t, double&) {
        double n = fbm(u * cells, t * cells, 0.3, seed, 4, cells, cells);
        double k = smoothstep(amount - sharp, amount + sharp, n);
        // Another seed keeps the grain from following the outline of the patches.
        double g = grain(u, t, 16, seed + 3, 2);
        return scale(mix(base, patch, k), 1 + 0.05 * g);
    });
}

// ---- Donkey -------------------------------------------------------------------------

AnimalModel donkey(double e) {
    BodyPlan q;
    q.xr = 0;
    q.xf = 1.22;
    q.zc = 0.80;
    q.round_r = 0.2;
    q.round_f = 0.18;
    q.withers_t = 0.74;
    q.n_torso = 2.15;
    q.torso = {{0.0, 0.98, 0.66, 0.13}, {0.12, 1.08, 0.62, 0.17}, {0.25, 1.09, 0.60, 0.19}, {0.5, 1.06, 0.54, 0.20},
               {0.7, 1.08, 0.55, 0.19}, {0.76, 1.10, 0.55, 0.17}, {0.88, 1.03, 0.58, 0.15}, {1.0, 0.90, 0.68, 0.12}};
    q.neck_path = {{0.95, 0, 0.84}, {1.16, 0, 0.98}, {1.32, 0, 1.09}, {1.42, 0, 1.14}};
    q.neck = {{0.0, 0.14, 0.21, 0.24}, {0.3, 0.11, 0.15, 0.18}, {0.65, 0.085, 0.11, 0.12}, {1.0, 0.075, 0.09, 0.10}};
    q.head_path = {{1.40, 0, 1.20}, {1.52, 0, 1.08}, {1.62, 0, 0.96}, {1.70, 0, 0.86}};
    q.head = {{0.0, 0.075, 0.065, 0.08}, {0.15, 0.095, 0.07, 0.115}, {0.35, 0.085, 0.068, 0.10},
              {0.6, 0.068, 0.06, 0.072}, {0.88, 0.062, 0.058, 0.062}, {1.0, 0.066, 0.055, 0.055}};
    q.head_round0 = 0.06;
    q.head_round1 = 0.06;
    q.fore.y = 0.10;
    q.fore.joints = {{1.02, 0.78, 0.08, 0.11}, {0.96, 0.60, 0.06, 0.08}, {0.955, 0.45, 0.042, 0.05},
                     {0.96, 0.33, 0.034, 0.038}, {0.965, 0.21, 0.025, 0.028}, {0.97, 0.12, 0.03, 0.034},
                     {0.985, 0.06, 0.025, 0.028}};
    q.hind.y = 0.11;
    q.hind.joints = {{0.22, 0.82, 0.11, 0.14}, {0.28, 0.60, 0.08, 0.11}, {0.17, 0.46, 0.046, 0.065},
                     {0.11, 0.35, 0.032, 0.05}, {0.115, 0.22, 0.025, 0.029}, {0.125, 0.12, 0.03, 0.034},
                     {0.14, 0.06, 0.025, 0.028}};
    q.foot = Foot::Hoof;
    q.foot_len = 0.085;
    q.foot_w = 0.075;
    q.foot_h = 0.065;
    q.ear.t = 0.06;
    q.ear.theta = 0.5;
    // The ear points up, leaning back and out. finish scales by the height of the withers and not
    // of the ears, so long ears raise the top of the model without shrinking the body.
    q.ear.dir = {-0.3, 0.35, 1};
    q.ear.len = 0.27;
    q.ear.width = 0.085;
    q.ear.thick = 0.012;
    q.ear.shape = {{0, 0.5, 0, 0}, {0.35, 1.0, 0, 0}, {0.75, 0.75, 0, 0}, {1, 0.2, 0, 0}};
    q.ear_mat = "Ear";
    q.eye_t = 0.22;
    q.eye_theta = 1.15;
    q.eye_r = 0.018;
    q.tail_path = {{0.02, 0, 0.98}, {-0.05, 0, 0.90}, {-0.07, 0, 0.70}, {-0.065, 0, 0.50}};
    // The tail ends thin at z = 0.50; the tuft below starts at 0.55, so the two overlap.
    q.tail = {{0, 0.035, 0.035, 0.035}, {0.5, 0.022, 0.022, 0.022}, {1, 0.02, 0.02, 0.02}};
    // The coat picture places the stripe and the cross by position on the torso, so t has to run
    // once from 0 to 1 along it instead of tiling.
    q.torso_v_norm = true;
    // The neck needs a plain picture of its own: with the coat's, the shoulder cross and the pale
    // belly would show up on it again.
    q.neck_mat = "Neck";
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    m.parts.push_back(crest(b.neck, 0.1, 0.99, 0.06, 0.018, e, "Mane"));
    {
        // The switch of long hair at the tail's end.
        Tube tuft;
        tuft.path = {{-0.065, 0, 0.55}, {-0.06, 0, 0.44}, {-0.055, 0, 0.36}};
        tuft.section = [](double t) {
            // k is 0.45 at both ends and 1 in the middle, which gives a spindle: a half-width of
            // 0.018 m at the ends and 0.04 m between them.
            double k = std::sin(PI * (0.15 + 0.7 * t));
            return Section{0.04 * k, 0.045 * k, 0.045 * k, 2};
        };
        tuft.round_start = 0.03;
        tuft.round_end = 0.04;
        tuft.v_norm = true;
        resolve(tuft, e * 0.6, 10);
        m.parts.push_back(tuft.build("Mane"));
    }
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB grey = rgb(128, 116, 106), pale = rgb(222, 214, 204), dark = rgb(54, 46, 42);
    m.materials = {
        mat("Coat", "coat.png", paint(512, 512, [=](double u, double t, double&) {
                double g = grain(u, t, 12, 21);
                double du = std::min(u, 1 - u);  // 0 on the back line
                RGB c = mix(grey, pale, smoothstep(0.32, 0.45, du));      // pale belly
                c = mix(c, dark, smoothstep(0.022, 0.01, du) * 0.8);     // dorsal stripe
                // The band is full within 0.02 of t = 0.74 and gone at 0.05. It runs down the
                // shoulder until du = 0.1 and has faded out at 0.2. The 0.74 repeats withers_t;
                // move both together.
                double cross = smoothstep(0.05, 0.02, std::fabs(t - 0.74)) * smoothstep(0.2, 0.1, du);
                c = mix(c, dark, 0.6 * cross);                           // shoulder cross
                return scale(c, 1 + 0.07 * g);
            })),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                double g = grain(u, t, 8, 22);
                RGB c = scale(grey, 1 + 0.06 * g);
                // Pale muzzle and the pale ring round the eyes.
                c = mix(c, pale, smoothstep(0.68, 0.8, t));
                // This is the distance from u = 0.3 on either side, so one formula paints the
                // rings round both eyes. The 0.22 in the next line repeats eye_t.
                double du = std::fabs(std::min(u, 1 - u) - 0.3);
                c = mix(c, pale, 0.7 * smoothstep(0.06, 0.02, std::hypot(du, t - 0.22)));
                // Mixed in last, so the dark end of the nose lies over the pale muzzle that began
                // at t = 0.68.
                return mix(c, rgb(40, 34, 32), smoothstep(0.93, 0.99, t));
            })),
        mat("Neck", "neck.png", coat(256, grey, 0.08, 27)),
        mat("Ear", "ear.png", paint(128, 256, [=](double u, double t, double&) {
                double g = grain(u, t, 8, 23);
                return scale(mix(grey, dark, smoothstep(0.75, 0.95, t)), 1 + 0.06 * g);
            })),
        mat("Legs", "legs.png", leg_paint(grey, rgb(150, 140, 130), 0.3, 0.8, 24)),
        mat("Mane", "mane.png", hair_paint(rgb(62, 52, 46), 25)),
        mat("Hoof", "hoof.png", hair_paint(rgb(60, 54, 48), 26, 0.15)),
        mat("Eye", "eye.png", eye_paint()),
    };
    return m;
}

// ---- Holstein-Friesian cow ------------------------------------------------------------

AnimalModel cow(double e) {
    BodyPlan q;
    q.xr = 0;
    q.xf = 1.78;
    q.zc = 1.06;
    q.round_r = 0.22;
    q.round_f = 0.26;
    q.withers_t = 0.8;
    q.n_torso = 2.5;
    // The belly hangs lowest at t = 0.45, and the half-width of 0.375 there gives the 0.75 m
    // listed for the cow.
    q.torso = {{0.0, 1.36, 0.96, 0.22}, {0.1, 1.47, 0.86, 0.29}, {0.2, 1.48, 0.78, 0.32}, {0.45, 1.45, 0.62, 0.375},
               {0.65, 1.46, 0.64, 0.36}, {0.8, 1.50, 0.70, 0.31}, {0.92, 1.40, 0.74, 0.25}, {1.0, 1.25, 0.84, 0.18}};
    q.neck_path = {{1.45, 0, 1.12}, {1.72, 0, 1.24}, {1.92, 0, 1.30}, {2.0, 0, 1.32}};
    q.neck = {{0.0, 0.24, 0.30, 0.38}, {0.35, 0.19, 0.22, 0.30}, {0.7, 0.15, 0.16, 0.21}, {1.0, 0.12, 0.13, 0.15}};
    q.head_path = {{1.98, 0, 1.43}, {2.14, 0, 1.30}, {2.30, 0, 1.14}, {2.42, 0, 1.03}};
    q.head = {{0.0, 0.11, 0.06, 0.09},  {0.15, 0.12, 0.075, 0.12}, {0.4, 0.10, 0.07, 0.105},
              {0.7, 0.085, 0.065, 0.08}, {0.9, 0.09, 0.065, 0.075}, {1.0, 0.09, 0.06, 0.06}};
    q.head_n = 2.4;
    q.head_round0 = 0.08;
    q.head_round1 = 0.06;
    q.fore.y = 0.20;
    q.fore.joints = {{1.55, 1.0, 0.13, 0.17}, {1.50, 0.72, 0.10, 0.12}, {1.50, 0.55, 0.07, 0.08},
                     {1.51, 0.40, 0.056, 0.06}, {1.52, 0.24, 0.042, 0.045}, {1.53, 0.13, 0.05, 0.055},
                     {1.56, 0.07, 0.045, 0.05}};
    q.hind.y = 0.21;
    q.hind.joints = {{0.30, 1.15, 0.17, 0.22}, {0.42, 0.80, 0.12, 0.16}, {0.28, 0.62, 0.075, 0.10},
                     {0.18, 0.48, 0.055, 0.075}, {0.20, 0.28, 0.042, 0.045}, {0.22, 0.13, 0.05, 0.055},
                     {0.25, 0.07, 0.045, 0.05}};
    q.foot = Foot::Cloven;
    q.foot_len = 0.15;
    q.foot_w = 0.12;
    q.foot_h = 0.08;
    q.ear.t = 0.1;
    q.ear.theta = 1.25;
    q.ear.dir = {-0.25, 1, 0.1};
    q.ear.len = 0.2;
    q.ear.width = 0.14;
    q.ear.thick = 0.014;
    q.ear.flat = {1, 0, 0.4};
    q.ear.tip_off = {0, 0, -0.05};
    q.ear_mat = "Ear";
    q.eye_t = 0.22;
    q.eye_theta = 1.2;
    q.eye_r = 0.026;
    q.tail_path = {{0.04, 0, 1.42}, {-0.04, 0, 1.38}, {-0.06, 0, 1.05}, {-0.05, 0, 0.62}};
    q.tail = {{0, 0.04, 0.04, 0.04}, {0.2, 0.03, 0.03, 0.03}, {1, 0.018, 0.018, 0.018}};
    // The patches are painted once over the torso's length; tiling would repeat them along the
    // body.
    q.torso_v_norm = true;
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    (void)b;
    // Hook bones at the top of the hips give the cow's angular rump.
    add_pair(m.parts, ellipsoid({0.36, 0.25, 1.38}, 0.1, 0.07, 0.08, 20, 10, "Coat"));
    // Udder and teats.
    m.parts.push_back(ellipsoid({0.42, 0, 0.66}, 0.22, 0.17, 0.14, 40, 20, "Udder"));
    // Two places along the body, mirrored, make four teats. They start at z = 0.58, inside the
    // udder, and hang down to 0.46, below its lowest point at 0.52.
    for (double x : {0.34, 0.50})
        add_pair(m.parts, spike({{x, 0.08, 0.58}, {x, 0.085, 0.50}, {x, 0.09, 0.46}}, {0.018, 0.015, 0.013}, e, "Udder"));
    {
        Tube sw;
        // Starts at z = 0.68, above the tail's end at 0.62, so the tail runs into the hair.
        sw.path = {{-0.05, 0, 0.68}, {-0.045, 0, 0.55}, {-0.04, 0, 0.46}};
        sw.section = [](double t) {
            double k = std::sin(PI * (0.12 + 0.76 * t));
            return Section{0.04 * k, 0.045 * k, 0.045 * k, 2};
        };
        sw.round_start = 0.03;
        sw.round_end = 0.04;
        sw.v_norm = true;
        resolve(sw, e * 0.6, 10);
        m.parts.push_back(sw.build("Switch"));
    }
    // Moist muzzle.
    {
        Vec3 c, T, L, U;
        // The head slopes, so the muzzle takes its axes from the head's own frame at this place
        // and lies square to it. Moved 1 cm forwards, it covers the end of the head.
        b.head.frame(0.97, c, T, L, U);
        m.parts.push_back(ellipsoid(c + T * 0.01, T, L, U, 0.05, 0.085, 0.06, 30, 14, "Muzzle"));
    }
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB white = rgb(240, 238, 232), black = rgb(24, 22, 22);
    m.materials = {
        mat("Coat", "coat.png", patches(512, white, black, 0.5, 3, 31, 0.03)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                double du = std::min(u, 1 - u);
                double blaze = smoothstep(0.09, 0.06, du) * smoothstep(0.08, 0.2, t);
                RGB c = mix(black, white, blaze);
                return scale(c, 1 + 0.05 * grain(u, t, 8, 32));
            })),
        mat("Ear", "ear.png", paint(128, 128, [=](double u, double t, double&) {
                return scale(black, 1 + 0.1 * grain(u, t, 8, 33));
            })),
        mat("Legs", "legs.png", paint(128, 256, [=](double u, double t, double&) {
                double n = fbm(u * 3, t * 3, 0.7, 34, 3, 3, 3);
                // The second factor is 1 above t = 0.35 on the leg and 0 from 0.5 on, so black
                // patches stay on the upper leg and the lower leg is white.
                double k = smoothstep(0.48, 0.52, n) * smoothstep(0.5, 0.35, t);
                return scale(mix(white, black, k), 1 + 0.05 * grain(u, t, 8, 35));
            })),
        mat("Hoof", "hoof.png", hair_paint(rgb(50, 46, 44), 36, 0.15)),
        mat("Udder", "udder.png", coat(128, rgb(226, 176, 166), 0.08, 37)),
        mat("Switch", "switch.png", hair_paint(rgb(235, 232, 225), 38)),
        mat("Muzzle", "muzzle.png", coat(128, rgb(70, 58, 60), 0.15, 39)),
        mat("Eye", "eye.png", eye_paint()),
    };
    return m;
}

// ---- Llama and alpaca -------------------------------------------------------------------

std::function<double(Vec3, double, double)> wool(double amp, double freq, unsigned seed) {
    // The noise is read at the point in space and not at u and t, so the lumps have no seam where
    // u wraps and keep their size on thick and thin parts alike. For noise from 0 to 1 the result
    // lies between -amp and amp; a frequency of 14 gives lumps about 7 cm across.
    return [=](Vec3 p, double, double) {
        return amp * (fbm(p.x * freq, p.y * freq, p.z * freq, seed, 3) * 2 - 1);
    };
}

// Values set after the two branches apply to both animals. What one branch sets and the other
// leaves out keeps its BodyPlan default there, as leg_bump does for the llama.
AnimalModel camelid(double e, bool alpaca) {
    BodyPlan q;
    AnimalModel m;
    if (!alpaca) {
        q.xf = 1.05;
        q.zc = 0.92;
        q.round_r = 0.2;
        q.round_f = 0.2;
        q.withers_t = 0.82;
        q.torso = {{0.0, 0.98, 0.84, 0.16}, {0.12, 1.07, 0.78, 0.20}, {0.5, 1.09, 0.70, 0.225},
                   {0.82, 1.12, 0.72, 0.19}, {1.0, 1.0, 0.82, 0.15}};
        q.neck_path = {{0.88, 0, 0.98}, {1.0, 0, 1.20}, {1.06, 0, 1.45}, {1.09, 0, 1.66}};
        q.neck = {{0.0, 0.14, 0.16, 0.18}, {0.3, 0.10, 0.115, 0.125}, {1.0, 0.072, 0.075, 0.08}};
        q.head_path = {{1.05, 0, 1.68}, {1.16, 0, 1.66}, {1.28, 0, 1.60}, {1.36, 0, 1.56}};
        q.head = {{0.0, 0.065, 0.05, 0.06}, {0.2, 0.07, 0.055, 0.075}, {0.55, 0.05, 0.045, 0.055},
                  {0.9, 0.042, 0.042, 0.045}, {1.0, 0.045, 0.04, 0.04}};
        q.fore.y = 0.11;
        q.fore.joints = {{0.92, 0.85, 0.08, 0.10}, {0.88, 0.62, 0.05, 0.06}, {0.88, 0.45, 0.035, 0.04},
                         {0.885, 0.33, 0.03, 0.032}, {0.89, 0.18, 0.022, 0.025}, {0.895, 0.08, 0.025, 0.027},
                         {0.92, 0.04, 0.023, 0.025}};
        q.hind.y = 0.12;
        q.hind.joints = {{0.18, 0.90, 0.11, 0.13}, {0.27, 0.62, 0.07, 0.09}, {0.17, 0.45, 0.045, 0.055},
                         {0.11, 0.33, 0.03, 0.04}, {0.115, 0.18, 0.022, 0.025}, {0.12, 0.08, 0.025, 0.027},
                         {0.14, 0.04, 0.023, 0.025}};
        q.foot_len = 0.11;
        q.foot_w = 0.075;
        q.foot_h = 0.045;
        q.ear.len = 0.16;
        q.ear.width = 0.05;
        q.ear.mid_off = {0, 0.012, 0};
        q.ear.tip_off = {0, -0.02, 0};
        q.tail_path = {{0.02, 0, 1.0}, {-0.06, 0, 1.0}, {-0.11, 0, 0.93}};
        q.tail = {{0, 0.05, 0.05, 0.05}, {1, 0.032, 0.032, 0.032}};
        // The relief is 8 mm deep, half of the alpaca's, because the llama's wool is to look
        // smooth.
        q.torso_bump = wool(0.008, 14, 41);
        q.neck_bump = wool(0.005, 18, 42);
    } else {
        q.xf = 0.86;
        q.zc = 0.68;
        q.round_r = 0.24;
        q.round_f = 0.24;
        q.withers_t = 0.8;
        q.torso = {{0.0, 0.76, 0.58, 0.17}, {0.12, 0.86, 0.50, 0.21}, {0.5, 0.88, 0.44, 0.225},
                   {0.8, 0.90, 0.47, 0.205}, {1.0, 0.80, 0.56, 0.16}};
        q.neck_path = {{0.70, 0, 0.74}, {0.82, 0, 0.96}, {0.88, 0, 1.16}, {0.90, 0, 1.32}};
        q.neck = {{0.0, 0.13, 0.15, 0.16}, {0.3, 0.115, 0.125, 0.13}, {1.0, 0.09, 0.095, 0.095}};
        q.head_path = {{0.88, 0, 1.36}, {0.96, 0, 1.35}, {1.05, 0, 1.30}, {1.11, 0, 1.27}};
        q.head = {{0.0, 0.065, 0.055, 0.06}, {0.25, 0.07, 0.055, 0.07}, {0.6, 0.05, 0.045, 0.052},
                  {0.9, 0.04, 0.04, 0.043}, {1.0, 0.042, 0.037, 0.037}};
        q.fore.y = 0.10;
        q.fore.joints = {{0.72, 0.62, 0.08, 0.09}, {0.70, 0.45, 0.062, 0.068}, {0.70, 0.32, 0.042, 0.047},
                         {0.705, 0.23, 0.028, 0.03}, {0.71, 0.13, 0.02, 0.022}, {0.715, 0.06, 0.022, 0.024},
                         {0.73, 0.03, 0.02, 0.022}};
        q.hind.y = 0.10;
        q.hind.joints = {{0.14, 0.66, 0.10, 0.12}, {0.22, 0.45, 0.075, 0.09}, {0.14, 0.34, 0.05, 0.06},
                         {0.09, 0.24, 0.03, 0.04}, {0.095, 0.13, 0.02, 0.022}, {0.10, 0.06, 0.022, 0.024},
                         {0.11, 0.03, 0.02, 0.022}};
        q.foot_len = 0.085;
        q.foot_w = 0.065;
        q.foot_h = 0.035;
        q.ear.len = 0.10;
        q.ear.width = 0.04;
        q.tail_path = {{0.01, 0, 0.80}, {-0.05, 0, 0.79}, {-0.08, 0, 0.71}};
        q.tail = {{0, 0.05, 0.05, 0.05}, {1, 0.04, 0.04, 0.04}};
        // Deeper and coarser than the llama's wool: 16 mm at a frequency of 11, so lumps of about
        // 9 cm.
        q.torso_bump = wool(0.016, 11, 43);
        q.neck_bump = wool(0.012, 13, 44);
        q.leg_bump = [](Vec3 p, double t, double) {
            // Fleece on the upper legs only.
            return (1 - smoothstep(0.3, 0.45, t)) * 0.012 * (fbm(p.x * 14, p.y * 14, p.z * 14, 45, 3) * 2 - 1);
        };
    }
    q.n_torso = 2.0;
    q.head_round0 = 0.05;
    q.head_round1 = 0.04;
    q.foot = Foot::Cloven;
    q.ear.t = 0.06;
    q.ear.theta = 0.5;
    q.ear.dir = {0.1, 0.25, 1};
    q.ear.thick = 0.01;
    q.ear.shape = {{0, 0.6, 0, 0}, {0.4, 1.0, 0, 0}, {0.8, 0.7, 0, 0}, {1, 0.25, 0, 0}};
    q.ear_mat = "Head";
    q.eye_t = 0.25;
    q.eye_theta = 1.15;
    q.eye_r = alpaca ? 0.017 : 0.019;
    q.tail_mat = "Coat";
    QuadBody b = build_quad(q, e, m.parts);
    if (alpaca) {
        // The Huacaya's topknot of fleece over the forehead.
        Vec3 c, T, L, U;
        // The topknot is centred 4 cm above the head's centre line with a half-height of 7.5 cm,
        // so its lower part is buried in the head.
        b.head.frame(0.08, c, T, L, U);
        Part knot = ellipsoid(c + U * 0.04 + T * 0.01, 0.095, 0.09, 0.075, 48, 24, "Coat");
        auto bump = wool(0.01, 25, 46);
        // An ellipsoid comes back as a finished part, so its vertices are moved here by hand:
        // outwards from near its centre, or inwards, by up to 1 cm.
        for (auto& v : knot.v) v = v + normalize(v - (c + U * 0.04)) * bump(v, 0, 0);
        m.parts.push_back(knot);
    }
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    if (!alpaca) {
        const RGB brown = rgb(118, 78, 48), cream = rgb(226, 212, 186);
        // The parts carry the same five material names for both animals, so both lists must supply
        // Coat, Head, Legs, Hoof and Eye.
        m.materials = {
            mat("Coat", "coat.png", patches(512, brown, cream, 0.58, 2, 51, 0.04)),
            mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                    double g = grain(u, t, 8, 52);
                    RGB c = mix(brown, rgb(70, 50, 36), smoothstep(0.8, 0.95, t));
                    return scale(c, 1 + 0.06 * g);
                })),
            mat("Legs", "legs.png", leg_paint(brown, cream, 0.3, 0.5, 53)),
            mat("Hoof", "hoof.png", hair_paint(rgb(52, 44, 40), 54, 0.15)),
            mat("Eye", "eye.png", eye_paint()),
        };
    } else {
        const RGB fawn = rgb(196, 160, 112);
        m.materials = {
            mat("Coat", "coat.png", paint(512, 512, [=](double u, double t, double&) {
                    // Equal cell counts in both directions make the noise read as curls and not as
                    // streaks. The brightness runs from 0.86 to 1.12.
                    double curl = fbm(u * 48, t * 48, 0.3, 55, 3, 48, 48);
                    return scale(fawn, 0.86 + 0.26 * curl);
                })),
            mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                    double g = grain(u, t, 8, 56);
                    return scale(mix(fawn, rgb(150, 116, 80), smoothstep(0.5, 0.95, t)), 1 + 0.06 * g);
                })),
            mat("Legs", "legs.png", leg_paint(fawn, rgb(150, 116, 80), 0.32, 0.5, 57)),
            mat("Hoof", "hoof.png", hair_paint(rgb(52, 44, 40), 58, 0.15)),
            mat("Eye", "eye.png", eye_paint()),
        };
    }
    return m;
}
// The table stores functions of the edge length alone, so the second argument is bound here.
AnimalModel llama(double e) { return camelid(e, false); }
AnimalModel alpaca(double e) { return camelid(e, true); }

// ---- Saanen goat ------------------------------------------------------------------------

AnimalModel goat(double e) {
    BodyPlan q;
    q.xf = 0.82;
    q.zc = 0.58;
    q.round_r = 0.14;
    q.round_f = 0.15;
    q.withers_t = 0.8;
    q.n_torso = 2.2;
    q.torso = {{0.0, 0.64, 0.52, 0.10}, {0.12, 0.75, 0.48, 0.13}, {0.5, 0.73, 0.38, 0.16},
               {0.8, 0.77, 0.42, 0.13}, {1.0, 0.68, 0.50, 0.10}};
    q.neck_path = {{0.68, 0, 0.60}, {0.82, 0, 0.76}, {0.90, 0, 0.90}, {0.93, 0, 0.96}};
    q.neck = {{0.0, 0.09, 0.11, 0.13}, {0.4, 0.065, 0.075, 0.09}, {1.0, 0.05, 0.055, 0.065}};
    q.head_path = {{0.92, 0, 1.03}, {1.01, 0, 0.97}, {1.11, 0, 0.89}, {1.19, 0, 0.83}};
    q.head = {{0.0, 0.055, 0.045, 0.05}, {0.2, 0.06, 0.05, 0.065}, {0.55, 0.045, 0.042, 0.05},
              {0.9, 0.033, 0.035, 0.037}, {1.0, 0.035, 0.033, 0.032}};
    q.head_round0 = 0.04;
    q.head_round1 = 0.03;
    q.fore.y = 0.075;
    q.fore.joints = {{0.68, 0.55, 0.06, 0.075}, {0.65, 0.40, 0.04, 0.05}, {0.65, 0.30, 0.03, 0.033},
                     {0.655, 0.21, 0.024, 0.026}, {0.66, 0.12, 0.017, 0.019}, {0.665, 0.06, 0.02, 0.022},
                     {0.675, 0.035, 0.018, 0.02}};
    q.hind.y = 0.08;
    q.hind.joints = {{0.15, 0.62, 0.08, 0.10}, {0.22, 0.42, 0.055, 0.07}, {0.13, 0.32, 0.033, 0.045},
                     {0.08, 0.24, 0.022, 0.035}, {0.085, 0.13, 0.017, 0.019}, {0.09, 0.06, 0.02, 0.022},
                     {0.10, 0.035, 0.018, 0.02}};
    q.foot = Foot::Cloven;
    q.foot_len = 0.06;
    q.foot_w = 0.045;
    q.foot_h = 0.035;
    q.ear.t = 0.1;
    q.ear.theta = 0.95;
    q.ear.dir = {0.15, 1, 0.35};
    q.ear.len = 0.13;
    q.ear.width = 0.055;
    q.ear.thick = 0.009;
    q.ear.flat = {0, -0.3, 1};
    q.ear_mat = "Coat";
    q.eye_t = 0.25;
    q.eye_theta = 1.2;
    q.eye_r = 0.015;
    q.tail_path = {{0.01, 0, 0.66}, {-0.04, 0, 0.71}, {-0.06, 0, 0.77}};
    q.tail = {{0, 0.022, 0.022, 0.022}, {1, 0.012, 0.012, 0.012}};
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    // Horns sweeping back from the poll.
    {
        // The root lies on the head, 0.4 rad to the side of its top line. The horn's other points
        // are offsets from it, so the horn follows the head, and add_pair supplies the second one.
        Vec3 base = b.head.surface(0.12, 0.4);
        add_pair(m.parts, spike({base, base + Vec3{-0.03, 0.012, 0.06}, base + Vec3{-0.09, 0.025, 0.10},
                                 base + Vec3{-0.14, 0.035, 0.10}},
                                {0.016, 0.013, 0.009, 0.004}, e, "Horn"));
    }
    // Beard under the chin.
    {
        // PI is the underside of the head. The beard starts 1 cm above this point, inside the
        // chin, and hangs 8 cm below it.
        Vec3 chin = b.head.surface(0.78, PI);
        m.parts.push_back(spike({chin + Vec3{0, 0, 0.01}, chin + Vec3{-0.01, 0, -0.04}, chin + Vec3{-0.02, 0, -0.08}},
                                {0.018, 0.014, 0.006}, e, "Coat"));
    }
    // Udder.
    m.parts.push_back(ellipsoid({0.22, 0, 0.38}, 0.08, 0.07, 0.065, 30, 16, "Udder"));
    // Fur cards: the ridge of longer hair on the back and the thighs' fringe.
    CardLayout ridge;
    // The ridge covers t from 0.1 to 0.85 and angles close to the back line, up to 0.6 rad or 34
    // degrees.
    ridge.t0 = 0.1;
    ridge.t1 = 0.85;
    ridge.theta0 = 0.05;
    ridge.theta1 = 0.6;
    ridge.count = 260;
    ridge.length = 0.05;
    ridge.width = 0.035;
    ridge.out = 0.4;
    ridge.down = 0.8;
    ridge.back = 0.3;
    ridge.seed = 61;
    m.parts.push_back(cards(b.torso, ridge, "GoatFur"));
    // The copy keeps the ridge's width, out, down and back values, so a change to those above
    // reaches the thighs and the neck too. A seed of its own gives another scatter of cards.
    CardLayout thigh = ridge;
    thigh.t0 = 0.04;
    thigh.t1 = 0.28;
    // From about 69 to 143 degrees round the body: the fringe hangs at the side and towards the
    // belly, at the rear end.
    thigh.theta0 = 1.2;
    thigh.theta1 = 2.5;
    thigh.count = 70;
    thigh.length = 0.045;
    thigh.seed = 62;
    m.parts.push_back(cards(b.torso, thigh, "GoatFur"));
    CardLayout neck = ridge;
    neck.t0 = 0.05;
    neck.t1 = 0.9;
    neck.theta0 = 0.1;
    neck.theta1 = 1.3;
    neck.count = 120;
    neck.length = 0.04;
    neck.seed = 63;
    m.parts.push_back(cards(b.neck, neck, "GoatFur"));
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB white = rgb(236, 232, 222);
    // mat sets a colour picture alone, so the opacity picture and its file name are added by hand
    // before fur is copied into the list below.
    MaterialDef fur = mat("GoatFur", "fur.png", strand_colour(rgb(240, 236, 226), 64));
    fur.opacity_file = "Fur_Alpha.png";
    fur.opacity = strand_opacity(65);
    m.materials = {
        mat("Coat", "coat.png", coat(512, white, 0.06, 66)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                double g = grain(u, t, 8, 67);
                return scale(mix(white, rgb(222, 190, 180), smoothstep(0.85, 0.98, t)), 1 + 0.04 * g);
            })),
        mat("Legs", "legs.png", leg_paint(white, rgb(226, 220, 210), 0.4, 0.9, 68)),
        mat("Hoof", "hoof.png", hair_paint(rgb(120, 110, 100), 69, 0.15)),
        mat("Horn", "horn.png", hair_paint(rgb(170, 160, 140), 70, 0.2)),
        mat("Udder", "udder.png", coat(128, rgb(230, 190, 178), 0.06, 71)),
        mat("Eye", "eye.png", eye_paint()),
        fur,
    };
    return m;
}

// ---- Suffolk ewe, shorn and in full fleece -----------------------------------------------

BodyPlan suffolk_plan() {
    // The plan is kept apart from the building so that both ewes share one set of tables, which
    // the fleece reads again after the body is built.
    BodyPlan q;
    q.xf = 0.92;
    q.zc = 0.56;
    q.round_r = 0.16;
    q.round_f = 0.17;
    q.withers_t = 0.78;
    q.n_torso = 2.2;
    q.torso = {{0.0, 0.64, 0.50, 0.12}, {0.15, 0.74, 0.44, 0.165}, {0.5, 0.74, 0.36, 0.19},
               {0.78, 0.76, 0.40, 0.165}, {1.0, 0.68, 0.48, 0.12}};
    q.neck_path = {{0.76, 0, 0.58}, {0.90, 0, 0.68}, {1.0, 0, 0.76}, {1.03, 0, 0.78}};
    q.neck = {{0.0, 0.11, 0.13, 0.15}, {0.5, 0.075, 0.085, 0.09}, {1.0, 0.06, 0.065, 0.07}};
    q.head_path = {{1.01, 0, 0.84}, {1.09, 0, 0.78}, {1.17, 0, 0.70}, {1.23, 0, 0.64}};
    q.head = {{0.0, 0.06, 0.05, 0.055}, {0.2, 0.065, 0.058, 0.065}, {0.5, 0.05, 0.056, 0.052},
              {0.85, 0.038, 0.045, 0.04}, {1.0, 0.038, 0.04, 0.035}};
    q.head_round0 = 0.05;
    q.head_round1 = 0.035;
    q.fore.y = 0.09;
    q.fore.joints = {{0.78, 0.52, 0.07, 0.08}, {0.76, 0.38, 0.045, 0.05}, {0.76, 0.28, 0.03, 0.033},
                     {0.765, 0.20, 0.024, 0.026}, {0.77, 0.11, 0.017, 0.019}, {0.775, 0.055, 0.02, 0.022},
                     {0.785, 0.03, 0.018, 0.02}};
    q.hind.y = 0.09;
    q.hind.joints = {{0.17, 0.58, 0.09, 0.11}, {0.24, 0.40, 0.06, 0.075}, {0.15, 0.30, 0.035, 0.045},
                     {0.10, 0.22, 0.022, 0.035}, {0.105, 0.12, 0.017, 0.019}, {0.11, 0.055, 0.02, 0.022},
                     {0.12, 0.03, 0.018, 0.02}};
    q.foot = Foot::Cloven;
    q.foot_len = 0.06;
    q.foot_w = 0.046;
    q.foot_h = 0.035;
    q.ear.t = 0.14;
    q.ear.theta = 1.25;
    q.ear.dir = {-0.15, 1, -0.25};
    q.ear.len = 0.12;
    q.ear.width = 0.05;
    q.ear.thick = 0.009;
    q.ear.flat = {0, 0, 1};
    q.ear.tip_off = {0, 0, -0.02};
    q.ear_mat = "Head";
    q.eye_t = 0.24;
    q.eye_theta = 1.2;
    q.eye_r = 0.016;
    q.tail_path = {{0.01, 0, 0.66}, {-0.05, 0, 0.61}, {-0.06, 0, 0.53}};
    q.tail = {{0, 0.035, 0.035, 0.035}, {1, 0.03, 0.03, 0.03}};
    q.torso_mat = "Skin";
    q.neck_mat = "Skin";
    q.tail_mat = "Skin";
    return q;
}

// The body is built in the same way with and without fleece; the fleece adds parts and changes
// none. This is why both ewes can share one edge length and one set of core sizes.
AnimalModel suffolk(double e, bool fleece) {
    BodyPlan q = suffolk_plan();
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    if (fleece) {
        // The fleece: a second, lumpy volume about 6 cm deep over the same
        // torso (4 cm under the belly), the neck and the upper legs.
        Profile top = column(q.torso, 1), bot = column(q.torso, 2), hw = column(q.torso, 3);
        const double zc = q.zc;
        Tube f;
        // The fleece reaches 6 cm behind the torso and 3 cm in front of it.
        f.path = {{q.xr - 0.06, 0, zc}, {q.xf + 0.03, 0, zc}};
        const double xr = q.xr, xf = q.xf;
        f.section = [=](double t) {
            // t runs along the fleece, which is 0.09 longer than the torso, so it is turned into x
            // and then into the torso's own place s. With xr at 0 and xf at 0.92, t = 0 gives s =
            // -0.065 and t = 1 gives 1.033: the profiles are read slightly beyond both ends.
            double x = (xr - 0.06) + t * (xf + 0.09 - xr);
            double s = (x - xr) / (xf - xr);
            // The table's heights count from the ground, while Section wants reaches from the
            // path. Halfway, that is 0.74 - 0.56 + 0.06 = 0.24 up, 0.56 - 0.36 + 0.04 = 0.24 down
            // and 0.19 + 0.06 = 0.25 to the side.
            return Section{hw(s) + 0.06, top(s) - zc + 0.06, zc - bot(s) + 0.04, 2.2};
        };
        f.round_start = q.round_r + 0.06;
        f.round_end = q.round_f + 0.04;
        // The wool picture is tiled, so the curls stay small on a large surface. The thinner neck,
        // legs and tail wrap it fewer times for the same reason.
        f.tile = 0.4;
        f.u_wraps = 4;
        // One noise field in space serves the fleece tubes, so the lumps run on where torso, neck
        // and legs meet.
        f.bump = [](Vec3 p, double, double) { return 0.009 * (fbm(p.x * 16, p.y * 16, p.z * 16, 81, 3) * 2 - 1); };
        resolve(f, e, 16);
        // ROLE_TORSO is given without ROLE_CORE: the fleece counts in the full width and withers
        // height, but not in the core size that finish scales by.
        m.parts.push_back(f.build("Fleece", ROLE_TORSO));
        Tube n;
        n.path = q.neck_path;
        // The fleece ends 30 % of the way along the neck's last stretch, so the head stays free.
        // This needs a neck path of four points.
        n.path.back() = lerp(q.neck_path[2], q.neck_path[3], 0.3);
        Profile nw = column(q.neck, 1), nt = column(q.neck, 2), nb = column(q.neck, 3);
        n.section = [=](double t) {
            // The wool thins from 5 cm at the shoulders to 2.5 cm behind the head.
            double k = 0.05 * (1 - 0.5 * t);
            return Section{nw(t) + k, nt(t) + k, nb(t) + k, 2.0};
        };
        n.round_end = 0.06;
        n.u_wraps = 3;
        n.tile = 0.4;
        n.bump = f.bump;
        resolve(n, e, 12);
        m.parts.push_back(n.build("Fleece", ROLE_OTHER));
        // Lays wool over the first joints of one leg, 3.5 cm thicker than the leg in both radii,
        // and mirrors the result. The leg must have at least as many joints as are asked for.
        auto upper = [&](const Limb& l, int joints) {
            std::vector<Vec3> pts;
            std::vector<std::array<double, 2>> r;
            for (int i = 0; i < joints; ++i) {
                pts.push_back({l.joints[i][0], l.y, l.joints[i][1]});
                r.push_back({l.joints[i][2] + 0.035, l.joints[i][3] + 0.035});
            }
            Tube t = limb_tube(pts, r);
            t.round_end = 0.04;
            t.u_wraps = 2;
            t.tile = 0.4;
            t.bump = f.bump;
            resolve(t, e, 12);
            Part p = t.build("Fleece", ROLE_OTHER);
            add_pair(m.parts, p);
        };
        // Three of seven joints take the wool down to about z = 0.28 on the fore legs and 0.30 on
        // the hind legs; the rest of the leg stays bare.
        upper(q.fore, 3);
        upper(q.hind, 3);
        // The docked tail disappears in the breech wool.
        {
            std::vector<std::array<double, 2>> r;
            // A radius of 9 cm at every point swallows the tail, which is at most 3.5 cm.
            for (std::size_t i = 0; i < q.tail_path.size(); ++i) r.push_back({0.09, 0.09});
            Tube t = limb_tube(q.tail_path, r);
            t.round_start = 0.05;
            t.round_end = 0.08;
            t.u_wraps = 2;
            t.tile = 0.4;
            t.bump = f.bump;
            resolve(t, e, 12);
            m.parts.push_back(t.build("Fleece", ROLE_OTHER));
        }
    }
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB black = rgb(30, 26, 26), skin = rgb(214, 200, 178);
    m.materials = {
        mat("Skin", "skin.png", coat(512, skin, 0.08, 82)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                return scale(mix(black, rgb(58, 52, 52), smoothstep(0.85, 1.0, t)), 1 + 0.1 * grain(u, t, 8, 83));
            })),
        mat("Legs", "legs.png", leg_paint(skin, black, 0.22, 0.34, 84)),
        mat("Hoof", "hoof.png", hair_paint(rgb(44, 40, 38), 85, 0.15)),
        mat("Eye", "eye.png", eye_paint()),
    };
    // Added for the fleeced ewe alone, as no part of the shorn one uses it.
    if (fleece)
        m.materials.push_back(mat("Fleece", "fleece.png", paint(512, 512, [](double u, double t, double&) {
                                      double curl = fbm(u * 40, t * 40, 0.6, 86, 3, 40, 40);
                                      return scale(rgb(232, 226, 210), 0.84 + 0.24 * curl);
                                  })));
    return m;
}
AnimalModel suffolk_fleece(double e) { return suffolk(e, true); }
AnimalModel suffolk_shorn(double e) { return suffolk(e, false); }

// ---- Pig ----------------------------------------------------------------------------------

AnimalModel pig(double e) {
    BodyPlan q;
    q.xf = 0.96;
    q.zc = 0.49;
    q.round_r = 0.15;
    q.round_f = 0.16;
    q.withers_t = 0.76;
    q.n_torso = 2.3;
    q.torso = {{0.0, 0.58, 0.42, 0.11}, {0.12, 0.66, 0.34, 0.14}, {0.45, 0.70, 0.27, 0.15},
               {0.76, 0.69, 0.29, 0.145}, {1.0, 0.62, 0.36, 0.12}};
    q.neck_path = {{0.80, 0, 0.49}, {0.95, 0, 0.51}, {1.04, 0, 0.52}};
    q.neck = {{0.0, 0.13, 0.16, 0.18}, {1.0, 0.11, 0.12, 0.13}};
    q.head_path = {{0.99, 0, 0.58}, {1.10, 0, 0.53}, {1.21, 0, 0.47}, {1.29, 0, 0.44}};
    q.head = {{0.0, 0.10, 0.07, 0.09}, {0.25, 0.105, 0.075, 0.10}, {0.6, 0.07, 0.06, 0.065},
              {0.9, 0.05, 0.05, 0.05}, {1.0, 0.052, 0.05, 0.048}};
    q.head_round0 = 0.07;
    // The head ends without rounding because the snout disc closes it.
    q.head_round1 = 0.0;
    q.fore.y = 0.085;
    // The short legs make do with five joints, where the other hoofed animals have seven.
    q.fore.joints = {{0.80, 0.45, 0.06, 0.07}, {0.78, 0.28, 0.045, 0.05}, {0.785, 0.16, 0.03, 0.032},
                     {0.79, 0.07, 0.025, 0.028}, {0.80, 0.035, 0.022, 0.025}};
    q.hind.y = 0.085;
    q.hind.joints = {{0.15, 0.48, 0.08, 0.09}, {0.20, 0.30, 0.055, 0.065}, {0.13, 0.17, 0.03, 0.04},
                     {0.135, 0.09, 0.025, 0.028}, {0.145, 0.035, 0.022, 0.025}};
    q.foot = Foot::Cloven;
    q.foot_len = 0.065;
    q.foot_w = 0.05;
    q.foot_h = 0.035;
    q.ear.t = 0.12;
    q.ear.theta = 0.7;
    q.ear.dir = {0.45, 0.45, 0.8};
    q.ear.len = 0.13;
    q.ear.width = 0.10;
    q.ear.thick = 0.01;
    q.ear.flat = {1, 0, 0.3};
    q.ear.tip_off = {0.03, 0, -0.02};
    q.ear.shape = {{0, 0.8, 0, 0}, {0.4, 1.0, 0, 0}, {0.85, 0.5, 0, 0}, {1, 0.15, 0, 0}};
    q.ear_mat = "Coat";
    q.eye_t = 0.3;
    q.eye_theta = 1.0;
    q.eye_r = 0.012;
    q.torso_mat = "Coat";
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    // Snout disc with its nostrils painted on.
    {
        Vec3 c, T, L, U;
        b.head.frame(1.0, c, T, L, U);
        Tube sn;
        // The disc starts 2 cm inside the head and stands out 2.5 cm, so no gap shows behind it.
        sn.path = {c - T * 0.02, c + T * 0.025};
        // The head's sideways direction is handed on so that the disc, which is wider than high,
        // is not twisted against the head.
        sn.side = L;
        sn.section = constant({0.05, 0.046, 0.046, 2.2});
        sn.v_norm = true;
        resolve(sn, e * 0.5, 24);
        m.parts.push_back(sn.build("Snout"));
    }
    // The curly tail.
    {
        std::vector<Vec3> pts;
        for (int i = 0; i <= 12; ++i) {
            double a = i / 12.0 * 3 * PI;
            double r = 0.035 * (1 - 0.3 * i / 12.0);
            // A spiral of one and a half turns that drifts 5 cm backwards while its radius shrinks
            // from 0.035 to 0.0245. Subtracting r puts the start at the top of the loop, at
            // (-0.02, 0, 0.60); half a turn on, at i = 4, x is -0.037 and z is 0.537. y swings 1
            // cm to either side, so the curl is not flat.
            pts.push_back({-0.02 - 0.05 * i / 12.0 - r * std::sin(a), 0.01 * std::sin(a * 0.5), 0.60 - r + r * std::cos(a)});
        }
        std::vector<double> rad(pts.size());
        // Falls evenly from 0.011 at the root to 0.006 at the tip; the divisor is the number of
        // steps between points, one less than the points.
        for (std::size_t i = 0; i < rad.size(); ++i) rad[i] = 0.011 - 0.005 * i / (rad.size() - 1.0);
        Part tail = spike(pts, rad, e, "Coat");
        m.parts.push_back(tail);
        // A short straight piece joins the curl to the rump. It starts inside the body at x = 0.03
        // and ends just past the curl's first point with the same radius, 0.011.
        m.parts.push_back(spike({{0.03, 0, 0.60}, {-0.01, 0, 0.605}, {-0.025, 0, 0.60}}, {0.016, 0.012, 0.011}, e, "Coat"));
    }
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB pink = rgb(236, 190, 176);
    m.materials = {
        mat("Coat", "coat.png", coat(512, pink, 0.07, 91)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                return scale(pink, 1 + 0.06 * grain(u, t, 8, 92) - 0.05 * smoothstep(0.7, 1.0, t));
            })),
        mat("Legs", "legs.png", leg_paint(pink, rgb(222, 172, 160), 0.5, 0.9, 93)),
        mat("Hoof", "hoof.png", hair_paint(rgb(170, 140, 120), 94, 0.15)),
        mat("Snout", "snout.png", paint(128, 128, [=](double u, double t, double&) {
                // Seen end-on, the disc's cap carries two dark nostrils.
                RGB c = scale(rgb(214, 150, 140), 1 + 0.05 * grain(u, t, 8, 95));
                (void)u;
                return mix(c, rgb(110, 60, 60), smoothstep(0.8, 0.95, t) * 0.4);
            })),
        mat("Eye", "eye.png", eye_paint()),
    };
    return m;
}

// ---- Great Pyrenees -------------------------------------------------------------------------

AnimalModel dog(double e) {
    BodyPlan q;
    q.xf = 0.80;
    q.zc = 0.49;
    q.round_r = 0.14;
    q.round_f = 0.16;
    q.withers_t = 0.78;
    q.n_torso = 2.1;
    q.torso = {{0.0, 0.56, 0.44, 0.11}, {0.1, 0.64, 0.42, 0.14}, {0.45, 0.66, 0.37, 0.155},
               {0.75, 0.68, 0.29, 0.175}, {0.92, 0.64, 0.32, 0.15}, {1.0, 0.58, 0.38, 0.12}};
    q.neck_path = {{0.66, 0, 0.55}, {0.78, 0, 0.72}, {0.87, 0, 0.85}, {0.92, 0, 0.91}};
    q.neck = {{0.0, 0.14, 0.15, 0.18}, {0.5, 0.11, 0.12, 0.13}, {0.85, 0.085, 0.09, 0.095}, {1.0, 0.07, 0.07, 0.075}};
    q.head_path = {{0.86, 0, 0.95}, {0.95, 0, 0.93}, {1.04, 0, 0.88}, {1.12, 0, 0.85}};
    q.head = {{0.0, 0.09, 0.065, 0.07}, {0.25, 0.11, 0.075, 0.085}, {0.45, 0.095, 0.062, 0.078},
              {0.6, 0.07, 0.052, 0.068}, {0.8, 0.062, 0.047, 0.062}, {0.95, 0.058, 0.045, 0.052},
              {1.0, 0.056, 0.043, 0.047}};
    q.head_round0 = 0.07;
    q.head_round1 = 0.045;
    q.fore.y = 0.085;
    q.fore.joints = {{0.66, 0.55, 0.06, 0.075}, {0.62, 0.36, 0.045, 0.055}, {0.63, 0.22, 0.035, 0.04},
                     {0.64, 0.10, 0.03, 0.033}, {0.66, 0.05, 0.028, 0.032}};
    q.hind.y = 0.085;
    q.hind.joints = {{0.12, 0.52, 0.08, 0.10}, {0.20, 0.36, 0.06, 0.075}, {0.06, 0.16, 0.03, 0.04},
                     {0.07, 0.08, 0.027, 0.03}, {0.085, 0.05, 0.027, 0.03}};
    q.foot = Foot::Paw;
    q.foot_len = 0.10;
    q.foot_w = 0.075;
    q.foot_h = 0.05;
    q.ear.t = 0.2;
    q.ear.theta = 1.05;
    // The strong negative z makes the ear hang down beside the head.
    q.ear.dir = {0.05, 0.5, -1};
    q.ear.len = 0.13;
    q.ear.width = 0.11;
    q.ear.thick = 0.016;
    q.ear.flat = {0, 1, 0};
    q.ear.shape = {{0, 0.9, 0, 0}, {0.4, 1.0, 0, 0}, {0.8, 0.6, 0, 0}, {1, 0.2, 0, 0}};
    q.ear_mat = "Ear";
    q.eye_t = 0.42;
    q.eye_theta = 0.8;
    q.eye_r = 0.014;
    q.tail_path = {{0.0, 0, 0.62}, {-0.08, 0, 0.55}, {-0.10, 0, 0.38}, {-0.07, 0, 0.26}, {-0.02, 0, 0.28}};
    q.tail = {{0, 0.03, 0.03, 0.03}, {0.3, 0.05, 0.055, 0.055}, {0.8, 0.05, 0.05, 0.05}, {1, 0.03, 0.03, 0.03}};
    q.tail_round = 0.04;
    q.foot_mat = "Paw";
    q.torso_bump = wool(0.008, 12, 101);
    q.neck_bump = wool(0.01, 12, 102);
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    // Black nose.
    {
        Vec3 c, T, L, U;
        // The nose sits at the very end of the head, slightly ahead of it and 1 cm above its
        // centre line, so that it stands out from the muzzle.
        b.head.frame(0.99, c, T, L, U);
        m.parts.push_back(ellipsoid(c + T * 0.012 + U * 0.01, T, L, U, 0.022, 0.028, 0.02, 24, 12, "Nose"));
    }
    // Hair cards: the long outer coat on the flanks and belly, the ruff,
    // the feathering behind the legs and the plume of the tail.
    CardLayout flank;
    flank.t0 = 0.05;
    flank.t1 = 0.95;
    // The angles run from near the back line to near PI, the belly line, so the long coat covers
    // almost the whole side.
    flank.theta0 = 0.2;
    flank.theta1 = 2.9;
    flank.count = 900;
    flank.length = 0.07;
    flank.width = 0.045;
    flank.out = 0.45;
    flank.down = 0.9;
    flank.back = 0.35;
    flank.seed = 111;
    m.parts.push_back(cards(b.torso, flank, "Hair2"));
    // Values not set again carry over from the flank, so changing the flank's width or directions
    // changes the ruff too.
    CardLayout ruff = flank;
    ruff.t0 = 0.0;
    ruff.t1 = 0.85;
    ruff.theta0 = 0.1;
    ruff.theta1 = 3.0;
    ruff.count = 420;
    ruff.length = 0.075;
    ruff.seed = 112;
    m.parts.push_back(cards(b.neck, ruff, "Hair2"));
    CardLayout legs = flank;
    legs.t0 = 0.1;
    legs.t1 = 0.7;
    // The range lies on both sides of PI, so the feathering forms one band down the rear of the
    // leg and leaves the front bare.
    legs.theta0 = 2.6;
    legs.theta1 = 3.7;
    legs.count = 70;
    legs.length = 0.06;
    legs.width = 0.035;
    legs.out = 0.7;
    legs.down = 0.6;
    legs.back = 0.0;
    legs.seed = 113;
    // The cards are laid on one leg and mirrored to the other side.
    add_pair(m.parts, cards(b.fore, legs, "Hair2", false));
    // The same layout is reused for the hind leg, so these changes must stay after the call for
    // the fore leg. The hind feathering ends higher up, at t = 0.55.
    legs.seed = 114;
    legs.t1 = 0.55;
    add_pair(m.parts, cards(b.hind, legs, "Hair2", false));
    CardLayout plume = flank;
    plume.t0 = 0.1;
    plume.t1 = 0.95;
    plume.theta0 = 0.5;
    plume.theta1 = 2.0;
    plume.count = 160;
    plume.length = 0.065;
    plume.out = 0.6;
    plume.down = 0.7;
    plume.back = 0.0;
    plume.seed = 123;
    m.parts.push_back(cards(b.tail, plume, "Hair2"));
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB white = rgb(244, 241, 232), badger = rgb(196, 170, 128);
    MaterialDef hair = mat("Hair2", "hair2.png", strand_colour(rgb(246, 243, 234), 115));
    hair.opacity_file = "Hair2_opacity.png";
    hair.opacity = strand_opacity(116);
    m.materials = {
        mat("Coat", "coat.png", coat(512, white, 0.07, 117, 0.8)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                double g = grain(u, t, 8, 118);
                // Half-strength tan at the back of the head, gone by t = 0.25 and so well before
                // the eyes at 0.42.
                RGB c = mix(white, badger, 0.5 * smoothstep(0.25, 0.05, t));
                return scale(c, 1 + 0.05 * g);
            })),
        mat("Ear", "ear.png", paint(128, 128, [=](double u, double t, double&) {
                return scale(badger, 1 + 0.08 * grain(u, t, 8, 119));
            })),
        mat("Legs", "legs.png", leg_paint(white, white, 0.4, 0.9, 120)),
        mat("Paw", "paw.png", coat(128, rgb(238, 234, 224), 0.06, 121)),
        mat("Nose", "nose.png", coat(64, rgb(24, 22, 22), 0.1, 122)),
        mat("Eye", "eye.png", eye_paint()),
        hair,
    };
    return m;
}

// ---- Red deer stag -------------------------------------------------------------------------

AnimalModel deer(double e) {
    BodyPlan q;
    q.xf = 1.30;
    q.zc = 0.97;
    q.round_r = 0.18;
    q.round_f = 0.2;
    q.withers_t = 0.78;
    q.n_torso = 2.1;
    q.torso = {{0.0, 1.06, 0.88, 0.13}, {0.15, 1.20, 0.82, 0.17}, {0.5, 1.18, 0.72, 0.20},
               {0.78, 1.26, 0.66, 0.185}, {0.92, 1.16, 0.70, 0.15}, {1.0, 1.04, 0.80, 0.12}};
    q.neck_path = {{1.05, 0, 1.00}, {1.28, 0, 1.22}, {1.42, 0, 1.45}, {1.47, 0, 1.56}};
    q.neck = {{0.0, 0.14, 0.17, 0.23}, {0.4, 0.10, 0.12, 0.15}, {1.0, 0.07, 0.08, 0.085}};
    q.head_path = {{1.46, 0, 1.66}, {1.58, 0, 1.60}, {1.73, 0, 1.52}, {1.84, 0, 1.47}};
    q.head = {{0.0, 0.07, 0.055, 0.06}, {0.2, 0.075, 0.06, 0.075}, {0.55, 0.055, 0.05, 0.055},
              {0.9, 0.038, 0.04, 0.042}, {1.0, 0.04, 0.037, 0.036}};
    q.head_round0 = 0.06;
    q.head_round1 = 0.035;
    q.fore.y = 0.10;
    q.fore.joints = {{1.10, 0.95, 0.09, 0.12}, {1.05, 0.70, 0.065, 0.08}, {1.05, 0.52, 0.045, 0.05},
                     {1.06, 0.38, 0.035, 0.038}, {1.07, 0.20, 0.025, 0.028}, {1.08, 0.10, 0.03, 0.032},
                     {1.10, 0.05, 0.025, 0.028}};
    q.hind.y = 0.11;
    q.hind.joints = {{0.25, 1.00, 0.12, 0.16}, {0.34, 0.72, 0.085, 0.11}, {0.20, 0.55, 0.05, 0.065},
                     {0.12, 0.42, 0.035, 0.05}, {0.13, 0.22, 0.025, 0.028}, {0.14, 0.10, 0.03, 0.032},
                     {0.16, 0.05, 0.025, 0.028}};
    q.foot = Foot::Cloven;
    q.foot_len = 0.085;
    q.foot_w = 0.06;
    q.foot_h = 0.05;
    q.ear.t = 0.12;
    q.ear.theta = 0.95;
    q.ear.dir = {-0.3, 0.85, 0.55};
    q.ear.len = 0.19;
    q.ear.width = 0.09;
    q.ear.thick = 0.012;
    q.ear.flat = {1, 0, 0};
    q.ear_mat = "Ear";
    q.eye_t = 0.3;
    q.eye_theta = 1.15;
    q.eye_r = 0.018;
    q.tail_path = {{0.02, 0, 1.12}, {-0.03, 0, 1.06}, {-0.045, 0, 0.98}};
    q.tail = {{0, 0.035, 0.035, 0.035}, {1, 0.025, 0.025, 0.025}};
    // The coat picture paints the rump patch at t below 0.13, so t must run once from 0 to 1 along
    // the torso.
    q.torso_v_norm = true;
    q.neck_mat = "Neck";
    AnimalModel m;
    QuadBody b = build_quad(q, e, m.parts);
    // The stag's shaggy neck mane.
    m.parts.push_back(crest(b.neck, 0.02, 0.9, 0.05, 0.08, e, "Neck", 0.7));
    // Antlers: a main beam sweeping up, back and out, with brow, bez and
    // trez tines forward and a crown of three at the top.
    {
        Vec3 base = b.head.surface(0.1, 0.42);
        // The points after the first are offsets from the root, so the antler follows the head.
        // The beam rises by 0.82 m and goes 0.36 m outwards.
        std::vector<Vec3> beam = {base,
                                  base + Vec3{-0.06, 0.06, 0.14},
                                  base + Vec3{-0.14, 0.16, 0.34},
                                  base + Vec3{-0.16, 0.27, 0.56},
                                  base + Vec3{-0.10, 0.34, 0.74},
                                  base + Vec3{-0.04, 0.36, 0.82}};
        Part p = spike(beam, {0.03, 0.026, 0.022, 0.018, 0.014, 0.01}, e, "Antler");
        std::vector<Part> all{p};
        // A second tube with the beam's path and radii that is not meshed: it serves to look up
        // where on the beam a tine starts. Its numbers must match those given to spike above.
        Tube bt = limb_tube(beam, {{0.03, 0.03}, {0.026, 0.026}, {0.022, 0.022}, {0.018, 0.018}, {0.014, 0.014},
                                   {0.01, 0.01}});
        auto tine = [&](double t, Vec3 dir, double len, double r) {
            Vec3 c, T, L, U;
            bt.frame(t, c, T, L, U);
            Vec3 d = normalize(dir);
            // The tine starts on the beam's centre line, so its root is buried. The middle is
            // raised by 2 % of the length and the tip by 12 %, which bends it upwards: about 5 mm
            // and 29 mm for the brow tine of 0.24 m.
            all.push_back(spike({c, c + d * (0.5 * len) + Vec3{0, 0, 0.02 * len}, c + d * len + Vec3{0, 0, 0.12 * len}},
                                {r, r * 0.7, r * 0.3}, e, "Antler"));
        };
        tine(0.04, {1, 0.15, 0.35}, 0.24, 0.018);   // brow
        tine(0.13, {1, 0.2, 0.45}, 0.18, 0.015);    // bez
        tine(0.42, {0.9, 0.1, 0.4}, 0.2, 0.014);    // trez
        tine(0.78, {0.3, 0.6, 0.9}, 0.14, 0.011);   // crown
        tine(0.85, {-0.5, 0.3, 0.9}, 0.13, 0.01);
        tine(0.9, {0.6, -0.4, 0.8}, 0.12, 0.009);
        // Mirroring comes last, when the beam and its six tines are together, and gives 14 parts
        // for the pair of antlers.
        for (const auto& a : all) add_pair(m.parts, a);
    }
    m.withers_x = q.xr + q.withers_t * (q.xf - q.xr);
    const RGB red = rgb(140, 82, 48), dark = rgb(88, 60, 42), cream = rgb(222, 200, 160);
    m.materials = {
        mat("Coat", "coat.png", paint(512, 512, [=](double u, double t, double&) {
                double g = grain(u, t, 12, 131);
                double du = std::min(u, 1 - u);
                RGB c = mix(red, mix(red, cream, 0.35), smoothstep(0.36, 0.48, du));  // lighter belly
                // The pale rump patch round the tail.
                c = mix(c, cream, smoothstep(0.13, 0.06, t) * smoothstep(0.42, 0.25, du));
                return scale(c, 1 + 0.07 * g);
            })),
        mat("Neck", "neck.png", hair_paint(dark, 132, 0.3)),
        mat("Head", "head.png", paint(256, 256, [=](double u, double t, double&) {
                double g = grain(u, t, 8, 133);
                RGB c = mix(mix(dark, red, 0.5), rgb(40, 30, 26), smoothstep(0.9, 0.99, t));
                return scale(c, 1 + 0.06 * g);
            })),
        mat("Ear", "ear.png", paint(128, 128, [=](double u, double t, double&) {
                return scale(mix(red, dark, t), 1 + 0.06 * grain(u, t, 8, 134));
            })),
        mat("Legs", "legs.png", leg_paint(red, mix(red, dark, 0.6), 0.3, 0.6, 135)),
        mat("Hoof", "hoof.png", hair_paint(rgb(40, 36, 34), 136, 0.15)),
        mat("Antler", "antler.png", paint(128, 256, [](double u, double t, double&) {
                double g = fbm(u * 32, t * 4, 0.1, 137, 3, 32, 4) * 2 - 1;
                // In spike, t runs from root to tip of a single piece, so the tines get pale ends
                // of their own like the beam.
                RGB c = mix(rgb(96, 78, 56), rgb(232, 222, 200), smoothstep(0.6, 0.95, t));
                return scale(c, 1 + 0.15 * g);
            })),
        mat("Eye", "eye.png", eye_paint()),
    };
    return m;
}

}  // namespace

// The list is built on the first call and kept for the life of the program, so references into it
// stay valid. The language runs this initialization once even if several threads make the first
// call.
const std::vector<AnimalDef>& animals() {
    static const std::vector<AnimalDef> list = [] {
        std::vector<AnimalDef> v;
        // The three sizes come in the order withers, length, width and are copied into the core
        // sizes as well. An animal whose outer shape is larger than its body gets its core sizes
        // corrected after the list is filled.
        auto add = [&](std::string code, std::string id, double withers, double length, double width, int tris,
                       std::string caution, std::string source, std::function<AnimalModel(double)> build) {
            AnimalDef s;
            s.code = std::move(code);
            s.id = std::move(id);
            s.withers_m = s.core_withers_m = withers;
            s.length_m = s.core_length_m = length;
            s.width_m = s.core_width_m = width;
            s.target_triangles = tris;
            s.caution = std::move(caution);
            s.source = std::move(source);
            s.build = std::move(build);
            v.push_back(std::move(s));
        };
        add("HO", "Horse (Quarter Horse)", 1.52, 2.3, 0.60, 148000,
            "Procedural model at breed-typical size with the head at rest; mane and tail are solid volumes.",
            "Quarter Horse 142-163 cm, 408-567 kg; length and width estimated.", horse);
        add("HF", "Holstein-Friesian cow", 1.50, 2.5, 0.75, 120000,
            "Procedural model of a mature cow, polled, with udder; tail switch is a solid volume.",
            "Mature cow 145-165 cm, 680-770 kg; CFD cow model 0.75 m wide; length estimated.", cow);
        add("DK", "Donkey", 1.10, 1.90, 0.40, 90000,
            "Procedural model of a standard donkey; the long ears add to the frontal area.",
            "Standard donkey 101-122 cm; measured body length 1.13-1.24 m; overall length estimated.", donkey);
        add("LL", "Llama", 1.12, 1.70, 0.45, 80000,
            "Procedural model; the wool is a smooth solid volume and the head is held high.",
            "Llama 109-119 cm at the shoulder, head top 1.7-1.8 m; length and width estimated.", llama);
        add("AL", "Alpaca (Huacaya)", 0.90, 1.40, 0.45, 85000,
            "Procedural model in full fleece; the fleece is a solid volume, so areas are upper bounds.",
            "Huacaya 81-99 cm at the withers; staple about 9 cm; length and width estimated.", alpaca);
        add("SA", "Saanen goat", 0.76, 1.35, 0.32, 70000,
            "Procedural model of a doe; fur cards count as opaque in the projected area.",
            "Measured adults: withers 75.4 cm, body length 80.2 cm; overall length estimated.", goat);
        // The target of 0 is not used: edge_for goes to the shorn ewe through same_body_as before
        // it looks at a target.
        add("SF", "Suffolk ewe, full fleece", 0.82, 1.40, 0.50, 0,
            "Fleece of about 6 cm modelled as a solid volume over the shorn ewe's body; real fleece is porous.",
            "Suffolk ewe 71-81 cm, 82-113 kg; fleece depth 5-7 cm estimated.", suffolk_fleece);
        add("SS", "Suffolk ewe, shorn", 0.76, 1.30, 0.38, 60000,
            "Shorn body; the 0.3-0.5 cm of wool left after shearing is not modelled.",
            "Suffolk ewe 71-81 cm, length 102-127 cm; width estimated.", suffolk_shorn);
        add("PG", "Pig (finisher)", 0.70, 1.25, 0.30, 60000,
            "Procedural model of a finisher of about 110 kg; height and length are estimates.",
            "Shoulder width 0.30 m and height 0.70 m from allometric formulas for 110 kg.", pig);
        add("GP", "Great Pyrenees", 0.68, 1.20, 0.35, 110000,
            "Procedural model of a female; hair cards count as opaque, so the coat's area is an upper bound.",
            "FCI standard: females 65-72 cm, about 45 kg; length and coat width estimated.", dog);
        add("RD", "Red deer stag", 1.25, 2.1, 0.40, 100000,
            "Procedural stag; the antlers count as solid and add much frontal area; size partly estimated.",
            "Stags 1.2-1.4 m at the shoulder; antlers about 0.8 m above the head and 0.8 m span (estimated).", deer);
        // The full-fleece ewe is the shorn ewe's body, built and sized the
        // same way, with the fleece laid over it.
        for (auto& s : v)
            if (s.code == "SF") {
                // These repeat the sizes of the "SS" entry and must change with it, or the two
                // ewes would no longer have the same body.
                s.core_withers_m = 0.76;
                s.core_length_m = 1.30;
                s.core_width_m = 0.38;
                // Makes edge_for use the shorn ewe's edge, so both bodies are divided in the same
                // way.
                s.same_body_as = "SS";
            }
        return v;
    }();
    return list;
}

// Finds the edge by building the model and counting, so a call costs up to four full builds. An
// entry that shares another's body takes that one's edge; such a chain must end at an entry with a
// target above 0, because the count is divided by it.
double edge_for(const AnimalDef& def) {
    if (!def.same_body_as.empty()) return edge_for(animal_of(def.same_body_as));
    double edge = 0.02;
    for (int i = 0; i < 4; ++i) {
        double n = static_cast<double>(triangle_count(def.build(edge).parts));
        double ratio = n / def.target_triangles;
        // Within 3 % of the target counts as reached. After the fourth round the last correction
        // is returned without another count.
        if (std::fabs(ratio - 1) < 0.03) break;
        // The number of triangles grows with the inverse square of the edge, so the square root of
        // the ratio corrects it: 37,000 against a target of 148,000 gives 0.25, and an edge of
        // 0.02 becomes 0.01.
        edge *= std::sqrt(ratio);
    }
    return edge;
}

// Builds once more with the edge found. The model still has its plan's size and position, as
// finish is not applied here.
AnimalModel build_to_target(const AnimalDef& def) { return def.build(edge_for(def)); }

// The reference points into the list that animals() keeps, so it does not expire. A code that is
// not in the list throws, which also stops edge_for on a same_body_as without an entry.
const AnimalDef& animal_of(const std::string& code) {
    for (const auto& s : animals())
        if (s.code == code) return s;
    throw std::runtime_error("no model " + code);
}

}  // namespace model_gen
