#pragma once
// The processor-only model viewer: one animal's mesh scene loaded into
// world-space parts (vertex normals, texture coordinates, RGBA textures with
// the model's opacity image), and an orthographic z-buffer rasteriser that
// draws them as silhouette, wireframe, textured or shaded picture with an
// optional ground grid.
//
// It needs no graphics driver and no window; it runs inside the render worker
// process, one Viewer per worker. Projected areas and forces never come from
// here: the analysis core works from its precomputed projections alone.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "draw_threads.h"
#include "mesh_scene.h"
#include "png_io.h"

namespace cpu_viewer {

// An RGB picture, 3 bytes per pixel, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// One mesh of the loaded model, in world space (metres, z up).
struct MeshPart {
    std::vector<std::array<float, 3>> v;         // vertices
    std::vector<std::array<std::int32_t, 3>> f;  // triangles, indices into v
    std::vector<std::array<float, 3>> n;         // unit vertex normals (area-weighted), or zero
    std::optional<std::vector<std::array<float, 2>>> uv;  // one per vertex, as the file gives them
    std::optional<png_io::Image> tex;  // RGBA (4 channels), rows from the top; present with uv
    // Set only when every texel of `tex` has an opacity of 128 or more, so
    // that drawing need not read a texel to know whether it covers a pixel.
    bool tex_opaque = false;
    // Empty, or cover_bits(*tex): far fewer bytes to read than the texels.
    std::vector<std::uint32_t> tex_covers;
};

class Viewer {
public:
    std::optional<std::string> code;
    std::vector<MeshPart> parts;
    double az = 90.0, el = 0.0, zoom = 1.0;
    bool fixed = false;
    // How many threads draw a picture (1 to DrawThreads::MAX); they are made
    // on the first render that needs them and joined with the viewer.
    int threads = 1;

    // Makes `parts` hold the meshes of model `code`; the same code again reads
    // nothing. On any failure `code` and `parts` keep their previous values.
    void load(const std::string& code);
    // Forgets the model; the camera fields stay.
    void close();
    // Loads `code` and draws it with the camera fields; returns the picture
    // (at least 100 × 100) and its metres per pixel.
    std::pair<Picture, double> render(const std::string& code, const std::string& mode, double scale,
                                      bool dark, std::pair<int, int> size, bool grid = false);

private:
    std::unique_ptr<DrawThreads> pool_;
    int pool_asked_ = 0;  // the thread count pool_ was made for
};

// ---- Pieces of load and render, open to tests and tools ----------------------

// The opacity image (in the mesh's folder) of a (model code, material name)
// pair, or nullptr.
const char* opacity_image(const std::string& code, const std::string& material);

// Bit k % 32 of word k / 32 is set when texel k of an RGBA image has an
// opacity of 128 or more.
std::vector<std::uint32_t> cover_bits(const png_io::Image& rgba);

// The parts of a scene, as load makes them: world transform, normals, and
// textures with their alpha band (255, or the opacity image of the exact
// (code, material) pair found in `folder`), opaque or with their cover bits.
std::vector<MeshPart> make_parts(const mesh_scene::Scene& scene, const std::string& code,
                                 const std::filesystem::path& folder);

enum class Mode { Silhouette, Wireframe, Textured, Shaded };
// "Silhouette", "Wireframe", "Textured model"; every other text is shaded.
Mode mode_of(const std::string& mode);

struct Camera {
    double az = 90.0, el = 0.0, zoom = 1.0;
    bool fixed = false;
    // How many threads draw a picture (1 to DrawThreads::MAX); they are made
    // on the first render that needs them and joined with the viewer.
    int threads = 1;
};

// Draws `parts` framed by the model bounds (metres at scale 1) into a W × H
// picture (W, H already at least 100); `mpp` receives metres per pixel.
// With `threads`, they share the drawing; the picture is the same.
Picture render_parts(const std::vector<MeshPart>& parts, const Camera& camera, const std::array<double, 3>& lo,
                     const std::array<double, 3>& hi, Mode mode, double scale, bool dark, int width, int height,
                     bool grid, double* mpp, DrawThreads* threads = nullptr);

// The widest vectors drawing may use, where the processor has them: by
// default the widest it has. The pictures are the same whichever is used.
enum class Vectors { Baseline, Avx2, Avx512 };
void widest_vectors(Vectors widest);

// A one-pixel line between two continuous picture points; pixel (x, y)
// covers [x, x + 1) × [y, y + 1). Points that are not finite draw nothing.
void draw_line(Picture& picture, double x0, double y0, double x1, double y1, std::array<std::uint8_t, 3> colour);

}  // namespace cpu_viewer
