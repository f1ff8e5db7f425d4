// Loading a model's mesh scene into world-space parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_viewer.h"
#include "errors.h"
#include "fixture_base.h"
#include "resample.h"

namespace {

namespace fs = std::filesystem;
using cpu_viewer::Viewer;

png_io::Image fixture_png(const std::string& rel) { return png_io::read(FixtureBase::folder() / rel); }

TEST(ViewerState, StartsEmptyWithTheDefaultCamera) {
    Viewer v;
    EXPECT_FALSE(v.code.has_value());
    EXPECT_TRUE(v.parts.empty());
    EXPECT_EQ(v.az, 90.0);
    EXPECT_EQ(v.el, 0.0);
    EXPECT_EQ(v.zoom, 1.0);
    EXPECT_FALSE(v.fixed);
}

TEST(ViewerLoad, QuadIsFannedIntoTwoTrianglesWithOneCoordinatePerVertex) {
    Viewer v;
    v.load("QD");
    ASSERT_EQ(v.parts.size(), 1u);
    const auto& p = v.parts[0];
    EXPECT_EQ(p.v, (std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}));
    EXPECT_EQ(p.f, (std::vector<std::array<std::int32_t, 3>>{{0, 1, 2}, {0, 2, 3}}));
    ASSERT_TRUE(p.uv && p.tex);
    EXPECT_EQ(*p.uv, (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    // Face vectors point along −y (corner order), every normal is unit length.
    for (const auto& n : p.n) EXPECT_EQ(n, (std::array<float, 3>{0, -1, 0}));
}

TEST(ViewerLoad, AlphaComesOnlyFromTheOpacityImageOfTheExactPair) {
    const png_io::Image file = fixture_png("meshes/quad/tex.png");
    const png_io::Image opacity = resample::resize(png_io::convert(fixture_png("meshes/quad/Hair2_opacity.png"), 1),
                                                   file.width, file.height, resample::Filter::Lanczos);
    struct Case {
        const char* code;
        bool with_opacity;
    } cases[] = {{"GP", true}, {"QD", false}};  // the same mesh and material "Hair2"
    for (const Case& c : cases) {
        Viewer v;
        v.load(c.code);
        const png_io::Image& tex = *v.parts.at(0).tex;
        EXPECT_EQ(v.parts.at(0).tex_opaque, !c.with_opacity) << c.code;
        EXPECT_EQ(v.parts.at(0).tex_covers,
                  c.with_opacity ? cpu_viewer::cover_bits(*v.parts.at(0).tex) : std::vector<std::uint32_t>{})
            << c.code;
        ASSERT_EQ(tex.channels, 4);
        ASSERT_EQ(tex.width, file.width);
        ASSERT_EQ(tex.height, file.height);
        for (std::size_t i = 0; i < static_cast<std::size_t>(tex.width) * tex.height; ++i) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(tex.pixels[i * 4 + k], file.pixels[i * 4 + k]) << c.code;
            // The texture's own alpha (0 in its top row) never shows.
            EXPECT_EQ(tex.pixels[i * 4 + 3], c.with_opacity ? opacity.pixels[i] : 255) << c.code << " texel " << i;
        }
    }
    // The fixture's opacity is black on the left and white on the right.
    EXPECT_LT(opacity.pixels[0], 128);
    EXPECT_GE(opacity.pixels[3], 128);
}

TEST(ViewerLoad, PartsWithoutAFullSetOfCoordinatesOrAnImageAreUntextured) {
    struct Case {
        const char* code;
        std::size_t part;
        std::size_t vertices;
    } cases[] = {
        {"UV", 0, 6},  // 3 coordinates for 6 vertices: a corner without one is a vertex of its own
        {"MX", 0, 4},  // material without image
        {"MX", 1, 3},  // image, but faces without coordinates
    };
    for (const Case& c : cases) {
        Viewer v;
        v.load(c.code);
        const auto& p = v.parts.at(c.part);
        EXPECT_EQ(p.v.size(), c.vertices) << c.code;
        EXPECT_FALSE(p.uv.has_value()) << c.code;
        EXPECT_FALSE(p.tex.has_value()) << c.code;
    }
}

TEST(ViewerLoad, OneMeshPerMaterialInOrderOfFirstUse) {
    Viewer v;
    v.load("MX");
    ASSERT_EQ(v.parts.size(), 2u);
    // "Bark" is used first; its two faces come together although "Leaf" lies between them.
    EXPECT_EQ(v.parts[0].f, (std::vector<std::array<std::int32_t, 3>>{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(v.parts[0].v[1], (std::array<float, 3>{1, 0, 0}));
    // Vertex 2 of the file is repeated in the second mesh.
    EXPECT_EQ(v.parts[1].v, (std::vector<std::array<float, 3>>{{1, 0, 0}, {2, 0, 0}, {2, 0, 1}}));
}

TEST(ViewerLoad, APositionWithTwoCoordinatesBecomesTwoVertices) {
    Viewer v;
    v.load("SM");
    ASSERT_EQ(v.parts.size(), 1u);
    const auto& p = v.parts[0];
    EXPECT_EQ(p.v, (std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {0, 0, 1}}));
    EXPECT_EQ(p.f, (std::vector<std::array<std::int32_t, 3>>{{0, 1, 2}, {0, 3, 4}}));
    ASSERT_TRUE(p.uv);
    EXPECT_EQ(*p.uv, (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {1, 1}, {0.5f, 0.5f}, {0, 1}}));
    // Material "GoatFur" belongs to the opacity table only with model "SA".
    for (std::size_t i = 3; i < p.tex->pixels.size(); i += 4) EXPECT_EQ(p.tex->pixels[i], 255);
}

TEST(ViewerLoad, FailuresKeepThePreviousModel) {
    struct Case {
        const char* code;
        std::string message;  // empty: only the kind is checked
        bool (*kind)(const std::exception&);
    } cases[] = {
        {"NG", "No renderable mesh", [](const std::exception& e) { return dynamic_cast<const errors::InvalidValueError*>(&e) != nullptr; }},
        {"ZZ", "'ZZ'", [](const std::exception& e) { return dynamic_cast<const errors::MissingKeyError*>(&e) != nullptr; }},
        {"MS", "", [](const std::exception& e) { return dynamic_cast<const errors::FileSystemError*>(&e) != nullptr; }},
        // The opacity image of ("SA", "GoatFur") is missing from the fixture.
        {"SA", "", [](const std::exception& e) { return dynamic_cast<const errors::FileSystemError*>(&e) != nullptr; }},
    };
    for (const Case& c : cases) {
        Viewer v;
        v.load("QD");
        const auto before = v.parts;
        try {
            v.load(c.code);
            ADD_FAILURE() << c.code << " loaded";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.kind(e)) << c.code << ": " << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        EXPECT_EQ(v.code, "QD") << c.code;
        ASSERT_EQ(v.parts.size(), before.size());
        EXPECT_EQ(v.parts[0].v, before[0].v);
        EXPECT_EQ(v.parts[0].f, before[0].f);
    }
}

TEST(ViewerLoad, TheSameCodeAgainReadsNothingUntilClosed) {
    const fs::path obj = FixtureBase::folder() / "meshes/uvmix/uvmix.obj";
    Viewer v;
    v.load("UV");
    fs::rename(obj, obj.string() + ".away");
    EXPECT_NO_THROW(v.load("UV"));
    EXPECT_EQ(v.parts.size(), 1u);
    v.close();
    EXPECT_FALSE(v.code.has_value());
    EXPECT_TRUE(v.parts.empty());
    EXPECT_EQ(v.az, 90.0);
    EXPECT_THROW(v.load("UV"), errors::FileSystemError);
    fs::rename(obj.string() + ".away", obj);
    EXPECT_NO_THROW(v.load("UV"));
}

TEST(ViewerLoad, BrokenMeshFilesAreErrorsNotCrashes) {
    const fs::path dir = FixtureBase::folder() / "broken";
    fs::create_directories(dir);
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"far_index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n"},
        {"far_negative", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -7\n"},
        {"far_texcoord", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/4\n"},
        {"zero_index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / (std::string(c.name) + ".obj");
        std::ofstream(file) << c.text;
        EXPECT_THROW(mesh_scene::read(file), errors::MalformedDataError) << c.name;
    }
    EXPECT_THROW(mesh_scene::read(dir), errors::FileSystemError);
}

TEST(MakeParts, NodeTransformMovesVerticesAndItsBottomRowIsIgnored) {
    mesh_scene::Scene scene;
    mesh_scene::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}};
    // The second triangle has zero area; vertex 4 is used only by it.
    mesh.faces = {{0, 1, 2}, {3, 4, 3}};
    scene.geometry.emplace("m", mesh);
    // A quarter turn about z, a translation, and a bottom row that must not matter.
    scene.nodes.push_back({{0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 7, 7, 7, 7}, "m"});
    const auto parts = cpu_viewer::make_parts(scene, "XX", FixtureBase::folder());
    ASSERT_EQ(parts.size(), 1u);
    const auto& p = parts[0];
    EXPECT_EQ(p.v[0], (std::array<float, 3>{10, 20, 30}));
    EXPECT_EQ(p.v[1], (std::array<float, 3>{10, 21, 30}));
    EXPECT_EQ(p.v[2], (std::array<float, 3>{9, 20, 30}));
    EXPECT_EQ(p.n[0], (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(p.n[4], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(p.n[3], (std::array<float, 3>{0, 0, 0}));
    EXPECT_FALSE(p.uv.has_value());
}

TEST(MakeParts, NormalsAreAreaWeightedSums) {
    // Two triangles share vertex 0: one of area 2 facing +z, one of area 0.5 facing +x.
    mesh_scene::Scene scene;
    mesh_scene::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.faces = {{0, 1, 2}, {0, 3, 4}};
    scene.geometry.emplace("m", mesh);
    scene.nodes.push_back({mesh_scene::IDENTITY, "m"});
    const auto p = cpu_viewer::make_parts(scene, "XX", FixtureBase::folder()).at(0);
    const float len = std::sqrt(1.0f * 1.0f + 4.0f * 4.0f);
    EXPECT_EQ(p.n[0], (std::array<float, 3>{1.0f / len, 0.0f, 4.0f / len}));
    EXPECT_EQ(p.n[1], (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(p.n[3], (std::array<float, 3>{1, 0, 0}));
}

TEST(MakeParts, ASceneWithoutGeometryGivesNoParts) {
    EXPECT_TRUE(cpu_viewer::make_parts(mesh_scene::Scene{}, "XX", FixtureBase::folder()).empty());
}

// A textured triangle under the material that takes the opacity image of
// model "GP"; the image is in the fixture's quad folder and nowhere else.
mesh_scene::Mesh hair_triangle() {
    mesh_scene::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}};
    mesh.uv = std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {0, 1}};
    mesh.material = mesh_scene::Material{"Hair2", fixture_png("meshes/quad/tex.png")};
    return mesh;
}

TEST(MakeParts, NodesSharingAMeshEachGetItsTrianglesAndCoordinates) {
    mesh_scene::Scene scene;
    scene.geometry.emplace("m", hair_triangle());
    scene.nodes.push_back({mesh_scene::IDENTITY, "m"});
    scene.nodes.push_back({{1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "m"});
    const auto parts = cpu_viewer::make_parts(scene, "GP", FixtureBase::folder() / "meshes/quad");
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& p : parts) {
        EXPECT_EQ(p.f, scene.geometry.at("m").faces);
        ASSERT_TRUE(p.uv && p.tex);
        EXPECT_EQ(*p.uv, *scene.geometry.at("m").uv);
    }
    EXPECT_EQ(parts[1].v[0], (std::array<float, 3>{5, 0, 0}));
}

TEST(MakeParts, TheFirstFailureInPartOrderIsRaised) {
    // Textures are made beside the geometry; a part's geometry comes before
    // its texture, and both before the next part's.
    const fs::path no_opacity = FixtureBase::folder() / "meshes/seam";
    mesh_scene::Mesh broken = hair_triangle();
    broken.faces.push_back({0, 1, 7});
    struct Case {
        std::vector<std::string> nodes;
        bool texture_error;  // else the geometry's error
    };
    const Case cases[] = {{{"hair", "missing"}, true},
                          {{"hair", "broken"}, true},
                          {{"broken", "hair"}, false},
                          {{"missing", "hair"}, false}};
    for (const Case& c : cases) {
        mesh_scene::Scene scene;
        scene.geometry.emplace("hair", hair_triangle());
        scene.geometry.emplace("broken", broken);
        for (const std::string& n : c.nodes) scene.nodes.push_back({mesh_scene::IDENTITY, n});
        const std::string what = c.nodes[0] + ", " + c.nodes[1];
        try {
            cpu_viewer::make_parts(scene, "GP", no_opacity);
            ADD_FAILURE() << what;
        } catch (const errors::FileSystemError&) {
            EXPECT_TRUE(c.texture_error) << what;
        } catch (const errors::Error& e) {
            EXPECT_FALSE(c.texture_error) << what << ": " << e.what();
        }
    }
}

}  // namespace

namespace {

mesh_scene::Scene read_text(const std::string& name, const std::string& text) {
    const fs::path dir = FixtureBase::folder() / "texts";
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
    return mesh_scene::read(dir / name);
}

TEST(MeshScene, NumbersAreCorrectlyRoundedAndLinesMayEndInCrLf) {
    const auto scene = read_text("numbers.obj",
                                 "# comment\r\nv 0.1 +2.5e-1 -3.0000001\r\nv 1e2 .5 7 # trailing comment\r\n"
                                 "v 0.30000000000000004 0 0 1.0\r\nvt 0.7\r\nf -3/1 -2/1 -1/1\r\n");
    ASSERT_EQ(scene.nodes.size(), 1u);
    const auto& m = scene.geometry.at(scene.nodes[0].geometry);
    EXPECT_EQ(m.vertices[0], (std::array<float, 3>{static_cast<float>(0.1), 0.25f, static_cast<float>(-3.0000001)}));
    EXPECT_EQ(m.vertices[1], (std::array<float, 3>{100.0f, 0.5f, 7.0f}));
    EXPECT_EQ(m.vertices[2][0], static_cast<float>(0.30000000000000004));
    ASSERT_TRUE(m.uv);
    EXPECT_EQ((*m.uv)[0], (std::array<float, 2>{static_cast<float>(0.7), 0.0f}));
    EXPECT_FALSE(m.material.has_value());
}

TEST(MeshScene, PlainDecimalsReadAsTheGeneralParserReadsThem) {
    // Plain decimals take a shorter road than other numbers; both must give
    // the correctly rounded value. Edges of that road first (19 digits, 22
    // after the point, 2^53), then random ones of every length.
    std::vector<std::string> texts = {"-0.0",
                                      "5.",
                                      "-.25",
                                      "00012.50",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "0.1234567890123456789",
                                      "0.0000000000000000000001",
                                      "0.00000000000000000000001",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "-9007199254740993.5",
                                      "0.30000000000000004",
                                      "1e5"};
    std::mt19937_64 rng(14);
    // Decimals next to a midpoint between two neighbouring 32-bit floats,
    // where a double one unit off in its last place picks the other float.
    for (int i = 0; i < 2000; ++i) {
        const float f = std::ldexp(static_cast<float>(rng() % (1u << 24)) / (1u << 24), static_cast<int>(rng() % 26) - 6);
        const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2 * f + 1))) / 2;
        char text[64];
        std::snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.16g", i % 4 < 2 ? mid : -mid);
        if (!std::strchr(text, 'e')) texts.push_back(text);
    }
    for (int i = 0; i < 3000; ++i) {
        std::string t = rng() % 2 ? "-" : "";
        const int whole = static_cast<int>(rng() % 12), frac = static_cast<int>(rng() % 24);
        for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + rng() % 10);
        if (frac > 0 || whole == 0) t += '.';
        for (int k = 0; k < frac || (whole == 0 && k == 0); ++k) t += static_cast<char>('0' + rng() % 10);
        texts.push_back(t);
    }
    // One vertex per text, each named by a face of its own so that every one is kept, in order.
    std::string obj;
    for (const std::string& t : texts) obj += "v " + t + " 1 " + t + "\n";
    for (std::size_t i = 1; i <= texts.size(); ++i) obj += "f " + std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + "\n";
    const auto scene = read_text("decimals.obj", obj);
    const auto& vertices = scene.geometry.at(scene.nodes.at(0).geometry).vertices;
    ASSERT_EQ(vertices.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        double want = 0;
        ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), want).ec, std::errc()) << t;
        const float f = static_cast<float>(want);
        EXPECT_EQ(std::memcmp(&vertices[i][0], &f, sizeof f), 0) << t << " read as " << vertices[i][0] << ", not " << f;
        EXPECT_EQ(std::memcmp(&vertices[i][2], &f, sizeof f), 0) << t;
    }
}

TEST(MeshScene, LargeFilesReadAsFromStartToEnd) {
    // Files of some megabytes are read in pieces at once; material switches,
    // indices counted back from the end, dropped faces and errors fall on
    // every side of the pieces' borders.
    std::string text = "mtllib none.mtl\n";
    const int blocks = 40000;
    for (int b = 0; b < blocks; ++b) {
        if (b % 997 == 0) text += "usemtl " + std::string(b / 997 % 2 ? "A" : "B") + "\n";
        for (int k = 0; k < 3; ++k) text += "v " + std::to_string(b) + ".25 " + std::to_string(k) + " -0.5\n";
        text += "vt 0." + std::to_string(b % 10) + " 1\n";
        // Back three vertices, or forward to the block's first vertex by its number.
        text += b % 3 ? "f -3/-1 -2/-1 -1/-1\n" : "f " + std::to_string(3 * b + 1) + "/-1 -2/-1 -1/-1\n";
        text += "f -1 -2\n# a comment of some length to make the file larger and larger\n";
    }
    ASSERT_GT(text.size(), 3u << 20);
    const auto scene = read_text("large.obj", text);
    // Materials in order of first use: "B" from block 0, then "A".
    ASSERT_EQ(scene.nodes.size(), 2u);
    std::size_t faces = 0;
    for (const auto& node : scene.nodes) {
        const auto& m = scene.geometry.at(node.geometry);
        ASSERT_TRUE(m.uv);
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            const auto& t = m.faces[f];
            const float x = m.vertices[t[0]][0];
            // One block's three corners, in order, with the block's coordinate.
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(m.vertices[t[k]], (std::array<float, 3>{x, static_cast<float>(k), -0.5f})) << f;
                const int b = static_cast<int>(x);
                ASSERT_EQ((*m.uv)[t[k]][0], static_cast<float>(b % 10) / 10) << f;
            }
            const int b = static_cast<int>(x);
            EXPECT_EQ(b / 997 % 2 ? "A" : "B", std::string(node.geometry == scene.nodes[0].geometry ? "B" : "A")) << b;
        }
        faces += m.faces.size();
    }
    EXPECT_EQ(faces, static_cast<std::size_t>(blocks));

    // The first error of the file, wherever it lies, names its line.
    auto expect_error = [](const std::string& broken, const std::string& message) {
        try {
            read_text("large_broken.obj", broken);
            ADD_FAILURE() << "read";
        } catch (const errors::MalformedDataError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    for (const double where : {0.3, 0.5, 0.999}) {
        std::string broken = text;
        std::size_t at = broken.find('\n', static_cast<std::size_t>(broken.size() * where)) + 1;
        const auto bad_line = 1 + static_cast<std::size_t>(std::count(broken.begin(), broken.begin() + at, '\n'));
        broken.insert(at, "f 1 2 -999999\nv 1 2 three\n");
        expect_error(broken, "a face index it cannot use on line " + std::to_string(bad_line));
        broken.erase(at, std::string("f 1 2 -999999\n").size());
        expect_error(broken, "a number it cannot read on line " + std::to_string(bad_line));
    }
}

TEST(MeshScene, PolygonsAreFannedAndPointsOrLinesIgnored) {
    const auto scene = read_text("poly.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3 4 5\nl 1 2\nf 1 2\np 3\n");
    const auto& m = scene.geometry.at(scene.nodes.at(0).geometry);
    EXPECT_EQ(m.faces, (std::vector<std::array<std::int32_t, 3>>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
    EXPECT_FALSE(m.uv.has_value());
}

TEST(MeshScene, FilesNamedOutsideTheMeshFolderAreNotRead) {
    // A material library above the mesh folder and an absolute texture path are ignored.
    const fs::path dir = FixtureBase::folder() / "texts";
    fs::create_directories(dir);
    std::ofstream(FixtureBase::folder() / "outside.mtl") << "newmtl Far\nmap_Kd meshes/quad/tex.png\n";
    std::ofstream(dir / "abs.mtl") << "newmtl Abs\nmap_Kd " << (FixtureBase::folder() / "meshes/quad/tex.png").string() << "\n";
    const auto far = read_text("far.obj", "mtllib ../outside.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Far\nf 1 2 3\n");
    EXPECT_FALSE(far.geometry.at(far.nodes.at(0).geometry).material.has_value());
    const auto abs = read_text("abs.obj", "mtllib abs.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl Abs\nf 1/1 2/1 3/1\n");
    const auto& m = abs.geometry.at(abs.nodes.at(0).geometry);
    ASSERT_TRUE(m.material.has_value());
    EXPECT_EQ(m.material->name, "Abs");
    EXPECT_FALSE(m.material->image.has_value());
}

TEST(MeshScene, MaterialLibrariesAreTheLinesThatBeginWithTheWord) {
    // The libraries are found before the rest of the file is read: only a
    // line's first word names one, wherever the line is. "bad.mtl" would
    // give material M the fixture's texture, "good.mtl" gives it none.
    const fs::path dir = FixtureBase::folder() / "texts";
    fs::create_directories(dir);
    fs::copy_file(FixtureBase::folder() / "meshes/quad/tex.png", dir / "tex.png", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "bad.mtl") << "newmtl M\nmap_Kd tex.png\n";
    std::ofstream(dir / "good.mtl") << "newmtl M\nKd 1 0 0\n";
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl M\nf 1/1 2/1 3/1\n";
    for (const std::string& text : {"# mtllib bad.mtl\nmtllibx bad.mtl\nxmtllib bad.mtl\n" + faces + " \t mtllib good.mtl bad.mtl",
                                    faces + "mtllib\tgood.mtl\r\nmtllib bad.mtl\n"}) {
        const auto scene = read_text("libraries.obj", text);
        const auto& m = scene.geometry.at(scene.nodes.at(0).geometry);
        ASSERT_TRUE(m.material.has_value()) << text;
        EXPECT_EQ(m.material->name, "M");
        EXPECT_FALSE(m.material->image.has_value()) << text;
    }
    const auto bad = read_text("libraries.obj", "mtllib bad.mtl\n" + faces);
    EXPECT_TRUE(bad.geometry.at(bad.nodes.at(0).geometry).material->image.has_value());
}

// The triangles of a one-mesh scene as "p/t p/t p/t" per triangle, 1-based,
// for a file whose position k lies at x = k and coordinate k at u = k / 16.
std::string corners_of(const mesh_scene::Scene& scene) {
    const auto& m = scene.geometry.at(scene.nodes.at(0).geometry);
    std::string out;
    for (const auto& f : m.faces) {
        if (!out.empty()) out += ", ";
        for (int k = 0; k < 3; ++k) {
            const auto v = static_cast<std::size_t>(f[k]);
            if (k) out += ' ';
            out += std::to_string(static_cast<int>(m.vertices[v][0]));
            if (m.uv) {
                out += '/';
                out += std::to_string(static_cast<int>((*m.uv)[v][0] * 16));
            }
        }
    }
    return out;
}

TEST(MeshScene, FaceCornersReadAlikeInEveryForm) {
    // Face lines of the common form are read from the kinds of their bytes,
    // and every other line one byte after another; both must agree, at the
    // edges between them too (line length, digit count, zero indices).
    std::string head;
    for (int k = 1; k <= 9; ++k) head += "v " + std::to_string(k) + " 0 0\n";
    for (int k = 1; k <= 9; ++k) head += "vt " + std::to_string(k / 16.0) + " 0\n";
    const std::string pad(64, ' ');
    struct Case {
        std::string face;
        std::string corners;  // or the error's words
    } cases[] = {
        {"f 1/2 3/4 5/6\n", "1/2 3/4 5/6"},
        {"f 1 2 3\n", "1 2 3"},
        {"f 1//7 2//8 3//9\n", "1 2 3"},
        {"f 1/ 2/ 3/\n", "1 2 3"},
        {"f 4/1/1 5/2/2/2 6/3/\n", "4/1 5/2 6/3"},
        {"f\t1/1\t 2/2  3/3   \n", "1/1 2/2 3/3"},
        {"f 1/1 2/2 3/3 4/4 5/5 6/6 7/7 8/8 9/9 1/1 2/2 3/3 4/4 5/5 6/6 7/7\n",
         "1/1 2/2 3/3, 1/1 3/3 4/4, 1/1 4/4 5/5, 1/1 5/5 6/6, 1/1 6/6 7/7, 1/1 7/7 8/8, 1/1 8/8 9/9, 1/1 9/9 1/1, "
         "1/1 1/1 2/2, 1/1 2/2 3/3, 1/1 3/3 4/4, 1/1 4/4 5/5, 1/1 5/5 6/6, 1/1 6/6 7/7"},
        // The line's end as the 63rd and as the 64th byte after the keyword.
        {"f 1/1 2/2 3/3" + pad.substr(0, 51) + "\n", "1/1 2/2 3/3"},
        {"f 1/1 2/2 3/3" + pad.substr(0, 52) + "\n", "1/1 2/2 3/3"},
        {"f 0000001/1 2/0000002 3/3\n", "1/1 2/2 3/3"},
        {"f 00000001/1 2/00000002 3/3\n", "1/1 2/2 3/3"},
        {"f -9/1 -8/-8 3/-7\n", "1/1 2/2 3/3"},
        {"f 1/1 2/2 3/3 # a comment\n", "1/1 2/2 3/3"},
        {"f 1/1 2/2 3/3\r\n", "1/1 2/2 3/3"},
        {"f 1/1 2/2 3/3", "1/1 2/2 3/3"},  // the file's last line, without its end
        {"f 1/1 2/2\nf 3 4 5 6\n", "3 4 5, 3 5 6"},
        {"f 0/1 2/2 3/3\n", "a face index it cannot use on line 19"},
        {"f 1/0 2/2 3/3\n", "a face index it cannot use on line 19"},
        {"f 1/1 /2 3/3\n", "a face index it cannot use on line 19"},
        {"f 12345678/1 2/2 3/3\n", "names a vertex it does not define"},
        {"f 1/1 2/2 3/12345678\n", "names a texture coordinate it does not define"},
        {"f 1/1 2/2 3/3x\n", "a face corner it cannot read on line 19"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "face" + std::to_string(n++) + ".obj";
        try {
            EXPECT_EQ(corners_of(read_text(name, head + c.face)), c.corners) << c.face;
        } catch (const errors::MalformedDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.corners), std::string::npos) << c.face << ": " << e.what();
        }
    }
}

TEST(MeshScene, UnreadableNumbersNameTheirLine) {
    try {
        read_text("bad_number.obj", "v 0 0 0\nv 1 0 zero\n");
        ADD_FAILURE() << "read";
    } catch (const errors::MalformedDataError& e) {
        EXPECT_NE(std::string(e.what()).find("on line 2"), std::string::npos) << e.what();
    }
    EXPECT_THROW(read_text("short.obj", "v 0 0\n"), errors::MalformedDataError);
}

}  // namespace

namespace {

// Files larger than the reader holds are refused before a byte is read; the
// files are sparse, so the test writes nothing of their size.
TEST(MeshScene, FilesTooLargeToHoldAreRefusedBeforeTheyAreRead) {
    const fs::path dir = FixtureBase::folder() / "large";
    fs::create_directories(dir);
    const std::uintmax_t too_large = (std::uintmax_t{256} << 20) + 1;
    {
        std::ofstream(dir / "huge.obj") << "v 0 0 0\n";
        fs::resize_file(dir / "huge.obj", too_large);
        try {
            mesh_scene::read(dir / "huge.obj");
            ADD_FAILURE() << "read";
        } catch (const errors::InvalidValueError& e) {
            EXPECT_NE(std::string(e.what()).find("huge.obj is too large"), std::string::npos) << e.what();
        }
    }
    {
        std::ofstream(dir / "huge.mtl") << "newmtl M\n";
        fs::resize_file(dir / "huge.mtl", too_large);
        std::ofstream(dir / "small.obj") << "mtllib huge.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl M\nf 1 2 3\n";
        EXPECT_THROW(mesh_scene::read(dir / "small.obj"), errors::InvalidValueError);
    }
    // A texture file too large for any picture leaves the part untextured.
    std::ofstream(dir / "big.mtl") << "newmtl M\nmap_Kd big.png\n";
    fs::copy_file(FixtureBase::folder() / "meshes/quad/tex.png", dir / "big.png", fs::copy_options::overwrite_existing);
    fs::resize_file(dir / "big.png", std::uintmax_t{300} << 20);
    std::ofstream(dir / "textured.obj") << "mtllib big.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl M\nf 1/1 2/1 3/1\n";
    const auto scene = mesh_scene::read(dir / "textured.obj");
    const auto& m = scene.geometry.at(scene.nodes.at(0).geometry);
    ASSERT_TRUE(m.material.has_value());
    EXPECT_FALSE(m.material->image.has_value());
    fs::remove_all(dir);
}

}  // namespace
