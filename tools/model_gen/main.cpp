// The model-data generator: builds the procedural animals and writes the
// program's data folder (register, projection index, masks, meshes with
// materials and textures) and the icon. Run by the build; the same bytes
// come out on every run, whatever the thread timing.
//
//   gustfold_model_gen --out DIR [--stamp FILE] [--preview DIR] [--threads N]

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "animals.h"
#include "output.h"
#include "png_io.h"
#include "raster.h"
#include "files.h"

namespace fs = std::filesystem;
using namespace model_gen;
using ordered_json = nlohmann::ordered_json;

namespace {

// Pixels along the longest edge of a model's bounding box, so the pixel size differs from model to
// model: a longest edge of 2.048 m gives pixels of 0.002 m.
constexpr int RASTER_PIXELS = 1024;
// Views 5 degrees apart, from 0 to 175. The step of 5 stands as a literal wherever an axis number
// becomes an angle, and the closing summary reads axis 18 as the 90 degree view, so all of these
// must change together with this count.
constexpr int AXES = 36;

// Everything kept about one animal between the passes in main. `def` is borrowed from the
// animals() table and must be set before generate_model runs; that call fills the rest but only
// sizes `axes`, whose elements the mask pass fills later.
struct Generated {
    const AnimalDef* def = nullptr;
    AnimalModel model;
    FlatModel flat;
    std::string sha;
    double pixel_m = 0;
    Dimensions dims;
    std::vector<Silhouette> axes;
};

// Runs jobs 0..n-1 on up to `threads` threads; the first failure is rethrown.
void parallel(int n, int threads, const std::function<void(int)>& job) {
    // The shared counter hands each index to exactly one worker, so jobs need no queue. Which
    // thread gets which job varies, so a job may write only to data that belongs to its own index.
    std::atomic<int> next{0};
    std::exception_ptr error;
    std::mutex error_lock;
    auto worker = [&] {
        for (;;) {
            int i = next.fetch_add(1);
            if (i >= n) return;
            try {
                job(i);
            } catch (...) {
                std::lock_guard<std::mutex> g(error_lock);
                // Later exceptions are dropped. A failure does not stop the loop, so the remaining
                // jobs still run before the caller hears of it.
                if (!error) error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    // No more threads than jobs: 8 threads for 3 jobs starts 3. With n = 0 one worker still starts
    // and returns at once.
    for (int t = 0; t < std::max(1, std::min(threads, n)); ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    // Rethrown only after every join, because destroying a joinable std::thread ends the program.
    // The joins also make it valid to read `error` without the lock.
    if (error) std::rethrow_exception(error);
}

// Builds, checks and writes one animal. Both checks come before the folder is cleared, so a model
// that fails them leaves its previous folder as it was. Calls run in parallel for different
// animals, which works because each has its own Generated and a folder named by its own code.
void generate_model(Generated& g, const fs::path& work) {
    const AnimalDef& s = *g.def;
    g.model = build_to_target(s);
    finish(g.model, s);
    g.dims = measure(g.model, false);
    const std::size_t tris = triangle_count(g.model.parts);
    // Relative deviation from the target: 2.09 m against 2.00 m is 0.045 and passes the 5 % limit,
    // 2.12 m is 0.06 and fails.
    auto off = [](double got, double want) { return std::fabs(got / want - 1); };
    if (off(g.dims.length, s.length_m) > 0.05 || off(g.dims.width, s.width_m) > 0.05 ||
        off(g.dims.withers, s.withers_m) > 0.05)
        throw std::runtime_error("model " + s.code + " misses its target dimensions: length " +
                                 std::to_string(g.dims.length) + " m, width " + std::to_string(g.dims.width) +
                                 " m, withers " + std::to_string(g.dims.withers) + " m");
    // Both limits are inclusive: exactly 30000 or 150000 triangles pass.
    if (tris < 30000 || tris > 150000)
        throw std::runtime_error("model " + s.code + " has " + std::to_string(tris) + " triangles");
    g.flat = flatten(g.model, s.code);
    g.sha = sha256_hex(g.flat.obj);
    // The model's folder holds exactly what this run writes: files left from
    // an older generation would otherwise ship unnoticed.
    const fs::path dir = work / s.code;
    fs::remove_all(dir);
    fs::create_directories(dir);
    files::write_file(dir / (s.code + ".obj"), g.flat.obj);
    files::write_file(dir / (s.code + ".mtl"), g.flat.mtl);
    for (const auto& mat : g.model.materials) {
        const Texture& t = mat.texture;
        // The colour picture is written without alpha; transparency travels in the separate grey
        // picture that the MTL names as map_d.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(t.width) * t.height * 3);
        for (std::size_t i = 0; i < static_cast<std::size_t>(t.width) * t.height; ++i)
            for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = t.rgba[i * 4 + c];
        files::write_file(dir / mat.texture_file, png_io::encode({t.width, t.height, 3, rgb}, 9));
        if (!mat.opacity_file.empty()) {
            const Texture& o = mat.opacity;
            std::vector<std::uint8_t> grey(static_cast<std::size_t>(o.width) * o.height);
            // The first channel alone carries the opacity, so the other three are ignored.
            for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = o.rgba[i * 4];
            files::write_file(dir / mat.opacity_file, png_io::encode({o.width, o.height, 1, grey}, 9));
        }
    }
    // Measured in whole grid steps, and turned into metres only once at the end: 204800 steps are
    // 2.048 m, which makes pixel_m 0.002.
    long long longest = 0;
    for (int i = 0; i < 3; ++i) longest = std::max(longest, g.flat.qmax[i] - g.flat.qmin[i]);
    g.pixel_m = metres(longest) / RASTER_PIXELS;
    // Sized here so that the mask jobs can each assign their own element at the same time without
    // the vector ever reallocating.
    g.axes.resize(AXES);
}

// Used both for the mask file and for its entry in the index, so the two cannot drift apart. The
// angle is padded to three digits to keep names in angle order: 5 gives "_005.png". The buffer
// leaves room for a code of up to 23 characters.
std::string mask_name(const std::string& code, int angle) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s_%03d.png", code.c_str(), angle);
    return buf;
}

// Renders four fixed views of one model. The preview parts hold pointers into `g.model` and later
// into `with_alpha`, so both must stay alive and unmoved until the last view is drawn.
void write_preview(const Generated& g, const fs::path& dir) {
    std::vector<PreviewPart> parts;
    std::vector<const Texture*> texs;
    for (const auto& p : g.model.parts) {
        const Texture* t = nullptr;
        for (const auto& m : g.model.materials)
            if (m.name == p.material) t = &m.texture;
        parts.push_back({&p.v, &p.vt, &p.fv, &p.ft, t});
    }
    // Hair cards: apply the opacity picture to the preview's texture copy.
    std::vector<Texture> with_alpha;
    with_alpha.reserve(g.model.materials.size());
    for (const auto& m : g.model.materials) {
        with_alpha.push_back(m.texture);
        // Texels are matched by plain index, so an opacity picture must have the same width and
        // height as its colour picture.
        if (!m.opacity_file.empty())
            for (std::size_t i = 0; i < with_alpha.back().rgba.size() / 4; ++i)
                with_alpha.back().rgba[i * 4 + 3] = m.opacity.rgba[i * 4];
    }
    // Runs only after `with_alpha` is complete, so the addresses taken here stay valid. The copies
    // are in the order of the materials, which lets k index both lists.
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t k = 0; k < g.model.materials.size(); ++k)
            if (g.model.materials[k].name == g.model.parts[i].material) parts[i].tex = &with_alpha[k];
    struct View {
        const char* name;
        double az, el;
    };
    const View views[] = {{"side", 90, 0}, {"front", 0, 0}, {"three_quarter", 35, 15}, {"rear_quarter", 215, 20}};
    for (const auto& v : views) {
        auto rgb = preview(parts, v.az, v.el, 720, 540);
        files::write_file(dir / (g.def->code + "_" + v.name + ".png"), png_io::encode({720, 540, 3, rgb}, 9));
    }
}

}  // namespace

// Returns 0 on success, 1 when generation throws and 2 for bad arguments. The passes depend on
// each other: the models must be finished before the masks, and the masks before the index that
// lists their areas.
int main(int argc, char** argv) {
    fs::path out, stamp, preview_dir;
    // hardware_concurrency may report 0, hence the lower bound of 1. The cap of 8 applies to this
    // default only; --threads may go up to 256.
    int threads = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own `i`, so the value taken is not read again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "gustfold_model_gen: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--out") out = value();
        else if (a == "--stamp") stamp = value();
        else if (a == "--preview") preview_dir = value();
        else if (a == "--threads") {
            const std::string v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // The test on `end` rejects trailing text such as "8x". An empty value would pass that
            // test, so it is checked on its own. A number too large for long is clamped by strtol
            // and then fails the range test.
            if (v.empty() || *end != '\0' || n < 1 || n > 256) {
                std::fprintf(stderr, "gustfold_model_gen: --threads needs a whole number from 1 to 256, not %s\n",
                             v.c_str());
                return 2;
            }
            threads = static_cast<int>(n);
        }
        else {
            std::fprintf(stderr, "gustfold_model_gen: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: gustfold_model_gen --out DIR [--stamp FILE] [--preview DIR] [--threads N]\n");
        return 2;
    }
    try {
        const auto t0 = std::chrono::steady_clock::now();
        const fs::path work = out / "ch12_model_work";
        const fs::path masks = work / "projections";
        // The mask folder is this generator's alone; start it empty so no
        // mask of an older generation survives.
        fs::remove_all(masks);
        // Creates the missing parent folders as well, including the work folder that the models
        // are written into.
        fs::create_directories(masks);
        // Given its full size before any thread starts, so references to its elements stay valid
        // through both parallel passes.
        std::vector<Generated> gen(animals().size());
        for (std::size_t i = 0; i < gen.size(); ++i) gen[i].def = &animals()[i];

        // Returns only when all models are done, which the next pass relies on for the flattened
        // mesh, the pixel size and the sized `axes`.
        parallel(static_cast<int>(gen.size()), threads, [&](int i) { generate_model(gen[i], work); });
        parallel(static_cast<int>(gen.size()) * AXES, threads, [&](int job) {
            // One job number encodes model and view: job 75 is model 2, axis 3, hence 15 degrees.
            // Spreading single views over the threads keeps them busy even when there are few
            // models.
            Generated& g = gen[job / AXES];
            const int axis = job % AXES;
            Silhouette s = silhouette(g.flat.v, g.flat.f, axis * 5.0, g.pixel_m);
            files::write_file(masks / mask_name(g.def->code, axis * 5), png_io::encode({s.width, s.height, 1, s.pixels}, 9));
            // Only the sizes and the area are needed for the index, so the pixels are released
            // once written. clear() alone would keep the memory.
            s.pixels.clear();
            s.pixels.shrink_to_fit();
            g.axes[axis] = std::move(s);
        });

        // The ordered JSON type keeps keys in insertion order, and this part runs on one thread in
        // the order of `gen`, so thread timing cannot change the text.
        ordered_json reg = ordered_json::object();
        reg["models"] = ordered_json::array();
        ordered_json idx = ordered_json::object();
        idx["angles"] = ordered_json::array();
        for (int a = 0; a < AXES; ++a) idx["angles"].push_back(a * 5);
        idx["longest_axis_raster_pixels"] = RASTER_PIXELS;
        idx["models"] = ordered_json::object();
        for (const auto& g : gen) {
            const AnimalDef& s = *g.def;
            ordered_json e = ordered_json::object();
            e["code"] = s.code;
            e["id"] = s.id;
            e["obj"] = "ch12_model_work/" + s.code + "/" + s.code + ".obj";
            e["sha256_obj"] = g.sha;
            e["withers_target_m"] = s.withers_m;
            e["caution"] = s.caution;
            e["source"] = s.source;
            e["triangles"] = triangle_count(g.model.parts);
            // As measured on the finished mesh: nose to tail, torso top at
            // the withers, widest point of the torso (with coat or fleece).
            ordered_json body = ordered_json::object();
            // Rounds to whole millimetres: 1.23456 becomes 1.235.
            auto mm = [](double v) { return std::round(v * 1000.0) / 1000.0; };
            body["overall_length_m"] = mm(g.dims.length);
            body["withers_height_m"] = mm(g.dims.withers);
            body["body_width_m"] = mm(g.dims.width);
            e["body_dimensions_m"] = body;
            reg["models"].push_back(e);

            ordered_json m = ordered_json::object();
            m["sha256_obj"] = g.sha;
            ordered_json lo = ordered_json::array(), hi = ordered_json::array();
            // Taken from the integer grid bounds, so these numbers match the coordinates in the
            // OBJ text exactly.
            for (int i = 0; i < 3; ++i) {
                lo.push_back(metres(g.flat.qmin[i]));
                hi.push_back(metres(g.flat.qmax[i]));
            }
            m["bounds_min_m"] = lo;
            m["bounds_max_m"] = hi;
            // Subtracted as integers before the conversion to metres, so no floating-point error
            // from the subtraction enters the result.
            ordered_json dims = ordered_json::object();
            dims["x_length"] = metres(g.flat.qmax[0] - g.flat.qmin[0]);
            dims["y_width"] = metres(g.flat.qmax[1] - g.flat.qmin[1]);
            dims["z_height"] = metres(g.flat.qmax[2] - g.flat.qmin[2]);
            m["bounding_dimensions_m"] = dims;
            ordered_json pr = ordered_json::object();
            for (int a = 0; a < AXES; ++a) {
                const Silhouette& sil = g.axes[a];
                ordered_json p = ordered_json::object();
                p["area_m2"] = sil.area_m2;
                p["projection_width_m"] = sil.width_m;
                p["projection_height_m"] = sil.height_m;
                p["png"] = mask_name(s.code, a * 5);
                pr[std::to_string(a * 5)] = p;
            }
            m["projections"] = pr;
            // Keyed by code, so two animals sharing a code would leave one entry.
            idx["models"][s.code] = m;
        }
        files::write_file(work / "model_register.json", reg.dump(2) + "\n");
        files::write_file(work / "projection_index_full.json", idx.dump(2) + "\n");

        // The icon shows the first model's broadside silhouette.
        if (!gen.empty()) {
            const Generated& g = gen.front();
            // Projected again because the 90 degree mask from the earlier pass has already given
            // up its pixels.
            Silhouette side = silhouette(g.flat.v, g.flat.f, 90.0, g.pixel_m);
            auto icon = draw_icon(side, 256);
            files::write_file(out / "app_icon.png", png_io::encode({256, 256, 4, icon}, 9));
        }
        if (!preview_dir.empty()) {
            fs::create_directories(preview_dir);
            parallel(static_cast<int>(gen.size()), threads, [&](int i) { write_preview(gen[i], preview_dir); });
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const auto& g : gen) {
            // Axis 0 is the view at 0 degrees, the front; axis 18 is 18 × 5 = 90 degrees, the
            // side.
            std::printf("%s  %7zu triangles  L %.3f W %.3f H(withers) %.3f  front %.4f m2  side %.4f m2\n",
                        g.def->code.c_str(), triangle_count(g.model.parts), g.dims.length, g.dims.width,
                        g.dims.withers, g.axes[0].area_m2, g.axes[18].area_m2);
        }
        std::printf("model data: %zu models in %.1f s\n", gen.size(), secs);
        // Written last, so a run that fails earlier does not write the stamp.
        if (!stamp.empty()) files::write_file(stamp, "done\n");
    } catch (const std::exception& e) {
        // Failures inside worker threads arrive here too, since parallel() rethrows them on this
        // thread.
        std::fprintf(stderr, "gustfold_model_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
