// calculate() per call with the index already loaded: the comparison and the
// charts call it many times per refresh.
#include <benchmark/benchmark.h>

#include "analysis_core.h"

namespace {

void BM_calculate(benchmark::State& state) {
    static const bool ready = [] {
        analysis_core::use_base(std::string(GUSTFOLD_TEST_DATA) + "/core/good");
        analysis_core::index();
        return true;
    }();
    benchmark::DoNotOptimize(ready);
    double angle = 0.0;
    for (auto _ : state) {
        angle = angle >= 355.0 ? 0.0 : angle + 7.5;
        record::Record r = analysis_core::calculate("AA", 15.0, angle, 1.225, 0.8, 1.0, 0.6, 1.0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_calculate);

void BM_projection(benchmark::State& state) {
    analysis_core::index();
    double angle = 0.0;
    for (auto _ : state) {
        angle = angle >= 355.0 ? 0.0 : angle + 7.5;
        benchmark::DoNotOptimize(analysis_core::projection("AA", angle));
    }
}
BENCHMARK(BM_projection);

}  // namespace
