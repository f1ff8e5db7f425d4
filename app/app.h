#pragma once
// The main window: the page container `TabDeck` and the window object `App`.
// `App` is one class whose methods live in files by concern: app.cpp (settings,
// layout, appearance, scheduling, timing log), explore.cpp (the update and
// result text), view3d.cpp (the 3D view), camera.cpp (compass and camera),
// commands.cpp (window commands and close), compare.cpp and graphs.cpp (the
// other two pages). The numbers come from analysis_core, the 3D pictures
// from the render service, the charts from chart_image. Everything here runs
// on the GUI thread.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "analysis_core.h"
#include "dialogs.h"
#include "png_io.h"
#include "record.h"
#include "tk_layer.h"
#include "view_key.h"

namespace render_async {
class AsyncRenderer;
}

namespace app {

// ---- Page container -------------------------------------------------------

// A row of tab buttons above a body in which the pages lie stacked, exactly
// one shown over the whole body. Pages are identified by their path names.
class TabDeck {
public:
    // Makes the deck frame `path` (with its `bar` and `body`); the caller places it.
    TabDeck(tk::Interp& interp, std::string path);

    // Adds `page` (a widget inside `body`) with a tab button showing `text`;
    // the first page added is shown at once.
    void add(const std::string& page, const std::string& text);
    // The position of `page` among the pages; errors::NotFoundError if absent.
    std::size_t index(const std::string& page) const;
    // The page on show (empty before the first add).
    std::string select() const;
    // Shows `page` and answers its path name; selecting the page on show
    // changes nothing and calls nothing.
    std::string select(const std::string& page);

    std::string path;
    std::string bar;
    std::string body;
    std::vector<std::string> pages;
    std::vector<std::string> buttons;
    std::optional<std::string> current;
    std::function<void()> on_change;

private:
    tk::Interp& interp_;
    std::vector<tk::Command> commands_;
};

// ---- Window ---------------------------------------------------------------

// A value for App::set: a text as it is, a whole number in decimal digits, a
// floating number in its shortest round-trip form ("90.0", "0.8", "1e-05").
struct SettingValue {
    std::variant<std::string, long long, double> v;
    SettingValue(const char* s) : v(std::string(s)) {}
    SettingValue(std::string s) : v(std::move(s)) {}
    SettingValue(int i) : v(static_cast<long long>(i)) {}
    SettingValue(long i) : v(static_cast<long long>(i)) {}
    SettingValue(long long i) : v(i) {}
    SettingValue(double d) : v(d) {}
    std::string text() const;
};

// What the 3D view's canvas shows: the placeholder of a view (with the error
// of its failed render, if any) or the picture of a view with its overlay.
struct PlaceholderPaint {
    render_async::ViewKey key;
    int w = 0, h = 0;
    std::optional<std::string> error;
    friend bool operator==(const PlaceholderPaint&, const PlaceholderPaint&) = default;
};
struct PicturePaint {
    render_async::ViewKey key;
    int w = 0, h = 0;
    bool measure = false;
    std::string units, font;
    std::optional<double> area;
    bool link = false;
    friend bool operator==(const PicturePaint&, const PicturePaint&) = default;
};
using ViewPaint = std::variant<PlaceholderPaint, PicturePaint>;

// The five keys the Explore page adds to a force result (ambient wind and
// animal motion), in their record order.
struct MotionKeys {
    double ambient_wind_mph = 0.0;
    bool motion_enabled = false;
    double animal_speed_mph = 0.0;
    std::optional<double> animal_heading_deg;
    std::optional<double> ambient_from_deg;
    friend bool operator==(const MotionKeys&, const MotionKeys&) = default;
    // Appends the five keys to `r` in their order.
    void append_to(record::Record& r) const;
};

// Everything the result text depends on; an unchanged key means nothing to
// recalculate or rewrite.
struct ResultKey {
    std::string code;
    analysis_core::ForceInputs inputs;
    MotionKeys motion;
    std::string units;
    bool sensitivity = false;
    bool dark = false;
    std::string font;
    friend bool operator==(const ResultKey&, const ResultKey&) = default;
};

class App {
public:
    // Builds the whole window on the interpreter's root window ".".
    explicit App(tk::Interp& root);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- Settings
    std::string v(const std::string& n) const;
    void set(const std::string& n, const SettingValue& value);
    std::string combo(const std::string& parent, const std::string& n, const std::vector<std::string>& values,
                      int width = 16);
    std::string field(const std::string& parent, const std::string& label, const std::string& n, int row,
                      int width = 10);
    // The Tcl variable behind a setting (tests and widgets bind to it by name).
    tk::Var& var(const std::string& n) const;

    // ---- Layout and appearance
    void ui();
    void motion_toggle();
    void advanced_toggle();
    void theme();

    // ---- Scheduling and timing
    void schedule();
    void heartbeat();
    void log_timing(const std::string& message);
    void view_configured(const tk::Event& e);
    void tab_changed();

    // ---- Explore update and result text (explore.cpp)
    // The seven calculation inputs from the Explore settings; the first
    // setting out of range raises its invalid-value error.
    analysis_core::ForceInputs conditions();
    void update();
    std::string format_result(const record::Record& r) const;
    // The five motion keys for the current settings (the motion settings
    // already validated by conditions() when motion is on).
    MotionKeys motion_keys() const;
    // The model code of the Explore animal; a missing-key error for a name
    // the register does not hold.
    std::string animal_code() const;

    // ---- 3D view (view3d.cpp)
    render_async::AsyncRenderer& get_viewer();
    // A picture of the key's size and framing made from the projection masks,
    // with its metres per pixel.
    std::pair<png_io::Image, double> cached_view(const render_async::ViewKey& key);
    void draw_view();
    void poll_render();

    // ---- Compass, animation and camera (camera.cpp)
    void draw_compass();
    void animate_toggle();
    void animate_tick();
    void camera(double az, double el);
    void wind_view();
    void reset_zoom();
    void press(const tk::Event& e);
    void rotate(const tk::Event& e);
    void wheel(const tk::Event& e);
    void zoom(double factor);

    // ---- Commands of the window (commands.cpp)
    void fullscreen();
    void exit_full();
    void export_json();
    void reset();
    void open_manual();
    void help();
    void close();

    // ---- Compare page (compare.cpp)
    void build_compare();
    // The seven calculation inputs for one model with its override.
    analysis_core::ForceInputs animal_args(const std::string& code);
    void capture();
    void clear_captures();
    void clear_overrides();
    void refresh_compare();
    void selection();
    void apply_override();
    void sort(const std::string& column);
    void export_compare();
    void queue_compare_draw();
    void flush_compare_draw();
    void draw_compare();

    // ---- Graphs page (graphs.cpp)
    void build_graphs();
    void draw_graph();
    // Makes `png` (PNG bytes) the chart on show under the cache key `key`.
    void show_graph(const std::string& key, const std::string& png);
    void graph_configured(const tk::Event& e);
    void paint_graph();
    void retry_graph();
    void save_graph();

    // ---- State
    tk::Interp& root;
    record::Record pref;
    // Display name -> model code, in register order.
    std::vector<std::pair<std::string, std::string>> names;
    std::optional<std::string> app_icon;  // photo image name

    std::map<std::string, std::unique_ptr<tk::Var>> vars;
    std::unique_ptr<tk::Var> animate, motion, link, grid, measure, sensitivity, advanced;

    // Palette of the last applied appearance.
    bool dark = false;
    std::string bg, panel, fg, muted;

    bool full = false;
    std::optional<tk::TimerId> pending;
    std::optional<record::Record> result;
    std::optional<ResultKey> result_key;
    std::optional<std::pair<int, int>> drag;
    double phase = 0.0;
    std::optional<tk::TimerId> anim_job;
    std::optional<std::pair<int, int>> view_size;
    double last_tick = 0.0;
    std::optional<tk::TimerId> timing_job;
    std::optional<tk::TimerId> render_poll;
    std::optional<tk::TimerId> compare_job;
    std::vector<record::Record> comparison;
    std::vector<record::Record> snapshots;
    // The render service, made on first use by the 3D view.
    std::unique_ptr<render_async::AsyncRenderer> viewer;
    // The program file the render service starts in worker mode; empty means
    // this process's own program file (tests point it at the real program).
    std::filesystem::path worker_program;

    // 3D view state (view3d.cpp).
    std::optional<render_async::ViewKey> render_key;
    std::optional<std::pair<png_io::Image, double>> render_image;
    std::optional<render_async::ViewKey> render_requested;
    std::optional<std::string> render_error;
    std::optional<ViewPaint> paint_key;    // what the canvas shows
    std::optional<std::string> img;        // photo image on the view canvas

    // Compare page state (compare.cpp).
    // One animal's own scale and coefficients, low <= cd <= high.
    struct Override {
        double scale = 1.0, cd = 0.8, low = 0.8, high = 0.8;
        friend bool operator==(const Override&, const Override&) = default;
    };
    // What a comparison was computed from; a refresh with an equal key
    // changes nothing.
    struct CompareKey {
        std::string mode;
        analysis_core::ForceInputs inputs;
        std::string coeff, ref;
        bool sensitivity = false;
        std::map<std::string, Override> overrides;
        std::vector<record::Record> snapshots;
        friend bool operator==(const CompareKey&, const CompareKey&) = default;
    };
    // What the silhouette canvas shows; a drawing with an equal key is skipped.
    struct CompareDrawKey {
        struct Shown {
            std::string code, label;
            double scale = 1.0;
            int angle = 0;
            friend bool operator==(const Shown&, const Shown&) = default;
        };
        int width = 0, height = 0;
        std::string fg, muted;
        std::size_t selected = 0;
        std::vector<Shown> shown;
        int line = 0;  // the text's line height, which sets the room the texts take
        friend bool operator==(const CompareDrawKey&, const CompareDrawKey&) = default;
    };
    std::string tree;  // the comparison table
    std::map<std::string, Override> overrides;  // by row id
    // Row ids in comparison order (row_ids[i] shows comparison[i]), and each
    // id's position there.
    std::vector<std::string> row_ids;
    std::map<std::string, std::size_t> rows;
    std::optional<CompareKey> compare_key;
    std::optional<std::string> compare_previous_mode;
    std::map<std::string, bool> sort_reverse;  // column id -> last direction (true = descending)
    std::optional<CompareDrawKey> compare_draw_key;
    std::vector<std::string> compare_img;  // photo images on compare_view, in drawing order
    // The comparison row shown under a table id, or nullptr.
    const record::Record* row(const std::string& id) const;

    // Graphs page state (graphs.cpp).
    // Cache key of the last request drawn, taken from the cache or tried;
    // none at start and after "Retry chart".
    std::optional<std::string> graph_requested;
    // Cache key -> PNG bytes, first inserted first; at most GRAPH_CACHE_SIZE.
    std::vector<std::pair<std::string, std::string>> graph_cache;
    static constexpr std::size_t GRAPH_CACHE_SIZE = 8;
    std::optional<std::string> graph_key;  // cache key of the chart on show
    std::optional<std::string> graph_png;  // PNG bytes of the chart on show
    std::optional<std::string> graph_photo;  // photo image on the chart canvas
    // (graph_key, canvas width, canvas height) of the last paint.
    std::optional<std::tuple<std::string, int, int>> graph_paint_key;
    std::optional<tk::TimerId> graph_resize;  // pending repaint after a resize
    std::string graph_save, plot_frame;       // the save button and the chart's frame

    // Modal dialogs; tests replace them with canned answers.
    Dialogs dialogs;

    // Widgets (path names) made by ui() and the page builders.
    std::unique_ptr<tk::Var> status;
    std::unique_ptr<tk::Var> angle_position;
    std::string book_link;
    std::unique_ptr<TabDeck> tabs;
    std::string explore, compare, graphs;
    std::string left, control_canvas, angle_slider, motion_frame, adv_btn, adv_frame, results, result_text;
    std::string right, view, camera_text, compass;
    std::optional<std::string> compare_view, graph_list, graph_canvas, graph_message;

    // Seconds of a monotonic clock; tests replace it to fake a stall.
    std::function<double()> clock;
    // Calls of update() so far, for tests and the start-up benchmark.
    std::uint64_t update_count = 0;

    // The window's own timers; closing the window cancels them all.
    tk::Timers timers;

private:
    // A widget path below `parent` with a fresh name.
    std::string child(const std::string& parent, const std::string& stem = "w");
    // A C++ callback as a Tcl command word, kept for the window's life.
    tk::Obj callback(std::function<void()> fn);
    tk::Obj callback_args(std::function<void(const tk::Args&)> fn);
    void bind(const std::string& widget, const std::string& sequence, std::function<void(const tk::Event&)> fn);
    void bind_plain(const std::string& widget, const std::string& sequence, std::function<void()> fn);
    tk::Obj call(std::initializer_list<tk::Obj> words) { return root.call(words); }

    void cancel(std::optional<tk::TimerId>& id);
    void fit_control_column();
    int font_size() const;
    void save_preferences();

    std::vector<tk::Command> commands_;
    std::uint64_t names_made_ = 0;
    std::vector<std::string> hints_;       // the control column's wrapped hint labels
    std::vector<std::string> fixed_rows_;  // its rows that cannot shrink
};

// A projection mask (a file name in the mask folder) as a cropped 8-bit grey
// picture at most 512 × 512, memoised (48, least recently used dropped).
// Callers share the memo's picture and never change it.
std::shared_ptr<const png_io::Image> compare_mask(const std::string& filename);

// The picture mirrored left to right.
png_io::Image mirrored(const png_io::Image& im);

// The line App::log_timing appends, without its line end: local time,
// VERSION and the message.
std::string timing_line(std::time_t when, const std::string& message);

}  // namespace app
