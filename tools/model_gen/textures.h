#pragma once
// Procedural coat pictures. A texture is painted from a function of the
// texture coordinate (u across, t down the picture from its top row), so a
// tube's gradient runs from its start (top row) to its end (bottom row).

#include <functional>

#include "raster.h"

namespace model_gen {

struct RGB {
    double r = 0, g = 0, b = 0;
};
inline RGB mix(RGB a, RGB b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
inline RGB scale(RGB a, double k) { return {a.r * k, a.g * k, a.b * k}; }
inline RGB rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// Paints a width × height texture; `paint` returns colour and alpha (0..1).
Texture paint(int width, int height, const std::function<RGB(double u, double t, double& alpha)>& paint);

// A fur or skin texture that tiles in both directions: `base` varied by
// periodic noise, with fine streaks along t (the hair's direction).
Texture coat(int size, RGB base, double variation, unsigned seed, double streaks = 0.5);

// Periodic value-noise grain in [-1, 1] for painting: `cells` noise cells per
// texture width, periodic so the picture tiles.
double grain(double u, double t, int cells, unsigned seed, int octaves = 3);

// Smooth step from 0 at e0 to 1 at e1.
double smoothstep(double e0, double e1, double x);

}  // namespace model_gen
