// The Compare page with the shipped data: a recompute of every model with the
// table updated in place, a refresh whose key is unchanged, and a drawing of
// four silhouettes on a 1200 × 300 canvas.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "analysis_core.h"
#include "app.h"

namespace {

// One window on the Compare page, its first refresh done and nothing pending.
struct Page {
    std::unique_ptr<tk::Interp> interp;
    std::unique_ptr<app::App> app;

    Page() {
        interp = tk::Interp::create("gustfold-bench");
        app = std::make_unique<app::App>(*interp);
        app->tabs->select(app->compare);
        settle();
    }
    ~Page() { app->close(); }
    void settle() {
        interp->call({"update"});
        interp->run_until([&] { return !app->pending && !app->compare_job; });
    }
};

bool ready(benchmark::State& state) {
    static const bool made = [] {
        analysis_core::use_base(GUSTFOLD_DIST_DIR);
        std::string home = (std::filesystem::temp_directory_path() / "gustfold-bench-XXXXXX").string();
        if (!mkdtemp(home.data())) return false;
        setenv("HOME", home.c_str(), 1);
        return true;
    }();
    if (!made) state.SkipWithError("no temporary home folder");
    else if (!std::getenv("DISPLAY")) state.SkipWithError("needs a display (run under xvfb-run)");
    return made && std::getenv("DISPLAY");
}

void BM_compare_recompute_11_models(benchmark::State& state) {
    if (!ready(state)) return;
    Page page;
    app::App& a = *page.app;
    bool odd = false;
    for (auto _ : state) {
        // A new wind speed changes every row's texts.
        state.PauseTiming();
        a.set("wind", (odd = !odd) ? "16" : "15");
        state.ResumeTiming();
        a.refresh_compare();
    }
    if (a.comparison.size() != 11) state.SkipWithError("the shipped register should give 11 rows");
}
BENCHMARK(BM_compare_recompute_11_models)->Unit(benchmark::kMicrosecond);

void BM_compare_refresh_unchanged(benchmark::State& state) {
    if (!ready(state)) return;
    Page page;
    for (auto _ : state) page.app->refresh_compare();
}
BENCHMARK(BM_compare_refresh_unchanged)->Unit(benchmark::kMicrosecond);

void BM_compare_draw_four_silhouettes(benchmark::State& state) {
    if (!ready(state)) return;
    Page page;
    app::App& a = *page.app;
    page.interp->call({"pack", "forget", *a.compare_view});
    page.interp->call({"place", *a.compare_view, "-x", 0, "-y", 0, "-width", 1200, "-height", 300});
    page.interp->call({a.tree, "selection", "set", tk::Obj::list({"HO", "HF", "SF", "GP"})});
    page.settle();
    for (auto _ : state) {
        a.compare_draw_key.reset();  // draw again although nothing changed
        a.draw_compare();
    }
    if (a.compare_img.size() != 4) state.SkipWithError("four silhouettes expected");
}
BENCHMARK(BM_compare_draw_four_silhouettes)->Unit(benchmark::kMillisecond);

}  // namespace
