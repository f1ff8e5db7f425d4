// The render service's own costs: starting a worker up to its first reply,
// and what a request adds to the render itself once the mesh is loaded. The
// program starts itself in worker mode. Built twice: on the small box fixture,
// and on the shipped data folder with its largest model.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "analysis_core.h"
#include "cpu_viewer.h"
#include "render_async.h"

namespace {

using render_async::AsyncRenderer;
using render_async::RenderReply;
using render_async::ViewKey;
using Clock = std::chrono::steady_clock;

std::filesystem::path self_exe() { return std::filesystem::canonical("/proc/self/exe"); }

// The model to render: the one with the largest mesh file in the register.
const std::string& model() {
    static const std::string code = [] {
        std::string best;
        std::uintmax_t best_size = 0;
        for (const auto& e : analysis_core::MODELS()) {
            std::error_code ec;
            auto size = std::filesystem::file_size(analysis_core::mesh_file(e), ec);
            if (!ec && (best.empty() || size > best_size)) {
                best = e.code();
                best_size = size;
            }
        }
        return best;
    }();
    return code;
}

ViewKey view(double az, std::pair<int, int> size) {
    ViewKey k;
    k.code = model();
    k.mode = "Shaded model";
    k.size = size;
    k.az = az;
    return k;
}

// Polls without sleeping, so that the figure is the service's and not a timer's.
RenderReply wait_reply(AsyncRenderer& r) {
    for (;;) {
        if (auto reply = r.poll()) return std::move(*reply);
        std::this_thread::yield();
    }
}

// Starting a worker from `program` up to its first reply, every iteration.
void start_to_first_reply(benchmark::State& state, const std::filesystem::path& program) {
    for (auto _ : state) {
        AsyncRenderer r(program);
        auto t0 = Clock::now();
        r.request(view(90, {300, 200}));
        auto reply = wait_reply(r);
        auto t1 = Clock::now();
        if (!reply.ok()) state.SkipWithError(reply.error.value_or("failed").c_str());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        r.close();
    }
}

void BM_WorkerStartToFirstReply(benchmark::State& state) { start_to_first_reply(state, self_exe()); }
BENCHMARK(BM_WorkerStartToFirstReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same with the program's own file as the worker, which also loads the
// window's libraries before it can start; it finds its data folder beside it.
void BM_ProgramWorkerStartToFirstReply(benchmark::State& state) {
    const std::filesystem::path program = std::filesystem::path(GUSTFOLD_DIST_DIR) / "gustfold";
    if (std::string(RENDER_BENCH_BASE) != GUSTFOLD_DIST_DIR || !std::filesystem::exists(program)) {
        state.SkipWithError("the program and its shipped data are not built");
        return;
    }
    start_to_first_reply(state, program);
}
BENCHMARK(BM_ProgramWorkerStartToFirstReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The render alone, in this process, for the same views as the next benchmark.
void BM_RenderInProcess(benchmark::State& state) {
    cpu_viewer::Viewer viewer;
    const std::pair<int, int> size{int(state.range(0)), int(state.range(1))};
    double az = 0;
    for (auto _ : state) {
        viewer.az = az = az + 1;
        auto out = viewer.render(model(), "Shaded model", 1.0, false, size, false);
        benchmark::DoNotOptimize(out.first.rgb.data());
    }
}
BENCHMARK(BM_RenderInProcess)->Args({700, 420})->Args({300, 200})->Args({100, 100})->Unit(benchmark::kMillisecond);

// Request to adopted reply with a warm worker; a new camera angle each time.
void BM_RequestToReply(benchmark::State& state) {
    AsyncRenderer r(self_exe());
    const std::pair<int, int> size{int(state.range(0)), int(state.range(1))};
    r.request(view(0, size));
    if (!wait_reply(r).ok()) state.SkipWithError("warm-up render failed");
    double az = 0;
    for (auto _ : state) {
        r.request(view(az = az + 1, size));
        auto reply = wait_reply(r);
        benchmark::DoNotOptimize(reply.data->data());
    }
    r.close();
}
BENCHMARK(BM_RequestToReply)->Args({700, 420})->Args({300, 200})->Args({100, 100})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const char* fixture = RENDER_BENCH_BASE;
    if (render_async::is_worker_invocation(argc, argv)) {
        try {
            analysis_core::use_base(fixture);
            analysis_core::MODELS();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "render worker: %s\n", e.what());
            return 1;
        }
        return render_async::worker_main(argc, argv);
    }
    analysis_core::use_base(fixture);
    try {
        std::fprintf(stderr, "model %s from %s\n", model().c_str(), fixture);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no model data in %s: %s\n", fixture, e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
