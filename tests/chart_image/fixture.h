#pragma once
// Chart requests over the fixture data folder: eleven made-up models AA..KK
// whose areas are simple (AA 1.1 m² and BB 0.6 m² at every angle, CC rising
// by 0.01 m² per 5° axis, the others |cos|/|sin| mixtures).

#include <mutex>
#include <string>
#include <vector>

#include "analysis_core.h"
#include "record.h"

namespace chart_fixture {

inline void use_data() {
    static std::once_flag once;
    std::call_once(once, [] { analysis_core::use_base(GUSTFOLD_TEST_DATA "/chart_image"); });
}

inline const char* const CODES[] = {"AA", "BB", "CC", "DD", "EE", "FF", "GG", "HH", "II", "JJ", "KK"};

inline record::Record dark() {
    return {{"bg", "#151b23"}, {"panel", "#222c38"}, {"fg", "#edf1f5"}, {"muted", "#aebbc8"}};
}
inline record::Record light() {
    return {{"bg", "#f2f4f6"}, {"panel", "#ffffff"}, {"fg", "#18232c"}, {"muted", "#52616d"}};
}

// [code, [speed, angle, rho, cd, scale, low, high]]
inline record::Value entry(const std::string& code, record::Value speed = 15.0, record::Value angle = 90.0,
                           double rho = 1.225, double cd = 0.8, double scale = 1.0, double low = 0.6,
                           double high = 1.0) {
    return record::List{record::Value(code), record::Value(record::List{speed, angle, rho, cd, scale, low, high})};
}

inline record::Record spec(const std::string& kind, record::List entries, bool sensitivity = true,
                           record::List snapshots = {}, record::Record palette = dark(), int font = 10) {
    return {{"kind", kind},           {"entries", std::move(entries)}, {"palette", std::move(palette)},
            {"font", font},           {"sensitivity", sensitivity},    {"snapshots", std::move(snapshots)}};
}

}  // namespace chart_fixture
