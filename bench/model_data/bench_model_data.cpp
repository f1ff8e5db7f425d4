// Cost of the generator's two heavy steps for the largest animal: building
// the mesh and rasterising one silhouette (36 per model are made).
#include <benchmark/benchmark.h>

#include "animals.h"
#include "output.h"
#include "raster.h"

namespace {

using namespace model_gen;

// The strict comparison leaves the earlier entry in place on a tie. The list must hold at least
// one animal, since its front is read before the loop.
const AnimalDef& largest() {
    const AnimalDef* best = &animals().front();
    for (const auto& s : animals())
        if (s.target_triangles > best->target_triangles) best = &s;
    return *best;
}

// Built on the first call and kept, so a benchmark that fetches it before its timing loop does not
// count the build. The model is finished before it is flattened.
const FlatModel& flat() {
    static const FlatModel f = [] {
        const AnimalDef& s = largest();
        AnimalModel m = build_to_target(s);
        finish(m, s);
        return flatten(m, s.code);
    }();
    return f;
}

void BM_silhouette_broadside(benchmark::State& state) {
    const FlatModel& f = flat();
    long long longest = 0;
    for (int i = 0; i < 3; ++i) longest = std::max(longest, f.qmax[i] - f.qmin[i]);
    const double pixel = metres(longest) / 1024;
    // The pixel is the longest side over 1024, so that side spans about 1024 pixels whatever the
    // animal's size.
    for (auto _ : state) benchmark::DoNotOptimize(silhouette(f.v, f.f, 90.0, pixel).area_m2);
    state.counters["triangles"] = static_cast<double>(f.f.size());
}
BENCHMARK(BM_silhouette_broadside)->Unit(benchmark::kMillisecond);

void BM_build_largest(benchmark::State& state) {
    const AnimalDef& s = largest();
    // Worked out before the loop, so only the build itself is timed.
    const double edge = edge_for(s);
    for (auto _ : state) {
        AnimalModel m = s.build(edge);
        benchmark::DoNotOptimize(m.parts.size());
    }
}
BENCHMARK(BM_build_largest)->Unit(benchmark::kMillisecond);

}  // namespace
