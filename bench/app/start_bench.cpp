// From a fresh interpreter to the window's first update: toolkit start,
// preferences, the whole widget tree, the theme, the 90 ms debounce and the
// first layout. The process launch itself is not included.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "analysis_core.h"
#include "app.h"

namespace {

void BM_start_to_first_update(benchmark::State& state) {
    static const bool ready = [] {
        analysis_core::use_base(GUSTFOLD_TEST_DATA "/app");
        std::string home = (std::filesystem::temp_directory_path() / "gustfold-bench-XXXXXX").string();
        if (!mkdtemp(home.data())) return false;
        setenv("HOME", home.c_str(), 1);
        return true;
    }();
    if (!ready) {
        state.SkipWithError("no temporary home folder");
        return;
    }
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        auto interp = tk::Interp::create("gustfold-bench");
        app::App window(*interp);
        interp->run_until([&] { return window.update_count > 0; });
        state.PauseTiming();
        window.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_start_to_first_update)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
