// The Explore page with the shipped data: an update whose key is unchanged,
// the paint of a level silhouette, and a click on "Shaded model" until the
// rendered picture is on the canvas (first view after start, and a second
// view with the worker already up). Needs a display (make bench runs it
// under a virtual X server).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "analysis_core.h"
#include "app.h"
#include "render_async.h"

namespace {

bool prepare(benchmark::State& state) {
    static const bool ready = [] {
        analysis_core::use_base(GUSTFOLD_DIST_DIR);
        std::string home = (std::filesystem::temp_directory_path() / "gustfold-bench-XXXXXX").string();
        if (!mkdtemp(home.data())) return false;
        setenv("HOME", home.c_str(), 1);
        return true;
    }();
    if (!ready) state.SkipWithError("no temporary home folder");
    else if (!std::getenv("DISPLAY")) state.SkipWithError("needs a display (run under xvfb-run)");
    return ready && std::getenv("DISPLAY");
}

// A window on the shipped data whose first update has run.
struct Window {
    std::unique_ptr<tk::Interp> interp = tk::Interp::create("gustfold-bench");
    std::unique_ptr<app::App> app;
    Window() {
        app = std::make_unique<app::App>(*interp);
        app->worker_program = GUSTFOLD_DIST_DIR "/gustfold";
        interp->call({"update"});
        settle();
    }
    ~Window() { app->close(); }
    void settle() { interp->run_until([&] { return !app->pending; }); }
    bool picture_on_canvas() const {
        return app->paint_key && std::holds_alternative<app::PicturePaint>(*app->paint_key) &&
               std::get<app::PicturePaint>(*app->paint_key).key.mode == app->v("mode");
    }
    // Writes the display mode as the combo box does and waits for the rendered picture.
    void click_mode(const char* mode) {
        app->set("mode", mode);
        interp->run_until([&] { return picture_on_canvas(); });
    }
};

void BM_update_unchanged_key(benchmark::State& state) {
    if (!prepare(state)) return;
    Window w;
    for (auto _ : state) w.app->update();
}
BENCHMARK(BM_update_unchanged_key)->Unit(benchmark::kMicrosecond);

void BM_level_silhouette_paint_1000x600(benchmark::State& state) {
    if (!prepare(state)) return;
    Window w;
    // Grow the window until the view canvas is 1000 × 600.
    const auto size = [&] {
        return std::pair{w.interp->call({"winfo", "width", w.app->view}).to_int(w.interp->raw()),
                         w.interp->call({"winfo", "height", w.app->view}).to_int(w.interp->raw())};
    };
    auto [cw, ch] = size();
    w.interp->call({"wm", "geometry", ".", std::to_string(1280 + 1000 - cw) + "x" + std::to_string(850 + 600 - ch)});
    for (int i = 0; i < 200 && size() != std::pair{1000, 600}; ++i) {
        w.interp->call({"after", 10});
        w.interp->call({"update"});
    }
    w.settle();
    if (size() != std::pair{1000, 600}) {
        const auto [gw, gh] = size();
        state.SkipWithError(("the view is " + std::to_string(gw) + " x " + std::to_string(gh) + ", not 1000 x 600").c_str());
        return;
    }
    double angle = 0;
    for (auto _ : state) {
        // A new wind angle each time: a new key, a new silhouette, one paint.
        state.PauseTiming();
        angle = angle >= 175 ? 0 : angle + 5;
        w.app->set("angle", angle);
        w.app->update();  // recalculates and paints
        state.ResumeTiming();
        w.app->render_key.reset();
        w.app->paint_key.reset();
        w.app->draw_view();
    }
}
BENCHMARK(BM_level_silhouette_paint_1000x600)->Unit(benchmark::kMillisecond);

// From the click to the picture: the 90 ms debounce, the worker's start and
// mesh load, the render, the 40 ms poll and the paint.
void BM_click_to_shaded_first_view(benchmark::State& state) {
    if (!prepare(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        Window w;  // the largest model is the first one
        state.ResumeTiming();
        w.click_mode("Shaded model");
    }
}
BENCHMARK(BM_click_to_shaded_first_view)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_click_to_shaded_second_view(benchmark::State& state) {
    if (!prepare(state)) return;
    Window w;
    w.click_mode("Wireframe");  // the worker is up and holds the mesh
    bool shaded = false;
    for (auto _ : state) {
        shaded = !shaded;
        w.click_mode(shaded ? "Shaded model" : "Textured model");
    }
}
BENCHMARK(BM_click_to_shaded_second_view)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
