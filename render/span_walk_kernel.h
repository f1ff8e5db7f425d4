#pragma once
// The row-span walker, written once over a lane type L (a vector of doubles
// with a few operations) and built by one file per vector width. Everything
// here has internal linkage, so that the copy built for wider vectors never
// stands in for the baseline one.
//
// L provides: N (lanes), D (the vector), set1, iota (x, x + 1, ...), add, sub,
// mul, div, ge (a mask), both (mask and mask), bits (a mask's lanes as bits),
// load and store; and TEXELS, true when it finds texels itself with
// texels(tu, tv, TW, TH, col, row), the columns and rows texel_offset gives,
// and then shades too: shade(sh, r, g, b) gives the colour bytes of the
// untextured shaded surface, as shade_pixel does.

#include <algorithm>

#include "pixel_rules.h"
#include "span_walk.h"

namespace cpu_viewer::spans {
namespace {

// The depth of a pixel just coloured, and its place in the written list.
inline void note_written(const Task& t, std::size_t pix, double zz) {
    t.depth[pix] = zz;
    t.written[std::min(*t.n_written, t.capacity - 1)] = static_cast<std::int32_t>(pix);
    ++*t.n_written;
}

// Colour and depth of one pixel that passed the weight and depth tests;
// `texel` is the byte offset of its texel when the task draws a texture.
inline void shade_pixel(const Task& t, std::size_t pix, double u, double vv, double z, double zz, std::size_t texel) {
    std::uint8_t* out = t.rgb + pix * 3;
    const RGB* flat = nullptr;
    if (t.mode == Mode::Silhouette) {
        flat = &t.ink;
    } else if (t.mode == Mode::Wireframe) {
        flat = near_edge(u, vv, z, t.absden, t.lbc, t.lac, t.lab) ? &t.ink : &t.bg;
    } else {
        const double sh = u * t.sa + vv * t.sb + z * t.sc;
        if (t.texels) {
            const std::uint8_t* tx = t.texels + texel;
            if (tx[3] < 128) return;  // as if this triangle did not cover the pixel
            out[0] = shade_byte(tx[0] * sh);
            out[1] = shade_byte(tx[1] * sh);
            out[2] = shade_byte(tx[2] * sh);
        } else {
            out[0] = shade_byte(189.0 * sh);
            out[1] = shade_byte(176.0 * sh);
            out[2] = shade_byte(153.0 * sh);
        }
    }
    if (flat) {
        out[0] = (*flat)[0];
        out[1] = (*flat)[1];
        out[2] = (*flat)[2];
    }
    note_written(t, pix, zz);
}

// The depths the buffer holds for pixels x .. x + N − 1 of a row. Lanes
// past the row's end are never used, and are not read: the next row may be
// another thread's.
template <class L>
typename L::D stored_depths(const Task& t, int x, std::size_t pix) {
    if (x + L::N <= t.W) return L::load(t.depth + pix);
    alignas(32) double in_row[L::N] = {};
    for (int i = 0; x + i < t.W; ++i) in_row[i] = t.depth[pix + i];
    return L::load(in_row);
}

// FLAT_SHADE: the task draws the untextured shaded surface and L shades
// whole vectors. A copy of its own keeps the other modes' loop free of the
// shade's constants.
template <class L, bool FLAT_SHADE>
void walk_rows(const Task& t) {
    using D = typename L::D;
    constexpr int N = L::N;
    const D A = L::set1(t.A), C = L::set1(t.C), den = L::set1(t.den), cx = L::set1(t.cx);
    const D half = L::set1(0.5), one = L::set1(1.0), threshold = L::set1(-1e-05);
    const D za = L::set1(t.za), zb = L::set1(t.zb), zc = L::set1(t.zc);
    const D ua0 = L::set1(t.ua[0]), ub0 = L::set1(t.ub[0]), uc0 = L::set1(t.uc[0]);
    const D ua1 = L::set1(t.ua[1]), ub1 = L::set1(t.ub[1]), uc1 = L::set1(t.uc[1]);
    alignas(32) double u[N], vv[N], z[N], zz[N], u_tex[N], v_tex[N];
    alignas(16) int tex_col[N], tex_row[N];
    for (int y = t.y0; y <= t.y1; ++y) {
        const int first = t.first[y - t.y0], last = t.last[y - t.y0];
        if (first > last) continue;
        const double dy = (y + 0.5) - t.cy;
        const D Bdy = L::set1(t.B * dy), Ddy = L::set1(t.D * dy);
        const std::size_t row = static_cast<std::size_t>(y) * t.W;
        for (int x = first; x <= last; x += N) {
            // The weights and depth of pixels x .. x + N − 1, as the one-pixel rules give them.
            const D dx = L::sub(L::add(L::iota(x), half), cx);
            const D wu = L::div(L::add(L::mul(A, dx), Bdy), den);
            const D wv = L::div(L::add(L::mul(C, dx), Ddy), den);
            const D wz = L::sub(L::sub(one, wu), wv);
            const D depth = L::add(L::add(L::mul(wu, za), L::mul(wv, zb)), L::mul(wz, zc));
            const std::size_t pix = row + static_cast<std::size_t>(x);
            const auto inside = L::both(L::both(L::ge(wu, threshold), L::ge(wv, threshold)), L::ge(wz, threshold));
            unsigned pass = L::bits(L::both(inside, L::ge(depth, stored_depths<L>(t, x, pix))));
            if (last - x < N - 1) pass &= (1u << (last - x + 1)) - 1;  // lanes past the span
            if (!pass) continue;
            L::store(u, wu);
            L::store(vv, wv);
            L::store(z, wz);
            L::store(zz, depth);
            if (t.texels) {
                // Texture coordinates as the one-pixel rules interpolate them.
                const D tu = L::add(L::add(L::mul(wu, ua0), L::mul(wv, ub0)), L::mul(wz, uc0));
                const D tv = L::add(L::add(L::mul(wu, ua1), L::mul(wv, ub1)), L::mul(wz, uc1));
                if constexpr (L::TEXELS) {
                    L::texels(tu, tv, t.TW, t.TH, tex_col, tex_row);
                } else {
                    L::store(u_tex, tu);
                    L::store(v_tex, tv);
                }
            }
            if constexpr (FLAT_SHADE) {
                alignas(16) int r[N], g[N], b[N];
                const D sa = L::set1(t.sa), sb = L::set1(t.sb), sc = L::set1(t.sc);
                L::shade(L::add(L::add(L::mul(wu, sa), L::mul(wv, sb)), L::mul(wz, sc)), r, g, b);
                for (; pass; pass &= pass - 1) {
                    const int i = __builtin_ctz(pass);
                    std::uint8_t* out = t.rgb + (pix + i) * 3;
                    out[0] = static_cast<std::uint8_t>(r[i]);
                    out[1] = static_cast<std::uint8_t>(g[i]);
                    out[2] = static_cast<std::uint8_t>(b[i]);
                    note_written(t, pix + i, zz[i]);
                }
                continue;
            }
            for (; pass; pass &= pass - 1) {
                const int i = __builtin_ctz(pass);
                std::size_t texel = 0;
                if (t.texels) {
                    if constexpr (L::TEXELS) texel = (static_cast<std::size_t>(tex_row[i]) * t.TW + tex_col[i]) * 4;
                    else texel = texel_offset(u_tex[i], v_tex[i], t.TW, t.TH);
                }
                shade_pixel(t, pix + i, u[i], vv[i], z[i], zz[i], texel);
            }
        }
    }
}

template <class L>
void walk(const Task& t) {
    // Texels are fetched one pixel at a time (a gather is slower on some
    // processors), so only the untextured shade is found for whole vectors.
    if (L::TEXELS && (t.mode == Mode::Shaded || t.mode == Mode::Textured) && !t.texels) walk_rows<L, L::TEXELS>(t);
    else walk_rows<L, false>(t);
}

}  // namespace
}  // namespace cpu_viewer::spans
