// One whole chart per iteration (series, drawing and PNG encoding), for every
// kind with two and with eleven animals of the fixture data folder.

#include <benchmark/benchmark.h>

#include <string>

#include "analysis_core.h"
#include "chart_image.h"

namespace {

using record::List;
using record::Record;
using record::Value;

// request() indexes this table without a check, so it can serve at most 11 animals.
const char* const CODES[] = {"AA", "BB", "CC", "DD", "EE", "FF", "GG", "HH", "II", "JJ", "KK"};

Record request(std::string_view kind, int animals) {
    // Snapshots stay empty for every kind but "Captured conditions".
    List entries, snapshots;
    for (int i = 0; i < animals; ++i) {
        // Each animal gets its own wind speed: 15 for the first, 18 for the second, 45 for the
        // eleventh.
        const double speed = 15.0 + 3 * i;
        // The seven numbers are the ones calculate() takes below, in the same order; change both
        // together.
        entries.push_back(List{Value(CODES[i]), Value(List{speed, 90.0, 1.225, 0.8, 1.0, 0.6, 1.0})});
        if (kind == "Captured conditions")
            snapshots.push_back(analysis_core::calculate(CODES[i], speed, 90.0, 1.225, 0.8, 1.0,
                                                         analysis_core::NumArg(0.6), analysis_core::NumArg(1.0)));
    }
    return {{"kind", std::string(kind)},
            {"entries", entries},
            {"palette", Record{{"bg", "#151b23"}, {"panel", "#222c38"}, {"fg", "#edf1f5"}, {"muted", "#aebbc8"}}},
            {"font", 11},
            {"sensitivity", true},
            {"snapshots", snapshots}};
}

void BM_chart(benchmark::State& state) {
    const std::string_view kind = chart_image::KINDS[state.range(0)];
    // Built before the loop, so the calculate() calls behind the snapshots are not timed.
    const Record spec = request(kind, static_cast<int>(state.range(1)));
    state.SetLabel(std::string(kind));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string png = chart_image::chart(spec);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // The size of the last iteration's PNG, not a sum.
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

void Args(benchmark::internal::Benchmark* b) {
    // Seven kinds by two animal counts give 14 runs; each kind must be a valid index into KINDS.
    for (int kind = 0; kind < 7; ++kind)
        for (int animals : {2, 11}) b->Args({kind, animals});
}

// Initialised for its side effect: the data folder is set before main() runs a benchmark.
const bool data = [] {
    analysis_core::use_base(GUSTFOLD_TEST_DATA "/chart_image");
    return true;
}();

}  // namespace

BENCHMARK(BM_chart)->Apply(Args)->Unit(benchmark::kMillisecond);
