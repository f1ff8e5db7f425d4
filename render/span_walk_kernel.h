#pragma once
// The row-span walker, written once over a lane type L (a vector of doubles
// with a few operations) and built by one file per vector width. Everything
// here has internal linkage, so that the copy built for wider vectors never
// stands in for the baseline one.
//
// L provides: N (lanes), D (the vector), set1, iota (x, x + 1, ...), add, sub,
// mul, div, ge (a mask), both (mask and mask), bits (a mask's lanes as bits),
// load and store. Plane and Corners give the weights, depth and corner values
// of whole vectors; `walk` then writes the pixels that pass one at a time,
// where the wider walkers write whole vectors.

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
            if (t.noted) {
                t.noted[pix] = t.note;
                note_written(t, pix, zz);
                return;
            }
            shade_texel(out, tx, sh);
        } else {
            out[0] = shade_byte(189.0 * sh);
            out[1] = shade_byte(176.0 * sh);
            out[2] = shade_byte(153.0 * sh);
            if (t.noted) t.noted[pix] = 0;
        }
    }
    if (flat) {
        out[0] = (*flat)[0];
        out[1] = (*flat)[1];
        out[2] = (*flat)[2];
    }
    note_written(t, pix, zz);
}

// The depth lines of row y's span, asked for a few rows ahead: the rows of
// a triangle lie a picture's width apart, too far for the processor to
// foresee, and most of a thin triangle's time went to waiting for them.
constexpr int PREFETCH_ROWS = 2;
inline void prefetch_row(const Task& t, int y) {
    if (y > t.y1) return;
    const int first = t.first[y - t.y0], last = t.last[y - t.y0];
    if (first > last) return;
    const double* row = t.depth + static_cast<std::size_t>(y) * t.W;
    for (int x = first; x <= last; x += 8) __builtin_prefetch(row + x);
    __builtin_prefetch(row + last);
}

// The columns of row y worth testing, first..last; false when there are
// none. Asks for the depth lines of a row ahead on the way.
inline bool row_span(const Task& t, int y, int& first, int& last) {
    prefetch_row(t, y + PREFETCH_ROWS);
    first = t.first[y - t.y0];
    last = t.last[y - t.y0];
    return first <= last;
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

// The weight and depth rules of a task's triangle, N pixels of a row at a
// time: every lane does what the one-pixel rules do, in the same order.
template <class L>
struct Plane {
    using D = typename L::D;
    struct Row {
        D Bdy, Ddy;
    };
    using M = decltype(L::ge(D{}, D{}));  // a mask of lanes
    struct Pixels {
        D u, vv, z, depth;
        M inside;
    };

    D A, C, den, cx, half, one, threshold, za, zb, zc;
    double B, D_, cy;

    explicit Plane(const Task& t) : Plane(t.A, t.B, t.C, t.D, t.den, t.cx, t.cy, t.za, t.zb, t.zc) {}
    // The weights' constants, corner c and the corner depths.
    Plane(double A_, double B_, double C_, double D__, double den_, double cx_, double cy_, double za_, double zb_,
          double zc_)
        : A(L::set1(A_)), C(L::set1(C_)), den(L::set1(den_)), cx(L::set1(cx_)), half(L::set1(0.5)),
          one(L::set1(1.0)), threshold(L::set1(-1e-05)), za(L::set1(za_)), zb(L::set1(zb_)), zc(L::set1(zc_)),
          B(B_), D_(D__), cy(cy_) {}

    Row row(int y) const {
        const double dy = (y + 0.5) - cy;
        return {L::set1(B * dy), L::set1(D_ * dy)};
    }
    // Pixels x .. x + N − 1 of the row.
    Pixels at(int x, const Row& r) const { return at_columns(L::iota(x), r); }
    // The pixel of column xs[i] in each lane i, its row's values in r's lane i.
    Pixels at_columns(D xs, const Row& r) const {
        Pixels p;
        const D dx = L::sub(L::add(xs, half), cx);
        p.u = L::div(L::add(L::mul(A, dx), r.Bdy), den);
        p.vv = L::div(L::add(L::mul(C, dx), r.Ddy), den);
        p.z = L::sub(L::sub(one, p.u), p.vv);
        p.depth = L::add(L::add(L::mul(p.u, za), L::mul(p.vv, zb)), L::mul(p.z, zc));
        p.inside = L::both(L::both(L::ge(p.u, threshold), L::ge(p.vv, threshold)), L::ge(p.z, threshold));
        return p;
    }
};

// A corner value (shade or texture coordinate) interpolated as the one-pixel
// rules do: u · a + vv · b + z · c, left to right.
template <class L>
struct Corners {
    using D = typename L::D;
    D a, b, c;
    Corners(double va, double vb, double vc) : a(L::set1(va)), b(L::set1(vb)), c(L::set1(vc)) {}
    template <class P>
    D at(const P& p) const {
        return L::add(L::add(L::mul(p.u, a), L::mul(p.vv, b)), L::mul(p.z, c));
    }
};

// What the walkers that write whole vectors take of a task, as vectors: its
// plane, its corner shades and texture coordinates, the edge lengths of the
// wireframe test and the depth bound.
template <class L>
struct TaskVectors {
    using D = typename L::D;
    Plane<L> plane;
    Corners<L> shades, tex_u, tex_v;
    D absden, lbc, lac, lab, bound;
    explicit TaskVectors(const Task& t)
        : plane(t), shades(t.sa, t.sb, t.sc), tex_u(t.ua[0], t.ub[0], t.uc[0]), tex_v(t.ua[1], t.ub[1], t.uc[1]),
          absden(L::set1(t.absden)), lbc(L::set1(t.lbc)), lac(L::set1(t.lac)), lab(L::set1(t.lab)),
          bound(L::set1(t.z_bound)) {}
};

// What decides a pixel's colour, for the walkers that write whole vectors;
// TexelsLater notes each pixel's triangle in Task::noted.
enum class Paint { Ink, Edges, Shade, Texels, TexelsLater };

// The pixels that pass are coloured and written one at a time.
template <class L>
void walk(const Task& t) {
    constexpr int N = L::N;
    const Plane<L> plane(t);
    const Corners<L> tex_u(t.ua[0], t.ub[0], t.uc[0]), tex_v(t.ua[1], t.ub[1], t.uc[1]);
    const auto bound = L::set1(t.z_bound);
    alignas(64) double u[N], vv[N], z[N], zz[N], u_tex[N], v_tex[N];
    for (int y = t.y0; y <= t.y1; ++y) {
        int first, last;
        if (!row_span(t, y, first, last)) continue;
        const auto in_row = plane.row(y);
        const std::size_t row = static_cast<std::size_t>(y) * t.W;
        for (int x = first; x <= last; x += N) {
            const std::size_t pix = row + static_cast<std::size_t>(x);
            const auto stored = stored_depths<L>(t, x, pix);
            const unsigned span = last - x < N - 1 ? (1u << (last - x + 1)) - 1 : (1u << N) - 1;
            if (!(L::bits(L::ge(bound, stored)) & span)) continue;  // every pixel hidden
            const auto px = plane.at(x, in_row);
            const unsigned pass = L::bits(L::both(px.inside, L::ge(px.depth, stored))) & span;
            if (!pass) continue;
            L::store(u, px.u);
            L::store(vv, px.vv);
            L::store(z, px.z);
            L::store(zz, px.depth);
            if (t.texels) {
                L::store(u_tex, tex_u.at(px));
                L::store(v_tex, tex_v.at(px));
            }
            for (unsigned left = pass; left; left &= left - 1) {
                const int i = __builtin_ctz(left);
                const std::size_t texel = t.texels ? texel_offset(u_tex[i], v_tex[i], t.TW, t.TH) : 0;
                shade_pixel(t, pix + i, u[i], vv[i], z[i], zz[i], texel);
            }
        }
    }
}

}  // namespace
}  // namespace cpu_viewer::spans
