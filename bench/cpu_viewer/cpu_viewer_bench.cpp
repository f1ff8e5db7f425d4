// Loading and drawing the largest shipped model.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "analysis_core.h"
#include "cpu_viewer.h"

namespace {

// The shipped model with the most triangles (the register lists the counts).
const std::string& largest_model() {
    static const std::string code = [] {
        analysis_core::use_base(GUSTFOLD_DIST_DIR);
        std::string best;
        double most = -1;
        for (const auto& e : analysis_core::MODELS()) {
            const auto* t = e.fields().find("triangles");
            const double n = t && t->is_number() ? t->as_double() : 0;
            if (n > most) {
                most = n;
                best = e.code();
            }
        }
        return best;
    }();
    return code;
}

void BM_Load(benchmark::State& state) {
    const std::string& code = largest_model();
    for (auto _ : state) {
        cpu_viewer::Viewer v;
        v.load(code);
        benchmark::DoNotOptimize(v.parts.data());
    }
    state.SetLabel(code);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Render(benchmark::State& state) {
    static const char* const modes[] = {"Silhouette", "Wireframe", "Textured model", "Shaded model"};
    const std::string& code = largest_model();
    cpu_viewer::Viewer v;
    v.az = 30;
    v.el = 20;
    v.load(code);
    const char* mode = modes[state.range(0)];
    const bool grid = state.range(1) != 0;
    for (auto _ : state) {
        auto pic = v.render(code, mode, 1.0, false, {700, 420}, grid);
        benchmark::DoNotOptimize(pic.first.rgb.data());
    }
    state.SetLabel(std::string(code) + " " + mode + (grid ? " grid" : ""));
}
BENCHMARK(BM_Render)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
