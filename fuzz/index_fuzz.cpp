// The projection index: JSON of any shape, checked against a fixed register
// as the program does on first use, then every lookup the window makes.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "analysis_core.h"
#include "contract.h"

namespace {

// The register the index is checked against: the one of the core tests.
std::string register_text() {
    std::ifstream in(GUSTFOLD_FUZZ_REGISTER, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A failed open leaves the stream in a failed state, so this one test after the copy covers it
    // and stops the run.
    if (!in) fuzz::broken("cannot read", GUSTFOLD_FUZZ_REGISTER);
    return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ac = analysis_core;
    const auto& base = fuzz::scratch();
    // The comma expression makes the static's initialiser write the register once per process, on
    // the first non-skipped call; only the index file is rewritten for each input.
    static const bool written = (fuzz::put(base / "ch12_model_work" / "model_register.json", register_text()), true);
    (void)written;
    fuzz::put(base / "ch12_model_work" / "projection_index_full.json", fuzz::text_of(data, size));
    // Runs once both files are in place and before ac::index() is called for this input.
    ac::testing::reset(base);
    // Set only when the call inside contract succeeds; the failure branch returns before any use.
    const ac::ProjectionIndex* index = nullptr;
    if (!fuzz::contract([&] { index = &ac::index(); })) {
        fuzz::require(ac::INDEX() == nullptr, "a failed index was kept");
        return 0;
    }
    fuzz::contract([&] { (void)index->angles(); });
    for (const char* code : {"AA", "BB", "CC", "ZZ"}) {
        // The inner contracts let one lookup fail with a program error without skipping the rest.
        // If geometry itself fails, the outer one ends this block for the code.
        fuzz::contract([&] {
            const ac::ModelGeometry& g = index->geometry(code);
            fuzz::contract([&] { (void)g.bounds_min_m(); });
            fuzz::contract([&] { (void)g.bounds_max_m(); });
            fuzz::contract([&] { (void)g.bounding_dimensions_m(); });
            // Steps through 38 angles, from -5 to 180 inclusive.
            for (int degrees = -5; degrees <= 180; degrees += 5) {
                fuzz::contract([&] { (void)g.area(degrees); });
                fuzz::contract([&] {
                    const ac::ProjectionAxis& a = g.axis(degrees);
                    fuzz::contract([&] { (void)a.projection_width_m(); });
                    fuzz::contract([&] { (void)a.projection_height_m(); });
                    fuzz::contract([&] { (void)ac::mask_file(a); });
                });
            }
        });
        // These calls take the code rather than g, so they run even when geometry has failed, and
        // the angles include NaN and infinity.
        for (double angle : {0.0, 2.5, 92.5, 179.9, 271.0, -1e300, std::nan(""), HUGE_VAL}) {
            fuzz::contract([&] { (void)ac::projection(code, angle); });
            fuzz::contract([&] { (void)ac::preview(code, angle); });
            fuzz::contract([&] { (void)ac::calculate(code, "15", angle, "1.225", ".8", "1", ".6", "1"); });
        }
        // Covers a calculation with no angle, a speed text of "0" and the last two arguments left
        // to their defaults.
        fuzz::contract([&] { (void)ac::calculate(code, "0", std::nullopt, "1.225", ".8", "1"); });
    }
    return 0;
}
