#pragma once
// Set-up shared by the window benchmarks: a data folder (the shipped one
// unless said), a temporary home folder so that preferences and logs never
// touch the real one, and a display (make bench runs them under a virtual
// X server).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "analysis_core.h"

namespace bench_support {

// False, with the reason given to `state`, when the benchmark cannot run.
// The data folder is chosen once per benchmark program.
inline bool window_bench_ready(benchmark::State& state, const char* base) {
    static const bool made = [base] {
        analysis_core::use_base(base);
        std::string home = (std::filesystem::temp_directory_path() / "gustfold-bench-XXXXXX").string();
        if (!mkdtemp(home.data())) return false;
        setenv("HOME", home.c_str(), 1);
        return true;
    }();
    if (!made) {
        state.SkipWithError("no temporary home folder");
        return false;
    }
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return false;
    }
    return true;
}

inline bool shipped_data_ready(benchmark::State& state) { return window_bench_ready(state, GUSTFOLD_DIST_DIR); }

}  // namespace bench_support
