// The least depths of tiles let whole triangles be passed over; a tile's
// value must never lie above a depth its pixels hold, before or after the
// depths are rounded to 32 bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "depth_tiles.h"

namespace {

using cpu_viewer::DepthTiles;

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(DepthTiles, LeastValuesLieAtOrBelowEveryDepthRoundedOrNot) {
    const float f = 0.3f;
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, f, std::nextafter(static_cast<double>(f), INF), std::nextafter(static_cast<double>(f), -INF),
        -static_cast<double>(f) + 1e-12, 1e-300, -1e-300, 3.4e38, 1e300, -1e300, -INF, INF,
        static_cast<double>(std::numeric_limits<float>::denorm_min()) * 0.75,
    };
    for (const double v : cases) {
        const float least = DepthTiles::round_down(v);
        EXPECT_LE(static_cast<double>(least), v) << v;
        // What a run's start leaves in the buffer.
        EXPECT_LE(least, static_cast<float>(v)) << v;
        // And no lower than needed: the next 32-bit value lies above v.
        if (std::isfinite(least)) {
            EXPECT_GT(static_cast<double>(std::nextafter(least, std::numeric_limits<float>::infinity())), v) << v;
        }
    }
}

// A 20 × 20 picture: 3 × 3 tiles, those of the last column and row partial.
struct Picture {
    static constexpr int W = 20, H = 20;
    std::vector<double> depth = std::vector<double>(W * H, 10.0);
    std::vector<float> least = std::vector<float>(3 * 3, 123.0f);
    std::vector<std::uint8_t> stale = std::vector<std::uint8_t>(3 * 3, 1);
};

TEST(DepthTiles, HiddenOnlyWhenEveryTileOfTheRangeLiesBehind) {
    Picture p;
    p.depth[19 * Picture::W + 17] = 1.0;  // in the last, partial tile
    DepthTiles tiles(p.least.data(), p.stale.data(), Picture::W, Picture::H, nullptr, 0);
    EXPECT_FALSE(tiles.hidden(0, 0, 3, 3, 5.0)) << "nothing is known before the values are found";
    tiles.find(p.depth.data());
    struct Case {
        int x0, y0, x1, y1;
        double bound;
        bool hidden;
    } cases[] = {
        {0, 0, 3, 3, 5.0, true},      {0, 0, 15, 15, 5.0, true},   {0, 0, 15, 19, 5.0, true},
        {16, 0, 19, 15, 5.0, true},   {16, 16, 16, 16, 5.0, false}, {0, 19, 16, 19, 5.0, false},
        {15, 15, 16, 16, 5.0, false}, {0, 0, 3, 3, 10.0, false},    {0, 0, 3, 3, 9.999, true},
        {0, 0, 3, 3, INF, false},     {16, 16, 19, 19, 0.5, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tiles.hidden(c.x0, c.y0, c.x1, c.y1, c.bound), c.hidden)
            << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1 << " below " << c.bound;

    // By rows' spans: only the tiles the spans reach count.
    const int first[] = {0, 1, 0, 5, 3}, last[] = {10, 0, 2, 15, 4};  // rows 15 to 19; row 16 has none
    EXPECT_TRUE(tiles.hidden(15, 19, first, last, 5.0));
    const int last_reaching[] = {10, 0, 2, 16, 4};
    EXPECT_FALSE(tiles.hidden(15, 19, first, last_reaching, 5.0));
}

TEST(DepthTiles, OnlyTilesWrittenInAreFoundAgainAndTheOthersStayBelow) {
    Picture p;
    p.depth[19 * Picture::W + 17] = 1.0;
    DepthTiles tiles(p.least.data(), p.stale.data(), Picture::W, Picture::H, nullptr, 0);
    tiles.find(p.depth.data());
    // A span walker draws over the near pixel and a quarter of the picture.
    p.depth[19 * Picture::W + 17] = 10.0;
    tiles.walked(100, 16, 16, 19, 19, p.depth.data());
    EXPECT_TRUE(tiles.hidden(16, 16, 19, 19, 5.0));
    // Depths that grew where no span walker wrote leave a value that is
    // still below them.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) p.depth[y * Picture::W + x] = 20.0;
    tiles.walked(100, 8, 8, 9, 9, p.depth.data());
    EXPECT_FALSE(tiles.hidden(0, 0, 3, 3, 15.0));
    EXPECT_TRUE(tiles.hidden(0, 0, 3, 3, 9.0));
}

TEST(DepthTiles, AThreadFindsItsOwnRowsOnceAQuarterOfThemIsWritten) {
    Picture p;
    const std::uint8_t owner[] = {0, 1, 0};
    DepthTiles tiles(p.least.data(), p.stale.data(), Picture::W, Picture::H, owner, 1);
    // Its rows are 8 to 15: 160 pixels.
    tiles.walked(39, 0, 8, 3, 9, p.depth.data());
    EXPECT_FALSE(tiles.hidden(0, 8, 19, 15, 5.0));
    tiles.walked(1, 0, 8, 3, 9, p.depth.data());
    EXPECT_TRUE(tiles.hidden(0, 8, 19, 15, 5.0));
    for (int tx = 0; tx < 3; ++tx) {
        EXPECT_EQ(p.least[tx], 123.0f) << "another thread's tile";
        EXPECT_EQ(p.least[3 + tx], 10.0f);
        EXPECT_EQ(p.least[6 + tx], 123.0f) << "another thread's tile";
    }
}

}  // namespace
