// The Compare page under Xvfb with the shipped data: the table and its
// refresh, captures, overrides, sorting, the CSV export and the common-scale
// silhouettes.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "analysis_core.h"
#include "app.h"
#include "errors.h"
#include "support.h"
#include "writers.h"

using test_support::slurp;
using test_support::spit;
using test_support::TempHome;
using test_support::wait_for;
using tk::Obj;

namespace fs = std::filesystem;

namespace {

::testing::Environment* const shipped_data = ::testing::AddGlobalTestEnvironment(new test_support::ShippedData);

// Row ids in register order. The fresh table and the CSV export are both compared with this exact
// sequence, so an added model has to go in at its register position and also changes the literal
// counts of 11 rows and 12 CSV lines below.
const std::vector<std::string> CODES = {"HO", "HF", "DK", "LL", "AL", "SA", "SF", "SS", "PG", "GP", "RD"};
const std::string HORSE = "Horse (Quarter Horse)";
const std::string DONKEY = "Donkey";

// Gives each test its own interpreter and App in a temporary home, with the error and save dialogs
// replaced by recorders. A test changes settings or calls App directly, settles, and then reads
// the table and the canvas back through Tcl commands.
class Compare : public ::testing::Test {
protected:
    void SetUp() override {
        interp = tk::Interp::create("gustfold-compare-test");
        app = std::make_unique<app::App>(*interp);
        app->worker_program = GUSTFOLD_DIST_DIR "/gustfold";
        // Recording the message instead of opening a dialog keeps the test from waiting for a
        // click and lets it check the exact title and text.
        app->dialogs.error = [this](const std::string& title, const std::string& message) {
            errors_shown.emplace_back(title, message);
        };
        // The answer is read when the dialog is asked for, so a test sets save_answer just before
        // the export; an empty optional stands for a cancelled dialog.
        app->dialogs.save_file = [this](const app::SaveRequest& req) -> std::optional<std::string> {
            save_requests.push_back(req);
            return save_answer;
        };
        // The Compare page goes on show before the first update runs, so
        // the 3D view is never drawn.
        app->tabs->select(app->compare);
        settle();
    }
    // App was built on *interp, so it goes first. Resetting both here also keeps the recorders
    // alive while App shuts down: they are declared after it, and plain member destruction would
    // destroy them before it.
    void TearDown() override {
        app.reset();
        interp.reset();
    }
    // Runs the event loop until no update and no redraw is pending.
    void settle() {
        // Both conditions are needed, because an update can queue a redraw after it has finished.
        // A failed ASSERT returns from settle only, so the calling test records the failure and
        // carries on.
        ASSERT_TRUE(wait_for(*interp, [&] { return !app->pending && !app->compare_job; }));
    }
    // A setting written as the user would, then the update it schedules.
    void put(const std::string& key, const std::string& text) {
        app->set(key, text);
        settle();
    }
    // Results come back as text whatever their Tcl type, which is why coordinates and widths are
    // compared as strings such as "257.0" or parsed first.
    std::string t(std::initializer_list<Obj> words) { return interp->call(words).str(); }
    std::vector<std::string> list(std::initializer_list<Obj> words) { return test_support::list_of(*interp, words); }
    std::string find(const std::string& parent, const std::string& text) {
        return test_support::find_widget(*interp, parent, text);
    }
    // The empty id names the treeview's root item, so its children are the rows in displayed
    // order.
    std::vector<std::string> order() { return list({app->tree, "children", ""}); }
    std::vector<std::string> selected() { return list({app->tree, "selection"}); }
    // Without a value argument the treeview's set subcommand reads the cell instead of writing it.
    std::string cell(const std::string& id, const std::string& column) { return t({app->tree, "set", id, column}); }
    std::vector<std::string> column(const std::string& col) {
        std::vector<std::string> out;
        for (const std::string& id : order()) out.push_back(cell(id, col));
        return out;
    }
    void select(const std::vector<std::string>& ids) {
        std::vector<Obj> words(ids.begin(), ids.end());
        // The ids travel as a single Tcl list argument, so an empty vector is a valid call that
        // clears the selection.
        t({app->tree, "selection", "set", Obj::list(words)});
        t({"update"});  // the table's selection event runs App::selection
        settle();
    }
    // Joined in the order scale, Cd, low, high, so one comparison such as "1.0 0.8 0.8 0.8" checks
    // all four fields.
    std::string edits() {
        return app->v("edit_scale") + " " + app->v("edit_cd") + " " + app->v("edit_low") + " " + app->v("edit_high");
    }
    // The canvas items of one type, in stacking order.
    std::vector<std::string> items(const std::string& type) {
        std::vector<std::string> out;
        // The filter keeps the order of "find all". Tests depend on that when they take the first
        // line as the ground line and the second as the metre bar.
        for (const std::string& id : list({*app->compare_view, "find", "all"}))
            if (t({*app->compare_view, "type", id}) == type) out.push_back(id);
        return out;
    }
    std::vector<std::string> canvas_texts() {
        std::vector<std::string> out;
        for (const std::string& id : items("text")) out.push_back(t({*app->compare_view, "itemcget", id, "-text"}));
        return out;
    }
    // Gives the silhouette canvas an exact size.
    void canvas_size(int w, int h) {
        // While packed, the canvas would take its size from the window. Under place it keeps
        // exactly the width and height given, and calling this again just places it anew, since
        // forgetting an unpacked widget does nothing.
        t({"pack", "forget", *app->compare_view});
        t({"place", *app->compare_view, "-x", 0, "-y", 0, "-width", w, "-height", h});
        // Lets Tk deliver the size change first; settle could otherwise return before any redraw
        // had been queued.
        t({"update"});
        settle();
    }
    // Waits for the queued redraw and answers whether it drew (the photo list changed).
    bool redraws(const std::function<void()>& change) {
        // Both values are copied before the change runs, because App overwrites its own members
        // when it draws. Either difference counts as a redraw.
        const std::vector<std::string> before = app->compare_img;
        const auto key = app->compare_draw_key;
        change();
        settle();
        return app->compare_img != before || app->compare_draw_key != key;
    }
    // Captures and lets the refresh finish. Tests that look at the state in between, or want
    // several captures before one refresh, call app->capture() themselves.
    void capture() {
        app->capture();
        settle();
    }

    // Declared first, so it exists before SetUp creates the App and is removed after everything
    // else.
    TempHome home;
    std::unique_ptr<tk::Interp> interp;
    std::unique_ptr<app::App> app;
    std::vector<std::pair<std::string, std::string>> errors_shown;
    std::vector<app::SaveRequest> save_requests;
    // Empty until a test assigns it, so an export without a prepared answer counts as cancelled.
    std::optional<std::string> save_answer;
};

// ---- The table ------------------------------------------------------------------------

TEST_F(Compare, the_table_has_nine_columns_with_their_headings_widths_and_anchors) {
    // Everything is text because t returns Tcl option values that way; only the widths are parsed,
    // as they are lower bounds rather than exact values.
    struct Col {
        const char* id;
        const char* heading;
        const char* width;
        const char* anchor;
        const char* stretch;
    };
    const Col expected[] = {
        {"subject", "Animal / condition", "250", "w", "1"}, {"scale", "Scale", "60", "e", "0"},
        {"angle", "Angle \u00b0", "65", "e", "0"},          {"speed", "Wind mph", "80", "e", "0"},
        {"cd", "Cd", "60", "e", "0"},                       {"area", "Area m\u00b2", "80", "e", "0"},
        {"force", "Force N", "85", "e", "0"},               {"range", "Low\u2013high N", "105", "e", "0"},
        {"difference", "\u0394 vs ref %", "90", "e", "0"},
    };
    std::vector<std::string> ids;
    for (const Col& c : expected) ids.push_back(c.id);
    EXPECT_EQ(list({app->tree, "cget", "-columns"}), ids);
    EXPECT_EQ(t({app->tree, "cget", "-show"}), "headings");
    EXPECT_EQ(t({app->tree, "cget", "-selectmode"}), "extended");
    EXPECT_EQ(t({app->tree, "cget", "-height"}), "11");
    for (const Col& c : expected) {
        EXPECT_EQ(t({app->tree, "heading", c.id, "-text"}), c.heading);
        // At least the given width; wider where the heading or a cell would
        // be cut off, and the stretching column takes the spare width.
        const int width = std::stoi(t({app->tree, "column", c.id, "-width"}));
        EXPECT_GE(width, std::stoi(c.width)) << c.id;
        // Fixed columns must be strictly wider than their measured heading, so a heading that
        // exactly fills its column fails too.
        if (std::string(c.stretch) == "0") {
            EXPECT_GT(width, std::stoi(t({"font", "measure", "TkHeadingFont", c.heading}))) << c.id;
        }
        EXPECT_EQ(t({app->tree, "column", c.id, "-anchor"}), c.anchor) << c.id;
        EXPECT_EQ(t({app->tree, "column", c.id, "-stretch"}), c.stretch) << c.id;
    }
}

TEST_F(Compare, larger_text_widens_the_columns_it_would_cut_off) {
    const int range = std::stoi(t({app->tree, "column", "range", "-width"}));
    put("font", "16");
    t({"update"});
    const int wider = std::stoi(t({app->tree, "column", "range", "-width"}));
    EXPECT_GT(wider, range);
    // For the range column the cell is the long text, two numbers and a dash; for speed below it
    // is the heading. The two checks cover both reasons for widening.
    EXPECT_GT(wider, std::stoi(t({"font", "measure", "TkDefaultFont", cell("HO", "range")})));
    EXPECT_GT(std::stoi(t({app->tree, "column", "speed", "-width"})),
              std::stoi(t({"font", "measure", "TkHeadingFont", "Wind mph"})));
}

TEST_F(Compare, a_fresh_page_lists_every_model_in_register_order_with_the_first_two_selected) {
    EXPECT_EQ(order(), CODES);
    EXPECT_EQ(selected(), (std::vector<std::string>{"HO", "HF"}));
    ASSERT_EQ(app->comparison.size(), 11u);
    // 24 computed keys plus the reference difference, which comes last. The same 25 keys form the
    // header of the all-animals CSV export.
    EXPECT_EQ(app->comparison.front().size(), 25u);
    EXPECT_EQ(app->comparison.front().keys().back(), "reference_difference_pct");

    EXPECT_EQ(cell("HO", "subject"), HORSE);
    EXPECT_EQ(cell("HO", "scale"), "1.00");
    EXPECT_EQ(cell("HO", "angle"), "90.0");
    EXPECT_EQ(cell("HO", "speed"), "15.00");
    EXPECT_EQ(cell("HO", "cd"), "0.80");
    // The horse is the reference itself, so its own difference is zero, printed with a plus sign.
    EXPECT_EQ(cell("HO", "difference"), "+0.0");
    const record::Record& horse = app->comparison.front();
    // Formats the stored number independently of the table, so the cell's rounding and number of
    // decimals are checked against the record instead of a copied literal.
    auto printed = [&](const char* key, const char* format) {
        char b[32];
        std::snprintf(b, sizeof b, format, horse.at(key).as_double());
        return std::string(b);
    };
    EXPECT_EQ(cell("HO", "area"), printed("area_m2", "%.3f"));
    EXPECT_EQ(cell("HO", "force"), printed("force_n", "%.2f"));
    // With sensitivity off the low and high coefficients both equal Cd, so the range shows the
    // same force twice.
    EXPECT_EQ(cell("HO", "range"), cell("HO", "force") + "\u2013" + cell("HO", "force"));
    // The sign is required and exactly one decimal is allowed. regex_match tests the whole cell,
    // so a dash or a trailing unit fails.
    const std::regex signed_difference("[+-][0-9]+\\.[0-9]");
    for (const std::string& id : CODES) EXPECT_TRUE(std::regex_match(cell(id, "difference"), signed_difference)) << id;
    // The edit fields show the first row's values in place of their start texts.
    EXPECT_EQ(edits(), "1.0 0.8 0.8 0.8");
}

TEST_F(Compare, calm_air_shows_dashes_and_no_differences) {
    // With no wind every force is 0, the reference's included, so a percentage would mean dividing
    // by zero and even the horse shows a dash. There is no wind direction either, hence no angle
    // and no area.
    put("wind", "0");
    for (const std::string& id : CODES) {
        EXPECT_EQ(cell(id, "angle"), "\u2014") << id;
        EXPECT_EQ(cell(id, "area"), "\u2014") << id;
        EXPECT_EQ(cell(id, "force"), "0.00") << id;
        EXPECT_EQ(cell(id, "range"), "0.00\u20130.00") << id;
        EXPECT_EQ(cell(id, "difference"), "\u2014") << id;
    }
}

TEST_F(Compare, the_earliest_capture_of_the_reference_animal_is_the_reference) {
    // Horse at Cd 0.8, horse at Cd 1.0 (+25 %), horse in calm air (-100 %).
    capture();
    put("cd", "1.0");
    capture();
    put("wind", "0");
    capture();
    // Force is proportional to Cd, so 1.0 / 0.8 = 1.25 gives +25.0. The calm capture can be
    // compared because the reference, the first capture, has a force above zero: 0 / F - 1 is -100
    // %.
    EXPECT_EQ(column("difference"), (std::vector<std::string>{"+0.0", "+25.0", "-100.0"}));

    // Without a capture of the reference animal every difference is a dash.
    put("ref", DONKEY);
    EXPECT_EQ(column("difference"), (std::vector<std::string>(3, "\u2014")));
}

TEST_F(Compare, an_invalid_explore_input_leaves_the_table_as_it_was) {
    capture();
    const std::vector<std::string> before = column("force");
    // Set without settling, so the refresh is called by hand and its exception reaches
    // EXPECT_THROW instead of arising inside the event loop.
    app->set("wind", "fast");
    EXPECT_THROW(app->refresh_compare(), errors::Error);
    EXPECT_EQ(column("force"), before);
    // The refresh has to fail before it touches either the table or the comparison records, so the
    // single captured row is still in both.
    EXPECT_EQ(app->comparison.size(), 1u);
    app->set("wind", "20");
    app->refresh_compare();  // the next update tries again
    EXPECT_EQ(cell("r0", "speed"), "15.00");  // the capture keeps its own conditions
}

TEST_F(Compare, a_key_that_did_not_change_recomputes_nothing) {
    put("units", "Metric");
    put("theme", "Dark");
    put("animal", DONKEY);
    // The rows are the very records of the first refresh: nothing recomputed.
    const record::Record* before = app->row("HO");
    app->refresh_compare();
    // Compares addresses, not contents: a record with equal values at another address would fail.
    EXPECT_EQ(app->row("HO"), before);
    EXPECT_EQ(order(), CODES);
}

// ---- Captures ---------------------------------------------------------------------------

TEST_F(Compare, captures_are_numbered_switch_the_mode_and_select_the_first_two) {
    // Starting on another page makes the switch to Compare visible below.
    app->tabs->select(app->graphs);
    settle();
    // Called on App directly, because the fixture's capture would settle and let the first refresh
    // run with a single row.
    app->capture();
    EXPECT_EQ(app->v("compare_mode"), "Captured conditions");
    EXPECT_EQ(app->tabs->select(), app->compare);
    app->set("animal", DONKEY);
    app->capture();
    settle();
    app->capture();
    settle();
    // The mode changed with the first refresh, which saw two captures.
    EXPECT_EQ(order(), (std::vector<std::string>{"r0", "r1", "r2"}));
    EXPECT_EQ(selected(), (std::vector<std::string>{"r0", "r1"}));
    // Row ids count from 0 and conditions from 1, so r2 is condition 3.
    EXPECT_EQ(cell("r2", "subject"), DONKEY + " / condition 3");
    EXPECT_EQ(cell("r0", "subject"), HORSE + " / condition 1");
    EXPECT_EQ(cell("r1", "subject"), DONKEY + " / condition 2");
    ASSERT_EQ(app->snapshots.size(), 3u);
    // A snapshot has the 24 computed keys plus five motion keys and the label; its table row adds
    // the difference, which makes 31.
    EXPECT_EQ(app->snapshots[0].size(), 30u);
    EXPECT_EQ(app->comparison[0].size(), 31u);
    // The difference depends on the reference animal chosen at the time, so it belongs to the
    // table row and not to the stored capture.
    EXPECT_FALSE(app->snapshots[0].contains("reference_difference_pct"));

    // Clearing keeps the mode; the next capture is number 1 again and, the
    // mode being unchanged, not selected.
    app->clear_captures();
    settle();
    EXPECT_TRUE(order().empty());
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(app->v("compare_mode"), "Captured conditions");
    capture();
    EXPECT_EQ(order(), (std::vector<std::string>{"r0"}));
    EXPECT_EQ(cell("r0", "subject"), DONKEY + " / condition 1");
    EXPECT_TRUE(selected().empty());

    // Back to all animals: the first two rows are selected again.
    put("compare_mode", "All animals");
    EXPECT_EQ(selected(), (std::vector<std::string>{"HO", "HF"}));
}

TEST_F(Compare, a_capture_holds_the_motion_keys_of_the_explore_page) {
    app->motion->set_bool(true);
    app->set("walking", "3");
    app->set("heading", "0");
    app->set("bearing", "90");
    capture();
    ASSERT_EQ(app->snapshots.size(), 1u);
    const record::Record& s = app->snapshots[0];
    const std::vector<std::string> keys = s.keys();
    // Compares the last six keys in order, not just their presence, since the captured CSV export
    // ends with the same sequence before its difference column.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 6, keys.end()),
              (std::vector<std::string>{"ambient_wind_mph", "motion_enabled", "animal_speed_mph", "animal_heading_deg",
                                        "ambient_from_deg", "label"}));
    // The wind as it was entered, before the animal's own motion is combined with it.
    EXPECT_EQ(s.at("ambient_wind_mph"), record::Value(15.0));
    EXPECT_EQ(s.at("motion_enabled"), record::Value(true));
    EXPECT_EQ(s.at("animal_speed_mph"), record::Value(3.0));
    EXPECT_EQ(s.at("animal_heading_deg"), record::Value(0.0));
    EXPECT_EQ(s.at("ambient_from_deg"), record::Value(90.0));
    // Walking straight ahead at 3 mph across a 15 mph side wind turns the relative wind to atan(15
    // / 3) = 78.69 degrees off the nose, shown as 78.7.
    EXPECT_EQ(cell("r0", "angle"), "78.7");
}

TEST_F(Compare, a_capture_with_invalid_settings_shows_the_message_and_changes_nothing) {
    app->tabs->select(app->graphs);
    settle();
    app->set("wind", "400");
    app->capture();
    ASSERT_EQ(errors_shown.size(), 1u);
    EXPECT_EQ(errors_shown[0].first, "Invalid settings");
    EXPECT_EQ(errors_shown[0].second, "Wind speed: enter 0\u2013300.");
    // A successful capture would add a snapshot, change the mode and switch the page; all three
    // have to stay as they were.
    EXPECT_TRUE(app->snapshots.empty());
    EXPECT_EQ(app->v("compare_mode"), "All animals");
    EXPECT_EQ(app->tabs->select(), app->graphs);
}

// ---- Overrides ----------------------------------------------------------------------------

TEST_F(Compare, apply_checks_in_order_and_stores_nothing_on_failure) {
    struct Case {
        const char* name;
        const char* mode;
        bool select;
        const char *scale, *cd, *low, *high;
        std::string message;
    };
    const Case cases[] = {
        {"captured mode", "Captured conditions", true, "1", "0.8", "0.6", "1.0",
         "Edit captured conditions in Explore and capture again."},
        {"nothing selected", "All animals", false, "3", "5", "0.6", "1.0", "Select an animal first."},
        {"scale out of range", "All animals", true, "3", "0.8", "0.6", "1.0", "Scale: enter 0.25\u20132."},
        {"scale before cd", "All animals", true, "3", "5", "0.6", "1.0", "Scale: enter 0.25\u20132."},
        {"cd out of range", "All animals", true, "1", "5", "0.6", "1.0", "Cd: enter 0.01\u20133."},
        {"low out of range", "All animals", true, "1", "0.8", "0", "1.0", "Low Cd: enter 0.01\u20133."},
        {"high out of range", "All animals", true, "1", "0.8", "0.6", "9", "High Cd: enter 0.01\u20133."},
        {"no number", "All animals", true, "big", "0.8", "0.6", "1.0", "'big' is not a number"},
        {"order", "All animals", true, "1", "0.5", "0.6", "1.0", "Require low Cd \u2264 Cd \u2264 high Cd."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("compare_mode", c.mode);
        if (app->snapshots.empty()) capture();  // a row to select in either mode
        // A capture switches to the captured mode, so the mode this case asks for is written again
        // after it.
        put("compare_mode", c.mode);
        // Calling front() needs a row in the table, which the capture above provides in captured
        // mode.
        select(c.select ? std::vector<std::string>{order().front()} : std::vector<std::string>{});
        // Leaves only this case's message to count, as the recorder is shared by all passes of the
        // loop.
        errors_shown.clear();
        // Mode switches rewrite the edit fields, so they are set last.
        app->set("edit_scale", c.scale);
        app->set("edit_cd", c.cd);
        app->set("edit_low", c.low);
        app->set("edit_high", c.high);
        app->apply_override();
        ASSERT_EQ(errors_shown.size(), 1u);
        EXPECT_EQ(errors_shown[0].first, "Invalid settings");
        EXPECT_EQ(errors_shown[0].second, c.message);
        EXPECT_TRUE(app->overrides.empty());
        // Neither writing the edit fields nor the refused apply may schedule an update.
        EXPECT_FALSE(app->pending);
    }
}

TEST_F(Compare, an_override_applies_its_scale_always_and_its_coefficients_only_when_individual) {
    // Kept from before the override, to prove at the end that clearing brings back the same
    // printed force.
    const std::string common_force = cell("DK", "force");
    select({"DK", "LL"});
    app->set("edit_scale", "2");
    app->set("edit_cd", "1.2");
    app->set("edit_low", "1.0");
    app->set("edit_high", "1.5");
    app->apply_override();
    EXPECT_TRUE(errors_shown.empty());
    // Apply only schedules the refresh; the table shows the new values after settle.
    EXPECT_TRUE(app->pending);
    settle();
    ASSERT_EQ(app->overrides.size(), 2u);
    // One apply writes the same values for every selected row.
    EXPECT_EQ(app->overrides.at("DK"), app->overrides.at("LL"));

    // Common: the scale only; the edit fields show the row's effective values.
    EXPECT_EQ(cell("DK", "scale"), "2.00");
    // The override holds Cd 1.2, but under common coefficients the row still uses the page's 0.8.
    EXPECT_EQ(cell("DK", "cd"), "0.80");
    EXPECT_EQ(cell("HO", "scale"), "1.00");
    EXPECT_EQ(edits(), "2.0 0.8 0.8 0.8");

    // Individual, sensitivity off: the range collapses to the override's Cd.
    put("coeff", "Individual");
    EXPECT_EQ(cell("DK", "cd"), "1.20");
    EXPECT_EQ(cell("DK", "range"), cell("DK", "force") + "\u2013" + cell("DK", "force"));
    EXPECT_EQ(cell("HO", "cd"), "0.80");
    EXPECT_EQ(edits(), "2.0 1.2 1.2 1.2");

    // Sensitivity on: the override's own low and high.
    app->sensitivity->set_bool(true);
    settle();
    EXPECT_EQ(edits(), "2.0 1.2 1.0 1.5");
    EXPECT_NE(cell("DK", "range"), cell("DK", "force") + "\u2013" + cell("DK", "force"));
    // Reads the inputs of the force calculation directly, so the check does not depend on how the
    // cells are rounded.
    const analysis_core::ForceInputs in = app->animal_args("DK");
    EXPECT_EQ(in.scale, 2.0);
    EXPECT_EQ(in.cd, 1.2);
    EXPECT_EQ(in.low, 1.0);
    EXPECT_EQ(in.high, 1.5);

    // Clearing restores the common settings for every row.
    app->sensitivity->set_bool(false);
    app->clear_overrides();
    settle();
    EXPECT_EQ(cell("DK", "force"), common_force);
    EXPECT_EQ(cell("DK", "scale"), "1.00");
    // With no override left, an animal's inputs equal the page's common conditions in every field.
    EXPECT_EQ(app->animal_args("DK"), app->conditions());
}

TEST_F(Compare, selecting_a_row_writes_its_values_into_the_edit_fields) {
    capture();
    put("cd", "1.5");
    put("scale", "0.5");
    capture();
    select({"r1"});
    // The fields take the values the row was captured with, scale 0.5 and Cd 1.5; low and high
    // repeat Cd because sensitivity is off.
    EXPECT_EQ(edits(), "0.5 1.5 1.5 1.5");
    // With several rows selected the first one fills the fields, here r0 with scale 1.0 and Cd
    // 0.8.
    select({"r0", "r1"});
    EXPECT_EQ(edits(), "1.0 0.8 0.8 0.8");
}

// ---- Sorting ----------------------------------------------------------------------------------

std::vector<double> numbers(const std::vector<std::string>& cells) {
    std::vector<double> out;
    // std::stod accepts the leading plus of a difference cell but throws on a dash, so this suits
    // only columns whose cells all start with a number.
    for (const std::string& c : cells) out.push_back(std::stod(c));
    return out;
}

TEST_F(Compare, each_click_reverses_its_own_column_only) {
    auto ascending = [](std::vector<double> v) { return std::is_sorted(v.begin(), v.end()); };
    // Walking backwards turns descending into ascending; equal neighbours are accepted in both
    // directions.
    auto descending = [](std::vector<double> v) { return std::is_sorted(v.rbegin(), v.rend()); };
    app->sort("force");
    EXPECT_TRUE(ascending(numbers(column("force"))));
    app->sort("force");
    EXPECT_TRUE(descending(numbers(column("force"))));
    const std::vector<std::string> by_force = order();
    app->sort("scale");  // all 1.00: a stable sort keeps the order
    EXPECT_EQ(order(), by_force);
    app->sort("force");
    EXPECT_TRUE(ascending(numbers(column("force"))));
    // One entry per clicked column, holding the direction last used. Force went false, true, false
    // over its three clicks, and the click on scale in between did not disturb it.
    EXPECT_EQ(app->sort_reverse, (std::map<std::string, bool>{{"force", false}, {"scale", false}}));
    // Sorting adds no arrow or other mark to the heading.
    EXPECT_EQ(t({app->tree, "heading", "force", "-text"}), "Force N");
}

TEST_F(Compare, numbers_sort_before_texts_and_texts_by_character) {
    // Differences: negatives, the reference's +0.0, then positives.
    app->sort("difference");
    const std::vector<std::string> diffs = column("difference");
    // Parsed before checking, because as text "+10.0" would come before "+9.0".
    const std::vector<double> values = numbers(diffs);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LT(values.front(), 0);
    // Only the reference itself may show a zero difference.
    EXPECT_EQ(std::count(diffs.begin(), diffs.end(), "+0.0"), 1);

    // The range column never converts: it sorts as text in both directions.
    app->sort("range");
    // The dash between the two numbers keeps a range from being read as one number. As text, a
    // range starting with 10 comes before one starting with 9.
    std::vector<std::string> ranges = column("range");
    EXPECT_TRUE(std::is_sorted(ranges.begin(), ranges.end()));
    app->sort("range");
    ranges = column("range");
    EXPECT_TRUE(std::is_sorted(ranges.rbegin(), ranges.rend()));

    // In calm air every angle is a dash: equal keys keep their order both ways.
    put("wind", "0");
    const std::vector<std::string> before = order();
    app->sort("angle");
    EXPECT_EQ(order(), before);
    app->sort("angle");
    // Reversing the finished list would turn the equal rows round on this second click, so the
    // descending sort has to be stable as well.
    EXPECT_EQ(order(), before);
}

TEST_F(Compare, dashes_follow_numbers_ascending_and_lead_descending) {
    // Captures in wind and in calm air give angle cells of both kinds.
    capture();
    put("wind", "0");
    capture();
    put("wind", "10");
    put("angle", "45");
    capture();
    app->sort("angle");
    // Capture order was 90.0, dash, 45.0, so both the numbers and the dash have to move to pass.
    EXPECT_EQ(column("angle"), (std::vector<std::string>{"45.0", "90.0", "\u2014"}));
    app->sort("angle");
    EXPECT_EQ(column("angle"), (std::vector<std::string>{"\u2014", "90.0", "45.0"}));
}

TEST_F(Compare, a_wind_change_keeps_sorted_positions_and_selection) {
    // Two clicks give descending force, an order the refresh has to carry over to the new wind.
    app->sort("force");
    app->sort("force");
    select({"DK", "PG", "GP"});
    const std::vector<std::string> sorted = order();
    const std::string before = cell("DK", "speed");
    put("wind", "30");
    EXPECT_EQ(order(), sorted);
    // The selection is reported in displayed order, not in the order the ids were passed to
    // select, so the expected list is built by walking the sorted rows.
    std::vector<std::string> want;
    for (const std::string& id : sorted)
        if (id == "DK" || id == "PG" || id == "GP") want.push_back(id);
    EXPECT_EQ(selected(), want);
    EXPECT_EQ(cell("DK", "speed"), "30.00");
    EXPECT_NE(cell("DK", "speed"), before);
}

// ---- CSV export ----------------------------------------------------------------------------

bool ends_with(const std::string& s, const std::string& tail) {
    // The size test comes first because the unsigned subtraction would wrap round for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Each step cuts the text up to the next CR LF and jumps two characters past it:
    // "a\\r\\nb\\r\\n" gives a and b and leaves start at 6, the size. Quotes are not considered,
    // so a line break inside a quoted cell would split it too.
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        out.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return out;
}

TEST_F(Compare, all_animals_export_has_25_columns_in_register_order_whatever_the_sort) {
    const fs::path file = home.path / "all.csv";
    save_answer = file.string();
    // Sorts the table first, to show that the file does not follow the displayed order.
    app->sort("force");
    app->export_compare();
    ASSERT_EQ(save_requests.size(), 1u);
    EXPECT_EQ(save_requests[0].default_extension, ".csv");
    EXPECT_EQ(save_requests[0].filetypes, (std::vector<std::pair<std::string, std::string>>{{"CSV", "*.csv"}}));

    const std::string bytes = slurp(file);
    ASSERT_EQ(bytes.rfind(writers::UTF8_BOM, 0), 0u);
    // The UTF-8 byte order mark takes three bytes, and the header starts right after it.
    const std::vector<std::string> lines = lines_of(bytes.substr(3));
    // One header line and eleven animals.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0],
              "code,subject,obj_path,sha256_obj,angle_deg,relative_wind_mph,rho_kg_m3,assumed_cd,cd_low,cd_high,"
              "scale,area_m2,front_m2,broadside_m2,dynamic_pressure_pa,force_n,force_low_n,force_high_n,force_lbf,"
              "withers_target_m,dimensions_m,raster_pixels,method,caution,reference_difference_pct");
    // Codes have two letters, so three characters cover the code and its comma.
    for (std::size_t i = 0; i < CODES.size(); ++i) EXPECT_EQ(lines[i + 1].substr(0, 3), CODES[i] + ",");

    // The horse's line cell by cell, from the record the table shows.
    const record::Record& horse = app->comparison.front();
    // The hash is taken from the record because it changes with the model file. The numbers are
    // written out to fix their form: whole values keep one decimal, as in 90.0 and 1.0.
    std::string expected = "HO,Horse (Quarter Horse),ch12_model_work/HO/HO.obj," + horse.at("sha256_obj").as_text() +
                           ",90.0,15.0,1.225,0.8,0.8,0.8,1.0,";
    ASSERT_EQ(lines[1].substr(0, expected.size()), expected);
    const record::Record& dims = horse.at("dimensions_m").as_record();
    ASSERT_EQ(dims.size(), 3u);
    // The nested record is written into a single cell. Its text contains commas, so the cell has
    // to be quoted.
    EXPECT_NE(lines[1].find(",\"{'x_length': "), std::string::npos);
    EXPECT_NE(lines[1].find(",\"" + std::string(analysis_core::METHOD) + "\","), std::string::npos);
    // The file holds the plain number 0.0, where the table shows +0.0.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), ",0.0");
}

TEST_F(Compare, captured_export_has_31_columns_with_the_motion_keys_and_the_label) {
    const fs::path file = home.path / "captured.csv";
    save_answer = file.string();
    capture();
    put("wind", "0");
    capture();
    app->export_compare();
    const std::vector<std::string> lines = lines_of(slurp(file).substr(3));
    ASSERT_EQ(lines.size(), 3u);
    const std::string tail =
        ",ambient_wind_mph,motion_enabled,animal_speed_mph,animal_heading_deg,ambient_from_deg,label,"
        "reference_difference_pct";
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
    // 30 commas separate 31 columns; none of the header names contains a comma.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 30);
    // With motion off the animal speed is 0.0, and heading and wind direction are empty cells,
    // hence the three commas in a row before the label.
    EXPECT_TRUE(ends_with(lines[1], ",15.0,False,0.0,,,Horse (Quarter Horse) / condition 1,0.0")) << lines[1];
    // Calm air: no angle, no area; a zero force is -100 % of the reference.
    EXPECT_EQ(lines[2].substr(0, 3), "HO,");
    // The empty cell is the angle, followed by a relative wind of 0.0 and the air density.
    EXPECT_NE(lines[2].find(",,0.0,1.225,"), std::string::npos);
    EXPECT_TRUE(ends_with(lines[2], ",0.0,False,0.0,,,Horse (Quarter Horse) / condition 2,-100.0")) << lines[2];
}

TEST_F(Compare, export_writes_nothing_without_rows_or_a_name) {
    const fs::path file = home.path / "none.csv";
    save_answer.reset();
    app->export_compare();  // cancelled
    EXPECT_EQ(save_requests.size(), 1u);
    EXPECT_FALSE(fs::exists(file));

    // No capture has been taken, so switching the mode empties the table.
    put("compare_mode", "Captured conditions");
    save_answer = file.string();
    app->export_compare();  // no rows: no dialog either
    // Still the one request from the cancelled export above.
    EXPECT_EQ(save_requests.size(), 1u);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Compare, export_replaces_a_file_whole_and_a_failed_write_ends_the_command) {
    const fs::path file = home.path / "out.csv";
    // Long filler made of a character the CSV does not contain, so any remainder of the old file
    // would be found.
    spit(file, std::string(100000, '#'));
    save_answer = file.string();
    app->export_compare();
    const std::string bytes = slurp(file);
    EXPECT_EQ(bytes.find('#'), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(home.entries_beside_folder(), 1) << "a temporary file was left behind";

    // Pressed as the user presses it, a failed write ends the command with
    // the file-system error, which the toolkit reports.
    save_answer = (home.path / "missing" / "out.csv").string();
    // Goes through the real button, so the error has to travel out of the C++ command, through Tcl
    // and back as a TclError that still carries its kind.
    const std::string button = find(app->compare, "Export CSV");
    ASSERT_FALSE(button.empty());
    try {
        t({button, "invoke"});
        // Reached only if the command returns normally.
        ADD_FAILURE() << "no error";
    } catch (const tk::TclError& e) {
        EXPECT_STREQ(e.kind(), "FileSystemError");
    }
    // The export must not create the missing folder on its way to failing.
    EXPECT_FALSE(fs::exists(home.path / "missing"));
}

// ---- Silhouettes --------------------------------------------------------------------------------

TEST_F(Compare, at_most_four_silhouettes_share_one_scale_on_one_ground_line) {
    canvas_size(1200, 300);
    // Six rows are selected so that the limit of four takes effect; the caption still names both
    // counts.
    select({"HO", "HF", "DK", "LL", "AL", "SA"});
    EXPECT_EQ(app->compare_img.size(), 4u);
    EXPECT_EQ(items("image").size(), 4u);
    const std::vector<std::string> texts = canvas_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Common scale \u00b7 4 of 6 selected \u00b7 silhouettes nearest 5\u00b0"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "1 m"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), HORSE), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "90\u00b0 view \u00b7 1.00\u00d7"), texts.end());

    // Every silhouette stands on the ground line; the bar is one metre long.
    for (const std::string& id : items("image")) EXPECT_EQ(list({*app->compare_view, "coords", id})[1], "257.0");
    const std::vector<std::string> lines = items("line");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(list({*app->compare_view, "coords", lines[0]}),
              (std::vector<std::string>{"0.0", "257.0", "1200.0", "257.0"}));
    const std::vector<std::string> bar = list({*app->compare_view, "coords", lines[1]});
    // The bar stands for one metre, so its length in pixels is the scale of the whole drawing.
    const double ppm = std::stod(bar[2]) - std::stod(bar[0]);
    // The tallest (the horse's 90° broadside) or the widest decides.
    double widest = 0, tallest = 0;
    // Only the four drawn animals count; the two left out must not shrink the scale.
    for (const char* code : {"HO", "HF", "DK", "LL"}) {
        const auto p = analysis_core::preview(code, 90);
        widest = std::max(widest, p.item->projection_width_m());
        tallest = std::max(tallest, p.item->projection_height_m());
    }
    // The 300 here is the width of one slot, 1200 pixels / 4 silhouettes. The smaller of the width
    // and height fits wins, and the scale never falls below one pixel per metre.
    EXPECT_NEAR(ppm, std::max(1.0, std::min((300 - 22) / widest, 230 / tallest)), 1e-9);
    const int horse_height = std::stoi(t({"image", "height", app->compare_img[0]}));
    const auto horse = analysis_core::preview("HO", 90);
    // Photos have whole pixels, so rounding can be off by up to half a pixel; the extra 0.0001
    // absorbs floating-point error.
    EXPECT_NEAR(horse_height, horse.item->projection_height_m() * ppm, 0.5001);
}

struct Box {
    double x0, y0, x1, y1;
    // Strict comparisons, so boxes that only share an edge do not meet: one ending at x = 10 and
    // another starting at x = 10 are apart.
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

TEST_F(Compare, texts_and_silhouettes_never_overlap_at_any_text_size) {
    struct Case {
        const char* font;
        int w, h;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"11", 1200, 300, {"HO", "HF", "SF", "GP"}}, {"11", 1000, 200, {"HO"}}, {"11", 700, 250, {"RD", "HO"}},
        {"16", 1200, 300, {"HO", "HF", "SF", "GP"}}, {"16", 900, 260, {"SF", "SS", "HO"}}, {"16", 1000, 200, {"HO"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        put("font", c.font);
        canvas_size(c.w, c.h);
        select(c.rows);
        std::vector<std::pair<std::string, Box>> boxes;
        for (const std::string type : {"text", "image"})
            for (const std::string& id : items(type)) {
                const std::vector<std::string> b = list({*app->compare_view, "bbox", id});
                ASSERT_EQ(b.size(), 4u);
                const std::string what = t({*app->compare_view, "itemcget", id, type == "text" ? "-text" : "-image"});
                boxes.push_back({type + " " + what, {std::stod(b[0]), std::stod(b[1]), std::stod(b[2]), std::stod(b[3])}});
            }
        // Each row has a photo, a name and a view text; the caption and the bar's "1 m" come once.
        // Four rows give 3 * 4 + 2 = 14 boxes. The count also proves that no text was dropped to
        // avoid an overlap.
        ASSERT_EQ(boxes.size(), 3 * c.rows.size() + 2);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_GE(boxes[i].second.y0, 0) << boxes[i].first;
            EXPECT_LE(boxes[i].second.y1, c.h + 1) << boxes[i].first;  // a text's box is a pixel larger
            // Starting at i + 1 compares each pair once and never a box with itself.
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_FALSE(boxes[i].second.meets(boxes[j].second)) << boxes[i].first << " | " << boxes[j].first;
        }
    }
}

TEST_F(Compare, two_silhouettes_on_1000_pixels_are_centred_at_250_and_750) {
    canvas_size(1000, 300);
    select({"HO", "DK"});
    const std::vector<std::string> images = items("image");
    ASSERT_EQ(images.size(), 2u);
    // Two silhouettes split the width into slots of 500 pixels, and each stands at the middle of
    // its slot: 250 and 500 + 250.
    EXPECT_EQ(list({*app->compare_view, "coords", images[0]})[0], "250.0");
    EXPECT_EQ(list({*app->compare_view, "coords", images[1]})[0], "750.0");
}

TEST_F(Compare, calm_air_draws_the_nose_axis_and_a_back_angle_the_mirrored_axis) {
    canvas_size(600, 300);
    put("wind", "0");
    select({"HO"});
    std::vector<std::string> texts = canvas_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0\u00b0 view \u00b7 1.00\u00d7"), texts.end());

    put("wind", "15");
    put("angle", "182.4");
    texts = canvas_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "180\u00b0 view \u00b7 1.00\u00d7"), texts.end());
    ASSERT_EQ(app->compare_draw_key->shown.size(), 1u);
    EXPECT_EQ(app->compare_draw_key->shown[0].angle, 180);
}

TEST_F(Compare, a_tiny_canvas_still_draws_at_one_pixel_per_metre) {
    // Too small for the texts and a picture together, so the scale falls to its lower limit.
    canvas_size(40, 60);
    select({"HO"});
    ASSERT_EQ(app->compare_img.size(), 1u);
    const std::vector<std::string> lines = items("line");
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> bar = list({*app->compare_view, "coords", lines[1]});
    EXPECT_EQ(std::stod(bar[2]) - std::stod(bar[0]), 1.0);
    // The photo keeps at least one pixel of width even at this scale.
    EXPECT_GE(std::stoi(t({"image", "width", app->compare_img[0]})), 1);
}

TEST_F(Compare, redraws_follow_the_draw_key) {
    canvas_size(800, 300);
    select({"HO", "DK"});
    ASSERT_EQ(app->compare_img.size(), 2u);
    // A refresh with nothing changed leaves the draw key equal, so the existing photos stay.
    EXPECT_FALSE(redraws([&] { app->refresh_compare(); }));
    // Units appear in no text on this canvas.
    EXPECT_FALSE(redraws([&] { put("units", "Metric"); }));
    EXPECT_TRUE(redraws([&] {
        app->set("edit_scale", "1.5");
        app->apply_override();
    }));
    EXPECT_TRUE(redraws([&] { put("theme", "Dark"); }));
    EXPECT_TRUE(redraws([&] { put("font", "16"); }));  // the texts need more room
    EXPECT_TRUE(redraws([&] { canvas_size(700, 300); }));
    EXPECT_TRUE(redraws([&] { select({"HO", "DK", "LL", "AL", "SA"}); }));
    // The four drawn silhouettes are the same as one step earlier and only the caption's count
    // goes from 5 to 6, so the number selected has to be part of the key.
    EXPECT_TRUE(redraws([&] { select({"HO", "DK", "LL", "AL", "SA", "SF"}); }));  // "4 of 6"

    // The photos of the last drawing are the only ones left.
    std::size_t ours = 0;
    // Lists the photos of the whole interpreter, so any that an earlier drawing failed to delete
    // would be counted as well.
    for (const std::string& name : list({"image", "names"}))
        if (name.find("compare_img") != std::string::npos) ++ours;
    EXPECT_EQ(ours, 4u);

    // Nothing selected: the canvas is emptied.
    select({});
    EXPECT_TRUE(list({*app->compare_view, "find", "all"}).empty());
    EXPECT_TRUE(app->compare_img.empty());
}

TEST_F(Compare, requests_in_a_burst_arm_one_timer_and_other_pages_draw_nothing) {
    canvas_size(800, 300);
    const std::size_t before = app->timers.count();
    app->queue_compare_draw();
    const auto first = app->compare_job;
    app->queue_compare_draw();
    app->queue_compare_draw();
    // Later requests keep the waiting timer; they neither cancel it nor start it again.
    EXPECT_EQ(app->compare_job, first);
    EXPECT_EQ(app->timers.count(), before + 1);
    settle();
    EXPECT_FALSE(app->compare_job);

    app->tabs->select(app->graphs);
    settle();
    const auto key = app->compare_draw_key;
    t({app->tree, "selection", "set", Obj::list({"HO", "HF", "DK"})});
    t({"update"});
    settle();
    // With another page on show, a new selection must not reach the draw key.
    EXPECT_EQ(app->compare_draw_key, key);
    // The canvas still holds the first two animals, selected by default, although three rows are
    // selected now.
    EXPECT_EQ(items("image").size(), 2u);
}

}  // namespace
