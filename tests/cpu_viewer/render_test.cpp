// The renderer's framing, coverage, ties, texturing and modes, on small
// hand-made scenes.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "cpu_viewer.h"
#include "errors.h"
#include "fixture_base.h"
#include "scenes.h"

namespace {

using cpu_viewer::Camera;
using cpu_viewer::MeshPart;
using cpu_viewer::Mode;
using cpu_viewer::Picture;
using RGB = std::array<std::uint8_t, 3>;

constexpr RGB BG_LIGHT{240, 242, 245}, INK_LIGHT{26, 38, 51}, BG_DARK{19, 26, 33}, GRID{100, 110, 120};

RGB at(const Picture& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
    return {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
}

// A camera on +x looking at the origin of a 100 × 100 picture with 1/16 m
// per pixel, so that picture coordinates are exact: column = 50 + 16·y,
// row = 50 − 16·z, depth = x.
const Camera EXACT{0.0, 0.0, 0.8, true};
const std::array<double, 3> LO{-1, -1, -1}, HI{1, 1, 1};

// The world point (depth x) whose picture point is (col, row).
std::array<float, 3> at_pixel(double col, double row, double x = 0) {
    return {static_cast<float>(x), static_cast<float>((col - 50) / 16), static_cast<float>((50 - row) / 16)};
}

MeshPart triangle(std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
    MeshPart p;
    p.v = {a, b, c};
    p.f = {{0, 1, 2}};
    p.n.assign(3, {0, 0, 0});
    return p;
}

Picture draw(const std::vector<MeshPart>& parts, Mode mode, const Camera& cam = EXACT, bool grid = false,
             int w = 100, int h = 100, bool dark = false) {
    return cpu_viewer::render_parts(parts, cam, LO, HI, mode, 1.0, dark, w, h, grid, nullptr);
}

bool is_background(const Picture& p, RGB bg = BG_LIGHT) {
    for (std::size_t i = 0; i < p.rgb.size(); i += 3)
        if (RGB{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]} != bg) return false;
    return true;
}

TEST(Framing, SizesBelowOneHundredAreRaisedAndFramedForTheRaisedSize) {
    cpu_viewer::Viewer v;
    const auto [pic, mpp] = v.render("QD", "Silhouette", 1.0, false, {50, 80});
    EXPECT_EQ(pic.width, 100);
    EXPECT_EQ(pic.height, 100);
    EXPECT_EQ(pic.rgb.size(), 100u * 100 * 3);
    // The fixture's box is 1 × 0 × 1 m.
    EXPECT_DOUBLE_EQ(mpp, 2 * (std::sqrt(2.0) * 0.62) / 100);
}

TEST(Framing, FixedFramingShowsFiveMetresTopToBottom) {
    struct Case {
        int w, h;
        double scale;
    } cases[] = {{100, 300, 1.0}, {640, 300, 1.0}, {640, 300, 3.5}, {300, 640, 0.2}};
    for (const Case& c : cases) {
        double mpp = 0;
        cpu_viewer::render_parts({}, Camera{12, 34, 1.0, true}, LO, HI, Mode::Shaded, c.scale, false, c.w, c.h,
                                 false, &mpp);
        EXPECT_EQ(mpp, 5.0 / c.h) << c.w << " x " << c.h;
    }
}

TEST(Framing, TallPicturesAreFramedByTheirWidth) {
    double wide = 0, tall = 0;
    cpu_viewer::render_parts({}, Camera{}, LO, HI, Mode::Shaded, 2.0, false, 400, 200, false, &wide);
    cpu_viewer::render_parts({}, Camera{0, 0, 2.0, false}, LO, HI, Mode::Shaded, 2.0, false, 200, 400, false, &tall);
    const double half = std::sqrt(12.0) * 2.0 * 0.62;
    EXPECT_DOUBLE_EQ(wide, 2 * half / 200);
    // Twice as tall as wide doubles the half-height; zoom 2 halves it again.
    EXPECT_DOUBLE_EQ(tall, 2 * (half * 2.0 / 2.0) / 400);
}

TEST(Framing, FromEightyNinePointNineDegreesPlusXIsTheReferenceUp) {
    // A marker on +y, seen from (nearly) straight above at azimuth 90: with
    // +z as reference up it sits above the centre, with +x to its left.
    MeshPart marker = triangle({-0.1f, 0.6f, 0}, {0.1f, 0.6f, 0}, {0, 0.8f, 0});
    struct Case {
        double el;
        int x, y;  // where the marker shows
    } cases[] = {{89.89, 50, 36}, {89.9, 36, 50}, {-89.9, 64, 50}, {-89.89, 50, 64}};
    for (const Case& c : cases) {
        const Picture p = draw({marker}, Mode::Silhouette, Camera{90, c.el, 1.0, true});
        for (auto [x, y] : {std::pair{50, 36}, {36, 50}, {64, 50}, {50, 64}})
            EXPECT_EQ(at(p, x, y) == INK_LIGHT, x == c.x && y == c.y) << c.el << " at " << x << "," << y;
    }
}

TEST(Coverage, PixelCentresOnTheEdgeBelongToTheTriangle) {
    // Corners at pixel centres: the three corner pixels and the edge between
    // them are drawn, the pixels beyond are not.
    const Picture p = draw({triangle(at_pixel(10.5, 10.5), at_pixel(30.5, 10.5), at_pixel(10.5, 30.5))},
                           Mode::Silhouette);
    for (auto [x, y] : {std::pair{10, 10}, {30, 10}, {10, 30}, {20, 20}, {20, 10}, {10, 20}})
        EXPECT_EQ(at(p, x, y), INK_LIGHT) << x << "," << y;
    for (auto [x, y] : {std::pair{9, 10}, {31, 10}, {10, 31}, {21, 20}, {10, 9}})
        EXPECT_EQ(at(p, x, y), BG_LIGHT) << x << "," << y;
}

TEST(Coverage, EdgeOnAndOffPictureTrianglesDrawNothing) {
    const std::vector<MeshPart> cases[] = {
        // In a plane that holds the view direction: collinear in the picture.
        {triangle({-0.5f, 0, 0}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f})},
        // Wholly outside the picture on each side.
        {triangle(at_pixel(-30, 10), at_pixel(-5, 10), at_pixel(-5, 40))},
        {triangle(at_pixel(130, 10), at_pixel(105, 10), at_pixel(105, 40))},
        {triangle(at_pixel(10, -30), at_pixel(10, -5), at_pixel(40, -5))},
        // A corner that is not a number.
        {triangle(at_pixel(10, 10), {0, NAN, 0}, at_pixel(40, 40))},
    };
    for (const auto& parts : cases)
        for (Mode m : {Mode::Silhouette, Mode::Wireframe, Mode::Textured, Mode::Shaded})
            EXPECT_TRUE(is_background(draw(parts, m, EXACT, false, 100, 100, true), BG_DARK));
}

TEST(Ties, AnEqualDepthGoesToTheLaterTriangleAndTheLaterPart) {
    // Two copies of one triangle that shade differently (normals), at equal depth.
    MeshPart bright = triangle(at_pixel(10, 10), at_pixel(80, 10), at_pixel(10, 80));
    MeshPart dim = bright;
    for (auto& n : bright.n) n = {1, 0, 0};
    const Picture only_bright = draw({bright}, Mode::Shaded), only_dim = draw({dim}, Mode::Shaded);
    ASSERT_NE(at(only_bright, 20, 20), at(only_dim, 20, 20));

    MeshPart both = bright;  // one part: dim triangle first, then the bright one
    both.v.insert(both.v.end(), dim.v.begin(), dim.v.end());
    both.n.insert(both.n.end(), dim.n.begin(), dim.n.end());
    both.f = {{3, 4, 5}, {0, 1, 2}};
    EXPECT_EQ(draw({both}, Mode::Shaded).rgb, only_bright.rgb);
    std::swap(both.f[0], both.f[1]);
    EXPECT_EQ(draw({both}, Mode::Shaded).rgb, only_dim.rgb);
    EXPECT_EQ(draw({dim, bright}, Mode::Shaded).rgb, only_bright.rgb);
    EXPECT_EQ(draw({bright, dim}, Mode::Shaded).rgb, only_dim.rgb);
}

TEST(Ties, TheNearerSurfaceWinsWhateverTheOrder) {
    MeshPart near = triangle(at_pixel(10, 10, 0.5), at_pixel(80, 10, 0.5), at_pixel(10, 80, 0.5));
    MeshPart far = triangle(at_pixel(10, 10, -0.5), at_pixel(80, 10, -0.5), at_pixel(10, 80, -0.5));
    for (auto& n : near.n) n = {1, 0, 0};
    const Picture want = draw({near}, Mode::Shaded);
    EXPECT_EQ(draw({far, near}, Mode::Shaded).rgb, want.rgb);
    EXPECT_EQ(draw({near, far}, Mode::Shaded).rgb, want.rgb);
}

// A 2 × 2 texture: top-left red, top-right green, bottom-left blue, bottom-right yellow.
png_io::Image four_colours(std::uint8_t alpha = 255) {
    png_io::Image t;
    t.width = 2;
    t.height = 2;
    t.channels = 4;
    t.pixels = {255, 0, 0, alpha, 0, 255, 0, alpha, 0, 0, 255, alpha, 255, 255, 0, alpha};
    return t;
}

TEST(Texture, CoordinatesWrapAndVCountsFromTheBottom) {
    // The corner pixel of corner a has weights exactly (1, 0, 0), so it shows
    // the texel of corner a's coordinate.
    struct Case {
        std::array<float, 2> uv;
        RGB texel;
    } cases[] = {
        {{0.0f, 0.0f}, {0, 0, 1}},    {{1.0f, 1.0f}, {0, 0, 1}},      {{0.25f, 0.75f}, {1, 0, 0}},
        {{0.75f, 0.75f}, {0, 1, 0}},  {{0.75f, 0.25f}, {1, 1, 0}},    {{0.0f, 0.999f}, {1, 0, 0}},
        {{0.999f, 0.5f}, {1, 1, 0}},  {{-0.25f, 2.75f}, {0, 1, 0}},   {{3.25f, -0.75f}, {0, 0, 1}},
        {{-1e-30f, 0.5f}, {1, 1, 0}},  // rounds up to 1: the last column
    };
    for (const Case& c : cases) {
        MeshPart p = triangle(at_pixel(20.5, 20.5), at_pixel(60.5, 20.5), at_pixel(20.5, 60.5));
        p.uv = std::vector<std::array<float, 2>>{c.uv, {0.5f, 0.5f}, {0.5f, 0.5f}};
        p.tex = four_colours();
        const RGB got = at(draw({p}, Mode::Textured), 20, 20);
        // Zero normals shade by 0.3: 255 becomes 76.
        const RGB want{static_cast<std::uint8_t>(c.texel[0] * 76), static_cast<std::uint8_t>(c.texel[1] * 76),
                       static_cast<std::uint8_t>(c.texel[2] * 76)};
        EXPECT_EQ(got, want) << c.uv[0] << ", " << c.uv[1];
    }
}

TEST(Texture, CoordinatesThatAreNotFiniteFallOnTheFirstTexel) {
    // On the first column or the top row; the same whichever vector width draws.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::array<float, 2> uv;
        RGB texel;
    } cases[] = {{{nan, 0.25f}, {0, 0, 1}}, {{0.75f, nan}, {0, 1, 0}}, {{inf, -inf}, {1, 0, 0}}};
    for (const auto& [vectors, name] : scenes::VECTORS) {
        cpu_viewer::widest_vectors(vectors);
        for (const Case& c : cases) {
            MeshPart p = triangle(at_pixel(20.5, 20.5), at_pixel(60.5, 20.5), at_pixel(20.5, 60.5));
            p.uv = std::vector<std::array<float, 2>>(3, c.uv);
            p.tex = four_colours();
            const Picture pic = draw({p}, Mode::Textured);
            const RGB want{static_cast<std::uint8_t>(c.texel[0] * 76), static_cast<std::uint8_t>(c.texel[1] * 76),
                           static_cast<std::uint8_t>(c.texel[2] * 76)};
            for (const auto& [x, y] : {std::pair{20, 20}, {35, 30}, {22, 55}})
                EXPECT_EQ(at(pic, x, y), want) << c.uv[0] << ", " << c.uv[1] << name;
        }
    }
    cpu_viewer::widest_vectors(scenes::VECTORS[0].first);
}

TEST(Texture, TexelsBelowAlpha128LetTheSurfaceBehindShow) {
    MeshPart behind = triangle(at_pixel(10, 10, -0.5), at_pixel(80, 10, -0.5), at_pixel(10, 80, -0.5));
    for (std::uint8_t alpha : {std::uint8_t{127}, std::uint8_t{128}}) {
        MeshPart front = triangle(at_pixel(10, 10, 0.5), at_pixel(80, 10, 0.5), at_pixel(10, 80, 0.5));
        front.uv = std::vector<std::array<float, 2>>{{0.25f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.75f}};
        front.tex = four_colours(alpha);
        const Picture p = draw({behind, front}, Mode::Textured);
        if (alpha == 127)
            EXPECT_EQ(p.rgb, draw({behind}, Mode::Textured).rgb);
        else
            EXPECT_EQ(at(p, 20, 20), (RGB{76, 0, 0}));
    }
}

TEST(Modes, TexturedWithoutATextureAndUnknownModesDrawShaded) {
    std::mt19937 rng(3);
    const std::vector<MeshPart> parts{scenes::random_part(rng, 30, false)};
    const Picture shaded = draw(parts, Mode::Shaded, Camera{30, 20, 1, false});
    EXPECT_EQ(draw(parts, Mode::Textured, Camera{30, 20, 1, false}).rgb, shaded.rgb);
    EXPECT_EQ(cpu_viewer::mode_of("Shaded model"), Mode::Shaded);
    EXPECT_EQ(cpu_viewer::mode_of("silhouette"), Mode::Shaded);
    EXPECT_EQ(cpu_viewer::mode_of("Textured model"), Mode::Textured);
    EXPECT_EQ(cpu_viewer::mode_of("Wireframe"), Mode::Wireframe);
    EXPECT_EQ(cpu_viewer::mode_of("Silhouette"), Mode::Silhouette);
}

TEST(Modes, WireframeFillsFacesWithTheBackgroundOverTheGrid) {
    // From above, a large triangle over the grid: its edges are ink, its
    // inside hides the grid lines.
    const Camera top{0, 90, 0.5, true};
    MeshPart t = triangle({-2, -2, 1}, {2, -2, 1}, {-2, 2, 1});
    const Picture grid_only = draw({}, Mode::Wireframe, top, true, 200, 200);
    const Picture p = draw({t}, Mode::Wireframe, top, true, 200, 200);
    int grid_inside = 0, ink = 0, grid_under = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            if (at(p, x, y) == INK_LIGHT) ++ink;
            if (at(grid_only, x, y) == GRID) {
                ++grid_under;
                if (at(p, x, y) == GRID) ++grid_inside;
            }
        }
    EXPECT_GT(ink, 3 * 70);  // three edges of at least 70 pixels
    EXPECT_GT(grid_under, 0);
    // Only grid pixels outside the triangle survive: it covers an eighth of the 10 m view.
    EXPECT_LT(grid_inside, grid_under * 0.95);
    // The middle of the triangle is background, not grid.
    EXPECT_EQ(at(p, 120, 120), BG_LIGHT);
}

int grid_pixels_in_column(const Picture& p, int x) {
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int dx = -1; dx <= 1; ++dx)
            if (at(p, x + dx, y) == GRID) ++n;
    return n;
}

TEST(Grid, ExtentIsAtLeastThreeMetresAndGrowsWithTheModel) {
    // From straight above at azimuth 0: world −y is picture x; 1 m = 20 px at zoom 0.5, 16 px at zoom 0.4.
    struct Case {
        double size;  // largest extent of the box, metres
        double zoom;
        double pixels_per_metre;
        int last;  // outermost line, metres
    } cases[] = {{1.0, 0.5, 20, 3}, {3.0, 0.5, 20, 3}, {4.2, 0.4, 16, 5}};
    for (const Case& c : cases) {
        const std::array<double, 3> lo{-c.size / 2, -0.1, 0}, hi{c.size / 2, 0.1, 0.5};
        const Picture p = cpu_viewer::render_parts({}, Camera{0, 90, c.zoom, true}, lo, hi, Mode::Shaded, 1.0,
                                                   false, 200, 200, true, nullptr);
        for (int m = -c.last - 1; m <= c.last + 1; ++m) {
            const int x = static_cast<int>(std::lround(100 - m * c.pixels_per_metre));
            if (x < 1 || x > 198) continue;
            if (std::abs(m) <= c.last)
                EXPECT_GT(grid_pixels_in_column(p, x), 2 * c.last * c.pixels_per_metre) << c.size << " m, line " << m;
            else
                EXPECT_EQ(grid_pixels_in_column(p, x), 0) << c.size << " m, line " << m;
        }
    }
}

TEST(Grid, ModelPixelsCoverTheGridEvenBehindIt) {
    // Seen from below the ground, the grid lies in front of the model; the model still covers it.
    MeshPart t = triangle({-2, -2, 1}, {2, -2, 1}, {-2, 2, 1});
    const Camera below{0, -90, 0.5, true};
    const Picture grid_only = draw({}, Mode::Silhouette, below, true, 200, 200);
    const Picture p = draw({t}, Mode::Silhouette, below, true, 200, 200);
    // The line x = −1 m crosses column 90 near row 120.
    int crossing = 0;
    for (int y = 118; y <= 122; ++y) {
        if (at(grid_only, 90, y) == GRID) ++crossing;
        EXPECT_EQ(at(p, 90, y), INK_LIGHT) << y;
    }
    EXPECT_GT(crossing, 0);
}

TEST(RenderInput, BadCameraScaleAndSizeAreRefused) {
    struct Case {
        Camera cam;
        double scale;
        int w, h;
    } cases[] = {
        {{90, 0, 0.0, false}, 1.0, 100, 100},  {{90, 0, -1.0, false}, 1.0, 100, 100},
        {{90, 0, NAN, false}, 1.0, 100, 100},  {{90, 0, 1.0, false}, 0.0, 100, 100},
        {{90, 0, 1.0, false}, INFINITY, 100, 100}, {{NAN, 0, 1.0, false}, 1.0, 100, 100},
        {{90, 0, 1.0, false}, 1.0, 100000, 100000},
    };
    for (const Case& c : cases)
        EXPECT_THROW(cpu_viewer::render_parts({}, c.cam, LO, HI, Mode::Shaded, c.scale, false, c.w, c.h, false, nullptr),
                     errors::InvalidValueError);
}

TEST(ViewerRender, OpacityCutsTheTexturedQuadButNotItsSilhouette) {
    // The fixture quad faces the default camera; its opacity image is black on the left half.
    cpu_viewer::Viewer v;
    const auto [tex, mpp] = v.render("GP", "Textured model", 1.0, false, {200, 200});
    const auto [sil, mpp2] = v.render("GP", "Silhouette", 1.0, false, {200, 200});
    EXPECT_EQ(mpp, mpp2);
    // The quad spans ±0.5 m around the centre: ±(0.5 / mpp) pixels.
    const int r = static_cast<int>(0.5 / mpp);
    EXPECT_EQ(at(sil, 100 - r / 2, 100), INK_LIGHT);
    EXPECT_EQ(at(sil, 100 + r / 2, 100), INK_LIGHT);
    EXPECT_EQ(at(tex, 100 - r / 2, 100), BG_LIGHT);
    EXPECT_NE(at(tex, 100 + r / 2, 100), BG_LIGHT);
    // "QD" is the same quad without opacity image: fully drawn.
    EXPECT_NE(at(v.render("QD", "Textured model", 1.0, false, {200, 200}).first, 100 - r / 2, 100), BG_LIGHT);
}

TEST(ViewerRender, LoadErrorsPassThrough) {
    cpu_viewer::Viewer v;
    EXPECT_THROW(v.render("NG", "Silhouette", 1.0, false, {100, 100}), errors::InvalidValueError);
    EXPECT_THROW(v.render("ZZ", "Silhouette", 1.0, false, {100, 100}), errors::MissingKeyError);
}

}  // namespace

namespace {

TEST(DrawThreads, EachShareRunsOnceARoundAndTheCountStaysWithinBounds) {
    struct Case {
        int asked, made;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {3, 3}, {8, 8}, {64, cpu_viewer::DrawThreads::MAX}};
    for (const Case& c : cases) {
        cpu_viewer::DrawThreads threads(c.asked);
        ASSERT_EQ(threads.count(), c.made) << c.asked;
        std::vector<std::atomic<int>> runs(c.made);
        for (int round = 1; round <= 50; ++round) {
            threads.run([&](int i) { runs[i]++; });
            // Every share has run by the time run returns.
            for (int i = 0; i < c.made; ++i) ASSERT_EQ(runs[i], round) << c.asked << " threads, share " << i;
        }
    }
    const int cores = cpu_viewer::DrawThreads::available();
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, cpu_viewer::DrawThreads::MAX);
}

TEST(ViewerRender, TheWorkersThreadCountGivesTheSamePictureAndMetresPerPixel) {
    cpu_viewer::Viewer one, shared;
    shared.threads = 5;
    one.az = shared.az = 30;
    one.el = shared.el = 20;
    for (const char* mode : {"Silhouette", "Wireframe", "Textured model", "Shaded model"}) {
        const auto [a, mpp_a] = one.render("GP", mode, 1.0, false, {320, 200}, true);
        const auto [b, mpp_b] = shared.render("GP", mode, 1.0, false, {320, 200}, true);
        EXPECT_EQ(mpp_a, mpp_b) << mode;
        EXPECT_EQ(a.rgb, b.rgb) << mode;
    }
}

}  // namespace
