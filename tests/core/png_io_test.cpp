#include <gtest/gtest.h>

#include "errors.h"
#include "png_io.h"

namespace {

png_io::Image gradient(int w, int h, int channels) {
    png_io::Image img{w, h, channels, {}};
    img.pixels.resize(img.row_bytes() * h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return img;
}

TEST(png_io, round_trips_every_channel_count) {
    for (int c = 1; c <= 4; ++c) {
        png_io::Image img = gradient(13, 7, c);
        std::string bytes = png_io::encode(img, 2);
        EXPECT_EQ(bytes, png_io::encode(img, 2)) << "deterministic";
        png_io::Image back = png_io::decode(bytes);
        EXPECT_EQ(back.width, 13);
        EXPECT_EQ(back.height, 7);
        EXPECT_EQ(back.channels, c);
        EXPECT_EQ(back.pixels, img.pixels);
    }
}

TEST(png_io, damaged_files_are_malformed_data) {
    std::string bytes = png_io::encode(gradient(64, 64, 3), 2);
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x55;
    for (const std::string& bad : {std::string(), std::string("not a png at all"), bytes.substr(0, bytes.size() / 2),
                                   bytes.substr(0, 20), flipped}) {
        EXPECT_THROW(png_io::decode(bad), errors::MalformedDataError);
    }
}

TEST(png_io, conversions_follow_luma_and_opaque_alpha) {
    png_io::Image rgb{2, 1, 3, {255, 0, 0, 10, 200, 30}};
    png_io::Image grey = png_io::convert(rgb, 1);
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{76, 124}));
    png_io::Image rgba = png_io::convert(grey, 4);
    EXPECT_EQ(rgba.pixels, (std::vector<std::uint8_t>{76, 76, 76, 255, 124, 124, 124, 255}));
    EXPECT_EQ(png_io::convert(rgba, 3).pixels, (std::vector<std::uint8_t>{76, 76, 76, 124, 124, 124}));
}

}  // namespace
