/*
 * Turns a finished model into its OBJ and MTL texts, and also computes digests and paints the
 * icon. Flattening snaps every vertex to whole grid steps first and derives the text, the metre
 * positions and the bounds from those integers, so they all agree. Vertices and texture
 * coordinates are written part by part while running offsets are noted; the faces then follow
 * grouped by material and use those offsets to turn part-local indices into file-wide ones. The
 * digest and the icon work only on what they are given, and no state is kept between calls.
 */
#include "output.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace model_gen {

std::string grid_text(long long q) {
    const bool neg = q < 0;
    // The sign is split off because integer division would lose it for small values: -12345 /
    // 100000 is 0, yet the text must be "-0.12345".
    unsigned long long a = neg ? static_cast<unsigned long long>(-q) : static_cast<unsigned long long>(q);
    char buf[40];
    // The fraction is padded to five digits; without that, 100005 would print as "1.5" instead of
    // "1.00005".
    std::snprintf(buf, sizeof buf, "%s%llu.%05llu", neg ? "-" : "", a / 100000ULL, a % 100000ULL);
    return buf;
}

FlatModel flatten(const AnimalModel& m, const std::string& code) {
    FlatModel out;
    // Materials in order of first use; each becomes one object of the OBJ.
    std::vector<std::string> order;
    for (const auto& p : m.parts)
        if (std::find(order.begin(), order.end(), p.material) == order.end()) order.push_back(p.material);

    std::string obj;
    // Reserves 8 MiB to avoid repeated regrowth; a longer text still works.
    obj.reserve(8 << 20);
    obj += "# Gustfold procedural animal model " + code + "\n";
    obj += "# metres, z up, nose toward +x, feet on z = 0\n";
    obj += "mtllib " + code + ".mtl\n";
    // For each part, the number of vertices and texture coordinates in the parts before it. The
    // two are counted separately because a part may have more of one than of the other.
    std::vector<int> voff, toff;
    int nv = 0, nt = 0;
    for (int i = 0; i < 3; ++i) {
        // Starts with the bounds inverted so that the first vertex replaces both. A model without
        // vertices would keep them inverted.
        out.qmin[i] = std::numeric_limits<long long>::max();
        out.qmax[i] = std::numeric_limits<long long>::min();
    }
    for (const auto& p : m.parts) {
        voff.push_back(nv);
        for (const auto& v : p.v) {
            // Rounds to the nearest step: 0.123456 m is 12345.6 steps, which becomes 12346 and is
            // written as 0.12346.
            std::array<long long, 3> q{std::llround(v.x / GRID_M), std::llround(v.y / GRID_M),
                                       std::llround(v.z / GRID_M)};
            if (q[2] == 0) q[2] = 0;  // never "-0"
            out.q.push_back(q);
            // Projection gets the snapped position, not the original one, so the masks belong to
            // the very mesh in the OBJ.
            out.v.push_back({metres(q[0]), metres(q[1]), metres(q[2])});
            obj += "v ";
            obj += grid_text(q[0]);
            obj += ' ';
            obj += grid_text(q[1]);
            obj += ' ';
            obj += grid_text(q[2]);
            obj += '\n';
        }
        nv += static_cast<int>(p.v.size());
    }
    for (const auto& p : m.parts) {
        toff.push_back(nt);
        for (const auto& t : p.vt) {
            obj += "vt ";
            // GRID_M serves here only as the fifth decimal place; texture coordinates are not
            // lengths.
            obj += grid_text(std::llround(t[0] / GRID_M));
            obj += ' ';
            obj += grid_text(std::llround(t[1] / GRID_M));
            obj += '\n';
        }
        nt += static_cast<int>(p.vt.size());
    }
    // Bounds over the vertices that faces use (every vertex is used).
    for (const auto& q : out.q)
        for (int i = 0; i < 3; ++i) {
            out.qmin[i] = std::min(out.qmin[i], q[i]);
            out.qmax[i] = std::max(out.qmax[i], q[i]);
        }
    for (const auto& name : order) {
        obj += "o " + name + "\n";
        obj += "usemtl " + name + "\n";
        // Scans all parts for each material, so parts that share one end up in a single object
        // even when they are scattered through the list. Within it they keep their original order.
        for (std::size_t pi = 0; pi < m.parts.size(); ++pi) {
            const Part& p = m.parts[pi];
            if (p.material != name) continue;
            for (std::size_t k = 0; k < p.fv.size(); ++k) {
                const auto& a = p.fv[k];
                const auto& b = p.ft[k];
                obj += "f";
                for (int c = 0; c < 3; ++c) {
                    obj += ' ';
                    // OBJ indices count from 1 over the whole file: local vertex 0 of a part with
                    // offset 100 is written as 101. `out.f` below keeps the zero-based 100, since
                    // it indexes `out.v`.
                    obj += std::to_string(voff[pi] + a[c] + 1);
                    obj += '/';
                    obj += std::to_string(toff[pi] + b[c] + 1);
                }
                obj += "\n";
                out.f.push_back({voff[pi] + a[0], voff[pi] + a[1], voff[pi] + a[2]});
            }
        }
    }
    out.obj = std::move(obj);

    std::string mtl = "# Materials of " + code + ".obj\n";
    for (const auto& name : order) {
        const MaterialDef* def = nullptr;
        // If two definitions share a name, the last one is used.
        for (const auto& d : m.materials)
            if (d.name == name) def = &d;
        if (!def) throw std::runtime_error("model " + code + ": material " + name + " has no texture");
        mtl += "\nnewmtl " + name + "\nKa 1.000 1.000 1.000\nKd 1.000 1.000 1.000\nKs 0.000 0.000 0.000\n";
        mtl += "d 1.000\nillum 1\nmap_Kd " + def->texture_file + "\n";
        if (!def->opacity_file.empty()) mtl += "map_d " + def->opacity_file + "\n";
    }
    out.mtl = std::move(mtl);
    return out;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string s;
    // Two digits per byte, high half first, so 0x0f gives "0f" and the 32-byte digest gives 64
    // characters.
    for (unsigned i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

// Returns size × size pixels of four bytes each, RGBA. Every length below is a fraction of `size`,
// so the design scales with it.
std::vector<std::uint8_t> draw_icon(const Silhouette& side, int size) {
    // Painted at 4 × 4 samples per pixel: a rounded badge with a sky
    // gradient, three wind strokes and the animal in white.
    const int ss = 4;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
    const double r = 0.2 * size, m = 0.04 * size;
    // Silhouette fitted into the badge's lower right.
    const double box = 0.62 * size;
    // One factor for both directions keeps the animal's proportions. At size 256 the box is
    // 158.72, so a mask of 1024 × 512 is scaled by 0.155 to 158.72 × 79.36. The lower bound of 1
    // avoids dividing by zero for an empty mask.
    const double k = std::min(box / std::max(1, side.width), box / std::max(1, side.height));
    const double sw = side.width * k, sh = side.height * k;
    const double ox = size - m - 0.08 * size - sw, oy = size - m - 0.1 * size - sh;
    auto inside_badge = [&](double x, double y) {
        // Clamping finds the nearest point of an inner rectangle inset by the corner radius; a
        // sample is inside when it lies within that radius of it, which rounds the corners.
        double cx = std::clamp(x, m + r, size - m - r), cy = std::clamp(y, m + r, size - m - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= m && x <= size - m && y >= m &&
               y <= size - m;
    };
    auto wind = [&](double x, double y) {
        for (int i = 0; i < 3; ++i) {
            // Each stroke sits lower and is shorter than the one before: 0.2, 0.16 and 0.12 of the
            // size. It follows three quarters of a sine wave and thins to 40 % of its starting
            // width.
            double y0 = (0.46 + 0.11 * i) * size, len = (0.2 - 0.04 * i) * size, x0 = m + 0.04 * size;
            if (x < x0 || x > x0 + len) continue;
            double f = (x - x0) / len;
            double yc = y0 + 0.03 * size * std::sin(f * PI * 1.5);
            double w = 0.022 * size * (1 - 0.6 * f);
            if (std::fabs(y - yc) <= w) return true;
        }
        return false;
    };
    auto animal = [&](double x, double y) {
        if (side.width == 0) return 0.0;
        double u = (x - ox) / k, v = (y - oy) / k;
        // Tested before the conversion to unsigned indices, which would be invalid for negative
        // values.
        if (u < 0 || v < 0 || u >= side.width || v >= side.height) return 0.0;
        // Mirrored, so the animal faces into the wind.
        return side.pixels[static_cast<std::size_t>(v) * side.width + (side.width - 1 - static_cast<std::size_t>(u))] /
               255.0;
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    double px = x + (sx + 0.5) / ss, py = y + (sy + 0.5) / ss;
                    if (!inside_badge(px, py)) continue;
                    double g = py / size;
                    double c[3] = {28 + 40 * g, 96 + 50 * g, 160 + 40 * g};
                    if (wind(px, py)) {
                        c[0] = 190;
                        c[1] = 225;
                        c[2] = 245;
                    }
                    double a = animal(px, py);
                    // Blended after the wind colour is chosen, so the animal covers the strokes;
                    // grey mask values give a partial mix.
                    for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - a) + 250 * a;
                    for (int i = 0; i < 3; ++i) acc[i] += c[i];
                    acc[3] += 255;
                }
            std::uint8_t* p = &out[(static_cast<std::size_t>(y) * size + x) * 4];
            const double n = ss * ss;
            // Colour is averaged over the samples inside the badge only, so edges do not darken
            // towards black. With 8 of 16 samples inside, the colour keeps full strength and alpha
            // becomes 127.5, rounded to 128. Pixels with no sample inside stay fully transparent.
            if (acc[3] > 0) {
                for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(std::lround(acc[i] * 255.0 / acc[3]));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(acc[3] / n));
        }
    return out;
}

}  // namespace model_gen
