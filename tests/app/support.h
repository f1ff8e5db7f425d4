#pragma once
// Shared pieces of the window tests: a fresh interpreter with Tk per test,
// event pumping for a while, and a private home folder so that preferences
// and the timing log never touch the real one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_core.h"
#include "tk_layer.h"

namespace test_support {

inline void pump(tk::Interp& interp, int ms) {
    tk::Timers t(interp.life());
    bool done = false;
    t.after(ms, [&] { done = true; });
    interp.run_until([&] { return done; });
}

// Runs the event loop until `done` answers true, for at most `limit_ms`;
// answers whether it did. Tests wait on conditions, never on fixed sleeps,
// so a busy machine only makes them slower.
inline bool wait_for(tk::Interp& interp, const std::function<bool()>& done, int limit_ms = 10000) {
    tk::Timers t(interp.life());
    bool expired = false;
    t.after(limit_ms, [&] { expired = true; });
    interp.run_until([&] { return expired || done(); });
    return done();
}

// The elements of a command's list result, as texts.
inline std::vector<std::string> list_of(tk::Interp& interp, std::initializer_list<tk::Obj> words) {
    std::vector<std::string> out;
    for (const tk::Obj& o : interp.call(words).elements(interp.raw())) out.push_back(o.str());
    return out;
}

// The first widget below `parent` whose -text is `text`, or "".
inline std::string find_widget(tk::Interp& interp, const std::string& parent, const std::string& text) {
    for (const std::string& c : list_of(interp, {"winfo", "children", parent})) {
        std::string own;
        try {
            own = interp.call({c, "cget", "-text"}).str();
        } catch (const tk::TclError&) {
        }
        if (own == text) return c;
        if (std::string deeper = find_widget(interp, c, text); !deeper.empty()) return deeper;
    }
    return {};
}

// Points the analysis core at the program folder of the build, with the
// shipped data; register it as a global test environment.
class ShippedData : public ::testing::Environment {
public:
    void SetUp() override { analysis_core::use_base(GUSTFOLD_DIST_DIR); }
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A temporary HOME for the test's lifetime.
class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gustfold-home-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        if (const char* h = std::getenv("HOME")) old_ = h;
        setenv("HOME", path.c_str(), 1);
    }
    ~TempHome() {
        setenv("HOME", old_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path folder() const { return path / ".gustfold"; }
    std::filesystem::path prefs() const { return folder() / "preferences.json"; }
    std::filesystem::path log() const { return folder() / "performance.log"; }
    // The entries of the home folder but the program's own, where an update
    // slow enough to be logged (a loaded machine) writes the timing log.
    std::ptrdiff_t entries_beside_folder() const {
        std::ptrdiff_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(path)) n += e.path() != folder();
        return n;
    }
    std::filesystem::path path;

private:
    std::string old_;
};

}  // namespace test_support
