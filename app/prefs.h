#pragma once
// The main module's constants, the stored preferences and the system theme
// query. The preferences file holds the appearance, text size, units and
// window geometry between runs; it is read once when the window is built and
// written once when it closes. The window decides what values to write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "record.h"

namespace app {

inline constexpr const char* VERSION = "0.2.10";
inline constexpr const char* BOOK_URL = "https://tollenby.example/ventara/";
inline constexpr const char* APP_IDENTITY = "Tollenby.Gustfold";

// "User_Manual.pdf" in the program's folder.
std::filesystem::path MANUAL_PATH();

// The user's settings folder: the home directory (HOME, else the password
// database) joined with ".gustfold". errors::FileSystemError when the home
// directory cannot be determined.
std::filesystem::path pref_folder();
// pref_folder() / "preferences.json".
std::filesystem::path PREF();

// theme "System", font 11, units "Both", geometry "1280x850", in this order.
record::Record DEFAULT();

// The stored preferences merged over DEFAULT: known keys keep their place,
// unknown keys are appended in file order. A file that cannot be read, is no
// JSON (a byte-order mark included) or holds no object gives DEFAULT.
record::Record prefs();

// The same record with every known value the window could not use replaced
// by its default: a theme or units that is no text, a font that is no whole
// number within MAX_TEXT_SIZE (its decimal text is accepted and becomes the
// number), a geometry
// that is no text. Whether the toolkit accepts the geometry is checked where
// it is applied.
record::Record usable(record::Record pref);

// A window geometry text ("1280x850", "1280x850+10+20", "+10-0", an optional
// leading "=") brought within a screen of screen_w × screen_h pixels: the size
// at most the screen's, the window's place (when given) such that the window
// lies on the screen, each offset keeping the edge it counts from. Nothing
// for a text that is no geometry.
std::optional<std::string> fit_geometry(std::string_view text, int screen_w, int screen_h);

// The largest text size the window accepts, in points (or, negative, in
// pixels). Larger text makes widgets taller or wider than the X server can
// draw, and it refuses them by ending the program.
inline constexpr long long MAX_TEXT_SIZE = 100;

// A text size written as plain decimal digits with an optional minus sign,
// at most MAX_TEXT_SIZE either way; nothing for any other text.
std::optional<long long> whole_number(std::string_view text);

// The file text for the four values, in the file's fixed format.
std::string preferences_text(const std::string& theme, long long font, const std::string& units,
                             const std::string& geometry);

// Creates the settings folder and replaces PREF with `text` through a
// temporary file, so that a failed write leaves the previous file intact.
// errors::FileSystemError on failure.
void write_preferences(const std::string& text);

// True when the user's apps are set to the dark theme; any failure is light.
bool system_dark();

}  // namespace app
