/*
 * Loads, repairs and saves the user's preferences as one JSON file in a folder under the home
 * directory, and tells whether the system theme is dark. On the way in, prefs lays the stored
 * values over DEFAULT unchecked, and usable then swaps unfit ones for defaults. On the way out,
 * preferences_text formats the four values and write_preferences stores them. Reading falls back
 * to defaults on an errors::Error, while writing throws.
 */
#include "prefs.h"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "analysis_core.h"
#include "errors.h"
#include "files.h"
#include "json_read.h"
#include "platform.h"
#include "writers.h"

namespace fs = std::filesystem;

namespace app {

fs::path MANUAL_PATH() { return analysis_core::BASE() / "User_Manual.pdf"; }

// An empty HOME counts as unset, so the password database is asked next. Joining an empty path
// would give a folder relative to wherever the program was started.
fs::path pref_folder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".gustfold";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir) / ".gustfold";
    throw errors::FileSystemError("The home directory could not be determined.");
}

fs::path PREF() { return pref_folder() / "preferences.json"; }

record::Record DEFAULT() {
    return record::Record{{"theme", "System"}, {"font", 11}, {"units", "Both"}, {"geometry", "1280x850"}};
}

record::Record prefs() {
    std::string text;
    record::Value parsed;
    try {
        text = files::read_file(PREF());
        // The reader would skip a byte-order mark; the file format has none.
        if (text.compare(0, writers::UTF8_BOM.size(), writers::UTF8_BOM) == 0) return DEFAULT();
        parsed = json_read::parse(text);
    } catch (const errors::Error&) {
        return DEFAULT();
    }
    if (!parsed.is_record()) return DEFAULT();
    record::Record out = DEFAULT();
    // A stored value replaces its default without being looked at: a file with "font": "12" gives
    // a text here, and usable later makes it the number 12.
    for (const auto& [key, value] : parsed.as_record()) out.set(key, value);
    return out;
}

// The length is checked before std::stoll, so the conversion cannot overflow. "-12" gives -12 and
// "007" gives 7; "", "-", "+7" and " 7" give nothing.
std::optional<long long> whole_number(std::string_view t) {
    // Six digits reach far beyond any text size and stay well inside int.
    std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    if (i == t.size() || t.size() - i > 6) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(std::string(t));
}

namespace {

// A whole number as the text size: a JSON integer, or its decimal text.
std::optional<long long> font_number(const record::Value& v) {
    if (v.is_int()) {
        long long n = v.as_int();
        if (n > -1'000'000 && n < 1'000'000) return n;
        return std::nullopt;
    }
    if (v.is_text()) return whole_number(v.as_text());
    return std::nullopt;
}

}  // namespace

// Expects the four known keys to be present, as they are in a record from prefs.
record::Record usable(record::Record pref) {
    const record::Record defaults = DEFAULT();
    for (const char* key : {"theme", "units", "geometry"}) {
        if (!pref.at(key).is_text()) pref.set(key, defaults.at(key));
    }
    if (auto n = font_number(pref.at("font")))
        pref.set("font", *n);
    else
        pref.set("font", defaults.at("font"));
    return pref;
}

std::string preferences_text(const std::string& theme, long long font, const std::string& units,
                             const std::string& geometry) {
    return writers::json_pretty(record::Record{{"theme", theme}, {"font", font}, {"units", units}, {"geometry", geometry}});
}

void write_preferences(const std::string& text) {
    const fs::path file = PREF();
    std::error_code ec;
    // A folder that already exists is no error here. The error_code form lets a failure leave as
    // errors::FileSystemError, not as the library's own exception.
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw errors::FileSystemError("Could not create " + file.parent_path().string() + ": " + ec.message());
    files::write_file_atomic(file, text);
}

// Only an integer 0 means dark: 1, the text "0" or a missing value gives false. The catch takes
// everything because a replaced reader may throw any type.
bool system_dark() {
    try {
        auto v = platform::read_user_registry("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                              "AppsUseLightTheme");
        if (!v) return false;
        const auto* n = std::get_if<std::int64_t>(&*v);
        return n && *n == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace app
