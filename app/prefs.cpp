#include "prefs.h"

#include <algorithm>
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
    for (const auto& [key, value] : parsed.as_record()) out.set(key, value);
    return out;
}

std::optional<long long> whole_number(std::string_view t) {
    // Six digits reach far beyond any text size and stay well inside int.
    std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    if (i == t.size() || t.size() - i > 6) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    const long long n = std::stoll(std::string(t));
    if (n < -MAX_TEXT_SIZE || n > MAX_TEXT_SIZE) return std::nullopt;
    return n;
}

namespace {

// Decimal digits at `i` as a number, saturating far above any screen; false
// when there are none.
bool digits(std::string_view t, std::size_t& i, long long& out) {
    const std::size_t start = i;
    out = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) out = std::min(out * 10 + (t[i] - '0'), 1'000'000'000LL);
    return i > start;
}

}  // namespace

std::optional<std::string> fit_geometry(std::string_view t, int screen_w, int screen_h) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '=') ++i;
    long long w = 0, h = 0;
    const bool sized = i < t.size() && t[i] >= '0' && t[i] <= '9';
    if (sized) {
        digits(t, i, w);
        if (i == t.size() || t[i] != 'x') return std::nullopt;
        ++i;
        if (!digits(t, i, h)) return std::nullopt;
        // The window manager keeps a window at least one pixel in each direction.
        w = std::clamp<long long>(w, 1, std::max(1, screen_w));
        h = std::clamp<long long>(h, 1, std::max(1, screen_h));
    }
    std::string out = sized ? std::to_string(w) + "x" + std::to_string(h) : std::string();
    if (i == t.size()) return sized ? std::optional<std::string>(out) : std::nullopt;
    // Offsets: "+" counts from the left (top) edge, "-" from the right
    // (bottom); a value may itself be negative ("+-5").
    const long long rooms[2] = {screen_w - std::max(1LL, w), screen_h - std::max(1LL, h)};
    for (const long long room : rooms) {
        if (i == t.size() || (t[i] != '+' && t[i] != '-')) return std::nullopt;
        out += t[i++];
        const bool negative = i < t.size() && t[i] == '-';
        if (negative) ++i;
        long long v = 0;
        if (!digits(t, i, v)) return std::nullopt;
        out += std::to_string(std::clamp(negative ? -v : v, 0LL, std::max(0LL, room)));
    }
    if (i != t.size()) return std::nullopt;
    return out;
}

namespace {

// A whole number as the text size: a JSON integer, or its decimal text.
std::optional<long long> font_number(const record::Value& v) {
    if (v.is_int()) {
        const long long n = v.as_int();
        if (n >= -MAX_TEXT_SIZE && n <= MAX_TEXT_SIZE) return n;
        return std::nullopt;
    }
    if (v.is_text()) return whole_number(v.as_text());
    return std::nullopt;
}

}  // namespace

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
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw errors::FileSystemError("Could not create " + file.parent_path().string() + ": " + ec.message());
    files::write_file_atomic(file, text);
}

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
