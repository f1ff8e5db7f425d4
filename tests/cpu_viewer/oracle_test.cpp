// The fast renderer against the literal chunked one, on random scenes.

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "cpu_viewer.h"
#include "oracle.h"
#include "scenes.h"

namespace {

using cpu_viewer::Camera;
using cpu_viewer::MeshPart;

const char* const MODES[] = {"Silhouette", "Wireframe", "Textured model", "Shaded model"};

// Index of the first differing pixel, or -1.
long first_difference(const cpu_viewer::Picture& a, const cpu_viewer::Picture& b) {
    if (a.width != b.width || a.height != b.height) return -2;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        if (a.rgb[i] != b.rgb[i]) return static_cast<long>(i / 3);
    return -1;
}

// One thread (no pool), and three and eight sharing a picture, whose rows
// interleave differently.
const std::vector<cpu_viewer::DrawThreads*>& drawing_threads() {
    static cpu_viewer::DrawThreads three(3), eight(8);
    static const std::vector<cpu_viewer::DrawThreads*> all{nullptr, &three, &eight};
    return all;
}
std::string drawn_by(const cpu_viewer::DrawThreads* threads) {
    return threads ? " drawn by " + std::to_string(threads->count()) + " threads" : "";
}

// Every picture, drawn by each of drawing_threads() and with each vector
// width, must be the literal one.
void expect_same(const std::vector<MeshPart>& parts, const Camera& cam, const std::array<double, 3>& lo,
                 const std::array<double, 3>& hi, const std::string& mode, double scale, bool dark, int w, int h,
                 bool grid, const std::string& what) {
    double mpp_slow = 0;
    const auto slow = oracle::render(parts, cam, lo, hi, mode, scale, dark, {w, h}, grid, &mpp_slow);
    for (const auto& [vectors, name] : scenes::VECTORS) {
        cpu_viewer::widest_vectors(vectors);
        for (cpu_viewer::DrawThreads* threads : drawing_threads()) {
            if (vectors != scenes::VECTORS[0].first && threads) continue;
            double mpp_fast = 0;
            const auto fast = cpu_viewer::render_parts(parts, cam, lo, hi, cpu_viewer::mode_of(mode), scale, dark,
                                                       std::max(100, w), std::max(100, h), grid, &mpp_fast, threads);
            EXPECT_EQ(mpp_fast, mpp_slow) << what << drawn_by(threads) << name;
            const long at = first_difference(fast, slow);
            EXPECT_EQ(at, -1) << what << drawn_by(threads) << name << " first differs at pixel ("
                              << (at >= 0 ? at % fast.width : at) << ", " << (at >= 0 ? at / fast.width : at) << ")";
        }
    }
    cpu_viewer::widest_vectors(scenes::VECTORS[0].first);
}

TEST(RendererMatchesLiteralDrawing, RandomScenesInEveryMode) {
    std::mt19937 rng(20261221);
    std::uniform_real_distribution<double> angle(-180, 360), elev(-95, 95);
    const double zooms[] = {0.5, 1.0, 1.7, 3.0};
    for (int scene = 0; scene < 40; ++scene) {
        std::vector<MeshPart> parts;
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < count; ++k)
            parts.push_back(scenes::random_part(rng, 10 + static_cast<int>(rng() % 60), rng() % 4 != 0));
        Camera cam;
        cam.az = angle(rng);
        cam.el = scene % 7 == 0 ? (scene % 2 ? 89.9 : -90.0) : elev(rng);
        cam.zoom = zooms[rng() % 4];
        cam.fixed = rng() % 5 == 0;
        const double scale = rng() % 3 == 0 ? 1.0 : 0.4 + (rng() % 100) / 40.0;
        const int w = 60 + static_cast<int>(rng() % 300), h = 60 + static_cast<int>(rng() % 260);
        const bool dark = rng() % 2, grid = rng() % 2;
        for (const char* mode : MODES)
            expect_same(parts, cam, {-1, -1, -1}, {1, 1, 1}, mode, scale, dark, w, h, grid,
                        "scene " + std::to_string(scene) + " " + mode);
    }
}

TEST(RendererMatchesLiteralDrawing, ChunksHoldingFewTrianglesAndBoxesBeyondAChunk) {
    // At this zoom most boxes hold a large share of a 700 × 600 picture, and
    // some hold more than one chunk's 400000 pixels on their own; repeated
    // triangles land on both sides of chunk boundaries.
    std::mt19937 rng(7);
    struct Case {
        int triangles, w, h;
        double zoom;
    } cases[] = {{16, 700, 600, 3.5}, {40, 400, 300, 2.5}, {40, 400, 300, 1.5}};
    for (int scene = 0; scene < 3; ++scene) {
        const Case& c = cases[scene];
        std::vector<MeshPart> parts{scenes::random_part(rng, c.triangles, true), scenes::random_part(rng, 8, true)};
        Camera cam{30.0 + 40 * scene, 20.0, c.zoom, false};
        for (const char* mode : MODES)
            expect_same(parts, cam, {-1, -1, -1}, {1, 1, 1}, mode, 1.0, scene % 2, c.w, c.h, scene % 2 == 0,
                        "scene " + std::to_string(scene) + " " + mode);
    }
}

TEST(RendererMatchesLiteralDrawing, SurfacesAtOneDepthAcrossChunkBoundaries) {
    // Within a chunk the nearer of two double depths wins; across chunks a
    // depth is compared with what the buffer keeps, rounded to 32 bits.
    std::mt19937 rng(4242);
    for (int scene = 0; scene < 12; ++scene) {
        std::vector<MeshPart> parts{scenes::facing_part(rng, 60, true), scenes::facing_part(rng, 20, scene % 2)};
        const Camera cam{0.0, 0.0, 0.7 + 0.3 * (scene % 4), scene % 3 == 0};
        const int w = 200 + static_cast<int>(rng() % 300), h = 150 + static_cast<int>(rng() % 200);
        for (const char* mode : MODES)
            expect_same(parts, cam, {-1, -1, -1}, {1, 1, 1}, mode, 1.0, false, w, h, false,
                        "scene " + std::to_string(scene) + " " + mode);
    }
}

TEST(RendererMatchesLiteralDrawing, DenseSmallTriangles) {
    // Many tiny triangles: ties on shared edges and vertices everywhere.
    std::mt19937 rng(99);
    MeshPart part;
    const int n = 40;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const float x = -1 + 2.0f * i / n, y = -1 + 2.0f * j / n;
            part.v.push_back({x, y, 0.3f * std::sin(3 * x) * std::cos(2 * y)});
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
            part.f.push_back({a, b, d});
            part.f.push_back({a, d, c});
        }
    scenes::flat_normals(part);
    std::vector<std::array<float, 2>> uv;
    for (const auto& v : part.v) uv.push_back({v[0], v[1]});
    part.uv = uv;
    part.tex = scenes::texture(16, 16, 5);
    for (int k = 0; k < 6; ++k) {
        Camera cam{rng() % 360 * 1.0, rng() % 180 - 90.0, 1.0 + k % 3, false};
        for (const char* mode : MODES)
            expect_same({part}, cam, {-1, -1, -0.3}, {1, 1, 0.3}, mode, 1.0, false, 320, 240, k % 2,
                        "view " + std::to_string(k) + " " + mode);
    }
}

}  // namespace

namespace {

// Random texture coordinates (also outside 0..1) and an 8 × 8 texture.
void add_texture(std::mt19937& rng, MeshPart& p) {
    std::uniform_real_distribution<float> tc(-1.5f, 2.5f);
    std::vector<std::array<float, 2>> uv;
    for (std::size_t k = 0; k < p.v.size(); ++k) uv.push_back({tc(rng), tc(rng)});
    p.uv = uv;
    p.tex = scenes::texture(8, 8, rng());
}

// Triangles of at most a few pixels, boxes of one to four pixels among them,
// with slivers whose third corner lies almost on the line through the other
// two: where the renderer visits only part of a box.
MeshPart small_triangles(std::mt19937& rng, int triangles, float size, bool with_texture) {
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f), off(-size, size), along(0.0f, 1.0f);
    MeshPart p;
    for (int i = 0; i < triangles; ++i) {
        const auto base = static_cast<std::int32_t>(p.v.size());
        const std::array<float, 3> a{pos(rng), pos(rng), pos(rng)};
        const std::array<float, 3> b{a[0] + off(rng), a[1] + off(rng), a[2] + off(rng)};
        std::array<float, 3> c{a[0] + off(rng), a[1] + off(rng), a[2] + off(rng)};
        if (rng() % 3 == 0) {
            const float t = along(rng), e = off(rng) * 1e-4f;
            for (int k = 0; k < 3; ++k) c[k] = a[k] + t * (b[k] - a[k]) + (k == 1 ? e : 0.0f);
        }
        p.v.insert(p.v.end(), {a, b, c});
        p.f.push_back({base, base + 1, base + 2});
    }
    scenes::flat_normals(p);
    if (with_texture) add_texture(rng, p);
    return p;
}

TEST(RendererMatchesLiteralDrawing, TrianglesSmallerThanAPixel) {
    // A pixel is about 0.036 across at zoom 1 on a 160 × 120 picture.
    std::mt19937 rng(31337);
    struct Case {
        float size;
        double zoom;
        int w, h;
    } cases[] = {{0.002f, 1.0, 160, 120}, {0.01f, 1.0, 160, 120}, {0.03f, 1.0, 160, 120},
                 {0.01f, 3.0, 200, 150}, {0.05f, 0.6, 120, 100}, {0.004f, 8.0, 240, 180}};
    for (const Case& c : cases) {
        std::vector<MeshPart> parts{small_triangles(rng, 3000, c.size, true), small_triangles(rng, 500, c.size, false)};
        const Camera cam{static_cast<double>(rng() % 360), static_cast<double>(rng() % 120) - 60.0, c.zoom, false};
        for (const char* mode : MODES)
            expect_same(parts, cam, {-1, -1, -1}, {1, 1, 1}, mode, 1.0, false, c.w, c.h, false,
                        "size " + std::to_string(c.size) + " zoom " + std::to_string(c.zoom) + " " + mode);
    }
}

}  // namespace

namespace {

TEST(RendererMatchesLiteralDrawing, CornersThatAreNotFinite) {
    // Such a corner leaves its triangles undrawn, as if the part did not have
    // them; it is met at even and odd vertex positions and as the last vertex
    // of a part.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(555);
    struct Case {
        float value;
        int axis;
    } cases[] = {{nan, 0}, {nan, 1}, {nan, 2}, {inf, 0}, {-inf, 1}, {inf, 2}};
    for (const Case& c : cases) {
        MeshPart part = scenes::random_part(rng, 41, true);
        std::vector<bool> bad(part.v.size());
        for (std::size_t i = 0; i < part.v.size(); ++i)
            if (i % 7 == 3 || i % 11 == 6 || i + 1 == part.v.size()) {
                part.v[i][c.axis] = c.value;
                bad[i] = true;
            }
        MeshPart kept = part;
        kept.f.clear();
        for (const auto& t : part.f)
            if (!bad[t[0]] && !bad[t[1]] && !bad[t[2]]) kept.f.push_back(t);
        // Every vertex is finite for the literal drawing.
        for (std::size_t i = 0; i < kept.v.size(); ++i)
            if (bad[i]) kept.v[i] = {0, 0, 0};
        ASSERT_LT(kept.f.size(), part.f.size());
        const MeshPart other = scenes::random_part(rng, 9, false);
        const Camera cam{35, 25, 1.2, false};
        for (const char* mode : MODES) {
            const std::string what = "axis " + std::to_string(c.axis) + " " + std::to_string(c.value) + " " + mode;
            double mpp = 0;
            const auto want = oracle::render({kept, other}, cam, {-1, -1, -1}, {1, 1, 1}, mode, 1.0, false, {160, 120},
                                             false, &mpp);
            // A thread's slice of the vertices may hold no such corner while another's does.
            for (cpu_viewer::DrawThreads* threads : drawing_threads()) {
                const auto drawn = cpu_viewer::render_parts({part, other}, cam, {-1, -1, -1}, {1, 1, 1},
                                                            cpu_viewer::mode_of(mode), 1.0, false, 160, 120, false,
                                                            &mpp, threads);
                EXPECT_EQ(first_difference(drawn, want), -1) << what << drawn_by(threads);
            }
        }
    }
}

}  // namespace

namespace {

// Long, thin triangles tilted every way (hair cards seen close up), large
// ones, and ones with an edge along a picture row or column: at a close
// zoom their boxes hold far more pixels than they cover, and the renderer
// walks only the pixels near each row's covered span.
MeshPart thin_and_large_triangles(std::mt19937& rng, int triangles, bool with_texture) {
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f), width(-0.02f, 0.02f);
    MeshPart p;
    for (int i = 0; i < triangles; ++i) {
        const auto base = static_cast<std::int32_t>(p.v.size());
        const std::array<float, 3> a{pos(rng), pos(rng), pos(rng)}, b{pos(rng), pos(rng), pos(rng)};
        std::array<float, 3> c{};
        switch (rng() % 4) {
            case 0:  // a sliver along a to b, a few pixels wide or less
            case 1: {
                const float t = 0.5f * (pos(rng) + 1);
                for (int k = 0; k < 3; ++k) c[k] = a[k] + t * (b[k] - a[k]) + width(rng) * (rng() % 3 == 0 ? 0.01f : 1.0f);
                break;
            }
            case 2:  // large
                c = {pos(rng), pos(rng), pos(rng)};
                break;
            default:  // an edge along a row or a column of the front view
                c = b;
                c[1 + static_cast<int>(rng() % 2)] = a[1 + static_cast<int>(rng() % 2)];
                c[0] = pos(rng);
        }
        p.v.insert(p.v.end(), {a, b, c});
        p.f.push_back({base, base + 1, base + 2});
    }
    scenes::flat_normals(p);
    if (with_texture) {
        add_texture(rng, p);
        // Coordinates beyond 2^52, and whole ones.
        const float odd[] = {-1e20f, 3e15f, 1.0f, 0.0f, -2.0f};
        for (std::size_t k = 0; k < p.uv->size(); k += 5) (*p.uv)[k][rng() % 2] = odd[rng() % std::size(odd)];
    }
    return p;
}

TEST(RendererMatchesLiteralDrawing, LargeAndThinTrianglesAtCloseZoom) {
    std::mt19937 rng(1414);
    struct Case {
        double az, el, zoom;
        int w, h;
    } cases[] = {{0, 0, 5, 300, 200}, {30, 20, 5, 257, 193}, {90, 0, 8, 200, 200}, {200, 60, 3, 320, 180},
                 {0, 0, 20, 160, 120}, {47, -35, 12, 211, 150},
                 // Rows of several hundred pixels, as in a window-sized picture.
                 {30, 20, 1.5, 700, 300}, {0, 0, 3, 640, 200}};
    for (const Case& c : cases) {
        std::vector<MeshPart> parts{thin_and_large_triangles(rng, 40, true), thin_and_large_triangles(rng, 20, false)};
        const Camera cam{c.az, c.el, c.zoom, false};
        for (const char* mode : MODES)
            expect_same(parts, cam, {-1, -1, -1}, {1, 1, 1}, mode, 1.0, false, c.w, c.h, false,
                        "az " + std::to_string(c.az) + " zoom " + std::to_string(c.zoom) + " " + mode);
    }
}

// Close up, large triangles behind every tile of their range are passed over
// whole. Layers seen from the front, each covering the picture many times
// over: near ones first, then ones behind them, tilted ones through them,
// and ones at the same depth in 32 bits, a little in front or behind.
TEST(RendererMatchesLiteralDrawing, LayersBehindWhatIsDrawnAtCloseZoom) {
    std::mt19937 rng(577);
    const float depths[] = {0.3f, -0.2f, 0.1f, 0.3f, std::nextafter(0.3f, 1.0f), std::nextafter(0.3f, -1.0f), -0.5f, 0.3f};
    MeshPart layers;
    for (int i = 0; i < 24; ++i) {
        const float x = depths[i % std::size(depths)], tilt = i % 5 == 4 ? 0.6f : 0.0f;
        const auto base = static_cast<std::int32_t>(layers.v.size());
        // A square across the view, split into two triangles one way or the other.
        layers.v.insert(layers.v.end(),
                        {{x - tilt, -2, -2}, {x + tilt, 2, -2}, {x + tilt, 2, 2}, {x - tilt, -2, 2}});
        if (i % 2) layers.f.insert(layers.f.end(), {{base, base + 1, base + 2}, {base, base + 2, base + 3}});
        else layers.f.insert(layers.f.end(), {{base, base + 1, base + 3}, {base + 1, base + 2, base + 3}});
    }
    scenes::flat_normals(layers);
    MeshPart textured = layers;
    add_texture(rng, textured);
    for (const MeshPart& part : {layers, textured})
        for (const Camera& cam : {Camera{0, 0, 5, false}, Camera{10, 5, 8, false}})
            for (const char* mode : {"Silhouette", "Textured model"})
                expect_same({part, small_triangles(rng, 400, 0.05f, true)}, cam, {-1, -1, -1}, {1, 1, 1}, mode, 1.0,
                            false, 200, 150, false,
                            std::string(part.tex ? "textured" : "untextured") + " zoom " + std::to_string(cam.zoom) +
                                " " + mode);
}

// Close up, textured pixels are coloured once everything is drawn, and an
// opaque texture's texels are not read before. Pictures in turn: untextured
// triangles large and small drawn over noted texels and under them, then a
// picture that notes none where the one before noted many.
TEST(RendererMatchesLiteralDrawing, TexturedPixelsDrawnOverAtCloseZoom) {
    std::mt19937 rng(2718);
    MeshPart opaque = thin_and_large_triangles(rng, 40, true);
    for (std::size_t i = 3; i < opaque.tex->pixels.size(); i += 4) opaque.tex->pixels[i] |= 0x80;
    opaque.tex_opaque = true;
    MeshPart clear = opaque;
    for (std::size_t i = 3; i < clear.tex->pixels.size(); i += 4) clear.tex->pixels[i] = 0;
    clear.tex_opaque = false;
    // Texels with and without opacity, read from the cover bits.
    MeshPart cut = thin_and_large_triangles(rng, 40, true);
    cut.tex_covers = cpu_viewer::cover_bits(*cut.tex);
    const MeshPart shaded = thin_and_large_triangles(rng, 40, false);
    const MeshPart small = small_triangles(rng, 3000, 0.02f, false);
    // A texture of another size, whose pixels share rows with the others'.
    MeshPart odd = thin_and_large_triangles(rng, 40, true);
    odd.tex = scenes::texture(13, 5, rng());
    struct Case {
        std::vector<MeshPart> parts;
        const char* what;
    } cases[] = {{{opaque, shaded, small}, "opaque, then untextured large and small"},
                 {{shaded, opaque}, "untextured, then opaque"},
                 {{cut, opaque}, "cut by cover bits, then opaque"},
                 {{cut, odd, opaque}, "textures of two sizes, each pixel coloured from its own"},
                 {{clear}, "transparent only, after the others"}};
    for (const Case& c : cases)
        for (const Camera& cam : {Camera{30, 20, 5, false}, Camera{0, 0, 8, false}})
            expect_same(c.parts, cam, {-1, -1, -1}, {1, 1, 1}, "Textured model", 1.0, false, 300, 200, false,
                        std::string(c.what) + " zoom " + std::to_string(cam.zoom));
}

}  // namespace
