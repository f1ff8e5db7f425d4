// The data folder the build ships: the register and projection index load
// through the analysis core, the meshes and masks agree with the index, the
// animals have their documented sizes, and a second generation gives the
// same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "analysis_core.h"
#include "output.h"
#include "png_io.h"

namespace fs = std::filesystem;

namespace {

// Measures the built data folder afresh and compares the results with what the register and the
// index state about it. The fixture points the analysis core at the folder; the tests then take
// entries, index records and file paths from the core, while read_obj, read_mtl and png_io open
// the meshes, material files and pictures directly. TARGETS supplies the codes, order and sizes
// expected of the animals. The generation test stands outside the fixture: it runs the generator
// as a separate program into a temporary folder and compares the two trees byte by byte.
const fs::path DIST = GUSTFOLD_DIST_DIR;

// Binary mode keeps the bytes unchanged, which the digest and the byte comparisons depend on. A
// file that cannot be opened yields an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class ShippedData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The flag holds use_base to one call per process, even if the suite is set up again, as
        // with gtest's repeat option.
        static bool done = false;
        if (!done) analysis_core::use_base(DIST);
        done = true;
    }
};

// Sizes are in metres. The row order counts, because the register test compares rows by position,
// and the code doubles as folder and file name.
struct Target {
    const char* code;
    const char* id;
    double withers, length, width;
};
// The animals' reference sizes (withers height, overall length, body width).
const Target TARGETS[] = {
    {"HO", "Horse (Quarter Horse)", 1.52, 2.3, 0.60},  {"HF", "Holstein-Friesian cow", 1.50, 2.5, 0.75},
    {"DK", "Donkey", 1.10, 1.90, 0.40},                {"LL", "Llama", 1.12, 1.70, 0.45},
    {"AL", "Alpaca (Huacaya)", 0.90, 1.40, 0.45},      {"SA", "Saanen goat", 0.76, 1.35, 0.32},
    {"SF", "Suffolk ewe, full fleece", 0.82, 1.40, 0.50}, {"SS", "Suffolk ewe, shorn", 0.76, 1.30, 0.38},
    {"PG", "Pig (finisher)", 0.70, 1.25, 0.30},        {"GP", "Great Pyrenees", 0.68, 1.20, 0.35},
    {"RD", "Red deer stag", 1.25, 2.1, 0.40},
};

// What the tests need from a mesh file. Texture coordinates are counted but not kept, since their
// number is enough to range-check the face indices; indices_ok starts true and one bad face clears
// it for good.
struct Obj {
    std::vector<std::array<double, 3>> v;
    std::size_t vt = 0, faces = 0;
    std::vector<std::string> materials;  // usemtl names
    std::string mtllib;
    bool indices_ok = true;
};

// Faces are collected first and checked after the last line, so the limits are the final counts
// wherever the file places its vertices.
Obj read_obj(const fs::path& p) {
    Obj o;
    std::ifstream f(p);
    std::string line;
    std::vector<std::array<long, 6>> faces;
    while (std::getline(f, line)) {
        // The space in the prefix keeps "vt " lines out of this branch; rfind from position 0
        // matches at the start of the line alone.
        if (line.rfind("v ", 0) == 0) {
            std::array<double, 3> a{};
            std::istringstream s(line.substr(2));
            s >> a[0] >> a[1] >> a[2];
            o.v.push_back(a);
        } else if (line.rfind("vt ", 0) == 0) {
            ++o.vt;
        } else if (line.rfind("f ", 0) == 0) {
            std::array<long, 6> a{};
            // Three vertex/texture pairs are expected. "f 1 2 3" stops the scan after one number,
            // so a face without texture indices clears the flag.
            if (std::sscanf(line.c_str(), "f %ld/%ld %ld/%ld %ld/%ld", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6)
                o.indices_ok = false;
            faces.push_back(a);
        } else if (line.rfind("usemtl ", 0) == 0) {
            o.materials.push_back(line.substr(7));
        } else if (line.rfind("mtllib ", 0) == 0) {
            o.mtllib = line.substr(7);
        }
    }
    o.faces = faces.size();
    // OBJ indices count from 1: with 8 vertices, 1 to 8 pass, while 0 and the format's negative
    // relative indices fail. Even slots hold vertex indices, odd slots texture indices.
    for (const auto& a : faces)
        for (int k = 0; k < 6; k += 2)
            if (a[k] < 1 || a[k] > static_cast<long>(o.v.size()) || a[k + 1] < 1 ||
                a[k + 1] > static_cast<long>(o.vt))
                o.indices_ok = false;
    return o;
}

// newmtl name -> map_Kd file.
std::map<std::string, std::string> read_mtl(const fs::path& p) {
    std::map<std::string, std::string> m;
    std::ifstream f(p);
    std::string line, current;
    while (std::getline(f, line)) {
        if (line.rfind("newmtl ", 0) == 0) current = line.substr(7);
        // The map belongs to the latest newmtl line. A material without a map gets no entry, so a
        // lookup by count reveals it.
        if (line.rfind("map_Kd ", 0) == 0) m[current] = line.substr(7);
    }
    return m;
}

TEST_F(ShippedData, RegisterListsTheElevenAnimalsInOrderAndTheIndexPassesItsChecks) {
    const auto& models = analysis_core::MODELS();
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(models.size(), std::size(TARGETS));
    for (std::size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(models[i].code(), TARGETS[i].code);
        EXPECT_EQ(models[i].id(), TARGETS[i].id);
        EXPECT_DOUBLE_EQ(models[i].withers_target_m(), TARGETS[i].withers);
        EXPECT_FALSE(models[i].caution().empty());
        const std::string obj = models[i].obj();
        EXPECT_EQ(obj, std::string("ch12_model_work/") + TARGETS[i].code + "/" + TARGETS[i].code + ".obj");
        EXPECT_TRUE(fs::is_regular_file(analysis_core::mesh_file(models[i]))) << obj;
    }
    const auto& index = analysis_core::index();
    // std::get throws if the value is stored as another type, so this checks the integer type as
    // well as the size.
    EXPECT_GE(std::get<std::int64_t>(index.longest_axis_raster_pixels().v), 1024);
    for (const auto& m : models) {
        // Together with the next check this ties three things to one digest: the index, the
        // register and the mesh file. A mesh rebuilt without its index shows up here.
        EXPECT_EQ(index.geometry(m.code()).sha256_obj(), m.sha256_obj());
        // The digest is the mesh file's own.
        EXPECT_EQ(model_gen::sha256_hex(slurp(analysis_core::mesh_file(m))), m.sha256_obj()) << m.code();
    }
    // The window's calculation runs on the shipped data for every model.
    for (const auto& m : models) {
        auto r = analysis_core::calculate(m.code(), 15.0, 90.0, 1.225, 0.8, 1.0);
        EXPECT_GT(std::get<double>(r.at("area_m2").v), 0.0) << m.code();
    }
}

TEST_F(ShippedData, MeshesHaveTheirSizesTrianglesMaterialsAndTextures) {
    const auto& index = analysis_core::index();
    for (const auto& t : TARGETS) {
        SCOPED_TRACE(t.code);
        const auto& entry = analysis_core::entry(t.code);
        const fs::path obj_path = analysis_core::mesh_file(entry);
        Obj o = read_obj(obj_path);
        EXPECT_TRUE(o.indices_ok);
        EXPECT_GE(o.faces, 30000u);
        EXPECT_LE(o.faces, 150000u);
        // Index dimensions are the mesh's own bounds.
        std::array<double, 3> lo{}, hi{};
        // Starting from opposite infinities lets the first vertex set both bounds, whatever its
        // sign.
        lo.fill(std::numeric_limits<double>::infinity());
        hi.fill(-std::numeric_limits<double>::infinity());
        for (const auto& v : o.v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        const auto& g = index.geometry(t.code);
        const auto bmin = g.bounds_min_m(), bmax = g.bounds_max_m();
        const char* keys[] = {"x_length", "y_width", "z_height"};
        std::vector<std::string> order;
        // The keys are collected in stored order because lookups with at() would not notice a
        // changed sequence.
        for (const auto& e : g.bounding_dimensions_m()) order.push_back(e.key);
        EXPECT_EQ(order, (std::vector<std::string>{"x_length", "y_width", "z_height"}));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(bmin[k], lo[k], 1e-9);
            EXPECT_NEAR(bmax[k], hi[k], 1e-9);
            EXPECT_NEAR(std::get<double>(g.bounding_dimensions_m().at(keys[k]).v), hi[k] - lo[k], 1e-9);
        }
        // Feet on the ground, nose toward +x, symmetric about y = 0.
        EXPECT_EQ(lo[2], 0.0);
        EXPECT_NEAR(lo[1], -hi[1], 0.01);
        // Overall length within 5 % of the reference, measured on the mesh.
        EXPECT_NEAR(hi[0] - lo[0], t.length, 0.05 * t.length);
        // Withers and body width as the generator measured them on the torso.
        const auto& body = std::get<record::Record>(entry.fields().at("body_dimensions_m").v);
        // These come from the register entry because the mesh bounds cover the whole animal, not
        // the torso alone. For the horse, 1.52 m allows 0.076 m either way, so 1.444 to 1.596 m
        // passes.
        EXPECT_NEAR(std::get<double>(body.at("withers_height_m").v), t.withers, 0.05 * t.withers);
        EXPECT_NEAR(std::get<double>(body.at("body_width_m").v), t.width, 0.05 * t.width);
        // A lower limit only, since parts outside the torso may widen the mesh. The horse needs at
        // least 0.95 × 0.60 = 0.57 m.
        EXPECT_GE(hi[1] - lo[1], 0.95 * t.width);
        // Every material has a diffuse map that decodes.
        const fs::path dir = obj_path.parent_path();
        EXPECT_TRUE(fs::is_regular_file(dir / o.mtllib));
        auto mtl = read_mtl(dir / o.mtllib);
        EXPECT_GE(o.materials.size(), 3u);
        for (const auto& name : o.materials) {
            // Must stop here if the name is missing: mtl[name] would insert an empty file name and
            // the read would then be given the folder itself.
            ASSERT_TRUE(mtl.count(name)) << name;
            png_io::Image img = png_io::read(dir / mtl[name]);
            EXPECT_GT(img.width, 0) << name;
        }
    }
}

TEST_F(ShippedData, MeshReaderLoadsEveryModelWithOneShapePerMaterial) {
    for (const auto& t : TARGETS) {
        SCOPED_TRACE(t.code);
        const fs::path obj = analysis_core::mesh_file(analysis_core::entry(t.code));
        tinyobj::ObjReaderConfig config;
        config.triangulate = false;
        config.mtl_search_path = obj.parent_path().string();
        tinyobj::ObjReader reader;
        ASSERT_TRUE(reader.ParseFromFile(obj.string(), config)) << reader.Error();
        // tinyobj reports a missing material file or an unknown material name as a warning and
        // still succeeds, so the parse result alone would not show it.
        EXPECT_TRUE(reader.Warning().empty()) << reader.Warning();
        const auto& materials = reader.GetMaterials();
        // Equal counts would still allow two materials in one shape, so the loop also requires a
        // single id per shape and a material of the same name.
        ASSERT_EQ(reader.GetShapes().size(), materials.size());
        for (const auto& shape : reader.GetShapes()) {
            const auto& ids = shape.mesh.material_ids;
            ASSERT_FALSE(ids.empty()) << shape.name;
            EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [&](int id) { return id == ids.front(); })) << shape.name;
            // The reader gives -1 to a face without a material, which must not be used as an index
            // below.
            ASSERT_GE(ids.front(), 0);
            EXPECT_EQ(materials[ids.front()].name, shape.name);
            EXPECT_FALSE(materials[ids.front()].diffuse_texname.empty()) << shape.name;
            // A corner without a texture coordinate carries -1.
            for (const auto& idx : shape.mesh.indices) EXPECT_GE(idx.texcoord_index, 0);
        }
    }
}

TEST_F(ShippedData, FullFleeceEweWearsItsFleeceOverTheShornEwesBody) {
    Obj shorn = read_obj(analysis_core::mesh_file(analysis_core::entry("SS")));
    Obj full = read_obj(analysis_core::mesh_file(analysis_core::entry("SF")));
    // Also keeps the loop below within the longer model's vertices.
    ASSERT_GT(full.v.size(), shorn.v.size());
    // The same body vertices come first, moved only along x (each model is
    // centred on its own length).
    const double dx = full.v[0][0] - shorn.v[0][0];
    for (std::size_t i = 0; i < shorn.v.size(); ++i) {
        // The shift is a difference of rounded decimal numbers and so gets a small tolerance.
        // Nothing moves along y or z, so those must read back as identical values.
        ASSERT_NEAR(full.v[i][0] - shorn.v[i][0], dx, 2e-5) << i;
        ASSERT_EQ(full.v[i][1], shorn.v[i][1]) << i;
        ASSERT_EQ(full.v[i][2], shorn.v[i][2]) << i;
    }
    // The fleece makes the ewe wider, taller and larger in every view.
    const auto& index = analysis_core::index();
    const auto& gs = index.geometry("SS");
    const auto& gf = index.geometry("SF");
    // Covers 0 to 175 degrees, 36 axes; 180 would be the view at 0 seen from behind.
    for (int a = 0; a < 180; a += 5) EXPECT_GT(gf.area(a), gs.area(a)) << a;
}

TEST_F(ShippedData, HairAndFurCardsCarryTheirOpacityImages) {
    struct Case {
        const char* code;
        const char* material;
        const char* opacity;
    };
    for (const Case c : {Case{"GP", "Hair2", "Hair2_opacity.png"}, Case{"SA", "GoatFur", "Fur_Alpha.png"}}) {
        const fs::path obj = analysis_core::mesh_file(analysis_core::entry(c.code));
        Obj o = read_obj(obj);
        EXPECT_NE(std::find(o.materials.begin(), o.materials.end(), c.material), o.materials.end()) << c.code;
        png_io::Image alpha = png_io::read(obj.parent_path() / c.opacity);
        EXPECT_EQ(alpha.channels, 1) << c.code;
        // Strands: some texels are see-through, the roots are opaque.
        int clear = 0, solid = 0;
        // 127 counts as clear and 128 as solid, so an image of one uniform value fails one of the
        // two checks.
        for (auto p : alpha.pixels) (p < 128 ? clear : solid)++;
        EXPECT_GT(clear, 0) << c.code;
        EXPECT_GT(solid, 0) << c.code;
    }
}

TEST_F(ShippedData, AreaCurvesAreLeftRightSymmetricAndMasksHoldTheirAreas) {
    const auto& index = analysis_core::index();
    for (const auto& t : TARGETS) {
        SCOPED_TRACE(t.code);
        const auto& g = index.geometry(t.code);
        for (int a = 0; a <= 90; a += 5) {
            // Mirror views pair up as 30 with 150. The partner of 0 would be 180, outside the
            // indexed range, so 0 is compared with itself, as 90 is too.
            const double x = g.area(a), y = g.area(a == 0 ? 0 : 180 - a);
            EXPECT_NEAR(x, y, 0.01 * x) << "axis " << a;
        }
        // The broadside is the larger view for every animal.
        EXPECT_GT(g.area(90), g.area(0));
        // The longest side of the bounding box is spread over 1024 pixels: 2.3 m gives about
        // 0.00225 m per pixel. The mask checks below all rest on this value.
        const double pixel = [&] {
            const auto lo = g.bounds_min_m(), hi = g.bounds_max_m();
            double m = 0;
            for (int k = 0; k < 3; ++k) m = std::max(m, hi[k] - lo[k]);
            return m / 1024;
        }();
        for (int a = 0; a < 180; a += 5) {
            const auto& axis = g.axis(a);
            png_io::Image img = png_io::read(analysis_core::mask_file(axis));
            ASSERT_EQ(img.channels, 1);
            double grey = 0;
            std::size_t inside = 0;
            for (auto p : img.pixels) {
                // An edge pixel counts by its share here but wholly or not at all in the next
                // line: a value of 51 adds 0.2 to grey and nothing to inside. Both totals must
                // match the area within 1 %.
                grey += p / 255.0;
                inside += p >= 128;
            }
            EXPECT_NEAR(grey * pixel * pixel, axis.area_m2(), 0.01 * axis.area_m2()) << "axis " << a;
            EXPECT_NEAR(inside * pixel * pixel, axis.area_m2(), 0.01 * axis.area_m2()) << "axis " << a;
            // The reported metres are whole pixels times the pixel size, hence the tight
            // tolerance: 512 pixels at 2.3 / 1024 m are 1.15 m.
            EXPECT_NEAR(img.width * pixel, axis.projection_width_m(), 1e-9) << "axis " << a;
            EXPECT_NEAR(img.height * pixel, axis.projection_height_m(), 1e-9) << "axis " << a;
            // Seen level, the silhouette is as tall as the model.
            EXPECT_NEAR(axis.projection_height_m(), g.bounds_max_m()[2], 1.5 * pixel);
        }
    }
}

TEST_F(ShippedData, IconIsASquareRgbaPicture) {
    png_io::Image icon = png_io::read(DIST / "app_icon.png");
    EXPECT_EQ(icon.width, icon.height);
    EXPECT_GE(icon.width, 64);
    EXPECT_EQ(icon.channels, 4);
}

// Every file below `root`, by path relative to it.
std::map<std::string, fs::path> files_below(const fs::path& root) {
    std::map<std::string, fs::path> out;
    // Keys leave out the root and use forward slashes, so two trees can be matched by key. Folders
    // themselves are skipped.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = e.path();
    return out;
}

TEST(Generation, IsByteIdenticalAcrossRunsAndThreadCounts) {
    // The build made the shipped folder with its default thread count; a
    // second run on three threads must write the very same bytes.
    const fs::path tmp = fs::temp_directory_path() / ("gustfold_model_gen_" + std::to_string(::getpid()));
    // An earlier process with the same id may have left its folder, since a failed assertion below
    // returns before the cleanup.
    fs::remove_all(tmp);
    // The log lies beside the folder, not in it, because the shell opens it before the generator
    // starts, when the folder does not exist. The quotes keep paths with spaces whole.
    const std::string cmd = std::string("\"") + GUSTFOLD_MODEL_GEN + "\" --threads 3 --out \"" + tmp.string() +
                            "\" > \"" + (tmp.string() + ".log") + "\" 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(tmp.string() + ".log");
    auto fresh = files_below(tmp / "ch12_model_work");
    auto shipped = files_below(DIST / "ch12_model_work");
    // With equal counts, finding each fresh name among the shipped ones proves that the two sets
    // of names are the same.
    ASSERT_EQ(fresh.size(), shipped.size());
    for (const auto& [rel, path] : fresh) {
        ASSERT_TRUE(shipped.count(rel)) << rel;
        // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not the contents
        // of both files.
        EXPECT_TRUE(slurp(path) == slurp(shipped[rel])) << rel;
    }
    EXPECT_TRUE(slurp(tmp / "app_icon.png") == slurp(DIST / "app_icon.png"));
    fs::remove_all(tmp);
    fs::remove(tmp.string() + ".log");
}

}  // namespace
