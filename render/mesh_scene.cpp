#include "mesh_scene.h"

#include <tiny_obj_loader.h>

#include <fstream>
#include <system_error>
#include <utility>

#include "errors.h"

namespace mesh_scene {
namespace {

namespace fs = std::filesystem;

// A texture named by the MTL file, accepted only as a relative path inside
// the mesh's folder; anything else counts as no image.
std::optional<png_io::Image> texture_image(const fs::path& folder, const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    const fs::path rel(name);
    if (!rel.is_relative() || rel.has_root_name()) return std::nullopt;
    for (const auto& step : rel)
        if (step == "..") return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(folder / rel, ec)) return std::nullopt;
    try {
        return png_io::read(folder / rel);
    } catch (const errors::Error&) {
        // An unreadable or broken texture leaves the part untextured rather
        // than losing the whole model.
        return std::nullopt;
    }
}

// The corners of one material: the distinct (position, texture coordinate)
// pairs become the mesh's vertices, numbered in order of first use. Each
// position keeps a short chain of the texture coordinates it has been seen
// with, so the common case (one coordinate per position) costs one lookup.
class VertexTable {
public:
    explicit VertexTable(std::size_t positions) : head_(positions, -1) {}

    std::int32_t index(int pos, int tc) {
        for (std::int32_t i = head_[pos]; i >= 0; i = next_[i])
            if (tc_[i] == tc) return i;
        const auto i = static_cast<std::int32_t>(pos_.size());
        pos_.push_back(pos);
        tc_.push_back(tc);
        next_.push_back(head_[pos]);
        head_[pos] = i;
        return i;
    }

    // Makes the table empty again for the next material, touching only what was used.
    void reset() {
        for (int p : pos_) head_[p] = -1;
        pos_.clear();
        tc_.clear();
        next_.clear();
    }

    const std::vector<int>& positions() const { return pos_; }
    const std::vector<int>& texcoords() const { return tc_; }

private:
    std::vector<std::int32_t> head_;
    std::vector<int> pos_, tc_;
    std::vector<std::int32_t> next_;
};

struct FaceRef {
    std::size_t shape;
    std::size_t offset;  // first corner in the shape's index list
    int count;
};

}  // namespace

Scene read(const fs::path& obj_path) {
    {
        std::ifstream probe(obj_path, std::ios::binary);
        std::error_code ec;
        if (!probe || fs::is_directory(obj_path, ec))
            throw errors::FileSystemError("Cannot read the mesh file " + obj_path.string());
    }
    tinyobj::ObjReaderConfig config;
    config.triangulate = false;  // polygons are fanned below, keeping the file's face order
    config.vertex_color = false;
    config.mtl_search_path = obj_path.parent_path().string();
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(obj_path.string(), config)) {
        std::string why = reader.Error();
        while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
        throw errors::MalformedDataError("The mesh file " + obj_path.string() + " cannot be read: " + why);
    }
    const tinyobj::attrib_t& attrib = reader.GetAttrib();
    const auto& shapes = reader.GetShapes();
    const auto& materials = reader.GetMaterials();
    const std::size_t nv = attrib.vertices.size() / 3;
    const std::size_t nt = attrib.texcoords.size() / 2;

    // Faces grouped by material, the groups in order of the material's first use.
    std::vector<int> group_material;
    std::map<int, std::size_t> group_of;
    std::vector<std::vector<FaceRef>> groups;
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        const tinyobj::mesh_t& m = shapes[s].mesh;
        std::size_t offset = 0;
        for (std::size_t f = 0; f < m.num_face_vertices.size(); ++f) {
            const int count = m.num_face_vertices[f];
            int mat = f < m.material_ids.size() ? m.material_ids[f] : -1;
            if (mat < 0 || static_cast<std::size_t>(mat) >= materials.size()) mat = -1;
            if (offset + count > m.indices.size())
                throw errors::MalformedDataError("The mesh file " + obj_path.string() + " has an incomplete face");
            if (count >= 3) {
                auto [it, fresh] = group_of.try_emplace(mat, groups.size());
                if (fresh) {
                    groups.emplace_back();
                    group_material.push_back(mat);
                }
                groups[it->second].push_back(FaceRef{s, offset, count});
            }
            offset += count;
        }
    }

    Scene scene;
    VertexTable table(nv);
    const fs::path folder = obj_path.parent_path();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        Mesh mesh;
        table.reset();
        bool any_tc = false;
        for (const FaceRef& fr : groups[g]) {
            const auto& idx = shapes[fr.shape].mesh.indices;
            std::int32_t corner[3] = {0, 0, 0};
            for (int k = 0; k < fr.count; ++k) {
                const tinyobj::index_t& c = idx[fr.offset + k];
                if (c.vertex_index < 0 || static_cast<std::size_t>(c.vertex_index) >= nv)
                    throw errors::MalformedDataError("The mesh file " + obj_path.string() +
                                                     " names a vertex it does not define");
                int tc = c.texcoord_index;
                if (tc >= 0 && static_cast<std::size_t>(tc) >= nt)
                    throw errors::MalformedDataError("The mesh file " + obj_path.string() +
                                                     " names a texture coordinate it does not define");
                if (tc < 0) tc = -1;
                any_tc = any_tc || tc >= 0;
                const std::int32_t v = table.index(c.vertex_index, tc);
                // Fan: (c0, c1, c2), (c0, c2, c3), ...
                if (k == 0) corner[0] = v;
                else if (k == 1) corner[1] = v;
                else {
                    corner[2] = v;
                    mesh.faces.push_back({corner[0], corner[1], corner[2]});
                    corner[1] = v;
                }
            }
        }
        const auto& pos = table.positions();
        const auto& tcs = table.texcoords();
        mesh.vertices.resize(pos.size());
        for (std::size_t i = 0; i < pos.size(); ++i) {
            const std::size_t p = static_cast<std::size_t>(pos[i]) * 3;
            mesh.vertices[i] = {attrib.vertices[p], attrib.vertices[p + 1], attrib.vertices[p + 2]};
        }
        if (any_tc) {
            std::vector<std::array<float, 2>> uv;
            uv.reserve(tcs.size());
            for (int t : tcs)
                if (t >= 0) uv.push_back({attrib.texcoords[t * 2], attrib.texcoords[t * 2 + 1]});
            mesh.uv = std::move(uv);
        }
        std::string name = "geometry";
        if (const int mat = group_material[g]; mat >= 0) {
            const tinyobj::material_t& m = materials[static_cast<std::size_t>(mat)];
            mesh.material = Material{m.name, texture_image(folder, m.diffuse_texname)};
            if (!m.name.empty()) name = m.name;
        }
        std::string key = name;
        for (int n = 1; scene.geometry.count(key); ++n) key = name + "_" + std::to_string(n);
        scene.geometry.emplace(key, std::move(mesh));
        scene.nodes.push_back(Node{IDENTITY, key});
    }
    return scene;
}

}  // namespace mesh_scene
