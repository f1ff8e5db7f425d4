// The Graphs page under Xvfb with the shipped data: the page as built, the
// chart request and its cache key, the cache, the failed state and retry,
// fitting the picture to the canvas, the debounced repaint, the PNG save,
// and the self-test's wait for the chart.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "analysis_core.h"
#include "app.h"
#include "platform.h"
#include "png_io.h"
#include "prefs.h"
#include "start.h"
#include "support.h"

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::spit;
using test_support::TempHome;
using test_support::wait_for;
using tk::Obj;

namespace {

::testing::Environment* const shipped_data = ::testing::AddGlobalTestEnvironment(new test_support::ShippedData);

// The message of a finished chart. Tests compare against it to tell a drawn chart from the start
// text, a failure or a planted marker.
const char* const READY = "Chart ready \u2022 hypothetical coefficients; not measured drag.";

// Fixture that opens the window on the Graphs page. Most tests change settings and then call
// draw_graph() or paint_graph() themselves, so the outcome is there when the call returns and no
// timer has to be waited for.
class Graphs : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_registry_reader({});
        interp = tk::Interp::create("gustfold-test");
        app = std::make_unique<app::App>(*interp);
        app->worker_program = GUSTFOLD_DIST_DIR "/gustfold";
        // The Graphs page is on show before the first update, so no 3D view
        // (and no render worker) is ever asked for. The first update comes
        // after set-up, however slowly set-up ran.
        app->tabs->select(app->graphs);
        // The update scheduled during construction is cancelled, so the "update" below only lays
        // the window out. The schedule() after it leaves one update waiting: a test starts with no
        // chart, and gets its first one either from a direct draw_graph() or by letting events
        // run.
        if (app->pending) app->timers.cancel(*app->pending);
        app->pending.reset();
        t({"update"});
        app->schedule();
    }
    // The App was built on a reference to the interpreter, so it has to go first.
    void TearDown() override {
        app.reset();
        interp.reset();
    }
    std::string t(std::initializer_list<Obj> words) { return interp->call(words).str(); }
    std::vector<std::string> list(std::initializer_list<Obj> words) { return test_support::list_of(*interp, words); }
    std::string message() { return t({*app->graph_message, "cget", "-text"}); }
    // Asks ttk whether the disabled state is set; the answer "0" therefore means that the button
    // can be used.
    bool save_enabled() { return t({app->graph_save, "instate", "disabled"}) == "0"; }
    // Replaces the whole selection; an empty list leaves nothing selected. Tk raises no
    // <<ListboxSelect>> for changes made by a command, so the caller has to draw afterwards.
    void select_rows(std::initializer_list<int> rows) {
        t({*app->graph_list, "selection", "clear", 0, "end"});
        for (int r : rows) t({*app->graph_list, "selection", "set", r});
    }
    // The model codes of the request drawn last, in request order.
    std::vector<std::string> charted() {
        std::vector<std::string> codes;
        // Reads the request as JSON. Each entry is an array whose first element is the model code.
        // value() throws if nothing has been requested yet, which fails the test instead of
        // returning an empty list.
        const nlohmann::json request = nlohmann::json::parse(app->graph_requested.value());
        for (const auto& e : request.at("entries")) codes.push_back(e[0].get<std::string>());
        return codes;
    }
    // Gives the chart canvas a size of its own, as a window of that size would.
    void canvas_size(int w, int h) {
        // The canvas is taken from the packer first, because place then gives it an exact size,
        // even one larger than its frame. The final "update" delivers the resize event, so the
        // page's own resize handling has run when this returns.
        t({"pack", "forget", *app->graph_canvas});
        t({"place", *app->graph_canvas, "-in", app->plot_frame, "-x", 0, "-y", 0, "-width", w, "-height", h});
        t({"update"});
    }
    // The picture on the canvas: its size and where its centre stands.
    struct Shown {
        int width = 0, height = 0;
        std::vector<std::string> at;
    };
    Shown shown() {
        std::vector<std::string> items = list({*app->graph_canvas, "find", "all"});
        // Any number of items other than one gives the empty value with width 0, so a missing
        // picture or a second one left behind fails the callers' size checks.
        if (items.size() != 1) return {};
        // The size is read from the photo the item refers to, so it is the size after shrinking
        // and not that of the cached PNG.
        const std::string image = t({*app->graph_canvas, "itemcget", items[0], "-image"});
        return {std::stoi(t({"image", "width", image})), std::stoi(t({"image", "height", image})),
                list({*app->graph_canvas, "coords", items[0]})};
    }

    TempHome home;
    std::unique_ptr<tk::Interp> interp;
    std::unique_ptr<app::App> app;
};

TEST_F(Graphs, the_page_is_built_with_its_kinds_list_notes_and_chart_area) {
    const std::string top = app->graphs + ".top";
    std::vector<std::string> texts;
    std::string kinds;
    // Goes through the toolbar's children in creation order. The combobox is found by its class
    // and kept aside, since it is checked by its values and not by a label.
    for (const std::string& c : list({"winfo", "children", top})) {
        if (t({"winfo", "class", c}) == "TCombobox") {
            kinds = c;
            continue;
        }
        texts.push_back(t({c, "cget", "-text"}));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Graph", "Save chart PNG", "Retry chart"}));
    EXPECT_EQ(t({top + ".title", "cget", "-style"}), "Heading.TLabel");
    // Without the combobox the calls below would run on an empty widget path.
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(list({kinds, "cget", "-values"}),
              (std::vector<std::string>{"Force vs wind speed", "Area vs wind direction", "Polar projected area",
                                        "Force vs scale", "Force vs Cd", "Compare forces", "Captured conditions"}));
    // The box and the setting share one Tcl variable, so a choice in the box is the same as
    // app->set("graph", ...).
    EXPECT_EQ(t({kinds, "cget", "-textvariable"}), app->var("graph").name());
    EXPECT_EQ(t({kinds, "cget", "-width"}), "25");
    // "Retry chart" stands left of the save button.
    EXPECT_LT(std::stoi(t({"winfo", "x", top + ".retry"})), std::stoi(t({"winfo", "x", app->graph_save})));

    const std::string& lb = *app->graph_list;
    EXPECT_EQ(t({"winfo", "class", lb}), "Listbox");
    EXPECT_EQ(t({lb, "cget", "-selectmode"}), "extended");
    // With export off, selecting text in another widget does not clear the chosen animals.
    EXPECT_EQ(t({lb, "cget", "-exportselection"}), "0");
    EXPECT_EQ(t({lb, "cget", "-width"}), "30");
    EXPECT_EQ(t({lb, "cget", "-height"}), "13");
    // Asserted first, since row 10 is read below.
    ASSERT_EQ(t({lb, "size"}), "11");
    EXPECT_EQ(t({lb, "get", 0}), "Horse (Quarter Horse)");
    EXPECT_EQ(t({lb, "get", 10}), "Red deer stag");
    // The rows chosen at the start; the first chart is drawn from these two.
    EXPECT_EQ(list({lb, "curselection"}), (std::vector<std::string>{"0", "9"}));
    EXPECT_EQ(t({app->graphs + ".body.animals.notes", "cget", "-text"}),
              "Uses current wind, density,\nscale and coefficient settings.\nIndividual overrides apply\n"
              "when enabled in Compare.\n\nBands are sensitivity ranges,\nnot confidence intervals.");

    // The frame does not follow the size of its content, so the size of the chart cannot push the
    // window's layout around.
    EXPECT_EQ(t({"pack", "propagate", app->plot_frame}), "0");
    EXPECT_EQ(t({*app->graph_canvas, "cget", "-highlightthickness"}), "0");
    // Still the start text, because the fixture's scheduled update has not run: this test only
    // queries widgets and processes no events.
    EXPECT_EQ(message(), "Choose a graph to begin.");
    EXPECT_FALSE(save_enabled());

    // Choosing animals in the list asks for an update.
    if (app->pending) app->timers.cancel(*app->pending);
    // Clears the waiting update, so that the one found below can only come from the list event.
    app->pending.reset();
    t({"event", "generate", lb, "<<ListboxSelect>>"});
    EXPECT_TRUE(app->pending && app->timers.armed(*app->pending));
}

TEST_F(Graphs, the_charted_animals_are_the_selected_rows_in_row_order_or_the_explore_animal) {
    struct Case {
        std::vector<int> rows;  // in the order they are selected
        std::vector<std::string> codes;
    };
    // The window's first update draws the first chart: the first and the tenth animal.
    ASSERT_TRUE(wait_for(*interp, [&] { return app->graph_png.has_value(); }));
    // Rows 0 and 9, drawn by the scheduled update and not by a direct call.
    EXPECT_EQ(charted(), (std::vector<std::string>{"HO", "GP"}));
    EXPECT_NE(app->graph_key->find("\"kind\": \"Force vs wind speed\""), std::string::npos);

    const Case cases[] = {
        {{8, 2, 5}, {"DK", "SA", "PG"}},
        {{}, {"SS"}},                    // nothing selected: the Explore animal
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {"HO", "HF", "DK", "LL", "AL", "SA", "SF", "SS", "PG", "GP", "RD"}},
    };
    // This choice matters only in the case with no rows; in the others the list's selection wins.
    app->set("animal", "Suffolk ewe, shorn");
    for (const Case& c : cases) {
        t({*app->graph_list, "selection", "clear", 0, "end"});
        // Rows are selected in the order given, here 8, 2, 5, yet the request lists DK, SA, PG,
        // that is rows 2, 5, 8. The order of clicking thus leads to the same request and the same
        // cache entry.
        for (int r : c.rows) t({*app->graph_list, "selection", "set", r});
        app->draw_graph();
        EXPECT_EQ(charted(), c.codes);
        ASSERT_TRUE(app->graph_png);
        // The key is that of the chart on show and the request is the one asked for last; they are
        // equal once the drawing has succeeded.
        EXPECT_EQ(app->graph_key, app->graph_requested);
        EXPECT_EQ(message(), READY);
        EXPECT_TRUE(save_enabled());
        EXPECT_GT(shown().width, 0);  // one picture item
    }
}

// The request is itself the cache key, so its exact text matters: sorted names, one fixed spacing,
// and numbers with a decimal point. A setting missing from it would let a chart drawn with another
// value be shown from the cache.
TEST_F(Graphs, the_request_and_its_cache_key_for_a_condition_text_for_text) {
    app->set("theme", "Dark");
    app->set("wind", "20");
    app->set("angle", "45");
    app->set("rho", "1.2");
    app->set("cd", "0.9");
    app->set("scale", "1.5");
    app->set("low", "0.5");
    app->set("high", "1.25");
    app->sensitivity->set_bool(true);
    app->set("graph", "Force vs Cd");
    // Given in reverse; the entries still come out as HF, then RD.
    select_rows({10, 1});
    app->draw_graph();
    // The order is wind, angle, density, Cd, scale, low Cd, high Cd. The texts have become
    // numbers, so "20" is written as 20.0.
    const std::string inputs = "[20.0, 45.0, 1.2, 0.9, 1.5, 0.5, 1.25]";
    // A pattern with two places to fill: a single @ for the kind and @@ for the snapshots. The
    // colours are those of the Dark theme set above.
    const std::string base = "{\"entries\": [[\"HF\", " + inputs + "], [\"RD\", " + inputs +
                             "]], \"font\": 11, \"kind\": \"@\", \"palette\": {\"bg\": \"#151b23\", \"fg\": "
                             "\"#edf1f5\", \"muted\": \"#aebbc8\", \"panel\": \"#222c38\"}, \"sensitivity\": true, "
                             "\"snapshots\": @@}";
    // The search for @@ cannot stop at the kind, whose single @ is followed by a quote. The search
    // for @ then finds the kind, which stands before the snapshots in the text.
    auto expected = [&](const std::string& kind, const std::string& snapshots) {
        std::string s = base;
        s.replace(s.find("@@"), 2, snapshots);
        s.replace(s.find('@'), 1, kind);
        return s;
    };
    EXPECT_EQ(app->graph_requested, expected("Force vs Cd", "[]"));
    EXPECT_EQ(app->graph_key, app->graph_requested);

    // A captured condition reaches only the "Captured conditions" request.
    std::map<std::string, std::string> before;
    const std::vector<std::string> kinds = {"Force vs wind speed", "Compare forces", "Captured conditions"};
    // Draws each kind without a captured condition first, to have the requests to compare with
    // after one is added.
    for (const std::string& kind : kinds) {
        app->set("graph", kind);
        app->draw_graph();
        before[kind] = app->graph_requested.value();
    }
    EXPECT_EQ(before["Captured conditions"], expected("Captured conditions", "[]"));
    // The fields are given here in another order than in the expected text, which has them sorted
    // by name.
    app->snapshots.push_back(record::Record{{"code", "HF"}, {"force_n", 12.5}, {"force_low_n", 7.0},
                                            {"force_high_n", 17.5}, {"label", "Cow / condition 1"}});
    // The same three kinds again. The first two must give their earlier request unchanged, so a
    // new snapshot does not make their cached charts useless.
    for (const std::string& kind : kinds) {
        app->set("graph", kind);
        app->draw_graph();
        if (kind == "Captured conditions")
            EXPECT_EQ(app->graph_requested,
                      expected(kind, "[{\"code\": \"HF\", \"force_high_n\": 17.5, \"force_low_n\": 7.0, "
                                     "\"force_n\": 12.5, \"label\": \"Cow / condition 1\"}]"));
        else
            EXPECT_EQ(app->graph_requested, before[kind]) << kind;
        EXPECT_EQ(message(), READY) << kind;
    }
}

TEST_F(Graphs, the_cache_keeps_the_last_eight_requests_in_insertion_order) {
    std::vector<std::string> keys;
    // Nine different requests for eight places: row 0 is dropped when row 8 is drawn.
    for (int row = 0; row < 9; ++row) {
        select_rows({row});
        app->draw_graph();
        keys.push_back(app->graph_requested.value());
    }
    // Only the keys, oldest first, which is also the order in which entries leave.
    auto cached_keys = [&] {
        std::vector<std::string> out;
        for (const auto& [k, png] : app->graph_cache) out.push_back(k);
        return out;
    };
    EXPECT_EQ(cached_keys(), std::vector<std::string>(keys.begin() + 1, keys.end()));

    // Showing a cached chart neither draws it again nor moves it.
    select_rows({3});
    // The cache holds keys[1] to keys[8], so keys[3] is at index 2. It keeps that place after
    // being shown: age counts from the first drawing and not from the last use.
    app->draw_graph();
    EXPECT_EQ(app->graph_key, keys[3]);
    EXPECT_EQ(app->graph_png, app->graph_cache[2].second);
    EXPECT_EQ(cached_keys(), std::vector<std::string>(keys.begin() + 1, keys.end()));

    // The first request left the cache: it is drawn anew and pushes out the second.
    select_rows({0});
    app->draw_graph();
    // Before this the cache held keys[1] to keys[8]. Drawing keys[0] again adds it at the end and
    // removes keys[1], so keys[2] to keys[8] and then keys[0] remain.
    std::vector<std::string> now(keys.begin() + 2, keys.end());
    now.push_back(keys[0]);
    EXPECT_EQ(cached_keys(), now);
    EXPECT_EQ(app->graph_key, keys[0]);
    // The eight bytes every PNG file starts with, so the entry is an encoded picture and not raw
    // pixels.
    EXPECT_EQ(app->graph_png->rfind("\x89PNG\r\n\x1a\n", 0), 0u);
}

TEST_F(Graphs, a_failed_request_is_tried_again_only_after_retry) {
    // A good chart comes first, so that the checks below show the failure clearing the picture,
    // its keys and the save button.
    app->draw_graph();
    ASSERT_TRUE(app->graph_png);
    // This kind is not in the combobox; it is written straight into the setting to make the
    // renderer refuse.
    app->set("graph", "Force vs temperature");
    app->draw_graph();
    const std::string failed = "Chart failed: Unknown chart type: Force vs temperature";
    EXPECT_EQ(message(), failed);
    EXPECT_FALSE(app->graph_png);
    // Only the key of the chart on show is cleared. The request stays, which is how later updates
    // know that it has been tried already.
    EXPECT_FALSE(app->graph_key);
    EXPECT_FALSE(app->graph_paint_key);
    EXPECT_TRUE(list({*app->graph_canvas, "find", "all"}).empty());
    EXPECT_FALSE(save_enabled());
    EXPECT_NE(slurp(home.log()).find(std::string(app::VERSION) + " " + failed + "\n"), std::string::npos);

    // Further updates with the same request leave the failed state alone.
    t({*app->graph_message, "configure", "-text", "marker"});
    app->draw_graph();
    EXPECT_EQ(message(), "marker");

    app->retry_graph();
    // Forgetting the request is what allows a new attempt; the drawing itself is left to the
    // scheduled update.
    EXPECT_FALSE(app->graph_requested);
    EXPECT_TRUE(app->pending && app->timers.armed(*app->pending));
    app->draw_graph();
    // The marker is gone, so the request was really tried again and failed in the same way.
    EXPECT_EQ(message(), failed);

    // A changed request draws again.
    app->set("graph", "Force vs scale");
    app->draw_graph();
    EXPECT_EQ(message(), READY);
    EXPECT_TRUE(save_enabled());
}

TEST_F(Graphs, an_error_building_the_request_keeps_the_chart_on_show) {
    app->draw_graph();
    const std::optional<std::string> key = app->graph_key;
    // With no row selected the request falls back to the Explore animal, whose name is then made
    // one that cannot be looked up.
    select_rows({});
    app->vars.at("animal")->set(Obj("No such animal"));
    // The error leaves draw_graph() while the request is being built, before any state of the
    // chart is touched. The old chart therefore still matches its key and can be saved.
    EXPECT_THROW(app->draw_graph(), errors::MissingKeyError);
    EXPECT_EQ(app->graph_key, key);
    EXPECT_EQ(message(), READY);
    EXPECT_TRUE(save_enabled());
}

// The full picture is 1280 by 880, and the scale is the smaller of the two ratios but at most 1. A
// canvas of 640 by 880 gives 0.5 by width, one of 1280 by 440 gives 0.5 by height, and both show
// 640 by 440. The centre is half the canvas in whole pixels, so 1281 by 881 gives 640 and 440.
TEST_F(Graphs, the_picture_is_shrunk_to_fit_the_canvas_and_centred_never_enlarged) {
    struct Case {
        int w, h;
        int shown_w, shown_h;
        std::vector<std::string> centre;
    };
    const Case cases[] = {
        {1600, 1000, 1280, 880, {"800.0", "500.0"}},
        {640, 880, 640, 440, {"320.0", "440.0"}},
        {1280, 440, 640, 440, {"640.0", "220.0"}},
        {1281, 881, 1280, 880, {"640.0", "440.0"}},
    };
    app->draw_graph();
    for (const Case& c : cases) {
        canvas_size(c.w, c.h);
        // Called directly, so the size is checked without waiting for the delay after a resize.
        app->paint_graph();
        const Shown s = shown();
        EXPECT_EQ(s.width, c.shown_w) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.shown_h) << c.w << "x" << c.h;
        EXPECT_EQ(s.at, c.centre) << c.w << "x" << c.h;
        // The paint key joins the chart's key with the canvas size, so a change of either one
        // calls for a new painting.
        EXPECT_EQ(app->graph_paint_key, std::make_tuple(app->graph_key.value(), c.w, c.h));
    }
    // The cache keeps the renderer's full-size picture.
    const png_io::Image full = png_io::decode(*app->graph_png);
    EXPECT_EQ(std::make_pair(full.width, full.height), std::make_pair(1280, 880));

    // A canvas under 20 pixels either way is not painted.
    const auto painted = app->graph_paint_key;
    canvas_size(19, 600);
    app->paint_graph();
    EXPECT_EQ(app->graph_paint_key, painted);
}

TEST_F(Graphs, resizes_repaint_once_after_the_last_and_only_while_the_page_is_on_show) {
    app->draw_graph();
    canvas_size(900, 700);
    // A known painting at 900 by 700, the base for the checks below.
    app->paint_graph();

    app->tabs->select(app->compare);
    canvas_size(1000, 600);
    // While Compare is on show a resize starts no timer and paints nothing, so the key still names
    // the old size.
    EXPECT_FALSE(app->graph_resize);
    EXPECT_EQ(app->graph_paint_key, std::make_tuple(app->graph_key.value(), 900, 700));

    app->tabs->select(app->graphs);
    canvas_size(1100, 650);
    ASSERT_TRUE(app->graph_resize);
    // The first timer's id is kept because the second resize replaces it; the check below proves
    // that the old timer was cancelled and not left to fire as well.
    const tk::TimerId first = *app->graph_resize;
    canvas_size(1200, 640);
    ASSERT_TRUE(app->graph_resize);
    EXPECT_FALSE(app->timers.armed(first));
    // Neither resize has been painted yet: the old size stays until the delay has passed without a
    // further one.
    EXPECT_EQ(app->graph_paint_key, std::make_tuple(app->graph_key.value(), 900, 700));
    ASSERT_TRUE(wait_for(*interp, [&] { return !app->graph_resize; }));
    // Only the last size was painted; 1100 by 650 was passed over. The centre is at 1200 / 2 and
    // 640 / 2.
    EXPECT_EQ(app->graph_paint_key, std::make_tuple(app->graph_key.value(), 1200, 640));
    EXPECT_EQ(shown().at, (std::vector<std::string>{"600.0", "320.0"}));
}

TEST_F(Graphs, save_writes_the_renderers_bytes_only_for_the_current_request) {
    std::vector<app::SaveRequest> asked;
    std::optional<std::string> answer;
    // Stands in for the file dialog. It counts the questions and returns whatever answer holds at
    // that moment, since both are captured by reference; an empty answer means the dialog was
    // cancelled.
    app->dialogs.save_file = [&](const app::SaveRequest& r) {
        asked.push_back(r);
        return answer;
    };
    // No chart yet: nothing is asked.
    t({app->graph_save, "invoke"});
    // A disabled button ignores invoke, so the function is also called directly to show that it
    // makes the check itself.
    app->save_graph();
    EXPECT_TRUE(asked.empty());

    app->draw_graph();
    const fs::path target = home.path / "chart.png";
    answer = target.string();
    t({app->graph_save, "invoke"});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].default_extension, ".png");
    EXPECT_EQ(asked[0].filetypes, (std::vector<std::pair<std::string, std::string>>{{"PNG", "*.png"}}));
    // The file has the renderer's own bytes, not the picture shrunk for the canvas and not a
    // second encoding of it.
    EXPECT_EQ(slurp(target), *app->graph_png);
    EXPECT_EQ(slurp(target), app->graph_cache.back().second);

    // Cancelled: nothing written.
    answer.reset();
    // Removed so that a file found afterwards could only have been written by the cancelled save.
    fs::remove(target);
    app->save_graph();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(fs::exists(target));

    // After "Retry chart" the chart on show is not the current request until the next update.
    answer = target.string();
    // Retry clears the request, so the key of the chart on show no longer equals it and the save
    // does not even open the dialog. The count stays at 2 until draw_graph() has set the request
    // again.
    t({app->graphs + ".top.retry", "invoke"});
    t({app->graph_save, "invoke"});
    EXPECT_EQ(asked.size(), 2u);
    app->draw_graph();
    app->save_graph();
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(Graphs, a_failed_save_keeps_the_old_file_and_is_reported_as_an_event_handler_error) {
    app->draw_graph();
    const fs::path target = home.path / "chart.png";
    // A file from before, whose text must survive the failed write.
    spit(target, "the chart saved last week");
    app->dialogs.save_file = [&](const app::SaveRequest&) { return std::optional<std::string>(target.string()); };

    // Files may not grow past half the picture: the write fails part way, as on a full disk.
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
    // the write to fail with an error the code can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    small.rlim_cur = app->graph_png->size() / 2;
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStderr();
    // The button is pressed from an idle callback, so the error arises inside an event handler and
    // is reported there, and does not come back through t() into the test.
    t({"after", "idle", Obj::list({app->graph_save, "invoke"})});
    t({"update"});
    const std::string err = testing::internal::GetCapturedStderr();
    // The limit and the signal handler belong to the whole process, so they are restored before
    // any check that might write output or end the test.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_NE(err.find("Error in an event handler"), std::string::npos) << err;
    EXPECT_NE(err.find("FileSystemError"), std::string::npos) << err;
    // The target is untouched although the write failed half way, so the new bytes cannot have
    // gone straight into it.
    EXPECT_EQ(slurp(target), "the chart saved last week");
    for (const auto& e : fs::directory_iterator(home.path))  // no temporary file left behind
        EXPECT_TRUE(e.path() == target || e.path() == home.folder()) << e.path();
    EXPECT_EQ(message(), READY);
    EXPECT_TRUE(save_enabled());
}

// ---- The self-test's wait for the chart ------------------------------------

TEST_F(Graphs, the_self_test_passes_once_the_chart_is_on_show_and_closes_the_window) {
    // The step timers are the test's own, apart from the App's, so count() shows just what the
    // self-test has waiting.
    tk::Timers timers(interp->life());
    testing::internal::CaptureStdout();
    app::check_graph(*app, timers);  // no chart yet: it waits
    EXPECT_EQ(timers.count(), 1u);
    // Supplies the chart the self-test is waiting for; its next step runs inside the wait below,
    // prints the line and closes the window.
    app->draw_graph();
    wait_for(*interp, [&] { return tk::Interp::main_windows() == 0; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GUI smoke PASS\n");
    EXPECT_EQ(tk::Interp::main_windows(), 0);
}

TEST_F(Graphs, a_failing_chart_fails_the_self_test_and_leaves_the_window_open) {
    tk::Timers timers(interp->life());
    app->set("graph", "Force vs temperature");
    // The chart has already failed when the self-test looks, so its first step ends in the
    // failure.
    app->draw_graph();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Started from a timer, so the exception is reported to stderr like any event handler error
    // and does not end the test body.
    timers.after(0, [&] { app::check_graph(*app, timers); });
    test_support::pump(*interp, 50);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // No PASS line may appear beside the failure.
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("SelfTestFailure: Chart failed: Unknown chart type: Force vs temperature"), std::string::npos)
        << err;
    EXPECT_EQ(timers.count(), 0u);  // no further step
    EXPECT_EQ(tk::Interp::main_windows(), 1);
    // The window is still open on the Graphs page, where the failed chart's message can be read.
    EXPECT_EQ(app->tabs->select(), app->graphs);
}

}  // namespace
