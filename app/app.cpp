/*
 * Builds the main Tk window, ties its controls to named settings, and turns every kind of change
 * into one delayed refresh. The constructor creates the setting variables, has ui() make the
 * widgets around them and theme() colour them, and only then attaches the write traces. From there
 * a typed value, a button or a tab change ends in schedule(), which restarts a short timer that
 * runs update(). Widget scripts call back into C++ through command objects kept in commands_, and
 * a repeating heartbeat logs stalls of the event loop. The order widgets, appearance, traces
 * matters, because theme() configures widgets that ui() must already have made.
 */
#include "app.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include "analysis_core.h"
#include "errors.h"
#include "platform.h"
#include "png_io.h"
#include "prefs.h"
#include "render_async.h"
#include "text_forms.h"

namespace fs = std::filesystem;
using tk::Obj;

namespace app {

namespace {

// Prefix for the Tcl variable behind each setting and switch; the key "wind" lives in
// ::gustfold::var::wind. Widgets link to the variable by this full name.
constexpr const char* VAR_NS = "::gustfold::var::";
// Quiet time before a refresh. Every schedule() call starts the wait again, so writes at 0, 50 and
// 100 ms give one update at about 190 ms.
constexpr int UPDATE_DELAY_MS = 90;
// Planned gap between two beats. heartbeat() reports a gap above 1.0 s, so a beat has to come more
// than about 0.8 s late before it is logged.
constexpr int HEARTBEAT_MS = 200;

// Colours of one appearance. The accent is the background of active buttons, selected rows and the
// chosen tab; the link colour goes to the book link alone. Both instances are constants, so
// theme() can point at either without copying.
struct Palette {
    const char* bg;
    const char* panel;
    const char* fg;
    const char* muted;
    const char* accent;
    const char* link;
};
constexpr Palette DARK{"#151b23", "#222c38", "#edf1f5", "#aebbc8", "#416e8a", "#8acaff"};
constexpr Palette LIGHT{"#f2f4f6", "#ffffff", "#18232c", "#52616d", "#c6e0ed", "#155d91"};

// The settings with their start texts, in creation order; "" marks a start
// text that comes from the register or the preferences.
const std::vector<std::pair<const char*, const char*>>& setting_starts() {
    // Built on the first call and shared afterwards. The constructor must replace each "" entry
    // (animal, theme, font, units, ref) before it creates the variable, otherwise the setting
    // would start out blank.
    static const std::vector<std::pair<const char*, const char*>> starts = {
        {"animal", ""},       {"wind", "15"},
        {"angle", "90"},      {"rho", "1.225"},
        {"cd", ".80"},        {"scale", "1"},
        {"low", ".60"},       {"high", "1.00"},
        {"walking", "0"},     {"heading", "0"},
        {"bearing", "90"},    {"theme", ""},
        {"font", ""},         {"units", ""},
        {"mode", "Silhouette"}, {"framing", "Fit to window"},
        {"coeff", "Common"},  {"graph", "Force vs wind speed"},
        {"ref", ""},          {"compare_mode", "All animals"},
        {"edit_scale", "1"},  {"edit_cd", ".80"},
        {"edit_low", ".60"},  {"edit_high", "1.00"},
    };
    return starts;
}

// Settings whose writes arm the debounced update.
constexpr const char* SCHEDULED[] = {"animal", "wind", "angle",   "rho",  "cd",  "scale",
                                     "low",    "high", "walking", "heading", "bearing", "mode",
                                     "framing", "coeff", "units",  "ref",  "compare_mode", "graph"};

// Seconds on a clock that never runs backwards and ignores changes to the system time, so
// heartbeat() cannot mistake a clock adjustment for a stall. Only differences between two readings
// mean anything.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- SettingValue --------------------------------------------------------------

std::string SettingValue::text() const {
    // Gives the text stored in the Tcl variable: a string unchanged, a whole number through
    // integer(), a double through shortest(). A value of any other alternative would make the
    // final std::get throw.
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<long long>(&v)) return text_forms::integer(*i);
    return text_forms::shortest(std::get<double>(v));
}

// ---- TabDeck -------------------------------------------------------------------

TabDeck::TabDeck(tk::Interp& interp, std::string p) : path(std::move(p)), interp_(interp) {
    // Creates the deck frame before its two children, since Tk needs the parent of a path to
    // exist. The bar is packed first and so claims its height before the body takes the rest. The
    // caller places the deck itself through path.
    bar = path + ".bar";
    body = path + ".body";
    interp_.call({"ttk::frame", path});
    interp_.call({"ttk::frame", bar});
    interp_.call({"pack", bar, "-side", "top", "-fill", "x"});
    interp_.call({"ttk::frame", body});
    interp_.call({"pack", body, "-fill", "both", "-expand", 1});
}

// Adds a page whose widget must already exist, because the first page added is placed at once by
// select(). Pages, buttons and commands are appended together and share one index.
void TabDeck::add(const std::string& page, const std::string& text) {
    pages.push_back(page);
    // The number comes from the buttons made so far: the first page gets .tab0, the second .tab1.
    const std::string button = bar + ".tab" + std::to_string(buttons.size());
    // The button script refers to the command by name only, so the object is stored in commands_
    // to keep it for the life of the deck. The lambda copies the page path.
    commands_.push_back(interp_.command([this, page] { select(page); }));
    interp_.call({"ttk::button", button, "-text", text, "-command", Obj::list({commands_.back().name()})});
    interp_.call({"pack", button, "-side", "left", "-padx", Obj::list({0, 3})});
    // Has to come before the select() below, which walks all of pages and reads buttons[i] for
    // each; with the button missing, that read would run past the end.
    buttons.push_back(button);
    if (!current) select(page);
}

// Position in the order of add(), also used as the page number in the timing log. An unknown page,
// including the empty string, throws instead of returning a marker value.
std::size_t TabDeck::index(const std::string& page) const {
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == page) return i;
    throw errors::NotFoundError("No such page in the tab container: " + page);
}

// Path of the page on show, or an empty string while no page has been added.
std::string TabDeck::select() const { return current.value_or(std::string()); }

// Switches pages with the place manager. index() throws for an unknown page before anything has
// changed, so a bad call leaves the deck as it was. Choosing the page already shown returns early
// and does not fire on_change.
std::string TabDeck::select(const std::string& page) {
    const std::string shown = pages[index(page)];
    if (current && *current == shown) return shown;
    // Only takes the old page off the screen; its widgets and their state stay alive for the next
    // visit.
    if (current) interp_.call({"place", "forget", *current});
    current = shown;
    // Relative width and height of 1 make the page fill the body and follow its size when the
    // window is resized.
    interp_.call({"place", shown, "-in", body, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
    for (std::size_t i = 0; i < pages.size(); ++i)
        interp_.call({buttons[i], "configure", "-style", pages[i] == shown ? "ActiveTab.TButton" : "TButton"});
    // Runs last, when current and the button styles are already updated, so a listener that asks
    // select() gets the new page.
    if (on_change) on_change();
    return shown;
}

// ---- App: construction -----------------------------------------------------------

App::App(tk::Interp& r) : root(r), dialogs(tk_dialogs(r)), clock(steady_seconds), timers(r.life()) {
    // Start state.
    pref = usable(prefs());
    animate = std::make_unique<tk::Var>(root.life(), std::string(VAR_NS) + "animate", Obj(0));
    // Taken before the window is built, so the first heartbeat measures from here and a slow start
    // can show up in the timing log as well.
    last_tick = clock();

    // Title.
    call({"wm", "title", ".", "Gustfold | Ventara"});

    // Icon, for this and every later top-level window; the toolkit's
    // default stays when the picture cannot be loaded.
    try {
        // A read failure goes to the outer handler before any photo exists. A failure after the
        // photo is created goes to the inner one, which deletes it. app_icon is set last and so is
        // only filled once the icon is in use.
        png_io::Image icon = png_io::read(analysis_core::BASE() / "app_icon.png");
        const std::string name = "::gustfold::app_icon";
        call({"image", "create", "photo", name});
        try {
            root.put_photo(name, icon.pixels.data(), icon.pixels.size(), icon.width, icon.height, icon.channels);
            call({"wm", "iconphoto", ".", "-default", name});
            app_icon = name;
        } catch (const errors::Error&) {
            call({"image", "delete", name});
        }
    } catch (const errors::Error&) {
    }

    // Geometry, minimum size, close request. A geometry the toolkit
    // rejects (only a hand-edited file has one) is replaced by the default.
    try {
        call({"wm", "geometry", ".", pref.at("geometry").as_text()});
    } catch (const tk::TclError&) {
        // The default is also written into the preferences held in memory, so the rejected text
        // does not stay there.
        pref.set("geometry", DEFAULT().at("geometry"));
        call({"wm", "geometry", ".", pref.at("geometry").as_text()});
    }
    call({"wm", "minsize", ".", 1000, 690});
    // With a handler set, Tk no longer destroys the window by itself on a close request; close()
    // decides what happens.
    call({"wm", "protocol", ".", "WM_DELETE_WINDOW", callback([this] { close(); })});

    // Settings, in creation order.
    const auto& models = analysis_core::MODELS();
    // Must come before the loop, which calls models.front(); on an empty register that would be
    // undefined behaviour.
    if (models.empty()) throw errors::InvalidValueError("The model register holds no models.");
    for (const auto& [key, start] : setting_starts()) {
        std::string text = start;
        const std::string k = key;
        // Fills in the blank start texts: both animal choices begin at the first registered model,
        // while theme, units and font come from the preferences. Each text is final before its
        // variable is created.
        if (k == "animal" || k == "ref") text = models.front().id();
        if (k == "theme" || k == "units") text = pref.at(k).as_text();
        if (k == "font") text = text_forms::integer(pref.at("font").as_int());
        vars.emplace(k, std::make_unique<tk::Var>(root.life(), VAR_NS + k, Obj(text)));
    }

    // Switches.
    auto make_switch = [this](const char* name, bool on) {
        // Stores 1 or 0, the values a ttk checkbutton writes by default for on and off, so the box
        // and the switch agree from the start.
        return std::make_unique<tk::Var>(root.life(), std::string(VAR_NS) + name, Obj(on ? 1 : 0));
    };
    motion = make_switch("motion", false);
    link = make_switch("link", true);
    grid = make_switch("grid", false);
    measure = make_switch("measure", true);
    sensitivity = make_switch("sensitivity", false);
    advanced = make_switch("advanced", false);

    // Display names to codes; a repeated name keeps its first place.
    for (const auto& m : models) {
        // The first place is kept but the last code wins: entries A with code 1, B with 2 and A
        // with 3 give A with 3, then B with 2. The animal list built from names therefore shows
        // each name once.
        auto it = std::find_if(names.begin(), names.end(), [&](const auto& p) { return p.first == m.id(); });
        if (it != names.end())
            it->second = m.code();
        else
            names.emplace_back(m.id(), m.code());
    }

    // Themed widget set on the "clam" theme.
    call({"ttk::style", "theme", "use", "clam"});

    // Widgets, then the appearance. Nothing traces yet, so neither
    // schedules an update through a setting.
    ui();
    theme();

    // Traces.
    for (const char* key : SCHEDULED) vars.at(key)->on_write([this] { schedule(); });
    // The switch "advanced" is left out because it only shows or hides a frame, and "animate"
    // because its checkbutton has a command of its own.
    for (tk::Var* s : {motion.get(), link.get(), grid.get(), measure.get(), sensitivity.get()})
        s->on_write([this] { schedule(); });
    // Theme and font are absent from SCHEDULED since theme() itself ends with schedule(); a second
    // trace would only arm the same timer twice.
    vars.at("theme")->on_write([this] { theme(); });
    vars.at("font")->on_write([this] { theme(); });

    // Keys, on the root window so they act wherever the focus is.
    bind_plain(".", "<F11>", [this] { fullscreen(); });
    bind_plain(".", "<Escape>", [this] { exit_full(); });
    // Binds both modifiers to the same action, so the shortcut works with the Control key and with
    // the Command key of a Mac keyboard.
    for (const char* seq : {"<Control-s>", "<Command-s>"}) bind_plain(".", seq, [this] { export_json(); });
    for (const char* seq : {"<Control-r>", "<Command-r>"}) bind_plain(".", seq, [this] { reset(); });

    // The first update and the heartbeat.
    schedule();
    // Only the first beat is armed here; heartbeat() arms each following one. It comes after ui()
    // because a beat may ask tabs for the current page.
    timing_job = timers.after(HEARTBEAT_MS, [this] { heartbeat(); });
}

App::~App() = default;

// ---- App: helpers ------------------------------------------------------------------

std::string App::child(const std::string& parent, const std::string& stem) {
    // One counter serves all parents, so a generated path is never repeated: the first combo in
    // .outer.bar may be .outer.bar.combo1 and the next label anywhere ends in label2. For the root
    // "." the parent is dropped, giving .combo1 and not ..combo1.
    return (parent == "." ? std::string() : parent) + "." + stem + std::to_string(++names_made_);
}

// Wraps a C++ function as a Tk script. The command object stays in commands_ as long as the App,
// because the widget keeps only its name. The name is returned as a one-element list, so it
// remains a single word when Tk evaluates it.
Obj App::callback(std::function<void()> fn) {
    commands_.push_back(root.command(std::move(fn)));
    return Obj::list({commands_.back().name()});
}

// Like callback(), but passes on the words Tk appends to the script, such as the new value from a
// scale. The handler yields an empty result.
Obj App::callback_args(std::function<void(const tk::Args&)> fn) {
    commands_.push_back(root.command([fn = std::move(fn)](const tk::Args& a) -> Obj {
        fn(a);
        return {};
    }));
    return Obj::list({commands_.back().name()});
}

// Binds a handler that needs event data such as the pointer position or size. event_script() and
// event_from_args() belong together: the first makes the script that supplies the words, the
// second turns them back into an Event. Binding the same sequence on a widget again replaces the
// earlier script.
void App::bind(const std::string& widget, const std::string& sequence, std::function<void(const tk::Event&)> fn) {
    Tcl_Interp* interp = root.raw();
    commands_.push_back(root.command([fn = std::move(fn), interp](const tk::Args& a) -> Obj {
        fn(tk::event_from_args(interp, a));
        return {};
    }));
    call({"bind", widget, sequence, tk::event_script(commands_.back())});
}

// For events whose details do not matter; the script carries no event fields, so the handler takes
// no arguments.
void App::bind_plain(const std::string& widget, const std::string& sequence, std::function<void()> fn) {
    call({"bind", widget, sequence, callback(std::move(fn))});
}

// Clears the id as well, so a second call does nothing and a stale id is never cancelled later. An
// empty id is accepted.
void App::cancel(std::optional<tk::TimerId>& id) {
    if (id) timers.cancel(*id);
    id.reset();
}

int App::font_size() const {
    // The Text list offers only whole numbers; anything else (a script's
    // write) falls back to the default size instead of failing the theme.
    if (std::optional<long long> n = whole_number(v("font"))) return static_cast<int>(*n);
    return static_cast<int>(DEFAULT().at("font").as_int());
}

// ---- App: settings accessors -----------------------------------------------------------

tk::Var& App::var(const std::string& n) const {
    // An unknown name throws with that name as its text, so a mistyped key fails at once instead
    // of creating a setting. The map holds pointers, so a const method can still return a writable
    // variable.
    auto it = vars.find(n);
    if (it == vars.end()) throw errors::MissingKeyError(n);
    return *it->second;
}

// Returns the text exactly as the variable holds it. Entry fields accept anything, so callers have
// to parse and check it, as font_size() does.
std::string App::v(const std::string& n) const { return var(n).text(); }

// The write also fires the traces of that setting, so set("wind", 25) stores "25" and arms an
// update just as typing would.
void App::set(const std::string& n, const SettingValue& value) { var(n).set(Obj(value.text())); }

std::string App::combo(const std::string& parent, const std::string& n, const std::vector<std::string>& values,
                       int width) {
    // Creates the box without placing it; the caller packs the returned path. "readonly" limits
    // the user to the listed values, yet code may still write any text to the linked setting.
    const std::string path = child(parent, "combo");
    std::vector<Obj> items(values.begin(), values.end());
    call({"ttk::combobox", path, "-textvariable", var(n).name(), "-values", Obj::list(items), "-width", width,
          "-state", "readonly"});
    return path;
}

std::string App::field(const std::string& parent, const std::string& label, const std::string& n, int row,
                       int width) {
    // Puts a label in column 0 and a linked entry in column 1 of the given row. The parent must be
    // laid out with grid and should give column 1 a weight, or the entry will not stretch. Returns
    // the entry path.
    const std::string lab = child(parent, "label");
    call({"ttk::label", lab, "-text", label});
    call({"grid", lab, "-row", row, "-column", 0, "-sticky", "w", "-pady", 3});
    const std::string entry = child(parent, "entry");
    call({"ttk::entry", entry, "-textvariable", var(n).name(), "-width", width});
    call({"grid", entry, "-row", row, "-column", 1, "-sticky", "ew", "-pady", 3});
    return entry;
}

// ---- App: layout -------------------------------------------------------------------

void App::ui() {
    auto pack = [this](const std::string& w, std::initializer_list<Obj> opts) {
        std::vector<Obj> words{"pack", w};
        words.insert(words.end(), opts);
        root.call(words);
    };
    // A two-element list gives the two sides different padding: top and bottom for -pady, left and
    // right for -padx. pady(0, 8) leaves 8 pixels below only.
    auto pady = [](int a, int b) { return Obj::list({a, b}); };
    auto muted_label = [this](const std::string& parent, const std::string& text) {
        const std::string w = child(parent, "label");
        call({"ttk::label", w, "-text", text, "-style", "Muted.TLabel"});
        return w;
    };

    // Window frame.
    const std::string outer = ".outer";
    call({"ttk::frame", outer, "-padding", 12});
    pack(outer, {"-fill", "both", "-expand", 1});

    // Header.
    const std::string hdr = outer + ".hdr";
    call({"ttk::frame", hdr});
    pack(hdr, {"-fill", "x", "-pady", pady(0, 8)});
    const std::string group = hdr + ".right";
    call({"ttk::frame", group});
    // Packed before the title, because Tk hands out space in packing order; in a narrow window the
    // right group keeps its room first.
    pack(group, {"-side", "right"});
    call({"ttk::label", group + ".version", "-text", std::string("Ventara  ") + VERSION});
    pack(group + ".version", {"-side", "left", "-padx", pady(0, 10)});
    call({"ttk::button", group + ".manual", "-text", "User Manual", "-command", callback([this] { open_manual(); })});
    pack(group + ".manual", {"-side", "left"});
    call({"ttk::label", hdr + ".title", "-text", "Gustfold", "-style", "Title.TLabel"});
    pack(hdr + ".title", {"-side", "left", "-padx", pady(0, 10)});

    // Settings bar.
    const std::string bar = outer + ".bar";
    call({"ttk::frame", bar});
    pack(bar, {"-fill", "x", "-pady", pady(0, 8)});
    call({"ttk::label", bar + ".appearance", "-text", "Appearance"});
    pack(bar + ".appearance", {"-side", "left"});
    pack(combo(bar, "theme", {"System", "Light", "Dark"}, 9), {"-side", "left", "-padx", 5});
    call({"ttk::label", bar + ".text", "-text", "Text"});
    pack(bar + ".text", {"-side", "left", "-padx", pady(10, 0)});
    pack(combo(bar, "font", {"10", "11", "12", "14", "16"}, 4), {"-side", "left", "-padx", 5});
    call({"ttk::label", bar + ".units", "-text", "Units"});
    pack(bar + ".units", {"-side", "left", "-padx", pady(10, 0)});
    pack(combo(bar, "units", {"Both", "Metric", "US customary"}, 13), {"-side", "left", "-padx", 5});
    // Widgets packed to the right line up from the edge inwards, so making Reset, Help and Export
    // in this order shows Export, Help, Reset from left to right.
    call({"ttk::button", bar + ".reset", "-text", "Reset", "-command", callback([this] { reset(); })});
    pack(bar + ".reset", {"-side", "right"});
    call({"ttk::button", bar + ".help", "-text", "Help", "-command", callback([this] { help(); })});
    pack(bar + ".help", {"-side", "right", "-padx", 5});
    call({"ttk::button", bar + ".export", "-text", "Export result", "-command", callback([this] { export_json(); })});
    pack(bar + ".export", {"-side", "right", "-padx", 5});

    // Footer with the status line and the book link.
    const std::string footer = outer + ".footer";
    call({"ttk::frame", footer});
    // Claims the bottom edge before the expanding tab container is packed, so a small window
    // shrinks the pages and not the footer.
    pack(footer, {"-side", "bottom", "-fill", "x", "-pady", pady(6, 0)});
    call({"grid", "columnconfigure", footer, 0, "-weight", 1});
    // The label below follows this variable by name, so writing to it is enough to change the
    // status line.
    status = std::make_unique<tk::Var>(root.life(), std::string(VAR_NS) + "status", Obj("Ready"));
    call({"ttk::label", footer + ".status", "-textvariable", status->name(), "-style", "Muted.TLabel",
          "-wraplength", 850});
    call({"grid", footer + ".status", "-row", 0, "-column", 0, "-sticky", "w"});
    call({"ttk::label", footer + ".note", "-style", "Muted.TLabel", "-text",
          "Geometric projections \u2022 hypothetical drag coefficients \u2022 not CFD or measured animal drag"});
    call({"grid", footer + ".note", "-row", 1, "-column", 0, "-sticky", "w"});
    call({"ttk::label", footer + ".copyright", "-style", "Muted.TLabel", "-text",
          "\u00a9 2026 Tollenby. Models, projections and coefficients are for study, not for design."});
    call({"grid", footer + ".copyright", "-row", 2, "-column", 0, "-sticky", "w", "-pady", pady(3, 0)});
    book_link = footer + ".book";
    // A classic Tk label is not reached by ttk styles, so theme() sets its colours and font
    // directly. -takefocus 1 puts it in the Tab order, which lets the Return and space bindings
    // work from the keyboard.
    call({"label", book_link, "-text", "Book website", "-cursor", "hand2", "-borderwidth", 0, "-highlightthickness",
          0, "-padx", 0, "-pady", 0, "-takefocus", 1});
    call({"grid", book_link, "-row", 0, "-column", 1, "-rowspan", 3, "-sticky", "e", "-padx", pady(12, 0)});
    for (const char* seq : {"<Button-1>", "<Return>", "<space>"})
        bind_plain(book_link, seq, [] { (void)platform::shell_open(BOOK_URL); });

    // Tab container with its three pages.
    tabs = std::make_unique<TabDeck>(root, outer + ".tabs");
    pack(tabs->path, {"-fill", "both", "-expand", 1});
    // Pages are children of the deck body, and the frames must exist before add(), which places
    // the first one immediately.
    explore = tabs->body + ".explore";
    compare = tabs->body + ".compare";
    graphs = tabs->body + ".graphs";
    for (const auto& page : {explore, compare, graphs}) call({"ttk::frame", page, "-padding", 8});
    tabs->add(explore, "Explore animal");
    tabs->add(compare, "Compare");
    tabs->add(graphs, "Graphs");
    // Set after the pages are added, so the automatic choice of the first page does not trigger
    // tab_changed() while the window is half built.
    tabs->on_change = [this] { tab_changed(); };

    // Control column: a canvas scrolling one frame of controls.
    left = explore + ".left";
    call({"ttk::frame", left, "-width", 340});
    pack(left, {"-side", "left", "-fill", "y", "-padx", pady(0, 10)});
    // Stops the frame from shrinking or growing to fit its children, so its -width decides.
    // fit_control_column() later changes that width.
    call({"pack", "propagate", left, 0});
    control_canvas = left + ".canvas";
    const std::string scrollbar = left + ".scroll";
    call({"canvas", control_canvas, "-highlightthickness", 0, "-width", 320});
    call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", Obj::list({control_canvas, "yview"})});
    pack(scrollbar, {"-side", "right", "-fill", "y"});
    pack(control_canvas, {"-side", "left", "-fill", "both", "-expand", 1});
    // Second half of a two-way link: the scrollbar moves the canvas through yview, and the canvas
    // reports its position back through set. It is made here because both widgets now exist.
    call({control_canvas, "configure", "-yscrollcommand", Obj::list({scrollbar, "set"})});
    bind(control_canvas, "<MouseWheel>", [this](const tk::Event& e) {
        // Uses only the sign of the delta, so one wheel event moves one unit whatever its size. A
        // positive delta means up, which is -1 for yview.
        call({control_canvas, "yview", "scroll", e.delta > 0 ? -1 : 1, "units"});
    });
    // X11 traditionally reports the wheel as presses of buttons 4 and 5, so these two bindings
    // repeat the wheel handler there.
    bind_plain(control_canvas, "<Button-4>", [this] { call({control_canvas, "yview", "scroll", -1, "units"}); });
    bind_plain(control_canvas, "<Button-5>", [this] { call({control_canvas, "yview", "scroll", 1, "units"}); });
    const std::string controls = control_canvas + ".controls";
    call({"ttk::frame", controls, "-padding", 5});
    // The frame becomes a canvas item, which is what makes ordinary widgets scrollable. The item
    // id is kept so the handler below can resize it.
    const Obj win = call({control_canvas, "create", "window", 0, 0, "-window", controls, "-anchor", "nw"});
    bind_plain(controls, "<Configure>", [this] {
        // Runs whenever the frame changes size, for example when motion_toggle() shows its fields,
        // so the scroll range always covers the current content.
        call({control_canvas, "configure", "-scrollregion", call({control_canvas, "bbox", "all"})});
    });
    bind(control_canvas, "<Configure>", [this, win](const tk::Event& e) {
        // Fits the frame to the canvas width only. Its height stays natural, which leaves
        // something to scroll when the content is taller than the column.
        call({control_canvas, "itemconfigure", win, "-width", e.width});
    });

    // Contents of the control column.
    auto field_frame = [this](const std::string& parent) {
        // field() uses grid while the control column is packed, and Tk does not allow both
        // managers inside one parent, so these rows get a frame of their own.
        const std::string f = child(parent, "frame");
        call({"ttk::frame", f});
        call({"grid", "columnconfigure", f, 1, "-weight", 1});
        return f;
    };
    const std::string heading = child(controls, "label");
    call({"ttk::label", heading, "-text", "Animal and wind", "-style", "Heading.TLabel"});
    pack(heading, {"-anchor", "w"});
    // Rows in this list cannot shrink; fit_control_column() measures them to find the width the
    // column needs.
    fixed_rows_.push_back(heading);
    std::vector<std::string> animal_names;
    for (const auto& [name, code] : names) animal_names.push_back(name);
    pack(combo(controls, "animal", animal_names, 32), {"-fill", "x", "-pady", 5});

    const std::string speed_frame = field_frame(controls);
    field(speed_frame, "Wind speed (mph)", "wind", 0);
    pack(speed_frame, {"-fill", "x"});
    const std::string speed_hint = muted_label(controls, "Enter any speed from 0 to 300 mph.");
    call({speed_hint, "configure", "-wraplength", 300});
    // Wrapped hints are collected so fit_control_column() can set a new wrap length when the
    // column gets wider.
    hints_.push_back(speed_hint);
    pack(speed_hint, {"-anchor", "w"});
    pack(muted_label(controls, "Quick presets (mph):"), {"-anchor", "w", "-pady", pady(5, 0)});
    const std::string presets = child(controls, "presets");
    call({"ttk::frame", presets});
    for (int n : {5, 10, 15, 25, 40, 60}) {
        const std::string b = child(presets, "preset");
        // Each button captures its own n by value. Writing the setting updates the linked entry
        // and fires the trace, so no extra refresh call is needed.
        call({"ttk::button", b, "-text", std::to_string(n), "-width", 3, "-command",
              callback([this, n] { set("wind", n); })});
        pack(b, {"-side", "left", "-padx", 1});
    }
    pack(presets, {"-fill", "x", "-pady", pady(2, 8)});
    fixed_rows_.push_back(presets);

    const std::string angle_frame = field_frame(controls);
    field(angle_frame, "Wind angle (\u00b0 from nose)", "angle", 0);
    pack(angle_frame, {"-fill", "x"});
    // The slider has its own variable, so it can glide freely while the "angle" setting receives
    // only the rounded steps.
    angle_position = std::make_unique<tk::Var>(root.life(), std::string(VAR_NS) + "angle_position", Obj(90.0));
    angle_slider = controls + ".angle_slider";
    // Rounding example: 93 / 5 = 18.6 goes to 19 and gives 95, while the halves 92.5 / 5 = 18.5
    // and 97.5 / 5 = 19.5 go to 18 and 20, giving 90 and 100. A call without a value counts as 0.
    call({"ttk::scale", angle_slider, "-orient", "horizontal", "-from", 0, "-to", 360, "-variable",
          angle_position->name(), "-command", callback_args([this](const tk::Args& a) {
              // The slider moves in 5 degree steps; halves go to the even step.
              const double value = a.empty() ? 0.0 : a[0].to_double(root.raw());
              set("angle", static_cast<long long>(5 * text_forms::round_half_even_int(value / 5.0)));
          })});
    // The set command of a ttk scale also runs its -command, so "angle" is written as 90 here,
    // equal to its start text. No trace exists yet, so nothing is scheduled.
    call({angle_slider, "set", 90});
    pack(angle_slider, {"-fill", "x", "-pady", 4});
    const std::string angle_hint = muted_label(controls, "0\u00b0 front \u00b7 90\u00b0 right \u00b7 180\u00b0 rear \u00b7 270\u00b0 left");
    call({angle_hint, "configure", "-wraplength", 300});
    hints_.push_back(angle_hint);
    pack(angle_hint, {"-anchor", "w"});

    const std::string scale_frame = field_frame(controls);
    field(scale_frame, "Uniform scale (\u00d7)", "scale", 0);
    pack(scale_frame, {"-fill", "x", "-pady", pady(5, 0)});

    const std::string motion_check = controls + ".motion_check";
    call({"ttk::checkbutton", motion_check, "-text", "Animal motion (compass bearings)", "-variable", motion->name(),
          "-command", callback([this] { motion_toggle(); })});
    pack(motion_check, {"-anchor", "w", "-pady", 5});
    fixed_rows_.push_back(motion_check);

    // Created but not packed, matching the switch that starts off; motion_toggle() puts it in
    // place and takes it out. adv_frame below is handled the same way by advanced_toggle().
    motion_frame = controls + ".motion_frame";
    call({"ttk::labelframe", motion_frame, "-text", "Animal motion", "-padding", 6});
    call({"grid", "columnconfigure", motion_frame, 1, "-weight", 1});
    field(motion_frame, "Animal speed (mph)", "walking", 0);
    field(motion_frame, "Animal heading (\u00b0)", "heading", 1);
    field(motion_frame, "Wind FROM (\u00b0)", "bearing", 2);
    const std::string compass_hint =
        muted_label(motion_frame, "0\u00b0 N \u00b7 90\u00b0 E \u00b7 180\u00b0 S \u00b7 270\u00b0 W");
    call({"grid", compass_hint, "-row", 3, "-column", 0, "-columnspan", 2, "-sticky", "w"});

    adv_btn = controls + ".adv_btn";
    call({"ttk::button", adv_btn, "-text", "Show advanced settings", "-command",
          callback([this] { advanced_toggle(); })});
    pack(adv_btn, {"-fill", "x", "-pady", 5});
    fixed_rows_.push_back(adv_btn);

    adv_frame = controls + ".adv_frame";
    call({"ttk::labelframe", adv_frame, "-text", "Assumptions", "-padding", 6});
    call({"grid", "columnconfigure", adv_frame, 1, "-weight", 1});
    field(adv_frame, "Air density (kg/m\u00b3)", "rho", 0);
    field(adv_frame, "Hypothetical Cd", "cd", 1);
    const std::string sens = adv_frame + ".sensitivity";
    call({"ttk::checkbutton", sens, "-text", "Coefficient sensitivity", "-variable", sensitivity->name()});
    call({"grid", sens, "-row", 2, "-column", 0, "-columnspan", 2, "-sticky", "w"});
    field(adv_frame, "Low Cd", "low", 3);
    field(adv_frame, "High Cd", "high", 4);

    results = controls + ".results";
    call({"ttk::labelframe", results, "-text", "Calculated results", "-padding", 8});
    pack(results, {"-fill", "x", "-pady", 8});
    result_text = results + ".text";
    call({"ttk::label", result_text, "-text", "", "-justify", "left", "-wraplength", 295, "-anchor", "w"});
    pack(result_text, {"-fill", "x"});

    const std::string capture_btn = controls + ".capture";
    call({"ttk::button", capture_btn, "-text", "Capture comparison condition", "-command",
          callback([this] { capture(); })});
    pack(capture_btn, {"-fill", "x", "-pady", 3});
    fixed_rows_.push_back(capture_btn);

    // View column.
    right = explore + ".right";
    call({"ttk::frame", right});
    pack(right, {"-side", "left", "-fill", "both", "-expand", 1});

    const std::string tb = right + ".tb";
    call({"ttk::frame", tb});
    pack(tb, {"-fill", "x"});
    pack(combo(tb, "mode", {"Silhouette", "Textured model", "Shaded model", "Wireframe"}, 17), {"-side", "left"});
    pack(combo(tb, "framing", {"Fit to window", "Fixed scale"}, 15), {"-side", "left", "-padx", 4});
    call({"ttk::button", tb + ".full", "-text", "Full screen", "-command", callback([this] { fullscreen(); })});
    pack(tb + ".full", {"-side", "right"});

    const std::string cam = right + ".cam";
    call({"ttk::frame", cam});
    pack(cam, {"-fill", "x", "-pady", 5});
    call({"ttk::checkbutton", cam + ".follow", "-text", "Follow wind", "-variable", link->name()});
    pack(cam + ".follow", {"-side", "left"});
    // One camera button: its text and the azimuth and elevation in degrees handed to camera(). The
    // lambda copies the whole struct, because the list in the loop is gone by the time a button is
    // pressed.
    struct Preset {
        const char* text;
        double az, el;
    };
    for (const Preset& p : {Preset{"Front", 0, 0}, Preset{"Right", 90, 0}, Preset{"Rear", 180, 0},
                            Preset{"Left", 270, 0}, Preset{"Top", 0, 90}}) {
        const std::string b = child(cam, "preset");
        call({"ttk::button", b, "-text", p.text, "-width", 6, "-command",
              callback([this, p] { camera(p.az, p.el); })});
        pack(b, {"-side", "left", "-padx", 1});
    }
    call({"ttk::button", cam + ".wind", "-text", "Wind view", "-command", callback([this] { wind_view(); })});
    pack(cam + ".wind", {"-side", "right"});

    const std::string overlays = right + ".overlays";
    call({"ttk::frame", overlays});
    pack(overlays, {"-fill", "x", "-pady", pady(0, 4)});
    call({"ttk::checkbutton", overlays + ".grid", "-text", "Ground grid (1 m)", "-variable", grid->name()});
    pack(overlays + ".grid", {"-side", "left"});
    call({"ttk::checkbutton", overlays + ".measure", "-text", "Measurements", "-variable", measure->name()});
    pack(overlays + ".measure", {"-side", "left", "-padx", 8});
    // The -command runs when the user clicks the box, not when code writes the variable, so a
    // programmatic change has to call animate_toggle() itself.
    call({"ttk::checkbutton", overlays + ".animate", "-text", "Animate wind", "-variable", animate->name(), "-command",
          callback([this] { animate_toggle(); })});
    pack(overlays + ".animate", {"-side", "left"});
    call({"ttk::button", overlays + ".zoom", "-text", "Reset zoom", "-command", callback([this] { reset_zoom(); })});
    pack(overlays + ".zoom", {"-side", "right"});

    view = right + ".view";
    // The view asks for no size of its own: it takes what the column leaves,
    // so the row below it keeps its height in a small window.
    call({"canvas", view, "-highlightthickness", 0, "-width", 1, "-height", 1});
    pack(view, {"-fill", "both", "-expand", 1});
    bind(view, "<Configure>", [this](const tk::Event& e) { view_configured(e); });
    bind(view, "<ButtonPress-1>", [this](const tk::Event& e) { press(e); });
    bind(view, "<B1-Motion>", [this](const tk::Event& e) { rotate(e); });
    bind(view, "<MouseWheel>", [this](const tk::Event& e) { wheel(e); });
    // The two factors are reciprocals, so one step in followed by one step out returns to the same
    // zoom unless zoom() limits the value.
    bind_plain(view, "<Button-4>", [this] { zoom(1.12); });
    bind_plain(view, "<Button-5>", [this] { zoom(1.0 / 1.12); });
    // Tk runs only the more specific binding for the second click, but the first click of the pair
    // has already gone through press().
    bind_plain(view, "<Double-Button-1>", [this] { wind_view(); });

    const std::string bottom = right + ".bottom";
    call({"ttk::frame", bottom});
    pack(bottom, {"-fill", "x", "-pady", 4});
    camera_text = bottom + ".camera_text";
    call({"ttk::label", camera_text, "-text", "", "-style", "Muted.TLabel", "-wraplength", 650});
    pack(camera_text, {"-side", "left", "-fill", "x", "-expand", 1});
    compass = bottom + ".compass";
    call({"canvas", compass, "-width", 100, "-height", 100, "-highlightthickness", 0});
    pack(compass, {"-side", "right"});

    // The other two pages.
    build_compare();
    build_graphs();
}

// Sizes the control column from what its fixed rows request. theme() calls it after changing the
// fonts, and pending idle work is flushed first so that winfo reports sizes for the new text.
void App::fit_control_column() {
    // The column's pixel sizes suit the default text size. With larger text
    // it widens just enough for its widest row that cannot shrink (rows of
    // entries and combo boxes give way, hints wrap), so nothing is cut off.
    call({"update", "idletasks"});
    int widest = 0;
    for (const std::string& w : fixed_rows_) widest = std::max(widest, call({"winfo", "reqwidth", w}).to_int(root.raw()));
    const int scrollbar = call({"winfo", "reqwidth", left + ".scroll"}).to_int(root.raw());
    // Adds the 5 pixel padding on both sides of the controls frame, the scrollbar and 6 spare
    // pixels. With a widest row of 330 and a scrollbar of 14 this gives 360; a row of 250 gives
    // 280, so the floor of 340 applies.
    const int width = std::max(340, widest + 2 * 5 + scrollbar + 6);
    call({left, "configure", "-width", width});
    // The offsets keep the proportions set in ui(): a width of 340 gives 320 for the canvas, 300
    // for the hints and 295 for the results text. Change them in both places together.
    call({control_canvas, "configure", "-width", width - 20});
    for (const std::string& h : hints_) call({h, "configure", "-wraplength", width - 40});
    call({result_text, "configure", "-wraplength", width - 45});
}

// The checkbutton has already flipped the variable when this runs, so it only reads it. Packing
// before adv_btn puts the frame back in the same place each time, and the angle slider is disabled
// while the motion fields are shown.
void App::motion_toggle() {
    if (motion->boolean()) {
        call({"pack", motion_frame, "-before", adv_btn, "-fill", "x", "-pady", 4});
        call({angle_slider, "state", "disabled"});
    } else {
        call({"pack", "forget", motion_frame});
        call({angle_slider, "state", "!disabled"});
    }
}

// A plain button has no variable of its own, so the switch is flipped here, unlike in
// motion_toggle(). The button text and the frame both follow the new state.
void App::advanced_toggle() {
    advanced->set_bool(!advanced->boolean());
    const bool on = advanced->boolean();
    call({adv_btn, "configure", "-text", on ? "Hide advanced settings" : "Show advanced settings"});
    if (on)
        call({"pack", adv_frame, "-before", results, "-fill", "x", "-pady", 4});
    else
        call({"pack", "forget", adv_frame});
}

// ---- App: appearance -----------------------------------------------------------------

void App::theme() {
    // Applies the chosen palette and text size to everything, and can be run again at any time.
    // ui() must have run first, since several widgets are configured by path.
    const std::string t = v("theme");
    // Any text other than "Dark" or "System" ends up light, so an unexpected value still gives a
    // complete palette.
    dark = t == "Dark" || (t == "System" && system_dark());
    const Palette& p = dark ? DARK : LIGHT;
    bg = p.bg;
    panel = p.panel;
    fg = p.fg;
    muted = p.muted;
    const std::string accent = p.accent;
    const int size = font_size();

    // These are Tk's shared named fonts; resizing them changes every widget that uses them without
    // touching the widgets one by one.
    for (const char* f : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont"})
        call({"font", "configure", f, "-size", size});

    // Has to follow the font change above, because it measures rows whose width depends on the
    // text size.
    fit_control_column();

    auto configure = [this](const char* style, std::initializer_list<Obj> opts) {
        std::vector<Obj> words{"ttk::style", "configure", style};
        words.insert(words.end(), opts);
        root.call(words);
    };
    // A map entry overrides the plain configure value while the widget is in the named state.
    auto map = [this](const char* style, std::initializer_list<Obj> opts) {
        std::vector<Obj> words{"ttk::style", "map", style};
        words.insert(words.end(), opts);
        root.call(words);
    };
    // Builds the state and value pair that ttk::style map expects, such as {active #416e8a} for
    // the dark accent.
    auto when = [](const char* state, const std::string& value) { return Obj::list({state, value}); };

    configure(".", {"-background", bg, "-foreground", fg, "-font", "TkDefaultFont"});
    configure("TFrame", {"-background", bg});
    configure("TLabel", {"-background", bg, "-foreground", fg});
    configure("Muted.TLabel", {"-foreground", muted});
    // Titles grow with the chosen size: at size 11 the title is 20 and the headings are 14.
    configure("Title.TLabel", {"-font", Obj::list({"Georgia", size + 9, "bold"})});
    configure("Heading.TLabel", {"-font", Obj::list({"Georgia", size + 3, "bold"})});
    configure("TLabelframe", {"-background", bg, "-foreground", fg});
    configure("TLabelframe.Label", {"-background", bg, "-foreground", fg});
    configure("TButton", {"-background", panel, "-foreground", fg, "-padding", 4});
    map("TButton", {"-background", when("active", accent), "-foreground", when("active", fg)});
    configure("TEntry", {"-fieldbackground", panel, "-foreground", fg, "-insertcolor", fg});
    configure("TCombobox", {"-fieldbackground", panel, "-background", panel, "-foreground", fg, "-arrowcolor", fg});
    // The combo boxes are read-only, a state for which clam brings its own colours, and a map
    // beats configure. Giving the selection the panel colour also keeps the chosen text from
    // looking highlighted.
    map("TCombobox", {"-fieldbackground", when("readonly", panel), "-foreground", when("readonly", fg),
                      "-selectbackground", when("readonly", panel), "-selectforeground", when("readonly", fg)});
    // ttk does not derive the row height from the font, so it is computed: size 11 gives 24
    // pixels, size 16 gives 29.
    configure("Treeview", {"-background", panel, "-fieldbackground", panel, "-foreground", fg, "-rowheight", size + 13});
    map("Treeview", {"-background", when("selected", accent), "-foreground", when("selected", fg)});
    configure("Treeview.Heading", {"-background", bg, "-foreground", fg});
    configure("TCheckbutton", {"-background", bg, "-foreground", fg});
    // Keeps the background unchanged under the pointer, where clam would otherwise lighten it.
    map("TCheckbutton", {"-background", when("active", bg)});
    configure("TScale", {"-background", bg, "-troughcolor", panel});
    // TabDeck::select() gives this style to the button of the shown page; options not set here
    // fall back to TButton.
    configure("ActiveTab.TButton", {"-background", accent, "-foreground", fg, "-padding", 4});

    // Asks for the real family behind the named font, because the underlined link font is spelled
    // out as family, size and style.
    const std::string family = call({"font", "actual", "TkDefaultFont", "-family"}).str();
    call({book_link, "configure", "-background", bg, "-foreground", p.link, "-font",
          Obj::list({family, size, "underline"})});

    call({".", "configure", "-background", bg});
    // The drop-down list of a ttk combobox is a classic listbox outside the ttk styles. It takes
    // its colours from the option database when it is created.
    call({"option", "add", "*TCombobox*Listbox.background", panel});
    call({"option", "add", "*TCombobox*Listbox.foreground", fg});

    for (const std::string& c : {view, compass}) call({c, "configure", "-background", panel});
    // compare_view, graph_list and graph_canvas are optional members, so each is tested before it
    // is used as a widget path.
    if (compare_view) call({*compare_view, "configure", "-background", panel});
    call({control_canvas, "configure", "-background", bg});
    if (graph_list)
        call({*graph_list, "configure", "-background", panel, "-foreground", fg, "-selectbackground", accent,
              "-selectforeground", fg});
    if (graph_canvas) call({*graph_canvas, "configure", "-background", bg});

    // Larger text needs a wider window than 1000 pixels; the minimum grows
    // with it, so the header, bars and footer are never cut off.
    call({"update", "idletasks"});
    const int need_w = call({"winfo", "reqwidth", "."}).to_int(root.raw());
    const int need_h = call({"winfo", "reqheight", "."}).to_int(root.raw());
    // The lower bounds repeat the minimum set in the constructor. A requested size of 1120 by 650
    // gives a minimum of 1120 by 690, and going back to smaller text lets the minimum drop again.
    call({"wm", "minsize", ".", std::max(1000, need_w), std::max(690, need_h)});

    // Arms a refresh after every appearance change, whether theme() was called by a trace or by
    // the constructor.
    schedule();
}

// ---- App: scheduling and timing ----------------------------------------------------------

void App::schedule() {
    // Dropping the waiting timer before arming a new one keeps at most one update pending, so a
    // burst of changes costs a single refresh.
    cancel(pending);
    pending = timers.after(UPDATE_DELAY_MS, [this] { update(); });
}

void App::heartbeat() {
    cancel(timing_job);  // one beat armed at a time, also when called directly
    const double now = clock();
    // The gap includes the planned 0.2 s. On an idle loop it stays near that value; a gap of 1.35
    // s is logged as "Event loop delayed 1.35s" with the index of the open page, 0 being the first
    // tab.
    const double delay = now - last_tick;
    if (delay > 1.0)
        log_timing("Event loop delayed " + text_forms::fixed(delay, 2) + "s; page " +
                   std::to_string(tabs->index(tabs->select())));
    // Moved forward on every beat, logged or not, so one long stall is reported once and the next
    // gap is measured afresh.
    last_tick = now;
    timing_job = timers.after(HEARTBEAT_MS, [this] { heartbeat(); });
}

// Builds one log line without its line end: local time, version, message. For a four-digit year
// the stamp takes 19 characters and a terminator, so it fits the 32-byte buffer. localtime_r fills
// the caller's struct and not a shared one.
std::string timing_line(std::time_t when, const std::string& message) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(stamp) + " " + VERSION + " " + message;
}

void App::log_timing(const std::string& message) {
    // A slow-event note must never disturb the window: every failure to
    // write it is dropped.
    try {
        const fs::path folder = pref_folder();
        std::error_code ec;
        // The error_code form reports failure without throwing, and a folder that already exists
        // is not an error. Exceptions from the other calls end in the handler below.
        fs::create_directories(folder, ec);
        if (ec) return;
        // Append mode keeps earlier notes, and binary mode writes the line end as a single byte on
        // every platform.
        std::ofstream out(folder / "performance.log", std::ios::app | std::ios::binary);
        if (!out) return;
        out << timing_line(std::time(nullptr), message) << '\n';
    } catch (const std::exception&) {
    }
}

// Tk also sends Configure events when the size is unchanged, so only a new size on the visible
// explore page arms a redraw. While another page is open the size is not stored; coming back
// schedules an update through tab_changed().
void App::view_configured(const tk::Event& e) {
    const std::pair<int, int> size{e.width, e.height};
    if (tabs->select() == explore && view_size != size) {
        view_size = size;
        schedule();
    }
}

// Called by the deck after it has switched, so the delayed update finds the new page as the
// current one.
void App::tab_changed() { schedule(); }

}  // namespace app
