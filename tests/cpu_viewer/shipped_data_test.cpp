// The viewer on the shipped model data: the renderer and the tabulated
// projections must agree, and a real model draws as the literal renderer does.

#include <gtest/gtest.h>

#include "analysis_core.h"
#include "cpu_viewer.h"
#include "oracle.h"
#include "resample.h"

namespace {

// Checks the renderer against the installed model data in three ways: silhouette areas against
// tabulated projections, texture alpha against the opacity images on disk, and whole pictures
// against a slower reference renderer. The environment sets the data directory once, before any
// test runs, and the tests then look up models by code through that shared base. GoogleTest owns
// the registered environment and deletes it, so nothing here may free it.
class ShippedData : public ::testing::Environment {
public:
    void SetUp() override { analysis_core::use_base(GUSTFOLD_DIST_DIR); }
};
::testing::Environment* const shipped = ::testing::AddGlobalTestEnvironment(new ShippedData);

TEST(ShippedModels, LevelSilhouettesCoverTheTabulatedArea) {
    for (const auto& entry : analysis_core::MODELS()) {
        const auto& geometry = analysis_core::index().geometry(entry.code());
        cpu_viewer::Viewer v;
        for (int axis : {0, 45, 90, 135}) {
            v.az = axis;
            v.el = 0;
            // The returned metres per pixel turns a pixel count into an area. At 0.01, for
            // instance, 20000 inked pixels make 2 square metres, and a tabulated 2 would accept
            // 1.98 to 2.02.
            const auto [pic, mpp] = v.render(entry.code(), "Silhouette", 1.0, false, {1200, 1200});
            std::size_t ink = 0;
            // Only the exact ink colour counts, so a pixel of any blended shade would be left out
            // of the area.
            for (std::size_t i = 0; i < pic.rgb.size(); i += 3)
                if (pic.rgb[i] == 26 && pic.rgb[i + 1] == 38 && pic.rgb[i + 2] == 51) ++ink;
            const double area = static_cast<double>(ink) * mpp * mpp;
            const double want = geometry.axis(axis).area_m2();
            EXPECT_NEAR(area, want, 0.01 * want) << entry.code() << " at " << axis << " degrees";
        }
    }
}

TEST(ShippedModels, OpacityImagesReachTheirHairCards) {
    struct Case {
        const char* code;
        const char* material;
        const char* file;
    } cases[] = {{"GP", "Hair2", "Hair2_opacity.png"}, {"SA", "GoatFur", "Fur_Alpha.png"}};
    for (const Case& c : cases) {
        const auto path = analysis_core::mesh_file(analysis_core::entry(c.code));
        const auto scene = mesh_scene::read(path);
        cpu_viewer::Viewer v;
        v.load(c.code);
        // Parts and scene nodes are paired by index below, so a count mismatch has to stop the
        // test here.
        ASSERT_EQ(v.parts.size(), scene.nodes.size());
        bool found = false;
        for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
            const auto& mesh = scene.geometry.at(scene.nodes[i].geometry);
            // The null check comes first because a mesh may have no material to take a name from.
            if (!mesh.material || mesh.material->name != c.material) continue;
            found = true;
            const auto& tex = v.parts[i].tex;
            ASSERT_TRUE(tex.has_value()) << c.code;
            // Reduced to one channel and brought to the texture's size, the image has one byte per
            // texel: entry 2 is compared with texture byte 11, the alpha of the third texel.
            const auto alpha = resample::resize(png_io::convert(png_io::read(path.parent_path() / c.file), 1),
                                                tex->width, tex->height, resample::Filter::Lanczos);
            std::size_t clear = 0;
            for (std::size_t k = 0; k < alpha.pixels.size(); ++k) {
                ASSERT_EQ(tex->pixels[k * 4 + 3], alpha.pixels[k]) << c.code << " texel " << k;
                clear += alpha.pixels[k] < 128;
            }
            EXPECT_GT(clear, 0u) << c.code << ": the opacity image should cut something away";
        }
        // Without this, a renamed material would skip every comparison and the test would still
        // pass.
        EXPECT_TRUE(found) << c.code;
    }
}

TEST(ShippedModels, ARealModelDrawsAsTheLiteralRendererDoes) {
    // The model with hair cards and an opacity image, in every mode.
    cpu_viewer::Viewer v;
    v.load("GP");
    const auto& g = analysis_core::index().geometry("GP");
    struct Case {
        const char* mode;
        cpu_viewer::Camera cam;
        bool grid;
    } cases[] = {
        {"Silhouette", {30, 20, 1, false}, false},
        {"Wireframe", {30, 20, 1, false}, true},
        {"Textured model", {30, 20, 1, false}, true},
        {"Shaded model", {30, 20, 1, false}, false},
        {"Textured model", {200, -15, 3.0, false}, false},
        {"Shaded model", {90, 89.95, 1.4, true}, true},
    };
    for (const Case& c : cases) {
        double mpp_fast = 0, mpp_slow = 0;
        const auto fast = cpu_viewer::render_parts(v.parts, c.cam, g.bounds_min_m(), g.bounds_max_m(),
                                                   cpu_viewer::mode_of(c.mode), 1.0, true, 700, 420, c.grid, &mpp_fast);
        const auto slow =
            oracle::render(v.parts, c.cam, g.bounds_min_m(), g.bounds_max_m(), c.mode, 1.0, true, {700, 420}, c.grid, &mpp_slow);
        EXPECT_EQ(mpp_fast, mpp_slow);
        std::size_t differ = 0;
        // Counts differing bytes, not pixels: one pixel wrong in all three channels adds 3.
        for (std::size_t i = 0; i < fast.rgb.size(); ++i) differ += fast.rgb[i] != slow.rgb[i];
        EXPECT_EQ(differ, 0u) << c.mode << " az " << c.cam.az;
    }
}

}  // namespace
