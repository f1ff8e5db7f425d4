// The projection-mask memo: conversion to grey, the crop to the silhouette,
// the shrink within 512 × 512, and which masks the memo keeps.

#include <gtest/gtest.h>

#include <filesystem>

#include "analysis_core.h"
#include "app.h"
#include "errors.h"
#include "png_io.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

fs::path base_folder() {
    static const fs::path base = [] {
        std::string pattern = (fs::temp_directory_path() / "gustfold-masks-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    return base;
}

class MaskFolder : public ::testing::Environment {
public:
    void SetUp() override {
        fs::create_directories(base_folder() / "ch12_model_work" / "projections");
        analysis_core::use_base(base_folder());
    }
    void TearDown() override { fs::remove_all(base_folder()); }
};
::testing::Environment* const folder = ::testing::AddGlobalTestEnvironment(new MaskFolder);

// A picture of w × h with `channels` channels, black but for a block of
// `value` at (x0, y0) of bw × bh.
png_io::Image block(int w, int h, int channels, int x0, int y0, int bw, int bh, std::uint8_t value) {
    png_io::Image im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    im.pixels.assign(static_cast<std::size_t>(w) * h * channels, 0);
    for (int y = y0; y < y0 + bh; ++y)
        for (int x = x0; x < x0 + bw; ++x)
            for (int c = 0; c < channels; ++c) im.pixels[(static_cast<std::size_t>(y) * w + x) * channels + c] = value;
    return im;
}

void write_mask(const std::string& name, const png_io::Image& im) {
    test_support::spit(analysis_core::mask_folder() / name, png_io::encode(im, 1));
}

TEST(CompareMask, CropsToTheSilhouetteAndShrinksWithin512WithoutEnlarging) {
    struct Case {
        const char* name;
        png_io::Image image;
        int width, height;
    } cases[] = {
        {"small.png", block(400, 300, 1, 50, 40, 300, 200, 255), 300, 200},   // cropped, not enlarged
        {"large.png", block(2100, 1100, 1, 20, 30, 2000, 1000, 200), 512, 256},
        {"black.png", block(64, 32, 1, 0, 0, 0, 0, 0), 64, 32},               // all black: kept whole
        {"colour.png", block(50, 50, 3, 10, 10, 5, 7, 120), 5, 7},
    };
    for (const Case& c : cases) {
        write_mask(c.name, c.image);
        const auto mask = app::compare_mask(c.name);
        EXPECT_EQ(mask->channels, 1) << c.name;
        EXPECT_EQ(mask->width, c.width) << c.name;
        EXPECT_EQ(mask->height, c.height) << c.name;
    }
    // Colour becomes its luma; a grey mask keeps its values.
    EXPECT_EQ(app::compare_mask("colour.png")->pixels[0], 120);
    EXPECT_EQ(app::compare_mask("small.png")->pixels[0], 255);
}

TEST(CompareMask, KeepsTheLast48UsedAndNeverMemoisesAFailure) {
    for (int i = 0; i < 49; ++i) write_mask("m" + std::to_string(i) + ".png", block(8, 8, 1, 2, 2, 3, 3, 255));
    for (int i = 0; i < 48; ++i) app::compare_mask("m" + std::to_string(i) + ".png");
    app::compare_mask("m0.png");  // now the most recently used
    app::compare_mask("m48.png");  // drops m1, the least recently used
    fs::remove(analysis_core::mask_folder() / "m0.png");
    fs::remove(analysis_core::mask_folder() / "m1.png");
    EXPECT_NO_THROW(app::compare_mask("m0.png"));
    EXPECT_THROW(app::compare_mask("m1.png"), errors::FileSystemError);
    // The failure was not kept: once the file is back it loads.
    write_mask("m1.png", block(8, 8, 1, 0, 0, 8, 8, 9));
    EXPECT_EQ(app::compare_mask("m1.png")->pixels[0], 9);
}

TEST(CompareMask, RefusesNamesOutsideTheMaskFolder) {
    for (const char* name : {"../secret.png", "/etc/passwd", "", ".."})
        EXPECT_THROW(app::compare_mask(name), errors::InvalidValueError) << name;
    EXPECT_THROW(app::compare_mask(std::string("a\0b.png", 7)), errors::InvalidValueError);
}

}  // namespace
