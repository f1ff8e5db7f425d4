#pragma once
// The shared body plan of the four-legged animals: torso, neck, head, four
// jointed legs with feet, ears, eyes and tail, each a swept tube or an
// ellipsoid. An animal fills a BodyPlan (all lengths in metres, x toward the
// nose, left side y > 0, z up) and adds its own extras.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "geom.h"

namespace model_gen {

// Knot rows: t followed by up to three values.
using Knots = std::vector<std::array<double, 4>>;
Profile column(const Knots& k, int c);

struct Limb {
    double y = 0.1;  // left leg; the right one is its mirror image
    Knots joints;    // x, z, half width (side to side), half depth (front to back)
};

enum class Foot { Hoof, Cloven, Paw };

struct EarShape {
    double t = 0.1, theta = 0.6;   // where on the head surface
    Vec3 dir{0, 0.3, 1};           // left ear, pointing outward
    double len = 0.1, width = 0.05, thick = 0.01;
    Vec3 mid_off{0, 0, 0};         // bends the ear: offsets of its middle and tip
    Vec3 tip_off{0, 0, 0};
    Vec3 flat{1, 0, 0};            // the ear's thin direction
    Knots shape{{0, 0.55, 0, 0}, {0.35, 1.0, 0, 0}, {0.8, 0.6, 0, 0}, {1, 0.15, 0, 0}};
};

struct BodyPlan {
    // Torso: a straight tube from xr (rump) to xf (chest) around height zc;
    // knots t (0 rump, 1 chest), top z, bottom z, half width.
    double xr = 0, xf = 1, zc = 1, n_torso = 2.2, round_r = 0.2, round_f = 0.2, withers_t = 0.7;
    Knots torso;
    // Neck and head: paths and knots t, half width, half height above, below.
    std::vector<Vec3> neck_path;
    Knots neck;
    std::vector<Vec3> head_path;
    Knots head;
    double head_round0 = 0.05, head_round1 = 0.05;
    double head_n = 2.0;
    Limb fore, hind;
    Foot foot = Foot::Hoof;
    double foot_len = 0.12, foot_w = 0.1, foot_h = 0.08;
    EarShape ear;
    double eye_t = 0.2, eye_theta = 1.2, eye_r = 0.02;
    // Tail path with knots t, half width, half height.
    std::vector<Vec3> tail_path;
    Knots tail;
    double tail_round = 0.03;
    std::string tail_mat = "Coat";
    std::string torso_mat = "Coat", neck_mat = "Coat", head_mat = "Head", leg_mat = "Legs", foot_mat = "Hoof",
                eye_mat = "Eye", ear_mat = "Head";
    double leg_tile_wraps = 1;
    // Torso texture: tiled by default; with torso_v_norm the picture spans the
    // whole torso once (rows from rump to chest, columns around from the back).
    bool torso_v_norm = false;
    int torso_u_wraps = 3;
    std::function<double(Vec3, double, double)> torso_bump, neck_bump, head_bump, leg_bump;
};

struct QuadBody {
    Tube torso, neck, head;
    Tube fore, hind;  // left legs
    Tube tail;
};

// Chooses ring and segment counts for a typical edge length `edge`.
void resolve(Tube& t, double edge, int min_around = 8);

// Builds the body plan into `out` and returns the tubes for placing extras.
QuadBody build_quad(const BodyPlan& q, double edge, Model& out);

// A limb tube through the joints (used for legs, and for antler beams).
Tube limb_tube(const std::vector<Vec3>& pts, const std::vector<std::array<double, 2>>& radii);

// Adds `p` and its mirror image.
void add_pair(Model& out, const Part& p);

// Hair cards on a tube: `count` small quads rooted on its surface between
// t0..t1 and theta0..theta1 (both sides when `both`), each hanging outward,
// down and back. Every card is a bent strip of two quads; texture v runs
// from the picture's top row at the root to its bottom row at the tip.
struct CardLayout {
    double t0 = 0, t1 = 1, theta0 = 0.3, theta1 = 2.8;
    int count = 100;
    double length = 0.06, width = 0.04;
    double out = 0.6, down = 0.8, back = 0.3;  // direction weights
    unsigned seed = 1;
};
Part cards(Tube& base, const CardLayout& c, const std::string& material, bool both = true);

}  // namespace model_gen
