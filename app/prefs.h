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
// number (its decimal text is accepted and becomes the number), a geometry
// that is no text. Whether the toolkit accepts the geometry is checked where
// it is applied.
record::Record usable(record::Record pref);

// A text size written as plain decimal digits with an optional minus sign,
// small enough for the toolkit; nothing for any other text.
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
