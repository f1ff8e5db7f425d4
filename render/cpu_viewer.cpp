#include "cpu_viewer.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>
#include <limits>
#include <memory>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "analysis_core.h"
#include "errors.h"
#include "pixel_rules.h"
#include "depth_tiles.h"
#include "resample.h"
#include "set_up.h"
#include "span_walk.h"

namespace cpu_viewer {

namespace fs = std::filesystem;

// ---- Loading ---------------------------------------------------------------------

const char* opacity_image(const std::string& code, const std::string& material) {
    // Models whose hair cards carry their transparency in a separate image.
    if (code == "GP" && material == "Hair2") return "Hair2_opacity.png";
    if (code == "SA" && material == "GoatFur") return "Fur_Alpha.png";
    return nullptr;
}

namespace {

png_io::Image texture_of(const png_io::Image& image, const std::string& code, const std::string& material,
                         const fs::path& folder) {
    png_io::Image tex = png_io::convert(image, 4);
    const std::size_t count = static_cast<std::size_t>(tex.width) * tex.height;
    // The texture's own transparency is never used (convert makes images
    // without one fully opaque).
    if (image.channels == 2 || image.channels == 4)
        for (std::size_t i = 0; i < count; ++i) tex.pixels[i * 4 + 3] = 255;
    if (const char* file = opacity_image(code, material)) {
        png_io::Image alpha = png_io::convert(png_io::read(folder / file), 1);
        alpha = resample::resize(alpha, tex.width, tex.height, resample::Filter::Lanczos);
        for (std::size_t i = 0; i < count; ++i) tex.pixels[i * 4 + 3] = alpha.pixels[i];
    }
    return tex;
}

// The geometry of one part: world vertices, triangles (taken from the mesh
// when `take`) and normals.
void shape_part(MeshPart& part, mesh_scene::Mesh& mesh, bool take, const std::array<double, 16>& T,
                const std::string& code) {
    const std::size_t N = mesh.vertices.size();

    // World vertices in double precision: R·p + t; the bottom row of T is
    // not used. (This and the face vectors are written whole before they are
    // read, so they are not cleared first.)
    const auto world = std::make_unique_for_overwrite<std::array<double, 3>[]>(N);
    for (std::size_t i = 0; i < N; ++i) {
        const double p0 = mesh.vertices[i][0], p1 = mesh.vertices[i][1], p2 = mesh.vertices[i][2];
        for (int r = 0; r < 3; ++r)
            world[i][r] = T[r * 4 + 0] * p0 + T[r * 4 + 1] * p1 + T[r * 4 + 2] * p2 + T[r * 4 + 3];
    }
    part.v.resize(N);
    for (std::size_t i = 0; i < N; ++i)
        part.v[i] = {static_cast<float>(world[i][0]), static_cast<float>(world[i][1]),
                     static_cast<float>(world[i][2])};

    if (take) part.f = std::move(mesh.faces);
    else part.f = mesh.faces;
    for (const auto& t : part.f)
        for (std::int32_t k : t)
            if (k < 0 || static_cast<std::size_t>(k) >= N)
                throw errors::MalformedDataError("A mesh of model " + code + " names a vertex it does not have");

    // Face vectors from the double-precision world vertices, rounded to
    // 32 bits; twice the area long, so larger triangles weigh more.
    const std::size_t M = part.f.size();
    const auto face = std::make_unique_for_overwrite<std::array<float, 3>[]>(M);
    for (std::size_t t = 0; t < M; ++t) {
        const auto& a = world[part.f[t][0]];
        const auto& b = world[part.f[t][1]];
        const auto& c = world[part.f[t][2]];
        const double e0 = b[0] - a[0], e1 = b[1] - a[1], e2 = b[2] - a[2];
        const double g0 = c[0] - a[0], g1 = c[1] - a[1], g2 = c[2] - a[2];
        face[t] = {static_cast<float>(e1 * g2 - e2 * g1), static_cast<float>(e2 * g0 - e0 * g2),
                   static_cast<float>(e0 * g1 - e1 * g0)};
    }
    // Scatter-add, corner 0 of every triangle first, then 1, then 2, in
    // 32-bit floats: the summation order fixes the last bit.
    part.n.assign(N, {0.0f, 0.0f, 0.0f});
    for (int k = 0; k < 3; ++k)
        for (std::size_t t = 0; t < M; ++t) {
            auto& n = part.n[part.f[t][k]];
            n[0] += face[t][0];
            n[1] += face[t][1];
            n[2] += face[t][2];
        }
    for (auto& n : part.n) {
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const float div = std::max(len, 1e-20f);
        n[0] /= div;
        n[1] /= div;
        n[2] /= div;
    }
}

// The parts of a scene the caller lets go of: triangles and texture
// coordinates are moved, not copied, by the last node that draws them. The textures are made on a thread of
// their own while the geometry is; the first failure in part order (a
// part's geometry before its texture) is the one raised, as when done one
// after the other.
std::vector<MeshPart> parts_of(mesh_scene::Scene&& scene, const std::string& code, const fs::path& folder) {
    const std::size_t count = scene.nodes.size();
    std::vector<mesh_scene::Mesh*> meshes(count, nullptr);
    std::vector<char> textured(count, 0), last_use(count, 1);
    for (std::size_t i = 0; i < count; ++i) {
        auto found = scene.geometry.find(scene.nodes[i].geometry);
        if (found == scene.geometry.end()) break;
        mesh_scene::Mesh& mesh = found->second;
        meshes[i] = &mesh;
        textured[i] = mesh.uv && mesh.uv->size() == mesh.vertices.size() && mesh.material && mesh.material->image;
        for (std::size_t j = 0; j < i; ++j)
            if (meshes[j] == meshes[i]) last_use[j] = 0;
    }

    std::vector<std::optional<png_io::Image>> textures(count);
    std::size_t texture_failed = count;  // the part whose texture failed, if any
    std::exception_ptr texture_error;
    std::vector<MeshPart> parts(count);
    {
        auto make_textures = [&] {
            for (std::size_t i = 0; i < count && meshes[i]; ++i) {
                if (!textured[i]) continue;
                try {
                    textures[i] = texture_of(*meshes[i]->material->image, code, meshes[i]->material->name, folder);
                } catch (...) {
                    texture_failed = i;
                    texture_error = std::current_exception();
                    return;
                }
            }
        };
        std::jthread texturing;
        try {
            texturing = std::jthread(make_textures);
        } catch (const std::system_error&) {  // no thread to be had: made here first
            make_textures();
        }
        // Raises the failure of part i's geometry, or the texture failure of an earlier part.
        auto fail_at = [&](std::size_t i, std::exception_ptr geometry_error) {
            if (texturing.joinable()) texturing.join();
            std::rethrow_exception(texture_failed < i ? texture_error : geometry_error);
        };
        for (std::size_t i = 0; i < count; ++i) {
            if (!meshes[i]) fail_at(i, std::make_exception_ptr(errors::MissingKeyError(scene.nodes[i].geometry)));
            try {
                shape_part(parts[i], *meshes[i], last_use[i], scene.nodes[i].transform, code);
            } catch (...) {
                fail_at(i, std::current_exception());
            }
            if (textured[i] && last_use[i]) parts[i].uv = std::move(*meshes[i]->uv);
            else if (textured[i]) parts[i].uv = *meshes[i]->uv;
        }
    }
    if (texture_error) std::rethrow_exception(texture_error);
    for (std::size_t i = 0; i < count; ++i) {
        parts[i].tex = std::move(textures[i]);
        // Only an opacity image makes texels transparent (see texture_of).
        if (!parts[i].tex) continue;
        parts[i].tex_opaque = !opacity_image(code, meshes[i]->material->name);
        if (!parts[i].tex_opaque) parts[i].tex_covers = cover_bits(*parts[i].tex);
    }
    return parts;
}

}  // namespace

std::vector<std::uint32_t> cover_bits(const png_io::Image& rgba) {
    const std::size_t n = static_cast<std::size_t>(rgba.width) * rgba.height;
    std::vector<std::uint32_t> bits((n + 31) / 32, 0);
    for (std::size_t k = 0; k < n; ++k)
        bits[k / 32] |= static_cast<std::uint32_t>(rgba.pixels[k * 4 + 3] >= 128) << (k % 32);
    return bits;
}

std::vector<MeshPart> make_parts(const mesh_scene::Scene& scene, const std::string& code, const fs::path& folder) {
    return parts_of(mesh_scene::Scene(scene), code, folder);
}

void Viewer::load(const std::string& code) {
    if (this->code && *this->code == code) return;
    const fs::path path = analysis_core::mesh_file(analysis_core::entry(code));
    std::vector<MeshPart> loaded = parts_of(mesh_scene::read(path), code, path.parent_path());
    if (loaded.empty()) throw errors::InvalidValueError("No renderable mesh");
    this->code = code;
    parts = std::move(loaded);
}

void Viewer::close() {
    parts.clear();
    code.reset();
}

// ---- Rendering ---------------------------------------------------------------------
//
// Number formats follow one rule, that of typed array arithmetic: an
// operation whose operands are all 32-bit (or a 32-bit value and a plain
// constant or parameter, which takes the 32-bit type) is done in 32 bits, and
// an operation with a double operand is done in double. So the directions, the
// light, the vertex shades, a vertex times the scale, the triangle's edge
// differences and its doubled area `den` are 32-bit; the centre, the
// barycentric weights and the interpolated depth, texture coordinate and shade
// are doubles. Sums of three products are taken left to right, never fused.
//
// The picture is the one a chunked evaluation gives: the triangles of a part
// are taken in runs whose pixel boxes hold at most 400000 pixels together (at
// least one triangle), every candidate pixel of a run is tested against the
// depth buffer as it stood when the run began, and the run's winner per pixel
// is the nearest candidate, the later one among equals. Triangles are drawn
// here one at a time; the run boundaries are found with the same running sum,
// and within a run the depth buffer holds the winner's double depth, rounded
// to 32 bits when a later run reads it.

Mode mode_of(const std::string& mode) {
    if (mode == "Silhouette") return Mode::Silhouette;
    if (mode == "Wireframe") return Mode::Wireframe;
    if (mode == "Textured model") return Mode::Textured;
    return Mode::Shaded;
}

void draw_line(Picture& pic, double x0, double y0, double x1, double y1, std::array<std::uint8_t, 3> colour) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    // Clip the segment to a margin around the picture first, so a far end
    // point costs nothing.
    const double xmin = -2, ymin = -2, xmax = pic.width + 2.0, ymax = pic.height + 2.0;
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double pq[4][2] = {{-dx, x0 - xmin}, {dx, xmax - x0}, {-dy, y0 - ymin}, {dy, ymax - y0}};
    for (const auto& [p, q] : pq) {
        if (p == 0) {
            if (q < 0) return;
        } else {
            const double r = q / p;
            if (p < 0) t0 = std::max(t0, r);
            else t1 = std::min(t1, r);
        }
    }
    if (t0 > t1) return;
    long ax = static_cast<long>(std::floor(x0 + t0 * dx)), ay = static_cast<long>(std::floor(y0 + t0 * dy));
    const long bx = static_cast<long>(std::floor(x0 + t1 * dx)), by = static_cast<long>(std::floor(y0 + t1 * dy));
    const long sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    const long ex = std::labs(bx - ax), ey = -std::labs(by - ay);
    long err = ex + ey;
    for (;;) {
        if (ax >= 0 && ay >= 0 && ax < pic.width && ay < pic.height) {
            std::uint8_t* px = &pic.rgb[(static_cast<std::size_t>(ay) * pic.width + ax) * 3];
            px[0] = colour[0];
            px[1] = colour[1];
            px[2] = colour[2];
        }
        if (ax == bx && ay == by) break;
        const long e2 = 2 * err;
        if (e2 >= ey) {
            err += ey;
            ax += sx;
        }
        if (e2 <= ex) {
            err += ex;
            ay += sy;
        }
    }
}

namespace {

using RGB = std::array<std::uint8_t, 3>;

constexpr RGB BG_DARK{19, 26, 33}, BG_LIGHT{240, 242, 245};
constexpr RGB INK_DARK{227, 235, 245}, INK_LIGHT{26, 38, 51};
constexpr RGB GRID{100, 110, 120};
constexpr double BASE_COLOUR[3] = {189, 176, 153};
constexpr std::int64_t CHUNK_PIXELS = 400000;
// Pictures beyond this many pixels are refused rather than attempted.
constexpr std::int64_t MAX_PIXELS = 64LL * 1024 * 1024;
// The buffers of pictures up to this many pixels are kept for the next.
constexpr std::size_t KEPT_PIXELS = 1920 * 1200;

struct Frame {
    int W = 0, H = 0;
    double scale = 1;
    double center[3]{};
    float d[3]{}, right[3]{}, up[3]{}, light[3]{};
    double mpp = 0;

    // Picture x, picture y and depth of a grid point (double precision) in
    // world space before the uniform scale.
    void project(double v0, double v1, double v2, float out[3]) const {
        finish(v0 * scale - center[0], v1 * scale - center[1], v2 * scale - center[2], out);
    }
    // The same for a mesh vertex: a 32-bit vertex times the scale is a
    // 32-bit product; the centre is subtracted in double precision.
    void project(const std::array<float, 3>& v, float out[3]) const {
        const float s = static_cast<float>(scale);
        finish(static_cast<double>(v[0] * s) - center[0], static_cast<double>(v[1] * s) - center[1],
               static_cast<double>(v[2] * s) - center[2], out);
    }

    void finish(double p0, double p1, double p2, float out[3]) const {
        const double pr = p0 * right[0] + p1 * right[1] + p2 * right[2];
        const double pu = p0 * up[0] + p1 * up[1] + p2 * up[2];
        const double pd = p0 * d[0] + p1 * d[1] + p2 * d[2];
        out[0] = static_cast<float>(W / 2.0 + pr / mpp);
        out[1] = static_cast<float>(H / 2.0 - pu / mpp);
        out[2] = static_cast<float>(pd);
    }
};

float norm3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Frame make_frame(const Camera& cam, const std::array<double, 3>& lo, const std::array<double, 3>& hi,
                 double scale, int W, int H) {
    Frame fr;
    fr.W = W;
    fr.H = H;
    fr.scale = scale;
    for (int i = 0; i < 3; ++i) fr.center[i] = (lo[i] + hi[i]) * 0.5 * scale;
    const double az = cam.az * (M_PI / 180.0), el = cam.el * (M_PI / 180.0);
    fr.d[0] = static_cast<float>(std::cos(el) * std::cos(az));
    fr.d[1] = static_cast<float>(-std::cos(el) * std::sin(az));
    fr.d[2] = static_cast<float>(std::sin(el));
    float ref[3] = {0, 0, 1};
    if (!(std::fabs(cam.el) < 89.9)) {
        ref[0] = 1;
        ref[2] = 0;
    }
    const float* d = fr.d;
    float r[3] = {ref[1] * d[2] - ref[2] * d[1], ref[2] * d[0] - ref[0] * d[2], ref[0] * d[1] - ref[1] * d[0]};
    const float rn = norm3(r);
    for (int i = 0; i < 3; ++i) fr.right[i] = r[i] / rn;
    r[0] = fr.right[0];
    r[1] = fr.right[1];
    r[2] = fr.right[2];
    fr.up[0] = d[1] * r[2] - d[2] * r[1];
    fr.up[1] = d[2] * r[0] - d[0] * r[2];
    fr.up[2] = d[0] * r[1] - d[1] * r[0];

    const double e0 = hi[0] - lo[0], e1 = hi[1] - lo[1], e2 = hi[2] - lo[2];
    const double span = std::sqrt(e0 * e0 + e1 * e1 + e2 * e2) * scale;
    double half = cam.fixed ? 2.5 : std::max(0.1, span * 0.62) * std::max(1.0, static_cast<double>(H) / W);
    half = half / cam.zoom;
    fr.mpp = 2 * half / H;

    float l[3];
    for (int i = 0; i < 3; ++i) l[i] = 0.8f * fr.d[i] + 0.5f * fr.up[i] - 0.3f * fr.right[i];
    const float ln = norm3(l);
    for (int i = 0; i < 3; ++i) fr.light[i] = l[i] / ln;
    return fr;
}

// ---- The rows a drawing thread owns ------------------------------------------------
//
// Stripes of 2^SHIFT rows, dealt out to the threads in turn: owner[s] is
// the thread of stripe s; without `owner`, one thread owns every row. Each
// pixel belongs to one thread, which meets every triangle over it in drawing
// order, with the run numbers every thread counts alike: so each pixel's
// depth tests and winner are those of one thread drawing the whole picture.
struct Stripes {
    static constexpr int SHIFT = setup::STRIPE_SHIFT;
    static_assert(SHIFT == DepthTiles::SHIFT, "a tile's rows lie in one stripe");
    const std::uint8_t* owner;
    int me;
};

// The picture being drawn, in one thread's rows. Its depth buffer holds,
// for a pixel written in the run being drawn, the winner's double depth, and
// for every other pixel the depth rounded to 32 bits: a run reads what
// earlier runs left rounded, so the pixels a run wrote are rounded when the
// next run begins. They are listed as they are written; when more are
// written than the list holds, which it sizes to the thread's share of the
// picture, every pixel of the thread's rows is rounded instead (rounding
// twice changes nothing).
struct Target {
    int W, H;
    std::uint8_t* rgb;
    double* depth;
    Stripes stripes;
    std::int32_t* written;  // the pixels written in the current run, repeats allowed
    std::size_t capacity;   // at least 1
    // Null, or (textured mode) for each pixel that the span walkers drew
    // last with a texture, the number of its triangle in `notes` plus one,
    // which colours it once everything is drawn; 0 for every other pixel.
    // Close up, most textured pixels are drawn over, and their texels are
    // then never read; and four bytes a pixel are soon written, where its
    // texel and shade took sixteen. Every entry is 0 between renders: the
    // entries set lie in `box`, which colour_texels sets back.
    std::uint32_t* noted;
    std::vector<spans::Noted>* notes;  // this render's, in this thread's rows
    std::vector<spans::NotedTexture>* textures;  // of `notes`, in order
    DepthTiles tiles;  // to pass over large triangles behind what is drawn
    int box[4] = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), -1, -1};  // x0, y0, x1, y1
    std::size_t box_first = std::numeric_limits<std::size_t>::max(), box_last = 0;  // as pixel numbers
    std::size_t n_written = 0;
    std::int32_t current_run = -1;
    spans::ColourRun colour_run = spans::colour_run();
    spans::ColourPixels colour_pixels = spans::colour_pixels();

    // Columns x0..x1 of rows y0..y1 may have their texels noted.
    void may_note(int x0, int y0, int x1, int y1) {
        box[0] = std::min(box[0], x0);
        box[1] = std::min(box[1], y0);
        box[2] = std::max(box[2], x1);
        box[3] = std::max(box[3], y1);
        box_first = static_cast<std::size_t>(box[1]) * W + box[0];
        box_last = static_cast<std::size_t>(box[3]) * W + box[2];
    }
    // Pixel `pix` was just coloured.
    void forget_texel(std::size_t pix) {
        if (pix >= box_first && pix <= box_last) noted[pix] = 0;
    }

    bool owns(int y) const { return !stripes.owner || stripes.owner[y >> Stripes::SHIFT] == stripes.me; }

    void begin_run(std::int32_t run) {
        if (n_written <= capacity) {
            for (std::size_t i = 0; i < n_written; ++i) depth[written[i]] = static_cast<float>(depth[written[i]]);
        } else {
            for (int y = 0; y < H; ++y)
                if (owns(y))
                    for (double* d = depth + static_cast<std::size_t>(y) * W, *end = d + W; d < end; ++d)
                        *d = static_cast<float>(*d);
        }
        n_written = 0;
        current_run = run;
    }

    // The texture of note i.
    const spans::NotedTexture& texture_of(std::size_t i) const {
        return *(std::upper_bound(textures->begin(), textures->end(), i,
                                  [](std::size_t n, const spans::NotedTexture& t) { return n < t.first; }) -
                 1);
    }
    // Colours the pixels whose triangle was noted, in this thread's rows,
    // and sets their entries back to 0: each run of one triangle's pixels
    // together, but where the processor allows, the pixels of a row's short
    // runs eight at a time.
    void colour_texels() {
        if (!noted) return;
        // Texel places are found in 32 bits when the pixels are coloured eight at a time.
        const auto small = [](const spans::NotedTexture& t) {
            return static_cast<std::int64_t>(t.TW) * t.TH <= std::numeric_limits<std::int32_t>::max();
        };
        const bool by_pixel = colour_pixels && std::all_of(textures->begin(), textures->end(), small);
        thread_local std::vector<std::uint32_t> row_ids;
        thread_local std::vector<std::int32_t> row_xs;
        if (by_pixel && row_ids.size() < static_cast<std::size_t>(W)) {
            row_ids.resize(W);
            row_xs.resize(W);
        }
        for (int y = std::max(box[1], 0), y1 = std::min(box[3], H - 1); y <= y1; ++y) {
            if (!owns(y)) continue;
            const std::size_t row = static_cast<std::size_t>(y) * W;
            std::uint32_t* ids = noted + row;
            std::size_t n = 0;  // pixels of short runs, when they are coloured by the pixel
            for (int x = std::max(box[0], 0), end = std::min(box[2], W - 1); x <= end; ++x) {
                const std::uint32_t id = ids[x];
                if (!id) continue;
                // The run of pixels of one triangle: coloured together if it
                // holds five or more, else each pixel eight at a time, which
                // costs less for them.
                const int first = x;
                for (ids[x] = 0; x < end && ids[x + 1] == id; ids[++x] = 0) {}
                if (!by_pixel || x - first + 1 >= 5) {
                    colour_run((*notes)[id - 1], texture_of(id - 1), y, first, x, rgb + row * 3);
                    continue;
                }
                for (int p = first; p <= x; ++p, ++n) {
                    row_ids[n] = id;
                    row_xs[n] = p;
                }
            }
            if (n)
                colour_pixels(notes->data(), textures->data(), textures->size(), row_ids.data(), row_xs.data(), n, y,
                              rgb + row * 3);
        }
    }
};

// The buffers of a render, kept by the thread that renders, so that the
// next picture finds its memory in place instead of mapping it afresh; a
// very large picture gives them back (see render_parts). Their contents are
// set before they are read, every render, but for texel_of, which every
// render leaves as it found it: all null.
struct Scratch {
    std::vector<double> depth;
    std::vector<float> xy, z, s;  // per vertex
    std::vector<std::uint8_t> bad;
    std::vector<std::vector<std::int32_t>> written;  // one a drawing thread
    std::vector<int> rows;
    std::vector<std::int32_t> box_pixels, sorted_ids;
    std::vector<std::vector<std::uint32_t>> starts;  // one a drawing thread
    std::vector<std::uint32_t> noted;                // all 0 between renders (see Target)
    std::vector<std::vector<spans::Noted>> notes;    // one a drawing thread
    std::vector<std::vector<spans::NotedTexture>> textures;
    std::vector<float> tiles;  // see DepthTiles
    std::vector<std::uint8_t> stale_tiles;
};

// Grows `v` to at least n elements, keeping what it holds.
template <class T>
T* at_least(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// Per-vertex values of every part, one array each, the parts one after the
// other, shared by the drawing threads.
struct VertexScratch {
    float* xy;  // picture x, y interleaved
    float* z;   // depth
    float* s;   // shade
    std::uint8_t* bad;
    VertexScratch(Scratch& k, std::size_t n)
        : xy(at_least(k.xy, 2 * n)), z(at_least(k.z, n)), s(at_least(k.s, n)), bad(at_least(k.bad, n)) {}
};

// A triangle whose candidate range holds at least one pixel centre: entry
// j of its block.
struct Candidate {
    setup::Rejection rejection;
    std::int32_t j;
    int range[4];  // x0, y0, x1, y1
    float A, B, C, D, den;
    double cx, cy;  // corner c
};

// The pixels that passed the weight thresholds, in drawing order: block
// entry, picture pixel and weights, with room for whole-vector stores.
constexpr std::size_t PROBES = 1024;
struct Samples {
    alignas(64) std::int32_t j[PROBES + 8], pix[PROBES + 8];
    alignas(64) double u[PROBES + 8], vv[PROBES + 8], z[PROBES + 8];
};

// Triangles are sorted into candidates a block at a time, so that the setup
// pass runs without the pixel loop's branches and the vertices it read are
// still at hand when the candidates are drawn.
constexpr std::size_t BLOCK = setup::BLOCK;

// ---- Small vector helpers (SSE2, the baseline of every x86-64 processor) ----

// A picture point (x, y) in the two low lanes.
inline __m128 load_xy(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// Lanes 0, 1 floored and lanes 2, 3 raised to whole numbers, for values
// already limited to the int range.
inline __m128i floor_low_ceil_high(__m128 v) {
    const __m128i low_lanes = _mm_setr_epi32(-1, -1, 0, 0), high_lanes = _mm_setr_epi32(0, 0, -1, -1);
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 wholef = _mm_cvtepi32_ps(whole);
    const __m128i below = _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(v, wholef)), low_lanes);
    const __m128i above = _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(v, wholef)), high_lanes);
    return _mm_sub_epi32(_mm_add_epi32(whole, below), above);
}
// iceil and ifloor of two doubles, lane for lane.
inline __m128i ceil_pd(__m128d v) {
    const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
    return _mm_cvttpd_epi32(_mm_add_pd(t, _mm_and_pd(_mm_cmpgt_pd(v, t), _mm_set1_pd(1.0))));
}
inline __m128i floor_pd(__m128d v) {
    const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
    return _mm_cvttpd_epi32(_mm_sub_pd(t, _mm_and_pd(_mm_cmplt_pd(v, t), _mm_set1_pd(1.0))));
}
// A range (x0, y0, x1, y1) that holds no pixel.
inline bool range_empty(__m128i r) {
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(r, _mm_shuffle_epi32(r, 0x4e)))) & 3;
}
// The larger start and the smaller end of two ranges.
inline __m128i intersect(__m128i a, __m128i b) {
    const __m128i take_a = _mm_xor_si128(_mm_cmpgt_epi32(a, b), _mm_setr_epi32(0, 0, -1, -1));
    return select(take_a, a, b);
}

// ---- Stage 1: project the vertices ----------------------------------------------
//
// Vertices begin..end of a part, whose values start at `offset` in the
// scratch arrays; two at a time, every operation the one Frame::project does.
// Returns whether any projected corner is not finite.
bool project_vertices(const MeshPart& part, const Frame& fr, VertexScratch& vs, std::size_t offset,
                      std::size_t begin, std::size_t end) {
    const std::size_t N = end;
    float* const pxy = vs.xy + 2 * offset;
    float* const pz = vs.z + offset;
    std::uint8_t* const bad = vs.bad + offset;
    bool any_bad = false;
    std::size_t done = begin;
    const __m128 sv = _mm_set1_ps(static_cast<float>(fr.scale));
    const __m128d c0 = _mm_set1_pd(fr.center[0]), c1 = _mm_set1_pd(fr.center[1]), c2 = _mm_set1_pd(fr.center[2]);
    const __m128d r0 = _mm_set1_pd(fr.right[0]), r1 = _mm_set1_pd(fr.right[1]), r2 = _mm_set1_pd(fr.right[2]);
    const __m128d u0 = _mm_set1_pd(fr.up[0]), u1 = _mm_set1_pd(fr.up[1]), u2 = _mm_set1_pd(fr.up[2]);
    const __m128d d0 = _mm_set1_pd(fr.d[0]), d1 = _mm_set1_pd(fr.d[1]), d2 = _mm_set1_pd(fr.d[2]);
    const __m128d half_w = _mm_set1_pd(fr.W / 2.0), half_h = _mm_set1_pd(fr.H / 2.0), mpp = _mm_set1_pd(fr.mpp);
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const float* v = part.v.empty() ? nullptr : part.v[0].data();
    auto dot = [](__m128d p0, __m128d p1, __m128d p2, __m128d e0, __m128d e1, __m128d e2) {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(p0, e0), _mm_mul_pd(p1, e1)), _mm_mul_pd(p2, e2));
    };
    for (; done + 2 <= N; done += 2) {
        const float* w = v + 3 * done;
        const __m128 first = _mm_mul_ps(_mm_loadu_ps(w), sv);  // x0 y0 z0 x1
        const __m128 rest = _mm_mul_ps(load_xy(w + 4), sv);    // y1 z1
        const __m128d xy0 = _mm_cvtps_pd(first), zx = _mm_cvtps_pd(_mm_movehl_ps(first, first));
        const __m128d yz1 = _mm_cvtps_pd(rest);
        const __m128d p0 = _mm_sub_pd(_mm_shuffle_pd(xy0, zx, 2), c0);
        const __m128d p1 = _mm_sub_pd(_mm_shuffle_pd(xy0, yz1, 1), c1);
        const __m128d p2 = _mm_sub_pd(_mm_shuffle_pd(zx, yz1, 2), c2);
        const __m128d pr = dot(p0, p1, p2, r0, r1, r2);
        const __m128d pu = dot(p0, p1, p2, u0, u1, u2);
        const __m128d pd = dot(p0, p1, p2, d0, d1, d2);
        const __m128d ox = _mm_add_pd(half_w, _mm_div_pd(pr, mpp));
        const __m128d oy = _mm_sub_pd(half_h, _mm_div_pd(pu, mpp));
        const __m128 xy = _mm_movelh_ps(_mm_cvtpd_ps(_mm_unpacklo_pd(ox, oy)), _mm_cvtpd_ps(_mm_unpackhi_pd(ox, oy)));
        _mm_storeu_ps(pxy + 2 * done, xy);
        _mm_storel_pi(reinterpret_cast<__m64*>(pz + done), _mm_cvtpd_ps(pd));
        const int finite = _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(xy, abs_mask), inf));
        bad[done] = (finite & 3) != 3;
        bad[done + 1] = (finite & 12) != 12;
        any_bad = any_bad || finite != 15;
    }
    for (std::size_t i = done; i < N; ++i) {
        float q[3];
        fr.project(part.v[i], q);
        pxy[2 * i] = q[0];
        pxy[2 * i + 1] = q[1];
        pz[i] = q[2];
        bad[i] = !(std::isfinite(q[0]) && std::isfinite(q[1]));
        any_bad = any_bad || bad[i];
    }
    return any_bad;
}

// ---- Stage 2: vertex shades ----------------------------------------------------------

void vertex_shades(const MeshPart& part, const Frame& fr, float* s, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const auto& n = part.n[i];
        const float dot = n[0] * fr.light[0] + n[1] * fr.light[1] + n[2] * fr.light[2];
        const float v = 0.3f + 0.7f * std::fabs(dot);
        s[i] = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    }
}

// ---- Row spans: the pixels of a large candidate that can pass ----------------------
//
// A pixel centre passes only inside a triangle slightly larger than the one
// the weight thresholds describe: each edge function may fall short of zero
// by the slack of the cheap rejection (2e-05, or 1e-04 on the sum) plus a
// bound on the rounding of its evaluation. Per row, each edge that is not
// horizontal bounds x from one side; the bound is widened by half a pixel,
// twice the most its own rounding may be, which is checked once per
// triangle. An edge whose bound cannot be trusted that far bounds nothing. The exact test
// still decides every pixel inside the span, so the pictures do not change;
// only pixels that cannot pass are skipped.
struct RowSpans : spans::RowEdges {

    // The first and last column of row y worth testing, within [x0, x1];
    // false when none is.
    bool row(int y, int x0, int x1, int& first, int& last) const {
        const double dy = (y + 0.5) - cy;
        double lo = x0, hi = x1;
        for (int i = 0; i < count; ++i) {
            // Pixel centres x + 0.5 at or beyond base − slope · dy, half a pixel to spare.
            const double b = edge[i].base - edge[i].slope * dy;
            if (edge[i].lower) {
                if (b - 1.0 > lo) lo = b - 1.0;
            } else if (b < hi) {
                hi = b;
            }
        }
        if (!(lo <= hi)) return false;
        first = static_cast<int>(ceil_of(lo));
        last = static_cast<int>(floor_of(hi));
        return first <= last;
    }

    // `row` for rows y0..y1, two at a time, into first[y − y0] and
    // last[y − y0]; a row with no column has first > last. Limiting the
    // start to x1 + 1 and the end to x0 − 1 keeps the conversions in range
    // and changes no row that has a column.
    void rows(int y0, int y1, int x0, int x1, int* first, int* last) const {
        const __m128d start = _mm_set1_pd(x0), end = _mm_set1_pd(x1);
        const __m128d start_cap = _mm_set1_pd(x1 + 1.0), end_floor = _mm_set1_pd(x0 - 1.0);
        const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0), centre = _mm_set1_pd(cy);
        int y = y0;
        for (; y < y1; y += 2) {
            const __m128d dy = _mm_sub_pd(_mm_add_pd(_mm_setr_pd(y, y + 1.0), half), centre);
            __m128d lo = start, hi = end;
            for (int i = 0; i < count; ++i) {
                const __m128d b = _mm_sub_pd(_mm_set1_pd(edge[i].base), _mm_mul_pd(_mm_set1_pd(edge[i].slope), dy));
                if (edge[i].lower) lo = _mm_max_pd(_mm_sub_pd(b, one), lo);
                else hi = _mm_min_pd(b, hi);
            }
            const std::size_t i = static_cast<std::size_t>(y - y0);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(first + i), ceil_pd(_mm_min_pd(lo, start_cap)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(last + i), floor_pd(_mm_max_pd(hi, end_floor)));
        }
        if (y == y1) {
            const std::size_t i = static_cast<std::size_t>(y - y0);
            if (!row(y, x0, x1, first[i], last[i])) {
                first[i] = 1;
                last[i] = 0;
            }
        }
    }
};

RowSpans row_spans(const Candidate& k) {
    RowSpans rs;
    rs.cy = k.cy;
    const double absden = std::fabs(static_cast<double>(k.den));
    const double xmax = std::max(std::fabs(k.range[0] + 0.5 - k.cx), std::fabs(k.range[2] + 0.5 - k.cx));
    const double ymax = std::max(std::fabs(k.range[1] + 0.5 - k.cy), std::fabs(k.range[3] + 0.5 - k.cy));
    const double A = k.A, B = k.B, C = k.C, D = k.D;
    // The evaluation P · dx + Q · dy of an edge function is off by at most a
    // few units in the last place of |P| · |dx| + |Q| · |dy|.
    constexpr double ROUNDING = 0x1p-50;
    const double eu = (std::fabs(A) * xmax + std::fabs(B) * ymax) * ROUNDING;
    const double ev = (std::fabs(C) * xmax + std::fabs(D) * ymax) * ROUNDING;
    // sigma · (P · (px − cx) + Q · (py − cy)) ≥ −slack for every centre that can pass.
    const struct {
        double p, q, sigma, slack;
    } lines[3] = {
        {A, B, k.rejection.sgn, 2e-05 * absden + eu},
        {C, D, k.rejection.sgn, 2e-05 * absden + ev},
        {A + C, B + D, -k.rejection.sgn, (1 + 1e-04) * absden + eu + ev},
    };
    for (const auto& l : lines) {
        if (l.p == 0) continue;
        const double a = l.sigma * l.p;
        const double shift = l.slack / a;
        const double slope = l.q / l.p;
        const double err = (std::fabs(k.cx) + std::fabs(shift) + std::fabs(slope) * ymax + 1) * 0x1p-44;
        if (!(err < 0.25)) continue;  // also when not finite
        rs.edge[rs.count++] = {k.cx - shift, slope, a > 0};
    }
    return rs;
}

// ---- Stage 3a: a triangle's pixel box ------------------------------------------------

class PixelBoxes {
public:
    PixelBoxes(int W, int H)
        : box_hi_(_mm_setr_ps(static_cast<float>(W), static_cast<float>(H), static_cast<float>(W),
                              static_cast<float>(H))),
          box_last_(_mm_setr_epi32(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), W - 1, H - 1)) {}

    // The pixel box (x0, y0, x1, y1) of corners a, b, c, clipped to the
    // picture, with the corners' least and greatest x and y; false when it
    // holds no pixel.
    bool operator()(const float* a, const float* b, const float* c, __m128& mn, __m128& mx, __m128i& box) const {
        // x and y side by side: lane for lane what std::min, std::max,
        // std::clamp, ifloor and iceil give on each.
        const __m128 va = load_xy(a), vb = load_xy(b), vc = load_xy(c);
        mn = _mm_min_ps(vc, _mm_min_ps(vb, va));  // minx, miny
        mx = _mm_max_ps(vc, _mm_max_ps(vb, va));  // maxx, maxy
        // Limiting to [−2, size] first keeps the conversions in range without
        // changing the clipped box.
        const __m128 lim = _mm_min_ps(box_hi_, _mm_max_ps(_mm_set1_ps(-2.0f), _mm_movelh_ps(mn, mx)));
        box = floor_low_ceil_high(lim);  // floor, floor, ceil, ceil
        const __m128i low_lanes = _mm_setr_epi32(-1, -1, 0, 0);
        box = _mm_andnot_si128(_mm_and_si128(_mm_srai_epi32(box, 31), low_lanes), box);  // starts at least 0
        box = select(_mm_cmpgt_epi32(box, box_last_), box_last_, box);                 // ends at most W−1, H−1
        return !range_empty(box);
    }

private:
    const __m128 box_hi_;
    const __m128i box_last_;
};

// The run of each triangle with a pixel box, in drawing order: counted as
// the triangles come when one thread draws them all, or looked up in the
// triangles where runs begin (`starts`, indices over all parts) when each
// thread meets only some.
struct RunNumbers {
    std::int32_t run = -1;
    std::int64_t pixels = 0;
    bool fresh = true;  // the next triangle with a box starts a run: every part starts one
    const std::uint32_t* starts = nullptr;
    std::size_t n_starts = 0, passed = 0;

    // Triangle g of all parts, whose box holds `count` pixels.
    std::int32_t of(std::size_t g, std::int64_t count) {
        if (starts) {
            while (passed < n_starts && starts[passed] <= g) ++passed;
            return static_cast<std::int32_t>(passed) - 1;
        }
        // Runs of at most CHUNK_PIXELS box pixels, never empty.
        if (fresh || pixels + count > CHUNK_PIXELS) {
            ++run;
            pixels = 0;
            fresh = false;
        }
        pixels += count;
        return run;
    }
    // Counts boxes of `sum` pixels in all at once, when they start no run.
    bool take_whole(std::int64_t sum) {
        if (fresh || pixels + sum > CHUNK_PIXELS) return false;
        pixels += sum;
        return true;
    }
};

}  // namespace

// ---- Stage 3b: a block's boxes and candidates, one triangle at a time --------------

void setup::baseline(const Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop, Block& out,
                     std::size_t at) {
    const __m128d half = _mm_set1_pd(0.5), minus_one = _mm_set1_pd(-1.0);
    const __m128d range_hi = _mm_setr_pd(in.W + 1.0, in.H + 1.0);
    const PixelBoxes boxes(in.W, in.H);
    if (at == 0) {
        out.n_near = out.n_wide = 0;
        out.box_sum = 0;
    }
    const std::size_t first = at;
    for (std::size_t j = start; j < stop; ++j, ++at) {
        const std::size_t t = ids ? static_cast<std::size_t>(ids[j]) : j;
        const auto& tri = in.faces[t];
        out.t[at] = static_cast<std::int32_t>(t);
        out.state[at] = NONE;
        // A corner that is not a finite number leaves the box empty.
        if (in.bad && (in.bad[tri[0]] | in.bad[tri[1]] | in.bad[tri[2]])) continue;
        const float* a = in.xy + 2 * static_cast<std::size_t>(tri[0]);
        const float* b = in.xy + 2 * static_cast<std::size_t>(tri[1]);
        const float* c = in.xy + 2 * static_cast<std::size_t>(tri[2]);
        __m128 mn, mx;
        __m128i box;
        if (!boxes(a, b, c, mn, mx, box)) continue;
        alignas(16) int bx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(bx), box);
        out.state[at] = BOX;
        out.box_pixels[at] = (bx[2] - bx[0] + 1) * (bx[3] - bx[1] + 1);
        out.box_sum += out.box_pixels[at];

        const float A = b[1] - c[1];  // (b.y − c.y)
        const float B = c[0] - b[0];  // (c.x − b.x)
        const float C = c[1] - a[1];  // (c.y − a.y)
        const float D = a[0] - c[0];  // (a.x − c.x)
        const float den = A * D + B * (a[1] - c[1]);
        if (!(std::fabs(den) > 1e-08)) continue;  // edge-on: no sample point is valid

        // Sample points whose weights can pass lie in the corners' bounding
        // box widened by a small multiple of its size, as long as `den` did
        // not lose its digits to cancellation (kappa_num / |den| measures
        // that): the weights are then those of a triangle within a relative
        // 1e-4 of this one, whatever the box size. The loops visit only the
        // box pixels whose centres lie there, and most triangles, smaller
        // than a pixel, end here. The box above, not this range, counts
        // toward the run.
        const double kappa_num =
            std::fabs(static_cast<double>(A) * D) + std::fabs(static_cast<double>(B) * (a[1] - c[1]));
        if (kappa_num <= 1e3 * std::fabs(static_cast<double>(den))) {
            const __m128d mnd = _mm_cvtps_pd(mn), mxd = _mm_cvtps_pd(mx);
            const __m128d ext = _mm_sub_pd(mxd, mnd);
            const double margin = 2e-3 * (_mm_cvtsd_f64(ext) + _mm_cvtsd_f64(_mm_unpackhi_pd(ext, ext))) + 1e-4;
            const __m128d mg = _mm_set1_pd(margin);
            // iceil(max(−1, min − margin − 0.5)), ifloor(min(size + 1, max + margin − 0.5))
            const __m128d lo = _mm_max_pd(_mm_sub_pd(_mm_sub_pd(mnd, mg), half), minus_one);
            const __m128d hi = _mm_min_pd(_mm_sub_pd(_mm_add_pd(mxd, mg), half), range_hi);
            box = intersect(_mm_unpacklo_epi64(ceil_pd(lo), floor_pd(hi)), box);
        }
        if (range_empty(box)) continue;
        _mm_store_si128(reinterpret_cast<__m128i*>(out.range[at]), box);
        out.state[at] = CANDIDATE;
        out.A[at] = A;
        out.B[at] = B;
        out.C[at] = C;
        out.D[at] = D;
        out.den[at] = den;
        out.cx[at] = c[0];
        out.cy[at] = c[1];
    }
    sort_candidates(in, out, first, at);
}

void setup::sort_candidates(const Input& in, Block& out, std::size_t from, std::size_t to) {
    for (std::size_t j = from; j < to; ++j) {
        if (out.state[j] != CANDIDATE) continue;
        const std::int32_t* r = out.range[j];
        if (r[2] - r[0] > 1 || r[3] - r[1] > 1) {
            out.wide[out.n_wide] = static_cast<std::int32_t>(j);
            out.wide_near[out.n_wide] = static_cast<std::int32_t>(out.n_near);
            ++out.n_wide;
            continue;
        }
        const double A = out.A[j], B = out.B[j], C = out.C[j], D = out.D[j];
        const double cx = out.cx[j], cy = out.cy[j];
        const Rejection rejection(out.den[j]);
        for (int y = r[1]; y <= r[3]; ++y) {
            if (in.owner && in.owner[y >> STRIPE_SHIFT] != in.me) continue;
            for (int x = r[0]; x <= r[2]; ++x)
                add_near(out, static_cast<std::int32_t>(j), x, y, in.W, A, B, C, D, cx, cy, rejection);
        }
    }
}

namespace {

// ---- Stages 3 to 6: one part, a block of triangles at a time ---------------------

class PartDrawing {
public:
    // `vs` holds the part's vertex values from `offset` on; the part's
    // triangles are numbered from `first_triangle` among all parts'; `rows`
    // has room for two ints per picture row.
    PartDrawing(const MeshPart& part, const VertexScratch& vs, std::size_t offset, std::size_t first_triangle,
                bool any_bad, Mode mode, RGB ink, RGB bg, Target& tg, const Stripes& stripes, RunNumbers& runs,
                int* rows)
        : mode_(mode), ink_(ink), bg_(bg), tg_(tg), stripes_(stripes), runs_(runs), first_triangle_(first_triangle),
          faces_(part.f.data()),
          pxy_(vs.xy + 2 * offset), pz_(vs.z + offset), s_(vs.s + offset),
          bad_(any_bad ? vs.bad + offset : nullptr), first_(rows), last_(rows + tg.H) {
        textured_ = mode == Mode::Textured && part.tex && part.uv;
        if (textured_) {
            TW_ = part.tex->width;
            TH_ = part.tex->height;
            texels_ = part.tex->pixels.data();
            uv_ = part.uv->data();
            if (part.tex_covers.size() == (static_cast<std::size_t>(TW_) * TH_ + 31) / 32)
                covers_ = part.tex_covers.data();
        }
        // What every large triangle of the part shares.
        task_.W = tg_.W;
        task_.rgb = tg_.rgb;
        task_.depth = tg_.depth;
        task_.written = tg_.written;
        task_.n_written = &tg_.n_written;
        task_.capacity = tg_.capacity;
        task_.mode = mode_;
        task_.ink = ink_;
        task_.bg = bg_;
        task_.texels = textured_ ? texels_ : nullptr;
        task_.TW = TW_;
        task_.TH = TH_;
        task_.opaque = textured_ && part.tex_opaque;
        task_.covers = covers_;
        task_.noted = tg_.noted;
    }

    // Triangles `ids[0 .. n − 1]` of the part, in drawing order, or without
    // `ids` triangles 0 to n − 1.
    void draw(const std::int32_t* ids, std::size_t n) {
        const setup::Block& b = block_;
        for (std::size_t start = 0; start < n; start += BLOCK) {
            const std::size_t stop = std::min(n, start + BLOCK);
            set_up_(set_up_input_, ids, start, stop, block_);
            number_runs(stop - start);
            // The small candidates' pixels in order, up to each larger one.
            std::size_t done = 0;
            for (std::size_t i = 0; i < b.n_wide; ++i) {
                take_near(done, static_cast<std::size_t>(b.wide_near[i]));
                done = static_cast<std::size_t>(b.wide_near[i]);
                find_pixels(candidate(b.wide[i]));
            }
            take_near(done, b.n_near);
            weigh_side();
            flush();
        }
    }

private:
    // The run of every candidate among the block's n triangles: all share
    // one unless a run begins within the block.
    void number_runs(std::size_t n) {
        setup::Block& b = block_;
        if (runs_.starts) {
            const std::int32_t first = runs_.of(first_triangle_ + b.t[0], 0);
            const std::size_t last = first_triangle_ + b.t[n - 1];
            if (runs_.passed == runs_.n_starts || runs_.starts[runs_.passed] > last) {
                std::fill(b.run, b.run + n, first);
                return;
            }
            for (std::size_t j = 0; j < n; ++j) b.run[j] = runs_.of(first_triangle_ + b.t[j], 0);
            return;
        }
        if (runs_.take_whole(b.box_sum)) {
            std::fill(b.run, b.run + n, runs_.run);
            return;
        }
        for (std::size_t j = 0; j < n; ++j)
            if (b.state[j] != setup::NONE) b.run[j] = runs_.of(first_triangle_ + b.t[j], b.box_pixels[j]);
    }

    // Block entry j, a candidate, as the pixel finders take it.
    Candidate candidate(std::int32_t j) const {
        const setup::Block& b = block_;
        const std::int32_t* r = b.range[j];
        return {setup::Rejection(b.den[j]), j, {r[0], r[1], r[2], r[3]}, b.A[j], b.B[j], b.C[j], b.D[j], b.den[j],
                b.cx[j], b.cy[j]};
    }

    // Stage 4: the pixels of a candidate larger than 2 x 2 in the thread's rows.
    void find_pixels(const Candidate& k) {
        const int* r = k.range;
        if (!stripes_.owner) {
            find_pixels(k, r[1], r[3]);
            return;
        }
        constexpr int SHIFT = Stripes::SHIFT;
        for (int s = r[1] >> SHIFT, last = r[3] >> SHIFT; s <= last; ++s)
            if (stripes_.owner[s] == stripes_.me)
                find_pixels(k, std::max(r[1], s << SHIFT), std::min(r[3], ((s + 1) << SHIFT) - 1));
    }

    // Stage 4 for rows y0..y1 of the range: the pixels worth testing, row by
    // row with x fastest.
    void find_pixels(const Candidate& k, int y0, int y1) {
        const int* r = k.range;
        const int w = r[2] - r[0] + 1, h = y1 - y0 + 1;
        if (w * h >= WALK_MIN_PIXELS) {
            walk_spans(k, y0, y1);
            return;
        }
        if (w * h <= SPAN_MIN_PIXELS) {
            for (int y = y0; y <= y1; ++y) add_row(k, y, r[0], r[2]);
            return;
        }
        const RowSpans spans = row_spans(k);
        for (int y = y0; y <= y1; ++y) {
            int first, last;
            if (spans.row(y, r[0], r[2], first, last)) add_row(k, y, first, last);
        }
    }
    // Ranges of at most this many pixels are walked whole: for them the
    // spans cost more than the pixels they skip.
    static constexpr int SPAN_MIN_PIXELS = 12;
    // Ranges of at least this many pixels are drawn by the span walker
    // rather than tested one pixel at a time.
    static constexpr int WALK_MIN_PIXELS = 16;

    // Pixels first..last of row y, through the cheap rejection, as the
    // set-up takes the small candidates' pixels.
    void add_row(const Candidate& k, int y, int first, int last) {
        for (int x = first; x <= last; ++x) {
            if (side_.n_near == Near::SIZE) weigh_side();
            setup::add_near(side_, k.j, x, y, tg_.W, k.A, k.B, k.C, k.D, k.cx, k.cy, k.rejection);
        }
    }

    // Stage 5 for near pixels from..to of `in`: their weights, and those
    // that pass the thresholds join the samples.
    template <class In>
    void weigh(const In& in, std::size_t from, std::size_t to) {
        if (from == to) return;
        if (n_sample_ + (to - from) > PROBES) flush();
        Samples& s = samples_;
        const std::size_t n = n_sample_;
        // A few pixels are weighed one at a time, where the vectors would cost more.
        const setup::Weigh how = to - from >= 8 ? weigh_ : setup::weigh_baseline;
        n_sample_ += how({in.nu + from, in.nv + from, in.near_j + from, in.near_pix + from}, to - from, block_.den,
                         {s.j + n, s.pix + n, s.u + n, s.vv + n, s.z + n});
    }
    void weigh_side() {
        weigh(side_, 0, side_.n_near);
        side_.n_near = 0;
    }
    // The block's near pixels from..to, after the side list's. Close up
    // they come a few at a time between wide candidates: those join the
    // side list, to be weighed with it.
    void take_near(std::size_t from, std::size_t to) {
        if (to - from >= 8) {
            weigh_side();
            weigh(block_, from, to);
            return;
        }
        if (side_.n_near + (to - from) > Near::SIZE) weigh_side();
        const setup::Block& b = block_;
        for (std::size_t i = from; i < to; ++i, ++side_.n_near) {
            side_.nu[side_.n_near] = b.nu[i];
            side_.nv[side_.n_near] = b.nv[i];
            side_.near_j[side_.n_near] = b.near_j[i];
            side_.near_pix[side_.n_near] = b.near_pix[i];
        }
    }

    // Stage 6 for the samples so far.
    void flush() {
        if (textured_) fetch_texels(n_sample_);
        resolve(n_sample_);
        n_sample_ = 0;
    }

    // Texels are read far apart: find them all first, so that the memory
    // fetches overlap instead of stalling one pixel each.
    void fetch_texels(std::size_t n) {
        const Samples& s = samples_;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& tri = faces_[block_.t[s.j[i]]];
            const auto& ta = uv_[tri[0]];
            const auto& tb = uv_[tri[1]];
            const auto& tc = uv_[tri[2]];
            tex_u_[i] = s.u[i] * ta[0] + s.vv[i] * tb[0] + s.z[i] * tc[0];
            tex_v_[i] = s.u[i] * ta[1] + s.vv[i] * tb[1] + s.z[i] * tc[1];
        }
        texel_places_(tex_u_, tex_v_, n, TW_, TH_, places_);
        for (std::size_t i = 0; i < n; ++i)
            _mm_prefetch(reinterpret_cast<const char*>(texels_ + places_[i] * 4), _MM_HINT_T0);
    }

    // Stage 6: depth test and colour, one sample at a time in drawing order.
    void resolve(std::size_t n) {
        const Samples& s = samples_;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t j = s.j[i];
            const auto& tri = faces_[block_.t[j]];
            const double u = s.u[i], vv = s.vv[i], z = s.z[i];
            const double zz = u * pz_[tri[0]] + vv * pz_[tri[1]] + z * pz_[tri[2]];
            const std::size_t pix = static_cast<std::size_t>(s.pix[i]);
            const std::int32_t run = block_.run[j];
            if (run != tg_.current_run) tg_.begin_run(run);
            if (!(zz >= tg_.depth[pix])) continue;

            std::uint8_t* out = tg_.rgb + pix * 3;
            if (mode_ == Mode::Silhouette) {
                put(out, ink_);
            } else if (mode_ == Mode::Wireframe) {
                const float* a = corner(tri[0]);
                const float* b = corner(tri[1]);
                const float* c = corner(tri[2]);
                const double absden = std::fabs(static_cast<double>(block_.den[j]));
                put(out, near_edge(u, vv, z, absden, edge_length(b, c), edge_length(a, c), edge_length(a, b)) ? ink_ : bg_);
            } else {
                const double sh = u * s_[tri[0]] + vv * s_[tri[1]] + z * s_[tri[2]];
                if (textured_) {
                    const std::uint8_t* tx = texels_ + places_[i] * 4;
                    if (tx[3] < 128) continue;  // as if this triangle did not cover the pixel
                    shade_texel(out, tx, sh);
                } else {
                    out[0] = shade_byte(BASE_COLOUR[0] * sh);
                    out[1] = shade_byte(BASE_COLOUR[1] * sh);
                    out[2] = shade_byte(BASE_COLOUR[2] * sh);
                }
                tg_.forget_texel(pix);
            }
            tg_.depth[pix] = zz;
            tg_.written[std::min(tg_.n_written, tg_.capacity - 1)] = s.pix[i];
            ++tg_.n_written;
        }
    }

    // Corner distance in picture x and y, at least 1e-08.
    static double edge_length(const float* p0, const float* p1) {
        const float ex = p0[0] - p1[0], ey = p0[1] - p1[1];
        return static_cast<double>(std::max(std::sqrt(ex * ex + ey * ey), 1e-08f));
    }

    // Stage 4 for rows y0..y1 of a large candidate: flushes what came
    // before it, then draws them row span by row span.
    void walk_spans(const Candidate& k, int y0, int y1) {
        weigh_side();
        if (n_sample_) flush();
        const int* r = k.range;
        const auto& tri = faces_[block_.t[k.j]];
        spans::Task& t = task_;
        const std::int32_t run = block_.run[k.j];
        if (run != tg_.current_run) tg_.begin_run(run);
        t.za = pz_[tri[0]];
        t.zb = pz_[tri[1]];
        t.zc = pz_[tri[2]];
        t.z_bound = spans::depth_bound(t.za, t.zb, t.zc);
        if (tg_.tiles.hidden(r[0], y0, r[2], y1, t.z_bound)) return;  // no pixel can pass
        const RowSpans spans = row_spans(k);
        if (rows_) rows_(spans, y0, y1, r[0], r[2], first_, last_);
        else spans.rows(y0, y1, r[0], r[2], first_, last_);
        if (tg_.tiles.hidden(y0, y1, first_, last_, t.z_bound)) return;  // nor in the rows' spans
        t.A = k.A;
        t.B = k.B;
        t.C = k.C;
        t.D = k.D;
        t.den = k.den;
        t.cx = k.cx;
        t.cy = k.cy;
        t.y0 = y0;
        t.y1 = y1;
        t.first = first_;
        t.last = last_;
        t.sa = s_[tri[0]];
        t.sb = s_[tri[1]];
        t.sc = s_[tri[2]];
        if (textured_) {
            for (int i = 0; i < 2; ++i) {
                t.ua[i] = uv_[tri[0]][i];
                t.ub[i] = uv_[tri[1]][i];
                t.uc[i] = uv_[tri[2]][i];
            }
        }
        if (textured_ && tg_.noted) {
            tg_.may_note(r[0], y0, r[2], y1);
            if (tg_.textures->empty() || tg_.textures->back().texels != texels_)
                tg_.textures->push_back({tg_.notes->size(), texels_, TW_, TH_});
            tg_.notes->push_back(spans::Noted::of(t));
            t.note = static_cast<std::uint32_t>(tg_.notes->size());
        }
        if (mode_ == Mode::Wireframe) {
            const float* a = corner(tri[0]);
            const float* b = corner(tri[1]);
            const float* c = corner(tri[2]);
            t.absden = std::fabs(static_cast<double>(k.den));
            t.lbc = edge_length(b, c);
            t.lac = edge_length(a, c);
            t.lab = edge_length(a, b);
        }
        const std::size_t before = tg_.n_written;
        walker_(t);
        tg_.tiles.walked(tg_.n_written - before, r[0], y0, r[2], y1, tg_.depth);
    }

    static void put(std::uint8_t* out, const RGB& c) {
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
    }
    const float* corner(std::int32_t i) const { return pxy_ + 2 * static_cast<std::size_t>(i); }

    const Mode mode_;
    const RGB ink_, bg_;
    Target& tg_;
    const Stripes stripes_;
    RunNumbers& runs_;
    const std::size_t first_triangle_;
    const std::array<std::int32_t, 3>* const faces_;
    const float* const pxy_;
    const float* const pz_;
    const float* const s_;
    const std::uint8_t* const bad_;  // null when every corner is finite
    bool textured_ = false;
    const std::uint32_t* covers_ = nullptr;  // the part's cover bits, if it has them
    int TW_ = 0, TH_ = 0;
    const std::uint8_t* texels_ = nullptr;
    const std::array<float, 2>* uv_ = nullptr;

    const spans::Walker walker_ = spans::walker();
    const spans::Rows rows_ = spans::rows();
    const setup::SetUp set_up_ = setup::chosen();
    const setup::Weigh weigh_ = setup::weighing();
    const setup::Input set_up_input_{pxy_, faces_, bad_, tg_.W, tg_.H, stripes_.owner, stripes_.me};
    setup::Block block_;
    int* const first_;  // the span walker's columns per row
    int* const last_;
    spans::Task task_{};             // the span walker's current triangle

    // Near pixels waiting to be weighed, in drawing order after the
    // samples: those of wide candidates, and the block's where they come a
    // few at a time.
    struct Near {
        static constexpr std::size_t SIZE = 256;
        double nu[SIZE], nv[SIZE];
        std::int32_t near_j[SIZE], near_pix[SIZE];
        std::size_t n_near = 0;
    } side_;
    Samples samples_;
    // The samples' texture coordinates and texel places, in textured mode.
    const spans::TexelPlaces texel_places_ = spans::texel_places();
    alignas(64) double tex_u_[PROBES], tex_v_[PROBES];
    std::size_t places_[PROBES];
    std::size_t n_sample_ = 0;
};

// What a render's drawing threads share. With one thread, it draws every
// part's triangles in turn. With more, each thread first projects a slice
// of every part's vertices; then finds the pixel boxes of a slice of the
// triangles, and sorts them by the threads whose rows they touch; then,
// from the boxes' sizes, every thread finds alike where the runs begin; and
// last draws, in drawing order, the triangles sorted to it, in its rows.
class Drawing {
public:
    // Each thread's list of written pixels holds `written_size`.
    // With `note_texels`, textured pixels are coloured once everything is drawn.
    Drawing(const std::vector<MeshPart>& parts, const Frame& fr, Mode mode, RGB ink, RGB bg, int threads,
            std::size_t written_size, Scratch& scratch, bool note_texels)
        : parts_(parts), fr_(fr), mode_(mode), ink_(ink), bg_(bg), threads_(threads), P_(parts.size()),
          vertex_offset_(P_), triangle_offset_(P_ + 1), vs_(scratch, count_vertices()), bad_(P_ * threads),
          written_(threads), written_size_(written_size),
          rows_(at_least(scratch.rows, static_cast<std::size_t>(threads) * 2 * fr.H)),
          owner_((fr.H >> Stripes::SHIFT) + 4), projected_(threads), sorted_(threads),
          noted_(note_texels ? at_least(scratch.noted, static_cast<std::size_t>(fr.W) * fr.H) : nullptr),
          tiles_(at_least(scratch.tiles, DepthTiles::count(fr.W, fr.H))),
          stale_tiles_(at_least(scratch.stale_tiles, DepthTiles::count(fr.W, fr.H))) {
        if (scratch.written.size() < static_cast<std::size_t>(threads)) scratch.written.resize(threads);
        if (scratch.notes.size() < static_cast<std::size_t>(threads)) {
            scratch.notes.resize(threads);
            scratch.textures.resize(threads);
        }
        for (int i = 0; i < threads; ++i) {
            scratch.notes[i].clear();
            scratch.textures[i].clear();
            notes_.push_back(&scratch.notes[i]);
            textures_.push_back(&scratch.textures[i]);
        }
        // Eight entries more, for the span walkers' vector stores (see spans::Task).
        for (int i = 0; i < threads; ++i) written_[i] = at_least(scratch.written[i], written_size + 8);
        for (std::size_t p = 0; p < P_; ++p) triangle_offset_[p + 1] = triangle_offset_[p] + parts[p].f.size();
        if (threads > 1) {
            // Stripes of 8 rows are narrow enough to share out a model in the
            // middle of the picture evenly, and tall enough that most
            // triangles lie in one.
            for (std::size_t s = 0; s < owner_.size(); ++s) owner_[s] = static_cast<std::uint8_t>(s % threads);
            const std::size_t M = triangle_offset_[P_];
            box_pixels_ = at_least(scratch.box_pixels, M);
            sorted_ids_ = at_least(scratch.sorted_ids, M * threads);
            sorted_count_.assign(P_ * threads * threads, 0);
            slice_pixels_.assign(P_ * threads, 0);
            if (scratch.starts.size() < static_cast<std::size_t>(threads)) scratch.starts.resize(threads);
            starts_.resize(threads);
            for (int i = 0; i < threads; ++i) starts_[i] = at_least(scratch.starts[i], M);
        }
    }

    // Thread i's share of the picture.
    void draw(int i, std::uint8_t* rgb, double* depth) {
        for (std::size_t p = 0; p < P_; ++p) {
            const auto [begin, end] = slice(parts_[p].v.size(), i);
            bad_[p * threads_ + i] = project_vertices(parts_[p], fr_, vs_, vertex_offset_[p], begin, end);
            vertex_shades(parts_[p], fr_, vs_.s + vertex_offset_[p], begin, end);
        }
        RunNumbers runs;
        if (threads_ > 1) {
            projected_.arrive_and_wait();
            for (std::size_t p = 0; p < P_; ++p) sort_triangles(p, i);
            sorted_.arrive_and_wait();
            runs.starts = starts_[i];
            runs.n_starts = find_run_starts(starts_[i]);
        }

        const Stripes stripes{threads_ == 1 ? nullptr : owner_.data(), i};
        Target tg{fr_.W, fr_.H, rgb, depth, stripes, written_[i], written_size_, noted_, notes_[i], textures_[i],
                  DepthTiles(tiles_, stale_tiles_, fr_.W, fr_.H, stripes.owner, stripes.me)};
        for (std::size_t p = 0; p < P_; ++p) {
            PartDrawing drawing(parts_[p], vs_, vertex_offset_[p], triangle_offset_[p], any_bad(p), mode_, ink_, bg_,
                                tg, stripes, runs, rows_ + static_cast<std::size_t>(i) * 2 * fr_.H);
            runs.fresh = true;
            if (threads_ == 1) {
                drawing.draw(nullptr, parts_[p].f.size());
                continue;
            }
            for (int j = 0; j < threads_; ++j)
                drawing.draw(sorted(p, j, i), sorted_count_[(p * threads_ + j) * threads_ + i]);
        }
        tg.colour_texels();
    }

private:
    std::size_t count_vertices() {
        std::size_t n = 0;
        for (std::size_t p = 0; p < P_; ++p) {
            vertex_offset_[p] = n;
            n += parts_[p].v.size();
        }
        return n;
    }
    // Thread i's slice of n items.
    std::pair<std::size_t, std::size_t> slice(std::size_t n, int i) const {
        return {n * i / threads_, n * (i + 1) / threads_};
    }
    bool any_bad(std::size_t p) const {
        for (int j = 0; j < threads_; ++j)
            if (bad_[p * threads_ + j]) return true;
        return false;
    }
    // Part p's triangles of slice j sorted to thread i: room for the whole
    // slice for each thread.
    std::int32_t* sorted(std::size_t p, int j, int i) const {
        const auto [begin, end] = slice(parts_[p].f.size(), j);
        return sorted_ids_ + (triangle_offset_[p] + begin) * threads_ + static_cast<std::size_t>(i) * (end - begin);
    }

    // Thread i's slice of part p's triangles: the pixels of each box (0 for
    // none), their sum, and each triangle sorted to every thread whose rows
    // its box touches.
    void sort_triangles(std::size_t p, int i) {
        const MeshPart& part = parts_[p];
        const auto [begin, end] = slice(part.f.size(), i);
        const float* xy = vs_.xy + 2 * vertex_offset_[p];
        const std::uint8_t* bad = any_bad(p) ? vs_.bad + vertex_offset_[p] : nullptr;
        std::int32_t* pixels = box_pixels_ + triangle_offset_[p];
        std::size_t* counts = sorted_count_.data() + (p * threads_ + i) * threads_;
        std::int32_t* lists[DrawThreads::MAX];
        for (int j = 0; j < threads_; ++j) lists[j] = sorted(p, i, j);
        const PixelBoxes boxes(fr_.W, fr_.H);
        std::int64_t sum = 0;
        for (std::size_t t = begin; t < end; ++t) {
            const auto& tri = part.f[t];
            pixels[t] = 0;
            if (bad && (bad[tri[0]] | bad[tri[1]] | bad[tri[2]])) continue;
            __m128 mn, mx;
            __m128i box;
            if (!boxes(xy + 2 * tri[0], xy + 2 * tri[1], xy + 2 * tri[2], mn, mx, box)) continue;
            alignas(16) int bx[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(bx), box);
            pixels[t] = (bx[2] - bx[0] + 1) * (bx[3] - bx[1] + 1);
            sum += pixels[t];
            // Consecutive stripes belong to different threads, up to `threads_` of them.
            const int s0 = bx[1] >> Stripes::SHIFT, s1 = std::min(bx[3] >> Stripes::SHIFT, s0 + threads_ - 1);
            for (int s = s0; s <= s1; ++s) {
                const int owner = owner_[s];
                lists[owner][counts[owner]++] = static_cast<std::int32_t>(t);
            }
        }
        slice_pixels_[p * threads_ + i] = sum;
    }

    // The triangles (over all parts) where runs begin, as one thread
    // drawing them all counts them; returns how many. A slice whose boxes
    // fit in the current run starts none and is passed whole.
    std::size_t find_run_starts(std::uint32_t* starts) const {
        RunNumbers counter;
        std::size_t n = 0;
        for (std::size_t p = 0; p < P_; ++p) {
            counter.fresh = true;
            for (int j = 0; j < threads_; ++j) {
                if (counter.take_whole(slice_pixels_[p * threads_ + j])) continue;
                const auto [begin, end] = slice(parts_[p].f.size(), j);
                const std::int32_t* box = box_pixels_ + triangle_offset_[p];
                for (std::size_t t = begin; t < end; ++t) {
                    if (!box[t]) continue;
                    const std::int32_t before = counter.run;
                    const std::size_t g = triangle_offset_[p] + t;
                    if (counter.of(g, box[t]) != before) starts[n++] = static_cast<std::uint32_t>(g);
                }
            }
        }
        return n;
    }

    const std::vector<MeshPart>& parts_;
    const Frame& fr_;
    const Mode mode_;
    const RGB ink_, bg_;
    const int threads_;
    const std::size_t P_;
    std::vector<std::size_t> vertex_offset_;    // each part's first vertex in `vs_`
    std::vector<std::size_t> triangle_offset_;  // each part's first triangle among all, and their count
    VertexScratch vs_;
    std::vector<std::uint8_t> bad_;  // part p, thread i: bad_[p · threads + i]
    std::vector<std::int32_t*> written_;  // one list a thread
    const std::size_t written_size_;
    int* const rows_;                     // 2 · H ints a thread
    std::vector<std::uint8_t> owner_;  // the thread of each stripe of rows, and 3 bytes for the set-up's gathers
    std::barrier<> projected_, sorted_;
    // With more than one thread:
    std::int32_t* box_pixels_ = nullptr;      // each triangle's box pixels
    std::int32_t* sorted_ids_ = nullptr;      // see `sorted`
    std::vector<std::size_t> sorted_count_;   // part p, slice j, thread i: [(p · T + j) · T + i]
    std::vector<std::int64_t> slice_pixels_;  // part p, slice j: [p · T + j]
    std::vector<std::uint32_t*> starts_;      // each thread's run starts
    std::uint32_t* const noted_;              // see Target; null unless noting texels
    std::vector<std::vector<spans::Noted>*> notes_;  // each thread's
    std::vector<std::vector<spans::NotedTexture>*> textures_;
    float* const tiles_;  // see DepthTiles
    std::uint8_t* const stale_tiles_;
};
}  // namespace

Picture render_parts(const std::vector<MeshPart>& parts, const Camera& cam, const std::array<double, 3>& lo,
                     const std::array<double, 3>& hi, Mode mode, double scale, bool dark, int W, int H, bool grid,
                     double* mpp_out, DrawThreads* threads) {
    if (!(std::isfinite(scale) && scale > 0))
        throw errors::InvalidValueError("The model scale must be a positive number");
    if (!(std::isfinite(cam.zoom) && cam.zoom > 0))
        throw errors::InvalidValueError("The zoom must be a positive number");
    if (!std::isfinite(cam.az) || !std::isfinite(cam.el))
        throw errors::InvalidValueError("The camera angles must be finite numbers");
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(lo[i]) || !std::isfinite(hi[i]))
            throw errors::InvalidValueError("The model bounds must be finite numbers");
    if (W < 1 || H < 1 || static_cast<std::int64_t>(W) * H > MAX_PIXELS)
        throw errors::InvalidValueError("The 3D view cannot be drawn at " + std::to_string(W) + " x " +
                                        std::to_string(H) + " pixels");

    const Frame fr = make_frame(cam, lo, hi, scale, W, H);
    const RGB bg = dark ? BG_DARK : BG_LIGHT;
    const RGB ink = dark ? INK_DARK : INK_LIGHT;

    Picture pic;
    pic.width = W;
    pic.height = H;
    pic.rgb.resize(static_cast<std::size_t>(W) * H * 3);
    std::memcpy(pic.rgb.data(), bg.data(), 3);
    for (std::size_t done = 3; done < pic.rgb.size(); done *= 2)
        std::memcpy(pic.rgb.data() + done, pic.rgb.data(), std::min(done, pic.rgb.size() - done));
    if (grid) {
        const double largest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        const double ext = std::max(3.0, std::ceil(largest * scale));
        const auto extent = static_cast<long long>(ext);
        for (long long i = -extent; i <= extent; ++i) {
            float p0[3], p1[3];
            const double fi = static_cast<double>(i), fe = static_cast<double>(extent);
            fr.project(fi / scale, -fe / scale, 0.0, p0);
            fr.project(fi / scale, fe / scale, 0.0, p1);
            draw_line(pic, p0[0], p0[1], p1[0], p1[1], GRID);
            fr.project(-fe / scale, fi / scale, 0.0, p0);
            fr.project(fe / scale, fi / scale, 0.0, p1);
            draw_line(pic, p0[0], p0[1], p1[0], p1[1], GRID);
        }
    }

    const std::size_t count = static_cast<std::size_t>(W) * H;
    thread_local Scratch scratch;
    double* const depth = at_least(scratch.depth, count);
    std::fill(depth, depth + count, -std::numeric_limits<double>::infinity());
    {
        const int n_threads = threads ? threads->count() : 1;
        // Textured pixels drawn over are many close up; noting their texels
        // reads only those of the pixels drawn last, at 16 bytes more a pixel.
        const bool note_texels = mode == Mode::Textured && count <= KEPT_PIXELS && spans::walker_notes_texels();
        Drawing drawing(parts, fr, mode, ink, bg, n_threads, count / n_threads + 1, scratch, note_texels);
        const auto share = [&](int i) { drawing.draw(i, pic.rgb.data(), depth); };
        if (threads) threads->run(share);
        else share(0);
    }
    // Pictures far beyond any window's keep no buffers.
    if (count > KEPT_PIXELS) scratch = Scratch{};

    if (mpp_out) *mpp_out = fr.mpp;
    return pic;
}

namespace {
std::atomic<Vectors> allowed_vectors{Vectors::Avx512};
}

void widest_vectors(Vectors widest) { allowed_vectors = widest; }

namespace {
// The widest vectors both the processor and the caller allow.
Vectors usable_vectors() {
    static const Vectors has = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("bmi2"))
            return Vectors::Avx512;
        return __builtin_cpu_supports("avx2") ? Vectors::Avx2 : Vectors::Baseline;
    }();
    return std::min(has, allowed_vectors.load());
}
void set_up_baseline(const setup::Input& in, const std::int32_t* ids, std::size_t start, std::size_t stop,
                     setup::Block& out) {
    setup::baseline(in, ids, start, stop, out);
}
}  // namespace

void spans::texel_places_baseline(const double* tu, const double* tv, std::size_t n, int TW, int TH,
                                  std::size_t* places) {
    for (std::size_t i = 0; i < n; ++i) places[i] = texel_offset(tu[i], tv[i], TW, TH) / 4;
}

spans::TexelPlaces spans::texel_places() {
    return usable_vectors() == Vectors::Avx512 ? spans::texel_places_avx512 : spans::texel_places_baseline;
}

void spans::colour_run_baseline(const Noted& n, const NotedTexture& tex, int y, int x0, int x1, std::uint8_t* row) {
    const double dy = (y + 0.5) - static_cast<double>(n.cy);
    const double Bdy = n.B * dy, Ddy = n.D * dy;
    const double A = n.A, C = n.C, den = n.den, sa = n.sa, sb = n.sb, sc = n.sc;
    const double ua[2] = {n.ua[0], n.ua[1]}, ub[2] = {n.ub[0], n.ub[1]}, uc[2] = {n.uc[0], n.uc[1]};
    for (int x = x0; x <= x1; ++x) {
        const double dx = (x + 0.5) - static_cast<double>(n.cx);
        const double u = (A * dx + Bdy) / den;
        const double vv = (C * dx + Ddy) / den;
        const double z = 1.0 - u - vv;
        const double tu = u * ua[0] + vv * ub[0] + z * uc[0];
        const double tv = u * ua[1] + vv * ub[1] + z * uc[1];
        shade_texel(row + static_cast<std::size_t>(x) * 3, tex.texels + texel_offset(tu, tv, tex.TW, tex.TH),
                    u * sa + vv * sb + z * sc);
    }
}

spans::ColourRun spans::colour_run() {
    return usable_vectors() == Vectors::Avx512 ? spans::colour_run_avx512 : spans::colour_run_baseline;
}

spans::ColourPixels spans::colour_pixels() {
    return usable_vectors() == Vectors::Avx512 ? spans::colour_pixels_avx512 : nullptr;
}

spans::Rows spans::rows() { return usable_vectors() == Vectors::Avx512 ? spans::rows_avx512 : nullptr; }

bool spans::walker_notes_texels() { return walker() != spans::walk_avx2; }

spans::Walker spans::walker() {
    switch (usable_vectors()) {
    case Vectors::Avx512: return spans::walk_avx512;
    case Vectors::Avx2: return spans::walk_avx2;
    default: return spans::walk_sse2;
    }
}

std::size_t setup::weigh_baseline(const NearPixels& in, std::size_t n, const float* den, const Weighed& out) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dden = den[in.j[i]];
        const double u = in.nu[i] / dden;
        const double vv = in.nv[i] / dden;
        const double z = 1.0 - u - vv;
        out.j[kept] = in.j[i];
        out.pix[kept] = in.pix[i];
        out.u[kept] = u;
        out.vv[kept] = vv;
        out.z[kept] = z;
        kept += (u >= -1e-05) & (vv >= -1e-05) & (z >= -1e-05);
    }
    return kept;
}

setup::Weigh setup::weighing() {
    return usable_vectors() == Vectors::Avx512 ? setup::weigh_avx512 : setup::weigh_baseline;
}

setup::SetUp setup::chosen() {
    switch (usable_vectors()) {
    case Vectors::Avx512: return setup::avx512;
    case Vectors::Avx2: return setup::avx2;
    default: return set_up_baseline;
    }
}

std::pair<Picture, double> Viewer::render(const std::string& code, const std::string& mode, double scale, bool dark,
                                          std::pair<int, int> size, bool grid) {
    load(code);
    const int W = std::max(100, size.first), H = std::max(100, size.second);
    const analysis_core::ModelGeometry& g = analysis_core::index().geometry(code);
    const std::array<double, 3> lo = g.bounds_min_m(), hi = g.bounds_max_m();
    double mpp = 0;
    const int n_threads = std::clamp(threads, 1, DrawThreads::MAX);
    if (n_threads == 1) {
        pool_.reset();
    } else if (!pool_ || pool_asked_ != n_threads) {
        pool_ = std::make_unique<DrawThreads>(n_threads);
        pool_asked_ = n_threads;
    }
    Picture pic = render_parts(parts, Camera{az, el, zoom, fixed}, lo, hi, mode_of(mode), scale, dark, W, H, grid, &mpp,
                               pool_.get());
    return {std::move(pic), mpp};
}

}  // namespace cpu_viewer
