#pragma once
// Reading a Wavefront OBJ file (with its MTL materials and diffuse texture
// images) into a scene: geometry nodes in a stable order, each with its 4×4
// transform to world space and the name of its geometry, and a geometry table
// of triangle meshes, one mesh per material. Nothing is post-processed: no
// vertex merging, no removal of degenerate or repeated triangles, no
// reordering of faces. The OBJ text is read here (quickly, and with
// correctly rounded numbers); MTL files are read with tinyobjloader.
//
// What the meshes mean (normals, textures with opacity, drawing) belongs to
// cpu_viewer; this file only reads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "png_io.h"

namespace mesh_scene {

struct Material {
    std::string name;                   // the MTL material name ("" when it has none)
    std::optional<png_io::Image> image; // the diffuse map, when it names one that can be read
};

struct Mesh {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<std::int32_t, 3>> faces;  // indices into vertices
    // Texture coordinates of the vertices that have one, in vertex order; its
    // count equals the vertex count only when every corner named one.
    std::optional<std::vector<std::array<float, 2>>> uv;
    std::optional<Material> material;
};

struct Node {
    std::array<double, 16> transform;  // row-major 4×4, to world space
    std::string geometry;              // key into Scene::geometry
};

struct Scene {
    std::vector<Node> nodes;  // the nodes that carry geometry, in scene order
    std::map<std::string, Mesh> geometry;
};

inline constexpr std::array<double, 16> IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Reads an OBJ file. A file that cannot be read raises errors::FileSystemError;
// a face that names a vertex or texture coordinate the file lacks raises
// errors::MalformedDataError; an OBJ or MTL file larger than the reader
// holds (256 MiB) raises errors::InvalidValueError before it is read. A
// missing MTL file or texture image leaves the material without image, as
// viewers usually do.
Scene read(const std::filesystem::path& obj_path);

}  // namespace mesh_scene
