// The Graphs page: chart requests for the selected animals, the chart cache,
// painting, retry and the PNG save.

#include <algorithm>
#include <exception>

#include "analysis_core.h"
#include "app.h"
#include "chart_image.h"
#include "errors.h"
#include "files.h"
#include "png_io.h"
#include "prefs.h"
#include "resample.h"
#include "writers.h"

using tk::Obj;

namespace app {

namespace {

constexpr int RESIZE_DELAY_MS = 100;
constexpr int SMALLEST_CANVAS = 20;
constexpr const char* CAPTURED = "Captured conditions";

record::Value inputs_value(const analysis_core::ForceInputs& in) {
    return record::List{in.speed, in.angle, in.rho, in.cd, in.scale, in.low, in.high};
}

}  // namespace

void App::build_graphs() {
    auto pack = [this](const std::string& w, std::initializer_list<Obj> opts) {
        std::vector<Obj> words{"pack", w};
        words.insert(words.end(), opts);
        root.call(words);
    };

    // Top bar.
    const std::string top = graphs + ".top";
    call({"ttk::frame", top});
    pack(top, {"-fill", "x"});
    call({"ttk::label", top + ".title", "-text", "Graph", "-style", "Heading.TLabel"});
    pack(top + ".title", {"-side", "left"});
    // The kinds come from the renderer's header constant: showing them runs
    // none of its code.
    const std::vector<std::string> kinds(chart_image::KINDS.begin(), chart_image::KINDS.end());
    pack(combo(top, "graph", kinds, 25), {"-side", "left", "-padx", 6});
    graph_save = top + ".save";
    call({"ttk::button", graph_save, "-text", "Save chart PNG", "-command", callback([this] { save_graph(); })});
    call({graph_save, "state", "disabled"});
    pack(graph_save, {"-side", "right"});
    call({"ttk::button", top + ".retry", "-text", "Retry chart", "-command", callback([this] { retry_graph(); })});
    pack(top + ".retry", {"-side", "right", "-padx", 5});

    // Body: the animal list with its notes, and the chart.
    const std::string body = graphs + ".body";
    call({"ttk::frame", body});
    pack(body, {"-fill", "both", "-expand", 1, "-pady", 6});

    const std::string column = body + ".animals";
    call({"ttk::frame", column});
    pack(column, {"-side", "left", "-fill", "y", "-padx", Obj::list({0, 8})});
    call({"ttk::label", column + ".label", "-text", "Animals (select multiple)"});
    pack(column + ".label", {"-anchor", "w"});
    graph_list = column + ".list";
    call({"listbox", *graph_list, "-selectmode", "extended", "-exportselection", 0, "-width", 30, "-height", 13});
    pack(*graph_list, {"-fill", "y"});
    for (const analysis_core::ModelEntry& m : analysis_core::MODELS()) call({*graph_list, "insert", "end", m.id()});
    for (int row : {0, 9}) call({*graph_list, "selection", "set", row});
    bind_plain(*graph_list, "<<ListboxSelect>>", [this] { schedule(); });
    call({"ttk::label", column + ".notes", "-style", "Muted.TLabel", "-justify", "left", "-text",
          "Uses current wind, density,\nscale and coefficient settings.\nIndividual overrides apply\n"
          "when enabled in Compare.\n\nBands are sensitivity ranges,\nnot confidence intervals."});
    pack(column + ".notes", {"-anchor", "w", "-pady", 8});

    // The chart's frame takes the room it is given and never asks for more,
    // so a large picture cannot widen the window.
    plot_frame = body + ".plot";
    call({"ttk::frame", plot_frame});
    call({"pack", "propagate", plot_frame, 0});
    pack(plot_frame, {"-side", "left", "-fill", "both", "-expand", 1});
    graph_message = plot_frame + ".message";
    call({"ttk::label", *graph_message, "-text", "Choose a graph to begin.", "-style", "Muted.TLabel"});
    pack(*graph_message, {"-side", "top", "-fill", "x"});
    graph_canvas = plot_frame + ".canvas";
    call({"canvas", *graph_canvas, "-highlightthickness", 0});
    pack(*graph_canvas, {"-fill", "both", "-expand", 1});
    bind(*graph_canvas, "<Configure>", [this](const tk::Event& e) { graph_configured(e); });
}

void App::draw_graph() {
    // The request, in its key order.
    std::vector<std::string> codes;
    for (const Obj& row : call({*graph_list, "curselection"}).elements(root.raw())) {
        const int i = row.to_int(root.raw());
        codes.push_back(analysis_core::MODELS().at(static_cast<std::size_t>(i)).code());
    }
    if (codes.empty()) {
        const std::string animal = v("animal");
        auto it = std::find_if(names.begin(), names.end(), [&](const auto& p) { return p.first == animal; });
        if (it == names.end()) throw errors::MissingKeyError(animal);
        codes.push_back(it->second);
    }
    record::List entries;
    for (const std::string& code : codes) entries.push_back(record::List{code, inputs_value(animal_args(code))});
    const std::string kind = v("graph");
    const std::optional<long long> font = whole_number(v("font"));
    if (!font) throw errors::InvalidValueError("Text size must be a whole number, not '" + v("font") + "'.");
    record::List captured;
    if (kind == CAPTURED) captured.assign(snapshots.begin(), snapshots.end());
    const record::Record request{
        {"kind", kind},
        {"entries", std::move(entries)},
        {"palette", record::Record{{"bg", bg}, {"panel", panel}, {"fg", fg}, {"muted", muted}}},
        {"font", *font},
        {"sensitivity", sensitivity->boolean()},
        {"snapshots", std::move(captured)},
    };
    const std::string key = writers::json_compact_sorted(request);

    // An unchanged request was handled before; only the canvas may need a repaint.
    if (key == graph_requested) {
        paint_graph();
        return;
    }
    graph_requested = key;
    auto cached = std::find_if(graph_cache.begin(), graph_cache.end(), [&](const auto& e) { return e.first == key; });
    if (cached != graph_cache.end()) {
        show_graph(key, cached->second);
        return;
    }

    call({graph_save, "state", "disabled"});
    try {
        std::string png = chart_image::chart(request);
        graph_cache.emplace_back(key, std::move(png));
        while (graph_cache.size() > GRAPH_CACHE_SIZE) graph_cache.erase(graph_cache.begin());
        show_graph(key, graph_cache.back().second);
    } catch (const std::exception& e) {
        // A failed request stays the requested one, so later updates with the
        // same request do not try it again; "Retry chart" does.
        graph_png.reset();
        graph_key.reset();
        graph_paint_key.reset();
        call({*graph_canvas, "delete", "all"});
        const std::string text = std::string("Chart failed: ") + e.what();
        call({*graph_message, "configure", "-text", text});
        log_timing(text);
    }
}

void App::show_graph(const std::string& key, const std::string& png) {
    graph_key = key;
    graph_png = png;
    call({*graph_message, "configure", "-text", "Chart ready \u2022 hypothetical coefficients; not measured drag."});
    call({graph_save, "state", "!disabled"});
    paint_graph();
}

void App::graph_configured(const tk::Event&) {
    if (tabs->select() != graphs) return;
    // A burst of resizes repaints once, after the last.
    cancel(graph_resize);
    graph_resize = timers.after(RESIZE_DELAY_MS, [this] { paint_graph(); });
}

void App::paint_graph() {
    cancel(graph_resize);
    if (tabs->select() != graphs || !graph_png) return;
    const int w = call({"winfo", "width", *graph_canvas}).to_int(root.raw());
    const int h = call({"winfo", "height", *graph_canvas}).to_int(root.raw());
    if (w < SMALLEST_CANVAS || h < SMALLEST_CANVAS) return;
    std::tuple<std::string, int, int> paint_key{*graph_key, w, h};
    if (paint_key == graph_paint_key) return;

    // Only ever shrunk for display; the cache and the saved file keep the
    // renderer's full-size picture.
    const png_io::Image picture = resample::thumbnail(png_io::decode(*graph_png), std::min(w, chart_image::WIDTH),
                                                      std::min(h, chart_image::HEIGHT), resample::Filter::Bilinear);
    if (!graph_photo) {
        const std::string name = "::gustfold::graph_photo";
        call({"image", "create", "photo", name});
        graph_photo = name;
    }
    root.put_photo(*graph_photo, picture.pixels.data(), picture.pixels.size(), picture.width, picture.height,
                   picture.channels);
    call({*graph_canvas, "delete", "all"});
    call({*graph_canvas, "create", "image", w / 2, h / 2, "-image", *graph_photo});
    graph_paint_key = std::move(paint_key);
}

void App::retry_graph() {
    graph_requested.reset();
    schedule();
}

void App::save_graph() {
    // Only the chart of the current request is saved.
    if (!graph_png || graph_key != graph_requested) return;
    const std::optional<std::string> path = dialogs.save_file(SaveRequest{".png", {{"PNG", "*.png"}}});
    if (!path) return;
    // A failed write leaves any earlier file whole; the error still ends the
    // command and reaches the report of errors in event handlers.
    files::write_file_atomic(*path, *graph_png);
}

}  // namespace app
