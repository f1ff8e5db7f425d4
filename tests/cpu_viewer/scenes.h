#pragma once
// Small hand-made parts for the renderer tests.

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

#include "cpu_viewer.h"

namespace scenes {

using cpu_viewer::MeshPart;

// The vector widths drawing can be limited to, widest first, each with a
// note for failure messages (where the processor lacks one, the next
// narrower is used).
inline const std::pair<cpu_viewer::Vectors, const char*> VECTORS[] = {
    {cpu_viewer::Vectors::Avx512, ""},
    {cpu_viewer::Vectors::Avx2, " with at most AVX2"},
    {cpu_viewer::Vectors::Baseline, " without wide vectors"},
};

// Unit normals of each face's plane at its corners (so shading varies per face).
inline void flat_normals(MeshPart& p) {
    p.n.assign(p.v.size(), {0, 0, 0});
    for (const auto& t : p.f) {
        const auto &a = p.v[t[0]], &b = p.v[t[1]], &c = p.v[t[2]];
        const float e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float n[3] = {e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]};
        const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (l > 0)
            for (int k : t) p.n[k] = {n[0] / l, n[1] / l, n[2] / l};
    }
}

inline png_io::Image texture(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    png_io::Image t;
    t.width = w;
    t.height = h;
    t.channels = 4;
    t.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (auto& b : t.pixels) b = static_cast<std::uint8_t>(rng());
    // Alphas close to the threshold where they matter most.
    for (std::size_t i = 3; i < t.pixels.size(); i += 4) t.pixels[i] = static_cast<std::uint8_t>(120 + rng() % 16);
    return t;
}

// Random triangles in the box [-1, 1]³, with repeats (same corners, and the
// same corners in another order), shared edges, edge-on and zero-area
// triangles, random uv (also outside 0..1) and a random texture.
inline MeshPart random_part(std::mt19937& rng, int triangles, bool with_texture) {
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f), tc(-1.5f, 2.5f);
    MeshPart p;
    for (int i = 0; i < triangles; ++i) {
        const auto base = static_cast<std::int32_t>(p.v.size());
        const unsigned kind = rng() % 8;
        if (kind == 0 && i > 0) {  // the previous triangle again, corners rotated
            const auto t = p.f.back();
            p.f.push_back({t[1], t[2], t[0]});
            continue;
        }
        if (kind == 1 && i > 0) {  // the previous triangle again, same corners
            p.f.push_back(p.f.back());
            continue;
        }
        if (kind == 5 && i > 0) {  // the previous triangle's corners again, rotated, as vertices of their own
            const auto t = p.f.back();
            for (int k : {1, 2, 0}) p.v.push_back(p.v[t[k]]);
            p.f.push_back({base, base + 1, base + 2});
            continue;
        }
        if (kind == 2 && i > 0) {  // shares an edge with the previous triangle
            const auto t = p.f.back();
            p.v.push_back({pos(rng), pos(rng), pos(rng)});
            p.f.push_back({t[1], t[0], base});
            continue;
        }
        for (int k = 0; k < 3; ++k) p.v.push_back({pos(rng), pos(rng), pos(rng)});
        if (kind == 3) p.v[base + 2] = p.v[base];  // zero area
        if (kind == 4)                             // collinear corners
            for (int k = 0; k < 3; ++k) p.v[base + 2][k] = 0.5f * (p.v[base][k] + p.v[base + 1][k]);
        p.f.push_back({base, base + 1, base + 2});
    }
    flat_normals(p);
    // Some vertices get a normal of their own, so that repeated triangles shade differently.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (auto& n : p.n)
        if (rng() % 2) n = {unit(rng), unit(rng), unit(rng)};
    if (with_texture) {
        std::vector<std::array<float, 2>> uv(p.v.size());
        for (auto& c : uv) c = {tc(rng), tc(rng)};
        for (std::size_t i = 0; i < uv.size(); i += 5) uv[i] = {0.0f, 1.0f};  // exact edges of the texture
        p.uv = uv;
        p.tex = texture(1 + static_cast<int>(rng() % 7), 1 + static_cast<int>(rng() % 5), static_cast<std::uint32_t>(rng()));
    }
    return p;
}

// Triangles facing a camera on +x: every corner at one of a few depths
// (x = 0.25 or −0.5), so that depths are equal in 32 bits and differ only in
// the last bits of their double interpolation; many repeats, rotated.
inline MeshPart facing_part(std::mt19937& rng, int triangles, bool with_texture) {
    MeshPart p = random_part(rng, triangles, with_texture);
    for (auto& v : p.v) v[0] = v[0] < 0 ? -0.5f : 0.25f;
    for (std::size_t t = 0; t < p.f.size(); ++t) {
        // Keep each triangle at one depth.
        const float x = p.v[p.f[t][0]][0];
        for (int k : p.f[t]) p.v[k][0] = x;
    }
    return p;
}

}  // namespace scenes
