// Resizing with the usual separable-convolution rounding.

#include <gtest/gtest.h>

#include <random>

#include "errors.h"
#include "resample.h"

namespace {

using png_io::Image;
using resample::Filter;

Image image(int w, int h, int ch, std::vector<std::uint8_t> px) {
    Image im;
    im.width = w;
    im.height = h;
    im.channels = ch;
    im.pixels = std::move(px);
    return im;
}

Image noise(int w, int h, int ch, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * ch);
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    return image(w, h, ch, px);
}

TEST(Resize, SameSizeIsAnUnchangedCopy) {
    for (int ch = 1; ch <= 4; ++ch) {
        const Image src = noise(7, 5, ch, ch);
        for (Filter f : {Filter::Bilinear, Filter::Lanczos}) EXPECT_EQ(resample::resize(src, 7, 5, f).pixels, src.pixels);
    }
}

TEST(Resize, HandWorkedBilinearShrink) {
    // 4 → 2: support 2, weights 3/7, 3/7, 1/7 in 22-bit fixed point.
    const Image out = resample::resize(image(4, 1, 1, {0, 100, 200, 255}), 2, 1, Filter::Bilinear);
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{71, 209}));
    // Vertically the same weights apply.
    const Image col = resample::resize(image(1, 4, 1, {0, 100, 200, 255}), 1, 2, Filter::Bilinear);
    EXPECT_EQ(col.pixels, (std::vector<std::uint8_t>{71, 209}));
}

TEST(Resize, ConstantImagesStayConstant) {
    struct Case {
        int w, h;
    } sizes[] = {{1, 1}, {3, 17}, {40, 9}, {128, 128}};
    for (int ch : {1, 3}) {
        const Image src = image(13, 11, ch, std::vector<std::uint8_t>(13 * 11 * ch, 201));
        for (Filter f : {Filter::Bilinear, Filter::Lanczos})
            for (const Case& s : sizes)
                for (std::uint8_t b : resample::resize(src, s.w, s.h, f).pixels) ASSERT_EQ(b, 201) << s.w << "x" << s.h;
    }
}

TEST(Resize, ColourIsPremultipliedByAlphaWhileResizing) {
    // A transparent red pixel beside an opaque green one: no red bleeds in.
    const Image out = resample::resize(image(2, 1, 4, {255, 0, 0, 0, 0, 255, 0, 255}), 1, 1, Filter::Bilinear);
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0, 255, 0, 128}));
    // Grey + alpha works the same way.
    const Image la = resample::resize(image(2, 1, 2, {255, 0, 40, 255}), 1, 1, Filter::Bilinear);
    EXPECT_EQ(la.pixels, (std::vector<std::uint8_t>{39, 128}));
    // Premultiplying loses precision at low alpha: 10 × 77 / 255 → 3, and 3 × 255 / 77 → 9; 60 → 198.
    const Image flat = resample::resize(image(2, 2, 4, {10, 200, 30, 77, 10, 200, 30, 77, 10, 200, 30, 77, 10, 200, 30, 77}),
                                        3, 3, Filter::Lanczos);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        EXPECT_EQ((std::vector<std::uint8_t>(flat.pixels.begin() + i, flat.pixels.begin() + i + 4)),
                  (std::vector<std::uint8_t>{9, 198, 29, 77}));
}

TEST(Resize, LanczosOvershootIsClippedNotWrapped) {
    std::vector<std::uint8_t> step(16);
    for (int x = 8; x < 16; ++x) step[x] = 255;
    const Image out = resample::resize(image(16, 1, 1, step), 64, 1, Filter::Lanczos);
    // Monotone but for the clipped ringing: never a dark value on the bright side or the reverse.
    for (int x = 0; x < 24; ++x) EXPECT_LT(out.pixels[x], 40) << x;
    for (int x = 40; x < 64; ++x) EXPECT_GT(out.pixels[x], 215) << x;
    EXPECT_EQ(out.pixels[0], 0);
    EXPECT_EQ(out.pixels[63], 255);
}

TEST(Resize, ABoxOfWholePixelsAtScaleOneIsACrop) {
    const Image src = noise(9, 6, 3, 11);
    const Image out = resample::resize(src, 4, 3, Filter::Lanczos, {2, 1, 6, 4});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(out.pixels[(y * 4 + x) * 3 + k], src.pixels[((y + 1) * 9 + x + 2) * 3 + k]);
}

TEST(Resize, ShrinkingAveragesOverTheWidenedSupport) {
    // A one-pixel line shrunk 8 → 1 by both filters spreads over all eight
    // source pixels instead of being missed or kept whole.
    std::vector<std::uint8_t> px(8, 0);
    px[6] = 255;
    for (Filter f : {Filter::Bilinear, Filter::Lanczos}) {
        const std::uint8_t v = resample::resize(image(8, 1, 1, px), 1, 1, f).pixels[0];
        EXPECT_GT(v, 5);
        EXPECT_LT(v, 64);
    }
}

TEST(Resize, BadArgumentsAreErrors) {
    const Image ok = noise(4, 4, 3, 1);
    Image short_buffer = ok;
    short_buffer.pixels.pop_back();
    EXPECT_THROW(resample::resize(ok, 0, 4, Filter::Lanczos), errors::InvalidValueError);
    EXPECT_THROW(resample::resize(ok, 4, -1, Filter::Lanczos), errors::InvalidValueError);
    EXPECT_THROW(resample::resize(short_buffer, 2, 2, Filter::Lanczos), errors::InvalidValueError);
    EXPECT_THROW(resample::resize(ok, 2, 2, Filter::Lanczos, {0, 0, 5, 4}), errors::InvalidValueError);
}

}  // namespace

// ---- Thumbnail ------------------------------------------------------------------------------

namespace {

png_io::Image ramp_pattern(int w, int h, int ch) {
    png_io::Image im;
    im.width = w;
    im.height = h;
    im.channels = ch;
    im.pixels.reserve(static_cast<std::size_t>(w) * h * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                im.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 31 + c * 50) & 255));
    return im;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

// Sizes and pixel digests as the common imaging library's thumbnail makes
// them from the same pattern: the aspect rounding, the block reduction of
// large shrinks and the bilinear pass over the reduced box.
TEST(Thumbnail, MatchesTheImagingLibraryPixelForPixel) {
    struct Case {
        int channels, w, h, max_w, max_h, out_w, out_h;
        std::uint64_t digest;
    } cases[] = {
        {1, 2000, 1000, 512, 512, 512, 256, 0xf91575da41ce96abull},   // bilinear only: the gap keeps blocks at 1
        {1, 300, 200, 512, 512, 300, 200, 0x648696b90bc1d7b0ull},     // fits: never enlarged
        {1, 1030, 7, 512, 512, 512, 4, 0xca71f03dd91426e6ull},        // the short side rounds up
        {3, 1280, 880, 640, 440, 640, 440, 0x192d1d76e1dfb484ull},
        {3, 1280, 880, 300, 200, 291, 200, 0x1f1563f00cce1efdull},    // height limits, blocks of 2
        {1, 5000, 37, 512, 512, 512, 4, 0xd33964931f8b90e8ull},       // blocks of 4 x 1
        {3, 1601, 999, 777, 333, 534, 333, 0x3a7cdc041fc6d163ull},    // edge blocks cut short
        {1, 513, 512, 512, 512, 512, 511, 0x7aebd1fc907c180cull},
        {3, 1280, 880, 1279, 2000, 1279, 879, 0x9650569490f33a82ull},
    };
    for (const Case& c : cases) {
        const png_io::Image out = resample::thumbnail(ramp_pattern(c.w, c.h, c.channels), c.max_w, c.max_h);
        EXPECT_EQ(out.width, c.out_w) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
        EXPECT_EQ(out.height, c.out_h) << c.w << "x" << c.h;
        EXPECT_EQ(fnv1a(out.pixels), c.digest) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
    }
    EXPECT_THROW(resample::thumbnail(ramp_pattern(4, 4, 1), 0, 4), errors::InvalidValueError);
}
