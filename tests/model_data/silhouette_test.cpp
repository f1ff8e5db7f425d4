// The silhouette rasteriser: which way the picture faces, the union area of
// overlapping and doubled triangles, and how the mask relates to the area.
#include <gtest/gtest.h>

#include <cmath>

#include "raster.h"

namespace {

using namespace model_gen;

struct Scene {
    std::vector<Vec3> v;
    Triangles f;
    void tri(Vec3 a, Vec3 b, Vec3 c) {
        int n = static_cast<int>(v.size());
        v.insert(v.end(), {a, b, c});
        f.push_back({n, n + 1, n + 2});
    }
    // An axis-aligned rectangle in the plane x = x0 (seen from the front).
    void wall(double x0, double y0, double y1, double z0, double z1) {
        tri({x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1});
        tri({x0, y0, z0}, {x0, y1, z1}, {x0, y0, z1});
    }
};

// Mean column of the covered pixels in rows [y0, y1).
double mean_column(const Silhouette& s, int y0, int y1) {
    double sum = 0, wsum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < s.width; ++x) {
            double w = s.pixels[static_cast<std::size_t>(y) * s.width + x];
            sum += w * (x + 0.5);
            wsum += w;
        }
    return wsum > 0 ? sum / wsum : -1;
}

TEST(ViewRight, MatchesTheRenderersCameraAtZeroElevation) {
    // The renderer: d = (cos el cos az, -cos el sin az, sin el), right = (0,0,1) × d.
    for (double az : {0.0, 5.0, 45.0, 90.0, 135.0, 175.0}) {
        const double a = az * PI / 180;
        Vec3 d{std::cos(a), -std::sin(a), 0};
        Vec3 right = normalize(cross({0, 0, 1}, d));
        Vec3 got = view_right(az);
        EXPECT_NEAR(got.x, right.x, 1e-12) << az;
        EXPECT_NEAR(got.y, right.y, 1e-12) << az;
        EXPECT_NEAR(got.z, 0.0, 1e-12) << az;
    }
}

TEST(Silhouette, AsymmetricMarkerLandsOnTheRenderersRightSide) {
    // A small triangle on the animal's left (+y) and high up, beside a body
    // centred on the origin. From the front (a = 0) the viewer looks at the
    // face, and the picture's right is +y; broadside from the right (a = 90)
    // the nose (+x) is to the right.
    struct Case {
        double angle;
        Vec3 at;          // where the marker sits
        bool right_half;  // expected side of the mask
    };
    const Case cases[] = {
        {0, {0, 1.5, 1.8}, true},    // left side, seen from the nose: right of picture
        {0, {0, -1.5, 1.8}, false},  // right side: left of picture
        {90, {1.5, 0, 1.8}, true},   // nose, seen from the right flank: right of picture
        {90, {-1.5, 0, 1.8}, false}, // tail end: left
        {45, {1.1, 1.1, 1.8}, true},     // front-left quarter, seen from front-right
        {135, {-1.1, 1.1, 1.8}, false},  // rear-left quarter, seen from rear-right
        {135, {1.1, -1.1, 1.8}, true},   // front-right quarter, seen from rear-right
    };
    for (const auto& c : cases) {
        Scene s;
        // A symmetric body: a cross of two walls so every view sees it.
        s.wall(0, -0.5, 0.5, 0, 1);
        s.tri({-0.5, 0, 0}, {0.5, 0, 0}, {0.5, 0, 1});
        s.tri({-0.5, 0, 0}, {0.5, 0, 1}, {-0.5, 0, 1});
        const Vec3 m = c.at;
        // Two crossed triangles, so the marker has area from every side.
        s.tri({m.x - 0.15, m.y, m.z}, {m.x + 0.15, m.y, m.z}, {m.x, m.y, m.z + 0.3});
        s.tri({m.x, m.y - 0.15, m.z}, {m.x, m.y + 0.15, m.z}, {m.x, m.y, m.z + 0.3});
        Silhouette sil = silhouette(s.v, s.f, c.angle, 0.01);
        // The mask spans z from 0 to 2.1 m with +z at the top row: the
        // marker fills the top rows alone, the body the bottom ones.
        ASSERT_EQ(sil.height, 210);
        const double marker = mean_column(sil, 0, 25), body = mean_column(sil, 120, 210);
        ASSERT_GE(marker, 0) << "angle " << c.angle << ": no marker in the top rows";
        if (c.right_half)
            EXPECT_GT(marker, body + 50) << "angle " << c.angle;
        else
            EXPECT_LT(marker, body - 50) << "angle " << c.angle;
    }
}

TEST(Silhouette, AreaIsTheUnionOfBothFacesAndOverlaps) {
    struct Case {
        const char* name;
        Scene scene;
        double expected;
    };
    std::vector<Case> cases;
    {
        Scene s;  // one 1 m × 0.5 m wall
        s.wall(0, 0, 1, 0, 0.5);
        cases.push_back({"single wall", s, 0.5});
    }
    {
        Scene s;  // the same wall twice, once with reversed winding
        s.wall(0, 0, 1, 0, 0.5);
        s.wall(0.3, 0, 1, 0, 0.5);
        for (int k = 2; k < 4; ++k) std::swap(s.f[k][1], s.f[k][2]);
        cases.push_back({"doubled wall", s, 0.5});
    }
    {
        Scene s;  // two walls overlapping by 0.25 m × 0.5 m
        s.wall(0, 0, 1, 0, 0.5);
        s.wall(0.2, 0.75, 1.75, 0, 0.5);
        cases.push_back({"overlap", s, 0.875});
    }
    {
        Scene s;  // a wall and an edge-on triangle (no area of its own)
        s.wall(0, 0, 1, 0, 0.5);
        s.tri({0, 1.5, 0}, {1, 1.5, 0}, {0.5, 1.5, 1});
        cases.push_back({"edge-on", s, 0.5});
    }
    {
        Scene s;  // a disc of 64 fan triangles, radius 0.4 m
        const int n = 64;
        for (int i = 0; i < n; ++i) {
            double a0 = 2 * PI * i / n, a1 = 2 * PI * (i + 1) / n;
            s.tri({0, 0, 0.5}, {0, 0.4 * std::cos(a0), 0.5 + 0.4 * std::sin(a0)},
                  {0, 0.4 * std::cos(a1), 0.5 + 0.4 * std::sin(a1)});
        }
        cases.push_back({"disc", s, 0.5 * n * 0.16 * std::sin(2 * PI / n)});
    }
    for (const auto& c : cases) {
        // About 400 pixels across, as a small animal's mask.
        Silhouette sil = silhouette(c.scene.v, c.scene.f, 0.0, 0.0045);
        EXPECT_NEAR(sil.area_m2, c.expected, c.expected * 0.005) << c.name;
    }
}

TEST(Silhouette, MaskSpansTheReportedMetresAndHoldsTheArea) {
    Scene s;
    s.tri({0, 0, 0}, {0, 1.0, 0.1}, {0, 0.3, 0.8});
    s.wall(0, 0.8, 1.2, 0.4, 0.6);
    const double pixel = 1.2 / 1024;
    Silhouette sil = silhouette(s.v, s.f, 0.0, pixel);
    EXPECT_DOUBLE_EQ(sil.width_m, sil.width * pixel);
    EXPECT_DOUBLE_EQ(sil.height_m, sil.height * pixel);
    EXPECT_NEAR(sil.width_m, 1.2, 2 * pixel);
    EXPECT_NEAR(sil.height_m, 0.8, 2 * pixel);
    // Cropped: the outer rows and columns hold silhouette.
    auto row_has = [&](int y) {
        for (int x = 0; x < sil.width; ++x)
            if (sil.pixels[static_cast<std::size_t>(y) * sil.width + x]) return true;
        return false;
    };
    auto col_has = [&](int x) {
        for (int y = 0; y < sil.height; ++y)
            if (sil.pixels[static_cast<std::size_t>(y) * sil.width + x]) return true;
        return false;
    };
    EXPECT_TRUE(row_has(0));
    EXPECT_TRUE(row_has(sil.height - 1));
    EXPECT_TRUE(col_has(0));
    EXPECT_TRUE(col_has(sil.width - 1));
    double grey = 0;
    for (auto p : sil.pixels) grey += p / 255.0;
    EXPECT_NEAR(grey * pixel * pixel, sil.area_m2, sil.area_m2 * 0.002);
    const double exact = 0.5 * std::fabs(1.0 * 0.8 - 0.3 * 0.1) + 0.4 * 0.2;
    EXPECT_NEAR(sil.area_m2, exact, exact * 0.005);
}

TEST(Silhouette, EmptyInputGivesAnEmptyMask) {
    Silhouette sil = silhouette({}, {}, 0.0, 0.01);
    EXPECT_EQ(sil.width, 0);
    EXPECT_EQ(sil.area_m2, 0.0);
}

}  // namespace
