#pragma once
// A private copy of the viewer's fixture folder as the program folder, so
// that tests may remove files from it. Registered once per test binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "analysis_core.h"

class FixtureBase : public ::testing::Environment {
public:
    static std::filesystem::path& folder() {
        static std::filesystem::path f;
        return f;
    }
    void SetUp() override {
        namespace fs = std::filesystem;
        folder() = fs::temp_directory_path() / ("gustfold-viewer-" + std::to_string(::getpid()));
        fs::remove_all(folder());
        fs::copy(fs::path(GUSTFOLD_TEST_DATA) / "cpu_viewer", folder(), fs::copy_options::recursive);
        analysis_core::use_base(folder());
    }
    void TearDown() override { std::filesystem::remove_all(folder()); }
};
