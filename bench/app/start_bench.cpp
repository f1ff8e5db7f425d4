// From a fresh interpreter to the window's first update: toolkit start,
// preferences, the whole widget tree, the theme, the 90 ms debounce and the
// first layout. The process launch itself is not included.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "analysis_core.h"
#include "app.h"
#include "shipped_data.h"

namespace {

void BM_start_to_first_update(benchmark::State& state) {
    if (!bench_support::window_bench_ready(state, GUSTFOLD_TEST_DATA "/app")) return;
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
