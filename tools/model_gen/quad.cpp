/*
 * Turns a BodyPlan into mesh parts appended to a Model. For nearly each part of the body a path
 * and a section function are put on a Tube, resolve picks its ring and segment counts from the
 * target edge length, and build makes the mesh; toe pads and eyes are plain ellipsoids. That order
 * matters, since resolve samples the section and measures the path. The head tube has to be
 * complete before the ears and eyes, which are placed on its surface. Legs, feet, ears and eyes
 * are made for the left side and added with their mirror image. The finished tubes are handed back
 * so that extras such as hair cards can be rooted on them.
 */
#include "quad.h"

#include <algorithm>
#include <cmath>

namespace model_gen {

// Pairs each row's t with its value c as the knots of a Profile. The index is not checked, so c
// must be 1 to 3.
Profile column(const Knots& k, int c) {
    std::vector<std::pair<double, double>> pts;
    for (const auto& row : k) pts.emplace_back(row[0], row[c]);
    return Profile(std::move(pts));
}

// Samples 25 evenly spaced sections and sizes the rings for the largest perimeter found, using
// Ramanujan's ellipse formula with the mean of the upper and lower half heights. Half width and
// half heights of 0.2 give a perimeter of 1.257; with an edge of 0.05 that is 12.57 pairs, rounded
// to 13, so 26 points around.
void resolve(Tube& t, double edge, int min_around) {
    double per = 0;
    for (int i = 0; i <= 24; ++i) {
        Section s = t.section(i / 24.0);
        double a = s.w, b = 0.5 * (s.ht + s.hb);
        // The floor on the divisor keeps a section that shrinks to a point from dividing zero by
        // zero.
        double h = (a - b) * (a - b) / std::max(1e-12, (a + b) * (a + b));
        per = std::max(per, PI * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h))));
    }
    // Rounding half the count and doubling it keeps the number even; min_around is taken as given,
    // so pass an even one.
    int around = static_cast<int>(std::lround(per / edge / 2)) * 2;
    t.around = std::max(min_around, around);
    t.along = std::max(4, static_cast<int>(std::lround(t.length() / edge)));
}

void add_pair(Model& out, const Part& p) {
    out.push_back(p);
    out.push_back(mirrored(p));
}

// Needs one radii entry, half width then half depth, for each point. Points at running distances
// 0, 0.3 and 0.4 put their radii at 0, 0.75 and 1 along the tube.
Tube limb_tube(const std::vector<Vec3>& pts, const std::vector<std::array<double, 2>>& radii) {
    Tube t;
    t.path = pts;
    // Joint radii are placed at each joint's share of the straight-line length.
    std::vector<double> cum{0};
    for (std::size_t i = 1; i < pts.size(); ++i) cum.push_back(cum.back() + norm(pts[i] - pts[i - 1]));
    std::vector<std::pair<double, double>> kw, kh;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // If all points coincide, every knot goes to 0 instead of dividing by a zero length.
        double f = cum.back() > 0 ? cum[i] / cum.back() : 0;
        kw.emplace_back(f, radii[i][0]);
        kh.emplace_back(f, radii[i][1]);
    }
    Profile pw(kw), ph(kh);
    // The profiles are captured by copy because the tube calls this function after the locals are
    // gone. The half depth serves both above and below the path.
    t.section = [pw, ph](double s) { return Section{pw(s), ph(s), ph(s), 2.0}; };
    return t;
}

namespace {

Tube knot_tube(const std::vector<Vec3>& path, const Knots& k, double n) {
    Tube t;
    t.path = path;
    Profile w = column(k, 1), ht = column(k, 2), hb = column(k, 3);
    t.section = [w, ht, hb, n](double s) { return Section{w(s), ht(s), hb(s), n}; };
    return t;
}

// Takes the left leg's x and y and adds the right foot too, through add_pair. Feet stand on z = 0
// whatever the height of the leg's last joint.
void add_feet(const BodyPlan& q, double x, double y, double edge, Model& out) {
    const double L = q.foot_len, Wd = q.foot_w, Hh = q.foot_h;
    if (q.foot == Foot::Paw) {
        // A padded paw: a flattened ellipsoid sitting on the ground, with four toe pads.
        Tube paw;
        // The path runs from heel to toe at half the foot height, and the section reaches the same
        // distance down, so a foot 0.08 high is centred at 0.04 and just touches the ground.
        paw.path = {{x - 0.45 * L, y, 0.5 * Hh}, {x + 0.5 * L, y, 0.5 * Hh}};
        paw.section = [Wd, Hh](double s) {
            double k = 0.85 + 0.15 * s;
            return Section{0.5 * Wd * k, 0.5 * Hh, 0.5 * Hh, 2.4};
        };
        paw.round_start = 0.35 * L;
        paw.round_end = 0.35 * L;
        resolve(paw, edge * 0.7, 12);
        add_pair(out, paw.build(q.foot_mat));
        for (int i = 0; i < 4; ++i) {
            // The toes sit at -0.36, -0.12, 0.12 and 0.36 of the foot width. The outer two are set
            // further back, by 0.35 of their offset, which gives the row a curved front.
            double off = (i - 1.5) * 0.24 * Wd;
            double fx = x + 0.42 * L - std::fabs(off) * 0.35;
            add_pair(out, ellipsoid({fx, y + off, 0.32 * Hh}, 0.16 * L, 0.13 * Wd, 0.32 * Hh, 10, 6, q.foot_mat));
        }
        return;
    }
    // Builds one hoof or one toe of a cloven foot. The path runs downward, so s is 0 at the top
    // and 1 on the ground, and the section widens from 0.78 of half_w to all of it.
    auto hoof = [&](double cy, double half_w, double toe) {
        Tube h;
        h.path = {{x, cy, Hh}, {x, cy, 0}};
        h.section = [half_w, toe](double s) {
            double k = 0.78 + 0.22 * s;
            return Section{half_w * k, toe * (0.6 + 0.4 * s), toe * 0.65 * k, 2.3};
        };
        // The path is vertical, so the width direction is fixed to y here to keep the toe length
        // along x.
        h.side = {0, 1, 0};
        resolve(h, edge * 0.6, 12);
        h.along = std::max(h.along, 4);
        add_pair(out, h.build(q.foot_mat));
    };
    if (q.foot == Foot::Hoof) {
        hoof(y, 0.5 * Wd, 0.5 * L);
    } else {
        // Two toes with a cleft between them.
        hoof(y + 0.26 * Wd, 0.24 * Wd, 0.5 * L);
        hoof(y - 0.26 * Wd, 0.24 * Wd, 0.5 * L);
    }
}

}  // namespace

// The torso and head must be filled in and both limbs need at least one joint. An empty neck or
// tail path skips that part, and its tube in the result stays at its defaults.
QuadBody build_quad(const BodyPlan& q, double edge, Model& out) {
    QuadBody b;

    // Torso.
    {
        Profile top = column(q.torso, 1), bot = column(q.torso, 2), hw = column(q.torso, 3);
        const double zc = q.zc, n = q.n_torso;
        b.torso.path = {{q.xr, 0, zc}, {q.xf, 0, zc}};
        // Torso knots hold absolute heights while a section wants distances from the path, so zc
        // is subtracted: with zc 1, a top of 1.3 and a bottom of 0.6 become 0.3 up and 0.4 down.
        b.torso.section = [top, bot, hw, zc, n](double t) {
            return Section{hw(t), top(t) - zc, zc - bot(t), n};
        };
        b.torso.round_start = q.round_r;
        b.torso.round_end = q.round_f;
        b.torso.tile = 0.6;
        // A picture that spans the torso once must also go around once, so torso_u_wraps is
        // ignored in that mode.
        b.torso.u_wraps = q.torso_v_norm ? 1 : q.torso_u_wraps;
        b.torso.v_norm = q.torso_v_norm;
        b.torso.bump = q.torso_bump;
        resolve(b.torso, edge, 16);
        out.push_back(b.torso.build(q.torso_mat, ROLE_TORSO | ROLE_CORE));
    }
    // Neck.
    if (!q.neck_path.empty()) {
        b.neck = knot_tube(q.neck_path, q.neck, 2.0);
        b.neck.round_start = 0;
        b.neck.tile = 0.6;
        b.neck.u_wraps = 2;
        b.neck.v_off = 0.37;
        b.neck.bump = q.neck_bump;
        resolve(b.neck, edge, 12);
        out.push_back(b.neck.build(q.neck_mat));
    }
    // Head: gradient texture from the poll (top row) to the muzzle.
    {
        b.head = knot_tube(q.head_path, q.head, q.head_n);
        b.head.round_start = q.head_round0;
        b.head.round_end = q.head_round1;
        b.head.v_norm = true;
        b.head.bump = q.head_bump;
        resolve(b.head, edge * 0.8, 16);
        out.push_back(b.head.build(q.head_mat));
    }
    // Legs, left then mirrored.
    auto leg = [&](const Limb& l, Tube& keep) {
        std::vector<Vec3> pts;
        std::vector<std::array<double, 2>> radii;
        for (const auto& j : l.joints) {
            pts.push_back({j[0], l.y, j[1]});
            radii.push_back({j[2], j[3]});
        }
        keep = limb_tube(pts, radii);
        // A domed top: where the upper leg shows beside the body it must
        // not end in a flat disc.
        keep.round_start = std::max(radii[0][0], radii[0][1]);
        keep.v_norm = true;
        keep.u_wraps = static_cast<int>(q.leg_tile_wraps);
        keep.bump = q.leg_bump;
        resolve(keep, edge, 12);
        add_pair(out, keep.build(q.leg_mat));
        const auto& last = l.joints.back();
        add_feet(q, last[0], l.y, edge, out);
    };
    leg(q.fore, b.fore);
    leg(q.hind, b.hind);

    // Ears.
    {
        const EarShape& e = q.ear;
        Vec3 base = b.head.surface(e.t, e.theta);
        Vec3 c, T, L, U;
        b.head.frame(e.t, c, T, L, U);
        // Sinks the ear's root a quarter of its width towards the head's centre line, so no gap
        // shows at the base.
        base = base - normalize(base - c) * (0.25 * e.width);
        Vec3 d = normalize(e.dir);
        Tube ear;
        ear.path = {base, base + d * (0.5 * e.len) + e.mid_off, base + d * e.len + e.tip_off};
        // The section's width now runs along the thin direction, which is why thickness is passed
        // as the width below and the ear's width as the two half heights.
        ear.side = e.flat;
        Profile shape = column(e.shape, 1);
        const double wd = e.width, th = e.thick;
        ear.section = [shape, wd, th](double t) {
            double s = shape(t);
            // Thickness shrinks less than width: a shape value of 0.15 leaves 15% of the width but
            // 66% of the thickness.
            return Section{th * (0.6 + 0.4 * s), 0.5 * wd * s, 0.5 * wd * s, 2.0};
        };
        ear.round_end = 0.3 * e.width;
        ear.v_norm = true;
        resolve(ear, edge * 0.5, 10);
        add_pair(out, ear.build(q.ear_mat));
    }
    // Eyes, half sunk into the head.
    {
        Vec3 c, T, L, U;
        b.head.frame(q.eye_t, c, T, L, U);
        Vec3 s = b.head.surface(q.eye_t, q.eye_theta);
        Vec3 centre = s - normalize(s - c) * (0.35 * q.eye_r);
        // Eyes get a much finer edge than the body: radius 0.02 with edge 0.02 gives 20.9, cut to
        // 20 around and 10 rows.
        int around = std::max(12, static_cast<int>(2 * PI * q.eye_r / (edge * 0.3)));
        add_pair(out, ellipsoid(centre, T, L, U, q.eye_r * 1.15, q.eye_r, q.eye_r * 0.9, around, around / 2,
                                q.eye_mat));
    }
    // Tail.
    if (!q.tail_path.empty()) {
        b.tail = knot_tube(q.tail_path, q.tail, 2.0);
        b.tail.round_end = q.tail_round;
        b.tail.v_norm = true;
        resolve(b.tail, edge * 0.7, 10);
        out.push_back(b.tail.build(q.tail_mat));
    }
    return b;
}

// Places come from hashes of the card index and seed, so the same layout gives the same cards each
// time. A count of zero returns a part with no triangles.
Part cards(Tube& base, const CardLayout& c, const std::string& material, bool both) {
    Part part;
    part.material = material;
    part.role = ROLE_OTHER;
    for (int i = 0; i < c.count; ++i) {
        // Jittered positions: an even spread without a visible grid.
        double ft = (i + hash3(i, 1, 7, c.seed)) / c.count;
        double fth = hash3(i, 2, 7, c.seed);
        double t = c.t0 + (c.t1 - c.t0) * ft;
        double th = c.theta0 + (c.theta1 - c.theta0) * fth;
        double len = c.length * (0.75 + 0.5 * hash3(i, 3, 7, c.seed));
        for (int side = 0; side < (both ? 2 : 1); ++side) {
            // The second side reuses t, angle and length, so the two cards mirror each other
            // around the tube.
            double theta = side ? 2 * PI - th : th;
            Vec3 ctr, T, L, U;
            base.frame(t, ctr, T, L, U);
            Vec3 p = base.surface(t, theta);
            Vec3 n = normalize(p - ctr);
            // Roots start 4 mm under the surface so that the card's straight edge does not float
            // above the curved skin.
            Vec3 root = p - n * 0.004;
            Vec3 across = normalize(cross(n, {0, 0, 1}));
            // Where the surface faces within about 12 degrees of straight up or down, the
            // horizontal direction is poorly defined, so the tube's own direction is used instead.
            if (norm(cross(n, {0, 0, 1})) < 0.2) across = normalize(cross(n, T));
            // The upper half leans mostly outward and the lower half mostly down: the default
            // weights give 0.6 out and 0.4 down, then 0.3 out and 0.8 down. This makes the bend.
            Vec3 g1 = normalize(n * c.out + Vec3{0, 0, -1} * (0.5 * c.down) - T * c.back);
            Vec3 g2 = normalize(n * (0.5 * c.out) + Vec3{0, 0, -1} * c.down - T * c.back);
            Vec3 mid = root + g1 * (0.5 * len), tip = mid + g2 * (0.5 * len);
            double w = 0.5 * c.width;
            int a0 = part.add_v(root - across * w), a1 = part.add_v(root + across * w);
            int b0 = part.add_v(mid - across * (0.9 * w)), b1 = part.add_v(mid + across * (0.9 * w));
            int c0 = part.add_v(tip - across * (0.7 * w)), c1 = part.add_v(tip + across * (0.7 * w));
            int ta0 = part.add_vt(0, span_v(0)), ta1 = part.add_vt(1, span_v(0));
            int tb0 = part.add_vt(0, 0.5), tb1 = part.add_vt(1, 0.5);
            int tc0 = part.add_vt(0, span_v(1)), tc1 = part.add_vt(1, span_v(1));
            // All four triangles go round the same way, so their normals agree across the bend.
            part.tri(a0, ta0, b0, tb0, a1, ta1);
            part.tri(a1, ta1, b0, tb0, b1, tb1);
            part.tri(b0, tb0, c0, tc0, b1, tb1);
            part.tri(b1, tb1, c0, tc0, c1, tc1);
        }
    }
    return part;
}

}  // namespace model_gen
