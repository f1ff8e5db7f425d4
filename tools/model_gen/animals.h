#pragma once
// The eleven procedural animals: their register texts, target dimensions and
// how each one is built from swept tubes, ellipsoids and hair cards.

#include <functional>
#include <string>
#include <vector>

#include "geom.h"
#include "raster.h"

namespace model_gen {

struct MaterialDef {
    std::string name;
    std::string texture_file;
    Texture texture;
    // Only for hair and fur cards: a grey opacity picture beside the mesh.
    std::string opacity_file;
    Texture opacity;  // grey kept in the red channel
};

struct AnimalModel {
    Model parts;
    std::vector<MaterialDef> materials;
    double withers_x = 0;  // x of the withers before correction and centring
};

struct AnimalDef {
    std::string code;
    std::string id;
    double withers_m;  // targets the finished model must meet within 5 %
    double length_m;
    double width_m;
    // Targets of the size correction, applied to the core body (for the
    // full-fleece ewe: the shorn ewe's body, so that both share one body).
    double core_withers_m, core_length_m, core_width_m;
    int target_triangles;  // 0: use the tessellation of `same_body_as`
    std::string same_body_as;
    std::string caution;
    std::string source;
    // Builds the model with `edge` as the typical triangle edge in metres.
    std::function<AnimalModel(double edge)> build;
};

// In register order.
const std::vector<AnimalDef>& animals();
const AnimalDef& animal_of(const std::string& code);

// The typical edge length that brings the model near its triangle target
// (refined from a few trial builds), and the model built with it.
double edge_for(const AnimalDef& def);
AnimalModel build_to_target(const AnimalDef& def);

struct Dimensions {
    double length = 0, width = 0, withers = 0;
};

// Measures overall length (x extent), body width (torso) and withers height
// (torso top at the withers); `core_only` leaves out parts laid over the body.
Dimensions measure(const AnimalModel& m, bool core_only);

// Scales the core body to the animal's core targets, then centres the model
// on x = 0 with its feet on z = 0.
void finish(AnimalModel& m, const AnimalDef& def);

std::size_t triangle_count(const Model& parts);

}  // namespace model_gen
