// The model mesh reader on arbitrary files: the input holds the OBJ text,
// the MTL text, a texture's bytes and an opacity image's bytes, separated
// by lines of "@@@@". They are written into a folder and loaded the way the
// viewer loads a model that has an opacity image. The pictures' chunk
// checksums are made right first.

#include <cstdint>
#include <string_view>

#include "contract.h"
#include "cpu_viewer.h"
#include "mesh_scene.h"

namespace {

constexpr std::string_view SEPARATOR = "\n@@@@\n";
constexpr const char* FILES[] = {"model.obj", "model.mtl", "tex.png", "Hair2_opacity.png"};

bool valid_image(const png_io::Image& i) {
    return i.width >= 1 && i.height >= 1 && i.channels >= 1 && i.channels <= 4 &&
           i.pixels.size() == i.row_bytes() * static_cast<std::size_t>(i.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = fuzz::scratch() / "mesh";
    std::string_view rest = fuzz::text_of(data, size);
    for (const std::string name : FILES) {
        const std::size_t cut = rest.find(SEPARATOR);
        const std::string part(rest.substr(0, cut));
        fuzz::put(folder / name, name.ends_with(".png") ? fuzz::with_checksums(part) : part);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + SEPARATOR.size());
    }

    mesh_scene::Scene scene;
    if (!fuzz::contract([&] { scene = mesh_scene::read(folder / "model.obj"); })) return 0;
    fuzz::require(scene.nodes.size() == scene.geometry.size(), "nodes and meshes differ in number");
    for (const auto& [name, mesh] : scene.geometry) {
        for (const auto& f : mesh.faces)
            for (std::int32_t i : f)
                fuzz::require(i >= 0 && std::size_t(i) < mesh.vertices.size(), "a face naming no vertex");
        if (mesh.uv) fuzz::require(mesh.uv->size() <= mesh.vertices.size(), "more coordinates than vertices");
        if (mesh.material && mesh.material->image)
            fuzz::require(valid_image(*mesh.material->image), "a texture whose bytes do not match its size");
    }

    std::vector<cpu_viewer::MeshPart> parts;
    if (!fuzz::contract([&] { parts = cpu_viewer::make_parts(scene, "GP", folder); })) return 0;
    for (const cpu_viewer::MeshPart& p : parts) {
        fuzz::require(p.n.size() == p.v.size(), "normals and vertices differ in number");
        for (const auto& f : p.f)
            for (std::int32_t i : f) fuzz::require(i >= 0 && std::size_t(i) < p.v.size(), "a face naming no vertex");
        if (p.tex) fuzz::require(valid_image(*p.tex) && p.tex->channels == 4 && p.uv, "a texture without RGBA or uv");
    }
    return 0;
}
