// Loading and drawing the shipped models: the largest at the default framing,
// the slowest cases at the closest zoom, and the smallest model at the
// extremes of size and zoom.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "analysis_core.h"
#include "cpu_viewer.h"

namespace {

const char* const MODES[] = {"Silhouette", "Wireframe", "Textured model", "Shaded model"};

// The shipped model with the most triangles, or the fewest (the register lists the counts).
std::string model_by_triangles(bool most) {
    std::string best;
    double best_n = 0;
    for (const auto& e : analysis_core::MODELS()) {
        const auto* t = e.fields().find("triangles");
        const double n = t && t->is_number() ? t->as_double() : 0;
        if (best.empty() || (most ? n > best_n : n < best_n)) {
            best_n = n;
            best = e.code();
        }
    }
    return best;
}
// The shipped data folder, chosen before any benchmark runs.
const bool data_folder = (analysis_core::use_base(GUSTFOLD_DIST_DIR), true);

const std::string& largest_model() {
    static const std::string code = model_by_triangles(true);
    return code;
}
const std::string& smallest_model() {
    static const std::string code = model_by_triangles(false);
    return code;
}

void BM_Load(benchmark::State& state) {
    // The largest model, and the one whose hair cards take an opacity image.
    const std::string code = state.range(0) == 0 ? largest_model() : "GP";
    for (auto _ : state) {
        cpu_viewer::Viewer v;
        v.load(code);
        benchmark::DoNotOptimize(v.parts.data());
    }
    state.SetLabel(code);
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void render_loop(benchmark::State& state, const std::string& code, int mode, double az, double el, double zoom,
                 int width, int height, bool grid, int threads = 1) {
    cpu_viewer::Viewer v;
    v.threads = threads;
    v.az = az;
    v.el = el;
    v.zoom = zoom;
    v.load(code);
    for (auto _ : state) {
        auto pic = v.render(code, MODES[mode], 1.0, false, {width, height}, grid);
        benchmark::DoNotOptimize(pic.first.rgb.data());
    }
    std::string label = code + " " + MODES[mode] + (grid ? " grid" : "") + " az " + std::to_string(int(az)) +
                        " el " + std::to_string(int(el)) + " zoom " + std::to_string(zoom).substr(0, 4) + " " +
                        std::to_string(width) + "x" + std::to_string(height);
    if (threads > 1) {
        label += ' ';
        label += std::to_string(threads);
        label += " threads";
    }
    state.SetLabel(label);
}

// The drawing threads of the render worker on this machine.
const int WORKER_THREADS = cpu_viewer::DrawThreads::available();

// Default framing, 700 × 420, az 30 el 20; mode by grid, on one thread and
// on the worker's.
void BM_Render(benchmark::State& state) {
    render_loop(state, largest_model(), int(state.range(0)), 30, 20, 1.0, 700, 420, state.range(1) != 0,
                state.range(2) ? WORKER_THREADS : 1);
}
BENCHMARK(BM_Render)->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The slowest renders at zoom 5 and 700 × 420 over every shipped model, mode,
// grid setting and the views az 0, 30, 90, 180 by el 0, 20, 60, as the
// picture_hashes sweep ranked them before and after the span walker, and
// the default view; the model with long thin hair cards leads every mode.
struct Close {
    const char* code;
    int mode;
    double az, el;
};
constexpr Close CLOSEST[] = {
    {"GP", 2, 30, 0}, {"GP", 2, 90, 20}, {"GP", 2, 0, 20},  {"GP", 0, 30, 20},
    {"GP", 1, 30, 0}, {"GP", 3, 30, 0},  {"HF", 2, 30, 20}, {"SF", 2, 30, 20},
    {"GP", 2, 30, 20}, {"GP", 3, 30, 20}, {"GP", 1, 30, 20}, {"SF", 2, 30, 0},
};
void BM_RenderZoom5(benchmark::State& state) {
    const Close& c = CLOSEST[state.range(0)];
    render_loop(state, c.code, c.mode, c.az, c.el, 5.0, 700, 420, false, state.range(1) ? WORKER_THREADS : 1);
}
BENCHMARK(BM_RenderZoom5)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(CLOSEST) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The smallest model, shaded and textured, at the smallest and a large
// picture, from far out to the closest zoom.
void BM_RenderSmallest(benchmark::State& state) {
    static constexpr int SIZES[] = {100, 1200};
    static constexpr double ZOOMS[] = {0.25, 1, 5};
    const int size = SIZES[state.range(1)];
    render_loop(state, smallest_model(), int(state.range(0)), 30, 20, ZOOMS[state.range(2)], size, size, true);
}
BENCHMARK(BM_RenderSmallest)->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
