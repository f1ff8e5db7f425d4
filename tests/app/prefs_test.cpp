// Reading, repairing and writing the preferences file, and the system theme
// query through the registry seam.

#include <gtest/gtest.h>

#include "errors.h"
#include "platform.h"
#include "prefs.h"
#include "support.h"
#include "writers.h"

using record::Record;
using test_support::slurp;
using test_support::spit;
using test_support::TempHome;

namespace {

std::string text_of(const Record& r) { return writers::json_pretty(r); }

TEST(Prefs, files_that_cannot_be_used_give_the_defaults) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file at all
    };
    const Case cases[] = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"not JSON", "theme = Dark"},
        {"truncated object", "{\"theme\": \"Dark\", "},
        {"a list", "[\"Dark\", 14]"},
        {"a number", "14"},
        {"a text", "\"Dark\""},
        {"byte-order mark", std::string(writers::UTF8_BOM) + "{\"theme\": \"Dark\"}"},
        {"not UTF-8", "{\"theme\": \"D\xff\xfe\"}"},
    };
    for (const Case& c : cases) {
        TempHome home;
        if (c.bytes) spit(home.prefs(), *c.bytes);
        EXPECT_EQ(text_of(app::prefs()), text_of(app::DEFAULT())) << c.name;
        if (c.bytes) {
            EXPECT_EQ(slurp(home.prefs()), *c.bytes) << c.name << ": the file is left untouched";
        }
    }
    // A folder where the file should be cannot be read.
    TempHome home;
    std::filesystem::create_directories(home.prefs());
    EXPECT_EQ(text_of(app::prefs()), text_of(app::DEFAULT()));
}

TEST(Prefs, file_values_merge_over_the_defaults_in_their_places) {
    TempHome home;
    spit(home.prefs(), "{\"units\": \"Metric\"}");
    EXPECT_EQ(text_of(app::prefs()),
              text_of(Record{{"theme", "System"}, {"font", 11}, {"units", "Metric"}, {"geometry", "1280x850"}}));

    spit(home.prefs(), "{\"extra\": [1], \"geometry\": \"900x700+5+6\", \"theme\": \"Dark\", \"font\": 14}");
    EXPECT_EQ(text_of(app::prefs()), text_of(Record{{"theme", "Dark"},
                                                    {"font", 14},
                                                    {"units", "Both"},
                                                    {"geometry", "900x700+5+6"},
                                                    {"extra", record::List{1}}}));
    // Every call makes a new record.
    Record a = app::prefs();
    a.set("theme", "Light");
    EXPECT_EQ(app::prefs().at("theme").as_text(), "Dark");
}

TEST(Prefs, geometries_are_brought_within_the_screen) {
    struct Case {
        const char* given;
        std::optional<std::string> fitted;  // on a screen of 1600 x 1000
    };
    const Case cases[] = {
        {"1280x850", "1280x850"},
        {"1280x850+10+20", "1280x850+10+20"},
        {"=1280x850-0-0", "1280x850-0-0"},  // offsets from the right and bottom edges stay so
        {"99999x1+0+0", "1600x1+0+0"},      // a width the X server cannot make
        {"99999999999999999999x99999999999999999999", "1600x1000"},
        {"0x0", "1x1"},
        {"1280x850+-5+20", "1280x850+0+20"},  // a negative offset counted from the left
        {"1280x850+99999+-99999", "1280x850+320+0"},
        {"1280x850-400-400", "1280x850-320-150"},
        {"1600x1000+5+5", "1600x1000+0+0"},
        {"+10+20", "+10+20"},
        {"+99999+99999", "+1599+999"},
        // No geometry at all.
        {"", std::nullopt},
        {"=", std::nullopt},
        {"huge please", std::nullopt},
        {"1280", std::nullopt},
        {"1280x", std::nullopt},
        {"x850", std::nullopt},
        {"1280x850+10", std::nullopt},
        {"1280x850+10+20+30", std::nullopt},
        {"1280x850 +10+20", std::nullopt},
        {"1280X850", std::nullopt},
        {"-1280x850", std::nullopt},
        {"1280x850++10+20", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app::fit_geometry(c.given, 1600, 1000), c.fitted) << c.given;
    // A screen smaller than the default window.
    EXPECT_EQ(app::fit_geometry("1280x850+10+10", 800, 600), "800x600+0+0");
}

TEST(Prefs, values_the_window_cannot_use_fall_back_one_by_one) {
    struct Case {
        const char* key;
        record::Value given;
        record::Value used;
    };
    const Case cases[] = {
        {"font", "14", 14},
        {"font", 16, 16},
        {"font", 14.0, 11},
        {"font", true, 11},
        {"font", "14pt", 11},
        {"font", "", 11},
        {"font", 12345678901LL, 11},
        {"font", record::none, 11},
        // Text far larger makes widgets the X server refuses to draw.
        {"font", 100, 100},
        {"font", -100, -100},
        {"font", 101, 11},
        {"font", "-101", 11},
        {"font", 5000, 11},
        {"theme", 3, "System"},
        {"theme", "dark", "dark"},  // a text is taken as it is (it shows as light)
        {"units", record::List{}, "Both"},
        {"geometry", 1280, "1280x850"},
        {"geometry", "garbage", "garbage"},  // the toolkit judges texts when it applies them
    };
    for (const Case& c : cases) {
        Record pref = app::DEFAULT();
        pref.set(c.key, c.given);
        pref.set("extra", "kept");
        Record out = app::usable(pref);
        EXPECT_EQ(out.at(c.key), c.used) << c.key << " = " << writers::json_pretty(c.given);
        EXPECT_EQ(out.at("extra").as_text(), "kept");
        EXPECT_EQ(out.keys(), pref.keys());
    }
}

TEST(Prefs, the_written_file_has_the_exact_format) {
    TempHome home;
    app::write_preferences(app::preferences_text("Dark", 14, "US customary", "1280x850+40+30"));
    EXPECT_EQ(slurp(home.prefs()),
              "{\n"
              "  \"theme\": \"Dark\",\n"
              "  \"font\": 14,\n"
              "  \"units\": \"US customary\",\n"
              "  \"geometry\": \"1280x850+40+30\"\n"
              "}");
    // Outside ASCII everything is escaped, and the result reads back.
    app::write_preferences(app::preferences_text("Dunkel\u00e9", 11, "Both", "1280x850"));
    EXPECT_NE(slurp(home.prefs()).find("\"Dunkel\\u00e9\""), std::string::npos);
    EXPECT_EQ(app::prefs().at("theme").as_text(), "Dunkel\u00e9");
}

TEST(Prefs, a_failed_write_leaves_the_previous_file_and_no_temporary_behind) {
    TempHome home;
    const std::string before = app::preferences_text("Light", 12, "Metric", "1000x700");
    app::write_preferences(before);
    // The target name now holds a folder with content: the rename over it must fail.
    std::filesystem::remove(home.prefs());
    spit(home.prefs() / "inside", "x");
    EXPECT_THROW(app::write_preferences(app::preferences_text("Dark", 14, "Both", "1x1")), errors::FileSystemError);
    EXPECT_EQ(slurp(home.prefs() / "inside"), "x");
    for (const auto& entry : std::filesystem::directory_iterator(home.folder()))
        EXPECT_EQ(entry.path().filename(), "preferences.json") << "left behind: " << entry.path();

    // A settings folder that cannot be made is a file-system error too.
    TempHome other;
    spit(other.path / ".gustfold", "a file, not a folder");
    EXPECT_THROW(app::write_preferences(before), errors::FileSystemError);
}

TEST(Prefs, the_home_folder_comes_from_HOME) {
    TempHome home;
    EXPECT_EQ(app::PREF(), home.path / ".gustfold" / "preferences.json");
}

TEST(SystemDark, only_the_integer_zero_means_dark) {
    struct Case {
        const char* name;
        std::function<std::optional<platform::RegistryValue>()> answer;
        bool dark;
    };
    const Case cases[] = {
        {"0", [] { return platform::RegistryValue{std::int64_t{0}}; }, true},
        {"1", [] { return platform::RegistryValue{std::int64_t{1}}; }, false},
        {"text 0", [] { return platform::RegistryValue{std::string("0")}; }, false},
        {"missing", [] { return std::optional<platform::RegistryValue>(); }, false},
        {"read error", []() -> std::optional<platform::RegistryValue> { throw errors::FileSystemError("denied"); },
         false},
    };
    for (const Case& c : cases) {
        std::string key, name;
        platform::set_registry_reader([&](std::string_view k, std::string_view n) {
            key = k;
            name = n;
            return c.answer();
        });
        EXPECT_EQ(app::system_dark(), c.dark) << c.name;
        EXPECT_EQ(key, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
        EXPECT_EQ(name, "AppsUseLightTheme");
    }
    // This platform's own registry answers nothing: light.
    platform::set_registry_reader({});
    EXPECT_FALSE(app::system_dark());
}

}  // namespace
