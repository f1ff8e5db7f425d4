// The preferences file as a hand-edited one may be: read, made usable, its
// geometry brought within a screen, and written back in the file's format.

#include <cstdint>
#include <cstdlib>

#include "contract.h"
#include "json_read.h"
#include "prefs.h"

namespace {

void check_geometry(const std::string& text) {
    for (const auto& [sw, sh] : {std::pair{1600, 1000}, std::pair{1, 1}, std::pair{0, 0}, std::pair{7680, 4320}}) {
        const std::optional<std::string> fitted = app::fit_geometry(text, sw, sh);
        if (!fitted) continue;
        // A fitted text is its own fit, and its size and offsets are within the screen.
        fuzz::require(app::fit_geometry(*fitted, sw, sh) == fitted, "fitting twice changes the geometry");
        long long w = 0, h = 0;
        if (std::sscanf(fitted->c_str(), "%lldx%lld", &w, &h) == 2)
            fuzz::require(w >= 1 && h >= 1 && w <= std::max(1, sw) && h <= std::max(1, sh), "a size beyond the screen");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool home = (setenv("HOME", fuzz::scratch().c_str(), 1), true);
    (void)home;
    fuzz::put(app::PREF(), fuzz::text_of(data, size));
    const record::Record pref = app::usable(app::prefs());
    fuzz::require(pref.size() >= 4 && pref.keys()[0] == "theme" && pref.keys()[3] == "geometry", "keys out of place");
    for (const char* key : {"theme", "units", "geometry"}) fuzz::require(pref.at(key).is_text(), "a text value that is no text");
    fuzz::require(pref.at("font").is_int(), "a text size that is no whole number");
    check_geometry(pref.at("geometry").as_text());
    check_geometry(std::string(fuzz::text_of(data, size)));

    // What the window writes back reads back as the same four values.
    const std::string text = app::preferences_text(pref.at("theme").as_text(), pref.at("font").as_int(),
                                                   pref.at("units").as_text(), pref.at("geometry").as_text());
    const record::Value again = json_read::parse(text);
    fuzz::require(again.is_record() && again.as_record().size() == 4, "written preferences that do not read back");
    for (const char* key : {"theme", "font", "units", "geometry"})
        fuzz::require(again.as_record().at(key) == pref.at(key), "a written value that reads back changed");
    return 0;
}
