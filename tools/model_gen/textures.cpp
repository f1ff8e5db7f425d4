/*
 * Paints tiling coat textures by evaluating a colour function at each pixel; coat supplies one
 * that scales a base colour by periodic noise.
 */
#include "textures.h"

#include <algorithm>
#include <cmath>

namespace model_gen {

double smoothstep(double e0, double e1, double x) {
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double grain(double u, double t, int cells, unsigned seed, int octaves) {
    return fbm(u * cells, t * cells, 0.5, seed, octaves, cells, cells) * 2.0 - 1.0;
}

Texture paint(int width, int height, const std::function<RGB(double u, double t, double& alpha)>& fn) {
    Texture tex;
    tex.width = width;
    tex.height = height;
    tex.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double alpha = 1.0;
            // Alpha is preset to 1, so a painter that ignores it gives an opaque picture.
            RGB c = fn((x + 0.5) / width, (y + 0.5) / height, alpha);
            std::uint8_t* p = &tex.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            auto q = [](double v) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            };
            p[0] = q(c.r);
            p[1] = q(c.g);
            p[2] = q(c.b);
            p[3] = q(alpha);
        }
    }
    return tex;
}

Texture coat(int size, RGB base, double variation, unsigned seed, double streaks) {
    return paint(size, size, [&](double u, double t, double&) {
        double broad = grain(u, t, 4, seed, 3);
        // Streaks: noise stretched along t, so the hair seems to lie one way.
        double fine = fbm(u * 64, t * 8, 0.25, seed + 7u, 2, 64, 8) * 2 - 1;
        // With variation 0.2, streaks 0.5 and both noises at 1, k is 1.16; paint clamps any
        // overshoot.
        double k = 1.0 + variation * (0.6 * broad + streaks * 0.4 * fine);
        return scale(base, k);
    });
}

}  // namespace model_gen
