// Prints one hash per picture of every shipped model over a grid of settings
// (views, modes, sizes, zooms, grid, theme), so that a change to the
// rasteriser can be checked to give the same pictures byte for byte: run it
// before and after and compare the files.
//
//   picture_hashes [-j THREADS] [--draw-threads N] [--baseline | --avx2] [OUT_FILE]
//
// --baseline draws without the wider vectors of the processor, --avx2 with
// none wider than AVX2, and --draw-threads shares each picture among N
// drawing threads (the pictures are drawn THREADS at a time either way);
// all must give the same pictures.
//
// Lines are "code az el mode WxH zoom grid theme hash", in a fixed order
// whatever the thread count.
//
//   picture_hashes --sweep [--draw-threads N]
//
// instead times (on one thread, or shared by N) every model, mode and grid
// setting at zoom 5 and 700 x 420 over twelve views (az 0, 30, 90, 180 by
// el 0, 20, 60) and prints the slowest cases first: where the zoom
// benchmarks come from.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis_core.h"
#include "cpu_viewer.h"

namespace {

struct View {
    double az, el;
};
// Front, the default bench view, side, back from above, below, and the two
// reference-up cases (just at 89.9° and straight down from above).
constexpr View VIEWS[] = {{0, 0}, {30, 20}, {90, 0}, {180, 60}, {225, -15}, {300, 89.9}, {47, 90}};
const char* const MODES[] = {"Silhouette", "Wireframe", "Textured model", "Shaded model"};
constexpr std::array<int, 2> SIZES[] = {{100, 100}, {700, 420}, {333, 517}, {1200, 1200}};
constexpr double ZOOMS[] = {0.25, 1, 2, 5};

struct Job {
    std::size_t model;
    View view;
    int mode;
    std::array<int, 2> size;
    double zoom;
    bool grid, dark;
};

// 64-bit FNV-1a over the picture's size, its metres per pixel and its bytes.
std::uint64_t hash_of(const cpu_viewer::Picture& pic, double mpp) {
    std::uint64_t h = 1469598103934665603ULL;
    auto add = [&h](const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    };
    add(&pic.width, sizeof pic.width);
    add(&pic.height, sizeof pic.height);
    add(&mpp, sizeof mpp);
    add(pic.rgb.data(), pic.rgb.size());
    return h;
}

struct Model {
    std::string code;
    std::vector<cpu_viewer::MeshPart> parts;
    std::array<double, 3> lo, hi;
};

std::vector<Model> load_models() {
    std::vector<Model> models;
    for (const auto& e : analysis_core::MODELS()) {
        cpu_viewer::Viewer v;
        v.load(e.code());
        const auto& g = analysis_core::index().geometry(e.code());
        models.push_back(Model{e.code(), std::move(v.parts), g.bounds_min_m(), g.bounds_max_m()});
    }
    return models;
}

cpu_viewer::Picture render(const Model& m, View view, int mode, std::array<int, 2> size, double zoom, bool grid,
                           bool dark, double* mpp, cpu_viewer::DrawThreads* drawing = nullptr) {
    return cpu_viewer::render_parts(m.parts, cpu_viewer::Camera{view.az, view.el, zoom, false}, m.lo, m.hi,
                                    cpu_viewer::mode_of(MODES[mode]), 1.0, dark, size[0], size[1], grid, mpp,
                                    drawing);
}

int sweep(const std::vector<Model>& models, int draw_threads) {
    std::unique_ptr<cpu_viewer::DrawThreads> drawing;
    if (draw_threads > 1) drawing = std::make_unique<cpu_viewer::DrawThreads>(draw_threads);
    struct Timed {
        double ms;
        std::string what;
    };
    std::vector<Timed> times;
    for (const Model& m : models)
        for (double az : {0, 30, 90, 180})
            for (double el : {0, 20, 60})
                for (int mode = 0; mode < 4; ++mode)
                    for (bool grid : {false, true}) {
                        double best = 1e300;
                        for (int rep = 0; rep < 3; ++rep) {
                            const auto t0 = std::chrono::steady_clock::now();
                            double mpp = 0;
                            const auto pic =
                                render(m, View{az, el}, mode, {700, 420}, 5.0, grid, false, &mpp, drawing.get());
                            const auto t1 = std::chrono::steady_clock::now();
                            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
                        }
                        char what[128];
                        std::snprintf(what, sizeof what, "%s az %g el %g %s%s", m.code.c_str(), az, el, MODES[mode],
                                      grid ? " grid" : "");
                        times.push_back({best, what});
                    }
    std::sort(times.begin(), times.end(), [](const Timed& a, const Timed& b) { return a.ms > b.ms; });
    for (const Timed& t : times) std::printf("%8.2f ms  %s\n", t.ms, t.what.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 6, draw_threads = 1;
    const char* out_path = nullptr;
    bool do_sweep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sweep") == 0) do_sweep = true;
        else if (std::strcmp(argv[i], "--baseline") == 0) cpu_viewer::widest_vectors(cpu_viewer::Vectors::Baseline);
        else if (std::strcmp(argv[i], "--avx2") == 0) cpu_viewer::widest_vectors(cpu_viewer::Vectors::Avx2);
        else if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--draw-threads") == 0 && i + 1 < argc)
            draw_threads = std::max(1, std::atoi(argv[++i]));
        else out_path = argv[i];
    }
    try {
        analysis_core::use_base(GUSTFOLD_DIST_DIR);
        const std::vector<Model> models = load_models();
        if (do_sweep) return sweep(models, draw_threads);

        std::vector<Job> jobs;
        for (std::size_t m = 0; m < models.size(); ++m)
            for (const View& view : VIEWS)
                for (int mode = 0; mode < 4; ++mode)
                    for (const auto& size : SIZES)
                        for (double zoom : ZOOMS)
                            for (bool grid : {false, true})
                                for (bool dark : {false, true}) jobs.push_back({m, view, mode, size, zoom, grid, dark});

        std::vector<std::uint64_t> hashes(jobs.size());
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            try {
                std::unique_ptr<cpu_viewer::DrawThreads> drawing;
                if (draw_threads > 1) drawing = std::make_unique<cpu_viewer::DrawThreads>(draw_threads);
                for (std::size_t i; (i = next++) < jobs.size();) {
                    const Job& j = jobs[i];
                    const Model& m = models[j.model];
                    double mpp = 0;
                    const cpu_viewer::Picture pic =
                        render(m, j.view, j.mode, j.size, j.zoom, j.grid, j.dark, &mpp, drawing.get());
                    hashes[i] = hash_of(pic, mpp);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "picture_hashes: %s\n", e.what());
                failed = true;
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work);
        for (auto& t : pool) t.join();
        if (failed) return 1;

        FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
        if (!out) {
            std::perror(out_path);
            return 1;
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const Job& j = jobs[i];
            std::fprintf(out, "%s %g %g %s %dx%d %g %s %s %016llx\n", models[j.model].code.c_str(), j.view.az,
                         j.view.el, MODES[j.mode], j.size[0], j.size[1], j.zoom, j.grid ? "grid" : "nogrid",
                         j.dark ? "dark" : "light", static_cast<unsigned long long>(hashes[i]));
        }
        if (out != stdout) std::fclose(out);
        std::fprintf(stderr, "%zu pictures\n", jobs.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "picture_hashes: %s\n", e.what());
        return 1;
    }
    return 0;
}
