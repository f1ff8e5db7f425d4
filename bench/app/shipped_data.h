#pragma once
// Set-up shared by the window benchmarks: the shipped data folder, a
// temporary home folder so that preferences and logs never touch the real
// one, and a display (make bench runs them under a virtual X server).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "analysis_core.h"

namespace bench_support {

// False, with the reason given to `state`, when the benchmark cannot run.
inline bool shipped_data_ready(benchmark::State& state) {
    static const bool made = [] {
        analysis_core::use_base(GUSTFOLD_DIST_DIR);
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

}  // namespace bench_support
