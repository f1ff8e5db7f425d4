// The Graphs page on the shipped data: an update that finds its chart in the
// cache, a chart drawn anew from the update to the picture on the canvas
// (two and eleven animals), and the repaint after a resize.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "analysis_core.h"
#include "app.h"

namespace {

// One window for the whole run, on the Graphs page before its first update
// so that no 3D view is ever drawn.
app::App* window(benchmark::State& state) {
    static std::unique_ptr<tk::Interp> interp;
    static std::unique_ptr<app::App> app;
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return nullptr;
    }
    if (!app) {
        analysis_core::use_base(GUSTFOLD_DIST_DIR);
        std::string home = (std::filesystem::temp_directory_path() / "gustfold-bench-XXXXXX").string();
        if (!mkdtemp(home.data())) {
            state.SkipWithError("no temporary home folder");
            return nullptr;
        }
        setenv("HOME", home.c_str(), 1);
        interp = tk::Interp::create("gustfold-bench");
        app = std::make_unique<app::App>(*interp);
        app->tabs->select(app->graphs);
        interp->run_until([&] { return app->graph_png.has_value(); });
    }
    return app.get();
}

void select_rows(app::App& a, int count) {
    a.root.call({*a.graph_list, "selection", "clear", 0, "end"});
    a.root.call({*a.graph_list, "selection", "set", 0, count - 1});
}

void BM_graphs_update_cache_hit(benchmark::State& state) {
    app::App* a = window(state);
    if (!a) return;
    select_rows(*a, 2);
    const char* kinds[] = {"Force vs wind speed", "Force vs scale"};
    for (const char* k : kinds) {
        a->set("graph", k);
        a->update();
    }
    std::size_t i = 0;
    for (auto _ : state) {
        a->set("graph", kinds[i++ % 2]);
        a->update();
        a->root.call({"update", "idletasks"});
    }
}
BENCHMARK(BM_graphs_update_cache_hit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_graphs_chart_drawn_anew(benchmark::State& state) {
    app::App* a = window(state);
    if (!a) return;
    select_rows(*a, static_cast<int>(state.range(0)));
    a->set("graph", "Force vs wind speed");
    for (auto _ : state) {
        a->graph_cache.clear();
        a->graph_requested.reset();
        a->graph_paint_key.reset();  // a new chart is always painted
        a->update();
        a->root.call({"update", "idletasks"});
    }
}
BENCHMARK(BM_graphs_chart_drawn_anew)->Arg(2)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_graphs_resize_repaint(benchmark::State& state) {
    app::App* a = window(state);
    if (!a) return;
    select_rows(*a, 2);
    a->update();
    a->root.call({"pack", "forget", *a->graph_canvas});
    const int sizes[2][2] = {{1000, 700}, {900, 620}};
    std::size_t i = 0;
    for (auto _ : state) {
        const int* s = sizes[i++ % 2];
        a->root.call({"place", *a->graph_canvas, "-in", a->plot_frame, "-x", 0, "-y", 0, "-width", s[0], "-height",
                      s[1]});
        a->root.call({"update", "idletasks"});  // the new size, and the debounce armed
        a->paint_graph();                        // what the debounce timer runs
        a->root.call({"update", "idletasks"});
    }
}
BENCHMARK(BM_graphs_resize_repaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
