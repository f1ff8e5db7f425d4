// The main window under Xvfb with the real Tk: construction and start
// values, settings and their traces, the debounced update, the page
// container, the control column, the appearance, the heartbeat and timing
// log, and what closing writes.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <unistd.h>

#include "analysis_core.h"
#include "app.h"
#include "start.h"
#include "platform.h"
#include "prefs.h"
#include "support.h"

using test_support::pump;
using test_support::wait_for;
using test_support::slurp;
using test_support::spit;
using test_support::TempHome;
using tk::Obj;

namespace {

// Drives the application window, and its page container on its own, through a real Tk interpreter,
// then reads the outcome from App's members, from the widgets and from the files written. This
// environment points analysis_core at the fixture data before the first test runs. Many checks
// turn on app->pending, the id of the one delayed update: writes to settings, page changes and
// view resizes arm it, finish_update() lets it run, and disarm() clears it so that the next action
// can be judged alone. Closing ends the path by saving the preferences, stopping the timers and
// destroying the window.
class DataFolder : public ::testing::Environment {
public:
    void SetUp() override { analysis_core::use_base(GUSTFOLD_TEST_DATA "/app"); }
};
::testing::Environment* const data_folder = ::testing::AddGlobalTestEnvironment(new DataFolder);

// Fixture for one App in a temporary home. home is declared first, so it exists before the
// interpreter and the App and outlives both. TearDown releases app before interp, because the App
// was built on that interpreter and its timers and variables belong to it.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_registry_reader({});
        interp = tk::Interp::create("gustfold-test");
    }
    void TearDown() override {
        app.reset();
        interp.reset();
        // The theme test installs a reader that holds its loop variable by reference, so it must
        // be removed before another test can ask it.
        platform::set_registry_reader({});
    }
    // Left to each test instead of SetUp, so that preference files or a blocked folder can be put
    // in place before the App reads them.
    void start() { app = std::make_unique<app::App>(*interp); }
    // Lets the window map and its first update run, then clears the count.
    void settle() {
        // Mapping the window brings resize events, which can ask for an update themselves, so they
        // are handled before the wait for the pending one.
        t({"update"});
        finish_update();
        app->update_count = 0;
    }
    // Runs the event loop until no update is pending.
    void finish_update() {
        interp->run_until([&] { return !app->pending; });
    }
    std::string t(std::initializer_list<Obj> words) { return interp->call(words).str(); }
    std::vector<std::string> list(std::initializer_list<Obj> words) { return test_support::list_of(*interp, words); }
    // The first widget below `parent` whose -text is `text`.
    std::string find(const std::string& parent, const std::string& text) {
        return test_support::find_widget(*interp, parent, text);
    }
    // A stored id alone proves little, since its timer may have fired or been cancelled; the timer
    // list has to know it too.
    bool armed() const { return app->pending && app->timers.armed(*app->pending); }
    void disarm() {
        // Clearing the id without cancelling would leave the timer to fire during a later step and
        // disturb what that step measures.
        if (app->pending) app->timers.cancel(*app->pending);
        app->pending.reset();
    }

    TempHome home;
    std::unique_ptr<tk::Interp> interp;
    std::unique_ptr<app::App> app;
};

// ---- Construction ---------------------------------------------------------------

TEST_F(Window, starts_with_every_setting_and_switch_at_its_start_value) {
    start();
    // The texts are compared exactly as stored: .80 and 1.00 keep their typed form and are not
    // turned into 0.8 and 1.0.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"animal", "Horse (Equus caballus)"}, {"wind", "15"}, {"angle", "90"}, {"rho", "1.225"},
        {"cd", ".80"}, {"scale", "1"}, {"low", ".60"}, {"high", "1.00"}, {"walking", "0"}, {"heading", "0"},
        {"bearing", "90"}, {"theme", "System"}, {"font", "11"}, {"units", "Both"}, {"mode", "Silhouette"},
        {"framing", "Fit to window"}, {"coeff", "Common"}, {"graph", "Force vs wind speed"},
        {"ref", "Horse (Equus caballus)"}, {"compare_mode", "All animals"}, {"edit_scale", "1"},
        {"edit_cd", ".80"}, {"edit_low", ".60"}, {"edit_high", "1.00"}};
    // The loop below looks only at keys listed here, so the size check is what notices a setting
    // that was added to the App but not to this list of 24.
    ASSERT_EQ(app->vars.size(), expected.size());
    for (const auto& [key, text] : expected) EXPECT_EQ(app->v(key), text) << key;

    EXPECT_FALSE(app->animate->boolean());
    EXPECT_FALSE(app->motion->boolean());
    EXPECT_TRUE(app->link->boolean());
    EXPECT_FALSE(app->grid->boolean());
    EXPECT_TRUE(app->measure->boolean());
    EXPECT_FALSE(app->sensitivity->boolean());
    EXPECT_FALSE(app->advanced->boolean());

    // Pairs of shown name and short key. Their order counts: Horse, Dog, Cat, which is not
    // alphabetical.
    EXPECT_EQ(app->names, (std::vector<std::pair<std::string, std::string>>{
                              {"Horse (Equus caballus)", "horse"}, {"Dog (Canis familiaris)", "dog"},
                              {"Cat (Felis catus)", "cat"}}));
    EXPECT_EQ(app->status->text(), "Ready");
    // Both texts are still empty because the first update is merely armed, as checked further
    // down, and has not run.
    EXPECT_EQ(t({app->result_text, "cget", "-text"}), "");
    EXPECT_EQ(t({app->camera_text, "cget", "-text"}), "");
    EXPECT_EQ(t({app->adv_btn, "cget", "-text"}), "Show advanced settings");
    // The setting holds the text 90 while the slider reports a floating-point 90.0, so the two
    // cannot be compared as strings.
    EXPECT_EQ(t({app->angle_slider, "get"}), "90.0");
    EXPECT_EQ(t({app->angle_slider, "instate", "disabled"}), "0");
    EXPECT_EQ(app->tabs->select(), app->explore);
    // An empty manager means that the frame exists but is not packed. The optional parts are built
    // at the start and shown later by packing them.
    EXPECT_EQ(t({"winfo", "manager", app->motion_frame}), "");
    EXPECT_EQ(t({"winfo", "manager", app->adv_frame}), "");

    EXPECT_EQ(t({"wm", "title", "."}), "Gustfold | Ventara");
    EXPECT_EQ(t({"wm", "minsize", "."}), "1000 690");
    ASSERT_TRUE(app->app_icon);  // the fixture folder has an icon
    EXPECT_EQ(t({"image", "width", *app->app_icon}), "32");
    EXPECT_EQ(app->pref.at("geometry").as_text(), "1280x850");
    EXPECT_TRUE(armed());  // the first update
    EXPECT_TRUE(app->timing_job && app->timers.armed(*app->timing_job));
}

// The size is given as the string "12" although closing writes a bare number, so the quoted form
// has to be accepted. It must arrive in three places: the setting, the combo box and the named
// font.
TEST_F(Window, stored_preferences_become_start_texts_and_the_window_size) {
    spit(home.prefs(), "{\"theme\": \"Dark\", \"font\": \"12\", \"units\": \"Metric\", \"geometry\": \"1100x720\"}");
    start();
    EXPECT_EQ(app->v("theme"), "Dark");
    EXPECT_EQ(app->v("font"), "12");
    EXPECT_EQ(app->v("units"), "Metric");
    t({"update"});
    // wm geometry appends a position, as in 1100x720+0+0, so only the beginning of the answer is
    // compared.
    EXPECT_EQ(t({"wm", "geometry", "."}).rfind("1100x720", 0), 0u);
    std::string shown;
    // The combo box is recognised by the variable it is bound to, so the test does not depend on
    // its widget name.
    for (const std::string& c : list({"winfo", "children", ".outer.bar"}))
        if (t({"winfo", "class", c}) == "TCombobox" && t({c, "cget", "-textvariable"}) == app->var("font").name())
            shown = t({c, "get"});
    EXPECT_EQ(shown, "12");
    EXPECT_EQ(t({"font", "configure", "TkDefaultFont", "-size"}), "12");
}

// Two unusable values with separate fallbacks: the size of the window and the size of the text.
// The geometry must be corrected in pref as well as on screen, because closing in full screen
// writes the one kept in pref.
TEST_F(Window, a_geometry_the_toolkit_rejects_falls_back_to_the_default) {
    spit(home.prefs(), "{\"geometry\": \"huge please\", \"font\": \"big\"}");
    start();
    t({"update"});
    EXPECT_EQ(app->pref.at("geometry").as_text(), "1280x850");
    EXPECT_EQ(t({"wm", "geometry", "."}).rfind("1280x850", 0), 0u);
    EXPECT_EQ(app->v("font"), "11");
}

TEST_F(Window, the_window_cannot_be_made_smaller_than_its_minimum) {
    start();
    // The request is below the minimum on both axes, so Tk has to raise 600 to 1000 and 400 to
    // 690.
    t({"wm", "geometry", ".", "600x400"});
    t({"update"});
    EXPECT_EQ(t({"winfo", "width", "."}), "1000");
    EXPECT_EQ(t({"winfo", "height", "."}), "690");
}

// Each text is searched below its own region, so one that turns up elsewhere in the window does
// not count. The motion and assumption frames are included although they are hidden, because their
// widgets exist from the start.
TEST_F(Window, every_region_shows_its_texts) {
    start();
    const std::vector<std::pair<std::string, std::vector<std::string>>> regions = {
        {".outer.hdr", {"Gustfold", "Ventara  0.2.10", "User Manual"}},
        {".outer.bar", {"Appearance", "Text", "Units", "Export result", "Help", "Reset"}},
        {".outer.footer",
         {"Geometric projections \u2022 hypothetical drag coefficients \u2022 not CFD or measured animal drag",
          "Book website"}},
        {app->tabs->bar, {"Explore animal", "Compare", "Graphs"}},
        {app->left,
         {"Animal and wind", "Wind speed (mph)", "Enter any speed from 0 to 300 mph.", "Quick presets (mph):", "5",
          "10", "15", "25", "40", "60", "Wind angle (\u00b0 from nose)",
          "0\u00b0 front \u00b7 90\u00b0 right \u00b7 180\u00b0 rear \u00b7 270\u00b0 left", "Uniform scale (\u00d7)",
          "Animal motion (compass bearings)", "Show advanced settings", "Calculated results",
          "Capture comparison condition"}},
        {app->motion_frame,
         {"Animal speed (mph)", "Animal heading (\u00b0)", "Wind FROM (\u00b0)",
          "0\u00b0 N \u00b7 90\u00b0 E \u00b7 180\u00b0 S \u00b7 270\u00b0 W"}},
        {app->adv_frame, {"Air density (kg/m\u00b3)", "Hypothetical Cd", "Coefficient sensitivity", "Low Cd", "High Cd"}},
        {app->right,
         {"Full screen", "Follow wind", "Front", "Right", "Rear", "Left", "Top", "Wind view", "Ground grid (1 m)",
          "Measurements", "Animate wind", "Reset zoom"}},
    };
    for (const auto& [region, texts] : regions)
        for (const std::string& text : texts) EXPECT_FALSE(find(region, text).empty()) << region << ": " << text;
    EXPECT_EQ(t({app->motion_frame, "cget", "-text"}), "Animal motion");
    EXPECT_EQ(t({app->adv_frame, "cget", "-text"}), "Assumptions");
    EXPECT_EQ(t({app->results, "cget", "-text"}), "Calculated results");
    EXPECT_EQ(t({".outer.footer.status", "cget", "-textvariable"}), app->status->name());

    // Each combo box offers its list and is bound to its setting.
    const std::vector<std::pair<std::string, std::vector<std::string>>> combos = {
        {"theme", {"System", "Light", "Dark"}},
        {"font", {"10", "11", "12", "14", "16"}},
        {"units", {"Both", "Metric", "US customary"}},
        {"animal", {"Horse (Equus caballus)", "Dog (Canis familiaris)", "Cat (Felis catus)"}},
        {"mode", {"Silhouette", "Textured model", "Shaded model", "Wireframe"}},
        {"framing", {"Fit to window", "Fixed scale"}},
    };
    // A std::function is needed because the lambda calls itself, and an auto variable cannot be
    // used in its own initialiser. The result maps the name of each bound variable to the path of
    // its combo box.
    std::function<void(const std::string&, std::map<std::string, std::string>&)> collect =
        [&](const std::string& w, std::map<std::string, std::string>& out) {
            for (const std::string& c : list({"winfo", "children", w})) {
                if (t({"winfo", "class", c}) == "TCombobox") out[t({c, "cget", "-textvariable"})] = c;
                collect(c, out);
            }
        };
    std::map<std::string, std::string> by_variable;
    collect(".", by_variable);
    for (const auto& [key, values] : combos) {
        // The check has to come before the operator[] below, which would insert an empty path for
        // a missing key, and that path would then be called as a Tcl command.
        ASSERT_TRUE(by_variable.count(app->var(key).name())) << key;
        const std::string combo = by_variable[app->var(key).name()];
        EXPECT_EQ(list({combo, "cget", "-values"}), values) << key;
        EXPECT_EQ(t({combo, "cget", "-state"}), "readonly") << key;
    }
}

// ---- Settings ------------------------------------------------------------------

TEST_F(Window, set_writes_the_text_form_of_its_value) {
    start();
    struct Case {
        const char* key;
        app::SettingValue value;
        const char* text;
    };
    // Whole numbers and doubles keep their difference: 1 becomes 1, while 90.0 becomes 90.0. Other
    // doubles get enough digits to read back as the same value, as with a third, and very small or
    // large ones switch to an exponent.
    const Case cases[] = {
        {"cd", 0.8, "0.8"},       {"scale", 1, "1"},          {"angle", 92.5, "92.5"},
        {"angle", 90.0, "90.0"},  {"rho", 1e-05, "1e-05"},    {"wind", 1e16, "1e+16"},
        {"high", 1.0 / 3.0, "0.3333333333333333"},            {"units", "US customary", "US customary"},
        {"animal", "Dog (Canis familiaris)", "Dog (Canis familiaris)"},
    };
    for (const Case& c : cases) {
        app->set(c.key, c.value);
        EXPECT_EQ(app->v(c.key), c.text) << c.key;
    }
    // An unknown key throws on reading and on writing, so a mistyped key cannot create a new
    // setting.
    EXPECT_THROW(app->v("speed"), errors::MissingKeyError);
    EXPECT_THROW(app->set("speed", 1), errors::MissingKeyError);
}

// Sorts the settings by what a write does to the update timer: 18 arm it, the four edit_ ones do
// not, and font and theme arm it by way of the theme, which makes up all 24. disarm() before each
// write is essential, since a timer left over from the previous key would pass for the effect of
// this one.
TEST_F(Window, writes_arm_the_update_only_for_traced_settings_and_switches) {
    start();
    settle();
    const char* scheduled[] = {"animal", "wind",    "angle",   "rho",  "cd",    "scale",
                               "low",    "high",    "walking", "heading", "bearing", "mode",
                               "framing", "coeff",  "units",   "ref",  "compare_mode", "graph"};
    for (const char* key : scheduled) {
        disarm();
        app->set(key, app->v(key));  // the same text again still counts
        EXPECT_TRUE(armed()) << key;
    }
    for (const char* key : {"edit_scale", "edit_cd", "edit_low", "edit_high"}) {
        disarm();
        app->set(key, "2");
        EXPECT_FALSE(armed()) << key;
    }
    for (tk::Var* s : {app->motion.get(), app->link.get(), app->grid.get(), app->measure.get(),
                       app->sensitivity.get()}) {
        disarm();
        // Inverting the present value makes this a real change for link and measure, which start
        // on, as well as for the three that start off.
        s->set_bool(!s->boolean());
        EXPECT_TRUE(armed()) << s->name();
    }
    // The variables are written directly, so no button command runs, and only a trace could arm
    // the update.
    for (tk::Var* s : {app->animate.get(), app->advanced.get()}) {
        disarm();
        s->set_bool(true);
        EXPECT_FALSE(armed()) << s->name();
    }
    // The text size re-applies the theme, which then arms the update.
    disarm();
    app->set("font", "16");
    EXPECT_EQ(t({"font", "configure", "TkDefaultFont", "-size"}), "16");
    EXPECT_TRUE(armed());
    disarm();
    app->set("theme", "Dark");
    EXPECT_TRUE(app->dark);
    EXPECT_TRUE(armed());
}

TEST_F(Window, typing_and_choosing_write_the_settings) {
    start();
    settle();
    // An entry has no -text to search for, so it is found beside its label: the label's path is
    // cut at its last dot to get the parent, and the parent's children are scanned for a TEntry.
    std::string wind_entry;
    for (const std::string& c : list({"winfo", "children", find(".", "Wind speed (mph)").substr(
                                                               0, find(".", "Wind speed (mph)").rfind('.'))})) {
        if (t({"winfo", "class", c}) == "TEntry") wind_entry = c;
    }
    ASSERT_FALSE(wind_entry.empty());
    // The entry is edited in steps, so the setting passes through the empty text and 4 before it
    // reaches 42.
    t({wind_entry, "delete", 0, "end"});
    t({wind_entry, "insert", "end", "4"});
    t({wind_entry, "insert", "end", "2"});
    EXPECT_EQ(app->v("wind"), "42");
    EXPECT_TRUE(armed());

    const std::string preset = find(app->left, "60");
    ASSERT_FALSE(preset.empty());
    t({preset, "invoke"});
    EXPECT_EQ(app->v("wind"), "60");
}

TEST_F(Window, a_burst_of_ten_writes_gives_one_update_90_ms_after_the_last) {
    start();
    settle();
    // No events run between the writes, so they are one burst however slow the machine.
    for (int i = 0; i < 10; ++i) {
        if (i > 0) usleep(5000);
        app->set("wind", 20 + i);
    }
    const auto last_write = std::chrono::steady_clock::now();
    EXPECT_EQ(app->update_count, 0u);
    finish_update();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_write).count();
    EXPECT_EQ(app->update_count, 1u);
    // The limit leaves 2 ms of slack below the 90 ms delay. There is no upper limit, so a slow
    // machine does not fail the test.
    EXPECT_GE(waited, 0.088);
}

// ---- Page container --------------------------------------------------------------

class Deck : public ::testing::Test {
protected:
    // Creates three pages inside the deck's body but adds none of them, so a test can look at the
    // empty deck first. Each page holds a label named content, which lets a test see whether a
    // hidden page kept its widgets.
    void SetUp() override {
        interp = tk::Interp::create("gustfold-test");
        deck = std::make_unique<app::TabDeck>(*interp, ".deck");
        interp->call({"pack", ".deck", "-fill", "both", "-expand", 1});
        for (const char* p : {"a", "b", "c"}) {
            pages.push_back(deck->body + "." + p);
            interp->call({"ttk::frame", pages.back()});
            interp->call({"ttk::label", pages.back() + ".content", "-text", p});
        }
    }
    // The deck goes first, since it was built on the interpreter released after it.
    void TearDown() override {
        deck.reset();
        interp.reset();
    }
    // Button i belongs to pages[i] only because the tests add the pages in that order.
    std::string style(std::size_t i) { return interp->call({deck->buttons[i], "cget", "-style"}).str(); }
    std::string manager(std::size_t i) { return interp->call({"winfo", "manager", pages[i]}).str(); }

    std::unique_ptr<tk::Interp> interp;
    std::unique_ptr<app::TabDeck> deck;
    std::vector<std::string> pages;
};

TEST_F(Deck, the_first_page_added_shows_at_once_and_later_ones_stay_hidden) {
    EXPECT_EQ(deck->select(), "");
    int changes = 0;
    deck->add(pages[0], "Explore animal");
    deck->add(pages[1], "Compare");
    deck->add(pages[2], "Graphs");
    // Set after the pages are added, so the count of 0 shows that merely reading the selection
    // does not call back.
    deck->on_change = [&] { ++changes; };
    EXPECT_EQ(deck->select(), pages[0]);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(manager(0), "place");
    EXPECT_EQ(manager(1), "");
    EXPECT_EQ(style(0), "ActiveTab.TButton");
    EXPECT_EQ(style(1), "");  // the default "TButton" until the first change
    EXPECT_EQ(interp->call({deck->buttons[2], "cget", "-text"}).str(), "Graphs");
    EXPECT_EQ(deck->index(pages[2]), 2u);
    EXPECT_THROW(deck->index(".nowhere"), errors::NotFoundError);
    // The lookup has to fail before anything is hidden; the next line checks that the first page
    // is still the selected one.
    EXPECT_THROW(deck->select(".nowhere"), errors::NotFoundError);
    EXPECT_EQ(deck->select(), pages[0]);
}

TEST_F(Deck, selecting_shows_one_page_restyles_every_button_and_calls_back_once) {
    for (std::size_t i = 0; i < 3; ++i) deck->add(pages[i], std::string(1, 'A' + i));
    std::vector<std::string> seen;
    // The callback asks the deck for its selection, so it records the new page only if the switch
    // is complete by the time it runs.
    deck->on_change = [&] { seen.push_back(deck->select()); };

    EXPECT_EQ(deck->select(pages[1]), pages[1]);
    EXPECT_EQ(seen, std::vector<std::string>{pages[1]});
    // This button never was the active one and had an empty style until now. The first change
    // names the style on each button, not just on the two that trade places.
    EXPECT_EQ(style(0), "TButton");
    EXPECT_EQ(style(1), "ActiveTab.TButton");
    EXPECT_EQ(style(2), "TButton");
    EXPECT_EQ(manager(0), "");
    EXPECT_EQ(manager(1), "place");
    EXPECT_EQ(interp->call({pages[0] + ".content", "cget", "-text"}).str(), "a");  // hidden, contents kept
    // A relative size of 1 by 1 makes the page fill the body and follow it when the window is
    // resized.
    const std::string info = interp->call({"place", "info", pages[1]}).str();
    EXPECT_NE(info.find("-relwidth 1"), std::string::npos) << info;
    EXPECT_NE(info.find("-relheight 1"), std::string::npos) << info;

    // Pressing the button of the page on show does nothing.
    interp->call({deck->buttons[1], "invoke"});
    EXPECT_EQ(seen.size(), 1u);
    // A button press selects its own page.
    interp->call({deck->buttons[2], "invoke"});
    EXPECT_EQ(deck->select(), pages[2]);
    EXPECT_EQ(seen.size(), 2u);
}

// The order inside select() is what counts: selection, page and button styles are settled before
// on_change runs, so an exception leaves the deck wholly on the new page and not halfway between
// two.
TEST_F(Deck, an_error_in_the_callback_comes_out_after_the_page_is_shown) {
    for (std::size_t i = 0; i < 3; ++i) deck->add(pages[i], "x");
    deck->on_change = [] { throw errors::InvalidValueError("callback failed"); };
    EXPECT_THROW(deck->select(pages[2]), errors::InvalidValueError);
    EXPECT_EQ(deck->select(), pages[2]);
    EXPECT_EQ(style(2), "ActiveTab.TButton");
}

// ---- Control column ----------------------------------------------------------------

TEST_F(Window, the_motion_switch_shows_its_frame_before_the_advanced_button_and_locks_the_slider) {
    start();
    const std::string controls = app->control_canvas + ".controls";
    const std::string check = find(controls, "Animal motion (compass bearings)");
    // Written while the frame is still hidden. The value must outlast the showing and hiding
    // below, because hiding only unpacks the frame and leaves its settings alone.
    app->set("walking", "3");
    t({check, "invoke"});
    EXPECT_TRUE(app->motion->boolean());
    std::vector<std::string> order = list({"pack", "slaves", controls});
    // Gives a widget's place in the packing order, or order.size() if it is not packed. That is
    // why the frame is checked against the size before its neighbours are compared.
    auto at = [&](const std::string& w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    ASSERT_NE(at(app->motion_frame), static_cast<long>(order.size()));
    // pack adds a widget at the end unless told where, so a frame shown again needs an explicit
    // position to land between the check button and the advanced button.
    EXPECT_EQ(at(app->motion_frame), at(check) + 1);
    EXPECT_EQ(at(app->adv_btn), at(app->motion_frame) + 1);
    EXPECT_EQ(t({app->angle_slider, "instate", "disabled"}), "1");

    t({check, "invoke"});
    EXPECT_EQ(t({"winfo", "manager", app->motion_frame}), "");
    EXPECT_EQ(t({app->angle_slider, "instate", "disabled"}), "0");
    t({check, "invoke"});
    EXPECT_EQ(app->v("walking"), "3");
}

TEST_F(Window, the_advanced_button_shows_assumptions_above_the_results_and_renames_itself) {
    start();
    const std::string controls = app->control_canvas + ".controls";
    t({app->adv_btn, "invoke"});
    EXPECT_TRUE(app->advanced->boolean());
    EXPECT_EQ(t({app->adv_btn, "cget", "-text"}), "Hide advanced settings");
    std::vector<std::string> order = list({"pack", "slaves", controls});
    auto at = [&](const std::string& w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    // Nothing may sit between the two: the assumptions go directly above the results, not at the
    // end of the column.
    EXPECT_EQ(at(app->results), at(app->adv_frame) + 1);

    // With both frames shown: check button, motion frame, button, assumptions, results, capture.
    t({find(controls, "Animal motion (compass bearings)"), "invoke"});
    // The list is a snapshot from before the second frame was shown, so it has to be read again.
    order = list({"pack", "slaves", controls});
    const std::vector<std::string> tail(order.end() - 6, order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{find(controls, "Animal motion (compass bearings)"), app->motion_frame,
                                              app->adv_btn, app->adv_frame, app->results,
                                              find(controls, "Capture comparison condition")}));

    app->set("cd", "0.5");
    t({app->adv_btn, "invoke"});
    EXPECT_EQ(t({app->adv_btn, "cget", "-text"}), "Show advanced settings");
    EXPECT_EQ(t({"winfo", "manager", app->adv_frame}), "");
    EXPECT_EQ(app->v("cd"), "0.5");
}

// The value is divided by 5, rounded to a whole number with ties going to the even one, and
// multiplied by 5. So 12.5 is 2.5 steps, rounds to 2 and gives 10; 17.5 is 3.5 steps, rounds to 4
// and gives 20; 357.5 is 71.5 steps, rounds to 72 and gives 360. No tie is involved in 92, which
// is 18.4 steps and gives 90.
TEST_F(Window, the_slider_writes_the_nearest_five_degree_step_with_halves_to_even) {
    start();
    const std::pair<const char*, const char*> cases[] = {
        {"12.5", "10"}, {"17.5", "20"}, {"357.5", "360"}, {"2.4", "0"}, {"2.6", "5"}, {"92", "90"}, {"0", "0"},
    };
    for (const auto& [value, text] : cases) {
        // The slider's own set runs its command, as a drag does, and that command is what writes
        // the rounded angle.
        t({app->angle_slider, "set", value});
        EXPECT_EQ(app->v("angle"), text) << value;
    }
    // Setting the slider's variable moves it without writing the angle.
    app->set("angle", "92");
    // Writing the linked variable does not run the slider's command. If it did, an angle of 92
    // typed by the user would be rounded to 90 as soon as the slider followed it.
    app->angle_position->set(Obj(92.0));
    EXPECT_EQ(app->v("angle"), "92");
    EXPECT_EQ(t({app->angle_slider, "get"}), "92.0");
}

// Both optional frames are opened in the smallest window to make the controls taller than their
// canvas. Without that there would be nothing to scroll and the first wheel step would stay at 0.
TEST_F(Window, the_control_column_keeps_its_width_and_scrolls_with_the_wheel) {
    start();
    t({"wm", "geometry", ".", "1000x690"});
    t({app->adv_btn, "invoke"});
    app->motion->set_bool(true);
    // Writing the variable does not press the check button, so the function that shows the frame
    // is called by hand.
    app->motion_toggle();
    t({"update"});
    EXPECT_EQ(t({"winfo", "width", app->left}), "340");
    // yview answers with two fractions, the top and the bottom of the visible part; the first is 0
    // when the column is scrolled fully up.
    auto top = [&] { return std::stod(list({app->control_canvas, "yview"})[0]); };
    ASSERT_EQ(top(), 0.0);
    t({"event", "generate", app->control_canvas, "<MouseWheel>", "-delta", 0});
    const double down = top();
    EXPECT_GT(down, 0.0) << "a delta of 0 scrolls down";
    t({"event", "generate", app->control_canvas, "<MouseWheel>", "-delta", 120});
    EXPECT_EQ(top(), 0.0);
    // X11 reports the wheel as presses of buttons 4 and 5, up and down. One press must move
    // exactly as far as one wheel event, hence the comparison with the position reached above.
    t({"event", "generate", app->control_canvas, "<Button-5>"});
    EXPECT_EQ(top(), down);
    t({"event", "generate", app->control_canvas, "<Button-4>"});
    EXPECT_EQ(top(), 0.0);

    t({"wm", "geometry", ".", "1500x950"});
    t({"update"});
    EXPECT_EQ(t({"winfo", "width", app->left}), "340");
    // The controls span the canvas.
    EXPECT_EQ(t({"winfo", "width", app->control_canvas + ".controls"}), t({"winfo", "width", app->control_canvas}));
}

// A widget is cut off when the width it asks for exceeds the width the column has, so the two are
// compared at each size offered. Tk settles its layout only while events run, which makes the
// update after each change of size necessary.
TEST_F(Window, with_larger_text_the_control_column_widens_so_no_row_is_cut_off) {
    start();
    const std::string controls = app->control_canvas + ".controls";
    for (const char* size : {"10", "11", "12", "14", "16"}) {
        app->set("font", size);
        t({"update"});
        const int width = std::stoi(t({"winfo", "width", controls}));
        for (const char* text : {"Animal and wind", "Animal motion (compass bearings)", "Show advanced settings",
                                 "Capture comparison condition"}) {
            const std::string w = find(controls, text);
            EXPECT_LE(std::stoi(t({"winfo", "reqwidth", w})), width) << size << ": " << text;
        }
        // The parent of one preset button is the row that holds the presets, so its requested
        // width covers all of them side by side.
        const std::string presets = t({"winfo", "parent", find(controls, "60")});
        EXPECT_LE(std::stoi(t({"winfo", "reqwidth", presets})), width) << size;
        // The window may not become narrower than its contents need.
        const std::vector<std::string> minimum = list({"wm", "minsize", "."});
        EXPECT_GE(std::stoi(minimum[0]), std::stoi(t({"winfo", "reqwidth", "."}))) << size;
        // The literal is turned into a std::string because comparing two const char* would compare
        // addresses. At 10 and 11 the normal width of 340 and the normal minimum suffice, so no
        // widening may happen yet.
        if (std::string(size) == "10" || std::string(size) == "11") {
            EXPECT_EQ(t({"winfo", "width", app->left}), "340") << size;
            EXPECT_EQ(minimum, (std::vector<std::string>{"1000", "690"})) << size;
        }
    }
    // The compass row keeps its full height in the smallest window.
    t({"wm", "geometry", ".", "1000x690"});
    t({"update"});
    EXPECT_EQ(t({"winfo", "height", app->compass}), "100");
}

TEST_F(Window, the_settings_bar_ends_with_export_help_and_reset) {
    start();
    t({"update"});
    const std::string bar = ".outer.bar";
    std::vector<int> xs;
    for (const char* text : {"Units", "Export result", "Help", "Reset"})
        xs.push_back(std::stoi(t({"winfo", "x", find(bar, text)})));
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    // The x position counts from the left edge of the parent, so x plus width equals the width of
    // the bar only if Reset touches the right edge.
    const int reset_right = xs[3] + std::stoi(t({"winfo", "width", find(bar, "Reset")}));
    EXPECT_EQ(reset_right, std::stoi(t({"winfo", "width", bar})));
}

TEST_F(Window, keys_and_the_book_link_are_bound) {
    start();
    // Without a sequence, bind lists what is bound in Tk's own long spelling. The expected texts
    // must use it too: <Control-Key-s>, even if the binding was made as <Control-s>.
    const std::vector<std::string> keys = list({"bind", "."});
    for (const char* seq : {"<Key-F11>", "<Key-Escape>", "<Control-Key-s>", "<Control-Key-r>"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), seq), keys.end()) << seq;
    const std::vector<std::string> link = list({"bind", app->book_link});
    for (const char* seq : {"<Button-1>", "<Key-Return>", "<Key-space>"})
        EXPECT_NE(std::find(link.begin(), link.end(), seq), link.end()) << seq;
    EXPECT_EQ(t({app->book_link, "cget", "-text"}), "Book website");
    EXPECT_EQ(t({app->book_link, "cget", "-cursor"}), "hand2");
    EXPECT_EQ(t({app->book_link, "cget", "-takefocus"}), "1");
}

// ---- Appearance -----------------------------------------------------------------------

TEST_F(Window, the_theme_setting_chooses_the_palette) {
    struct Case {
        const char* theme;
        std::optional<std::int64_t> registry;
        bool dark;
    };
    // System asks the registry, where 0 means dark, and 1 or no value at all means light. Light
    // stays light even with a 0 there. The names are case-sensitive: dark in lower case is as
    // unknown as Sepia, and unknown names give the light palette.
    const Case cases[] = {
        {"Dark", std::nullopt, true},  {"Light", 0, false},       {"System", 0, true},
        {"System", 1, false},          {"System", std::nullopt, false}, {"dark", 0, false},
        {"Sepia", std::nullopt, false},
    };
    start();
    for (const Case& c : cases) {
        // The reader has to be in place before the theme is written, because the write applies the
        // palette at once and asks for the value during the call.
        platform::set_registry_reader([&](std::string_view, std::string_view) -> std::optional<platform::RegistryValue> {
            if (c.registry) return platform::RegistryValue{*c.registry};
            return std::nullopt;
        });
        app->set("theme", c.theme);
        const char* bg = c.dark ? "#151b23" : "#f2f4f6";
        const char* panel = c.dark ? "#222c38" : "#ffffff";
        const char* fg = c.dark ? "#edf1f5" : "#18232c";
        EXPECT_EQ(app->dark, c.dark) << c.theme;
        EXPECT_EQ(app->bg, bg);
        EXPECT_EQ(app->panel, panel);
        EXPECT_EQ(app->fg, fg);
        EXPECT_EQ(app->muted, c.dark ? "#aebbc8" : "#52616d");
        EXPECT_EQ(t({"ttk::style", "configure", ".", "-background"}), bg) << c.theme;
        EXPECT_EQ(t({"ttk::style", "configure", "TButton", "-background"}), panel);
        EXPECT_EQ(t({"ttk::style", "configure", "ActiveTab.TButton", "-background"}),
                  c.dark ? "#416e8a" : "#c6e0ed");
        EXPECT_EQ(t({"ttk::style", "map", "TButton", "-background"}),
                  std::string("active ") + (c.dark ? "#416e8a" : "#c6e0ed"));
        EXPECT_EQ(t({app->view, "cget", "-background"}), panel);
        EXPECT_EQ(t({app->compass, "cget", "-background"}), panel);
        EXPECT_EQ(t({app->control_canvas, "cget", "-background"}), bg);
        EXPECT_EQ(t({".", "cget", "-background"}), bg);
        EXPECT_EQ(t({app->book_link, "cget", "-foreground"}), c.dark ? "#8acaff" : "#155d91");
        EXPECT_EQ(t({app->book_link, "cget", "-background"}), bg);
        // The drop-down lists of combo boxes read their colours from the option database.
        const std::string probe = ".probe" + std::to_string(&c - cases);
        t({"ttk::combobox", probe});
        // Option lookup goes by a widget's classes and path, so a plain listbox inside a combo box
        // shows which colours the database gives to a list in that position.
        t({"listbox", probe + ".list"});
        EXPECT_EQ(t({"option", "get", probe + ".list", "background", "Background"}), panel);
        EXPECT_EQ(t({"option", "get", probe + ".list", "foreground", "Foreground"}), fg);
    }
}

TEST_F(Window, the_text_size_sets_the_named_fonts_titles_headings_and_rows) {
    start();
    // The other sizes follow from the text size: titles add 9, headings 3 and table rows 13. Text
    // of 11 therefore gives 20, 14 and 24.
    const std::tuple<const char*, int, int, int> cases[] = {{"10", 19, 13, 23}, {"11", 20, 14, 24},
                                                            {"14", 23, 17, 27}, {"16", 25, 19, 29}};
    for (const auto& [size, title, heading, rows] : cases) {
        app->set("font", size);
        for (const char* f : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont"})
            EXPECT_EQ(t({"font", "configure", f, "-size"}), size) << f;
        EXPECT_EQ(t({"ttk::style", "configure", "Title.TLabel", "-font"}),
                  "Georgia " + std::to_string(title) + " bold");
        EXPECT_EQ(t({"ttk::style", "configure", "Heading.TLabel", "-font"}),
                  "Georgia " + std::to_string(heading) + " bold");
        EXPECT_EQ(t({"ttk::style", "configure", "Treeview", "-rowheight"}), std::to_string(rows));
        const std::vector<std::string> link_font = list({app->book_link, "cget", "-font"});
        // The font reads as a list of family, size and style; the ASSERT protects the indexing
        // that follows.
        ASSERT_EQ(link_font.size(), 3u);
        EXPECT_EQ(link_font[1], size);
        EXPECT_EQ(link_font[2], "underline");
    }
}

// Restyling can resize the view and so bring requests of its own. They have to fall into the same
// delay as the one from the theme, or the count would exceed 1.
TEST_F(Window, a_change_of_appearance_gives_exactly_one_update) {
    start();
    settle();
    app->set("theme", "Dark");
    finish_update();
    EXPECT_EQ(app->update_count, 1u);
}

// ---- Scheduling and timing --------------------------------------------------------------

TEST_F(Window, the_heartbeat_logs_only_delays_over_one_second) {
    start();
    double now = 0;
    // The clock reads a local variable, so a delay can be set without waiting: last_tick is the
    // previous beat, now is the present one, and heartbeat() works on the difference. With 100.0
    // and 101.5 that is 1.5 seconds.
    app->clock = [&] { return now; };
    // Compare is the second page, counted from 0, which is where the page 1 in the messages comes
    // from.
    app->tabs->select(app->compare);
    const std::tuple<double, double, const char*> cases[] = {
        {100.0, 101.5, "Event loop delayed 1.50s; page 1"},
        {100.0, 101.0, nullptr},  // exactly one second: nothing
        {0.0, 1.005, "Event loop delayed 1.00s; page 1"},  // 1.005 is stored just below the half
        {0.0, 12.349, "Event loop delayed 12.35s; page 1"},
    };
    std::size_t lines = 0;
    for (const auto& [last, beat, message] : cases) {
        app->last_tick = last;
        now = beat;
        app->heartbeat();
        EXPECT_EQ(app->last_tick, beat);
        EXPECT_TRUE(app->timing_job && app->timers.armed(*app->timing_job));
        const std::string log = slurp(home.log());
        // The log grows from case to case, so lines are counted: a case with a message must add
        // exactly one and a silent case none.
        std::size_t count = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        if (message) {
            ASSERT_EQ(count, lines + 1) << message;
            // Starting the search two characters before the end skips the newline that closes the
            // file, so it finds the one before the last line. With a single line there is none:
            // rfind returns npos, adding 1 wraps to 0, and the whole log is taken.
            const std::string last_line = log.substr(log.rfind('\n', log.size() - 2) + 1);
            // The message becomes a pattern by putting a backslash before each dot and semicolon,
            // so 1.50s matches only itself and not, say, 1x50s.
            EXPECT_TRUE(std::regex_match(last_line.empty() ? log : last_line,
                                         std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 0\.2\.10 )" +
                                                    std::regex_replace(std::string(message),
                                                                       std::regex(R"([.;])"), R"(\$&)") +
                                                    "\n")))
                << log;
        } else {
            EXPECT_EQ(count, lines);
        }
        lines = count;
    }
    // One heartbeat timer at a time.
    std::size_t armed_beats = 0;
    // A beat called by hand must replace the waiting timer instead of adding another. A pending
    // update is kept in the same timer list, so the expected count allows for it.
    for (int i = 0; i < 3; ++i) app->heartbeat();
    armed_beats = app->timers.count();
    EXPECT_EQ(armed_beats, 1u + (app->pending ? 1u : 0u));
}

TEST_F(Window, a_real_stall_is_logged_with_the_page_on_show) {
    start();
    app->tabs->select(app->graphs);
    // Moves the previous beat into the past and leaves the rest to the real clock and the real
    // timer.
    app->last_tick -= 1.3;  // as if the loop had been blocked for 1.3 s
    ASSERT_TRUE(wait_for(*interp, [&] { return std::filesystem::exists(home.log()); }));
    const std::string log = slurp(home.log());
    // Any delay from 1.00 to 9.99 s is accepted, because the time until the next beat comes on top
    // of the 1.3 s.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(0\.2\.10 Event loop delayed [1-9]\.\d\ds; page 2\n)"))) << log;
}

TEST_F(Window, timing_lines_carry_local_time_version_and_message) {
    // The line carries local time, so the zone is fixed to make the expected texts independent of
    // the machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(app::timing_line(0, "Update page 0 took 0.41s"), "1970-01-01 00:00:00 0.2.10 Update page 0 took 0.41s");
    EXPECT_EQ(app::timing_line(1772373909, "x"), "2026-03-01 14:05:09 0.2.10 x");
}

TEST_F(Window, the_timing_log_creates_its_folder_and_swallows_write_errors) {
    start();
    // Starting the App does not create the folder, so the first line logged has to.
    ASSERT_FALSE(std::filesystem::exists(home.folder()));
    app->log_timing("Chart failed: one");
    app->log_timing("Chart failed: two");
    const std::string log = slurp(home.log());
    EXPECT_NE(log.find("0.2.10 Chart failed: one\n"), std::string::npos);
    EXPECT_NE(log.find("0.2.10 Chart failed: two\n"), std::string::npos);

    // Three obstacles follow: a file where the folder belongs, a folder where the file belongs,
    // and no HOME to derive a path from. The line is lost each time, but log_timing must not
    // throw.
    std::filesystem::remove_all(home.folder());
    spit(home.folder(), "a file where the folder should be");
    EXPECT_NO_THROW(app->log_timing("lost"));
    // create_directories cannot build a path through an ordinary file, so the one from the
    // previous step has to go first.
    std::filesystem::remove(home.folder());
    std::filesystem::create_directories(home.log());  // a folder where the file should be
    EXPECT_NO_THROW(app->log_timing("lost"));
    unsetenv("HOME");
    EXPECT_NO_THROW(app->log_timing("lost"));
}

// Events are passed to the handler directly, which puts the size under the test's control. The
// same 700x420 arms the update once and not again, and 900x420 on another page neither arms it nor
// replaces the remembered size.
TEST_F(Window, view_resizes_schedule_only_on_the_explore_page_and_only_for_a_new_size) {
    start();
    settle();
    tk::Event e;
    e.width = 700;
    e.height = 420;
    disarm();
    app->view_configured(e);
    EXPECT_TRUE(armed());
    EXPECT_EQ(app->view_size, (std::pair<int, int>{700, 420}));
    disarm();
    app->view_configured(e);
    EXPECT_FALSE(armed());

    app->tabs->select(app->graphs);
    // The change of page has armed the update itself, so that must be cleared before the effect of
    // the resize can be seen.
    disarm();
    e.width = 900;
    app->view_configured(e);
    EXPECT_FALSE(armed());
    EXPECT_EQ(app->view_size, (std::pair<int, int>{700, 420}));
}

// Three calls make two real changes, because choosing Graphs a second time does nothing. Both
// changes fall within one delay and therefore share a single update.
TEST_F(Window, every_change_of_page_schedules_one_update) {
    start();
    settle();
    app->tabs->select(app->compare);
    app->tabs->select(app->graphs);
    app->tabs->select(app->graphs);
    finish_update();
    EXPECT_EQ(app->update_count, 1u);
    disarm();
    // The button takes the same path as select(), so it must arm the update too.
    interp->call({app->tabs->buttons[0], "invoke"});
    EXPECT_TRUE(armed());
    EXPECT_EQ(app->tabs->select(), app->explore);
}

// ---- Closing -------------------------------------------------------------------------------

TEST_F(Window, closing_writes_the_preferences_and_stops_every_timer) {
    // The file starts with one known key and one unknown. After closing it holds exactly theme,
    // font, units and geometry in that order: units keeps its stored value and extra is dropped.
    spit(home.prefs(), "{\"units\": \"Metric\", \"extra\": true}");
    start();
    t({"update"});
    app->set("theme", "Dark");
    app->set("font", "14");
    // Has to be read before close(), since there is no window to ask afterwards.
    const std::string geometry = t({"wm", "geometry", "."});
    EXPECT_TRUE(std::regex_match(geometry, std::regex(R"(\d+x\d+[+-]\d+[+-]\d+)"))) << geometry;
    app->close();
    // The text setting 14 is written as a number without quotes, and the file ends without a
    // newline after the brace.
    EXPECT_EQ(slurp(home.prefs()), "{\n  \"theme\": \"Dark\",\n  \"font\": 14,\n  \"units\": \"Metric\",\n"
                                   "  \"geometry\": \"" + geometry + "\"\n}");
    // The App object outlives its window, so its members can still be read here. Ids left in
    // pending or timing_job would refer to timers that are gone.
    EXPECT_EQ(app->timers.count(), 0u);
    EXPECT_FALSE(app->pending);
    EXPECT_FALSE(app->timing_job);
    EXPECT_EQ(tk::Interp::main_windows(), 0);
}

TEST_F(Window, closing_in_full_screen_keeps_the_geometry_read_at_start) {
    start();
    // The flag alone decides; the window itself is not in full screen here. The saved geometry is
    // therefore the bare 1280x850, without the position that a reading from the window would add.
    app->full = true;
    app->close();
    EXPECT_EQ(slurp(home.prefs()),
              "{\n  \"theme\": \"System\",\n  \"font\": 11,\n  \"units\": \"Both\",\n  \"geometry\": \"1280x850\"\n}");
}

TEST_F(Window, closing_when_the_preferences_cannot_be_written_still_closes) {
    // A file takes the place of the folder, so saving cannot succeed. close() has to absorb that
    // and go on to destroy the window, and the last check shows that the obstacle was not
    // overwritten.
    spit(home.folder(), "a file where the folder should be");
    start();
    EXPECT_NO_THROW(app->close());
    EXPECT_EQ(tk::Interp::main_windows(), 0);
    EXPECT_EQ(slurp(home.folder()), "a file where the folder should be");
}

TEST_F(Window, the_close_request_of_the_window_manager_closes) {
    start();
    const std::string handler = t({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
    ASSERT_FALSE(handler.empty());
    // The handler is passed as a single word, so it has to be the plain name of a command; a
    // script with arguments would not be found.
    interp->call({handler});
    EXPECT_EQ(tk::Interp::main_windows(), 0);
    EXPECT_TRUE(std::filesystem::exists(home.prefs()));
}

// ---- Self-test steps ---------------------------------------------------------------------------

TEST_F(Window, the_self_test_fails_with_the_status_text_while_there_is_no_result) {
    start();
    // Separate from the App's own timers, so its count covers only steps that the self-test has
    // scheduled.
    tk::Timers self_test(interp->life());
    // 400 lies above the limit of 300, so there is no result and the status explains why. test()
    // must throw with that explanation in its message.
    app->set("wind", "400");
    try {
        app::test(*app, self_test);
        FAIL() << "no failure";
    } catch (const app::SelfTestFailure& e) {
        EXPECT_STREQ(e.what(), "Check settings or rendering: Wind speed: enter 0\u2013300.");
        EXPECT_STREQ(e.kind(), "SelfTestFailure");
    }
    EXPECT_EQ(app->tabs->select(), app->explore);  // no further step ran
    EXPECT_EQ(self_test.count(), 0u);
}

// check_graph() has three outcomes. With no chart and a label that still says Drawing, it
// schedules another look. Once graph_png is filled, the next look prints the PASS line and closes
// the window, which saves the preferences on the way. A failure message makes it throw, as the
// next test shows.
TEST_F(Window, the_chart_check_polls_until_a_chart_shows_then_passes_and_closes) {
    start();
    tk::Timers self_test(interp->life());
    // The label is the test's own, which gives it control over the message. It has to exist before
    // check_graph() reads its text.
    app->graph_message = ".message";
    t({"ttk::label", ".message", "-text", "Drawing\u2026"});
    app::check_graph(*app, self_test);
    EXPECT_EQ(self_test.count(), 1u);  // polls again 100 ms later

    // Four bytes are enough, because the check passes without a complete picture.
    app->graph_png = std::string("\x89PNG");
    // The PASS line is printed from a timer, so the capture must start before the loop runs again.
    testing::internal::CaptureStdout();
    wait_for(*interp, [] { return tk::Interp::main_windows() == 0; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GUI smoke PASS\n");
    EXPECT_EQ(tk::Interp::main_windows(), 0);
    EXPECT_TRUE(std::filesystem::exists(home.prefs()));
}

TEST_F(Window, the_chart_check_fails_with_the_chart_message) {
    start();
    tk::Timers self_test(interp->life());
    app->graph_message = ".message";
    t({"ttk::label", ".message", "-text", "Chart failed: no fonts"});
    // Here the exception comes straight from the first call, not from a timer. The polling ends
    // with it, so no further look may be left scheduled.
    EXPECT_THROW(app::check_graph(*app, self_test), app::SelfTestFailure);
    EXPECT_EQ(self_test.count(), 0u);
    EXPECT_EQ(tk::Interp::main_windows(), 1);  // the window stays open
}

}  // namespace
