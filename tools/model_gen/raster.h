#pragma once
// Orthographic silhouettes of a mesh: the projected area of the union of all
// its triangles and the 8-bit mask that the program shows, for one
// horizontal view; and a small shaded z-buffer preview for looking at the
// models during development.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geom.h"

namespace model_gen {

using Triangles = std::vector<std::array<int, 3>>;

// The picture's rightward direction for the horizontal view with the wind
// from `angle_deg` clockwise from the nose: the viewer sits at
// d = (cos a, -sin a, 0) and right = (0, 0, 1) × d = (sin a, cos a, 0);
// up is +z.
Vec3 view_right(double angle_deg);

struct Silhouette {
    int width = 0, height = 0;          // mask pixels after cropping
    std::vector<std::uint8_t> pixels;   // 8-bit grey, rows from the top, 255 inside
    double pixel_m = 0;                 // edge of one mask pixel, metres
    double width_m = 0, height_m = 0;   // metres spanned by the mask's pixels
    double area_m2 = 0;                 // area of the union of the projected triangles
};

// Rasterises the union of all triangles (both faces, nothing culled) seen
// along the horizontal axis `angle_deg`. Coverage is point-sampled on a grid
// `supersample` times finer than the mask in each direction; a triangle
// covers the samples whose centres lie inside or on it, so the union is
// exact up to the sample spacing and the area is the covered-sample count
// times the sample area. Each mask pixel is the covered fraction of its
// samples scaled to 0..255, and the mask is cropped to its non-zero pixels.
Silhouette silhouette(const std::vector<Vec3>& v, const Triangles& f, double angle_deg, double pixel_m,
                      int supersample = 4);

struct Texture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // rows from the top
};

struct PreviewPart {
    const std::vector<Vec3>* v;
    const std::vector<std::array<double, 2>>* vt;
    const Triangles* fv;
    const Triangles* ft;
    const Texture* tex;
};

// An RGB picture of the textured, shaded model from azimuth/elevation in
// degrees, framed on the model's bounds, with a ground shadow line.
std::vector<std::uint8_t> preview(const std::vector<PreviewPart>& parts, double az, double el, int width,
                                  int height);

}  // namespace model_gen
