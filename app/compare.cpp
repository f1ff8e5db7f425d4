// The Compare page: the comparison table with captured conditions and
// per-animal overrides, sorting, CSV export and the common-scale silhouettes.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "app.h"
#include "errors.h"
#include "files.h"
#include "resample.h"
#include "text_forms.h"
#include "writers.h"

using record::Record;
using record::Value;
using tk::Obj;

namespace app {

namespace {

// Keeps a table of force results and a canvas of silhouettes in step with the settings.
// refresh_compare computes the rows, adds each one's difference from the reference, patches the
// table in place and then publishes comparison, row_ids and rows together. Selection changes,
// sorting and resizes all end in queue_compare_draw, whose timer runs draw_compare. Two keys hold
// back needless work: compare_key for the calculation and compare_draw_key for the picture. The
// row id ties the parts together: it is the model code when all animals are listed, which is also
// the key of overrides, and "r0", "r1" and so on for captures.
constexpr int DRAW_DELAY_MS = 35;
// The heading still counts the whole selection, so seven selected rows read "4 of 7 selected".
constexpr std::size_t MOST_SHOWN = 4;
constexpr const char* EM_DASH = "\u2014";
constexpr const char* EN_DASH = "\u2013";

// The id doubles as the treeview column name and the argument of App::sort. The width is a minimum
// in pixels, which fit_columns may exceed. The order here must match the order of the texts that
// cells returns, since the table pairs them by position.
struct Column {
    const char* id;
    const char* heading;
    int width;
};
// The table's columns, left to right; only the first is anchored west and stretches.
constexpr Column COLUMNS[] = {
    {"subject", "Animal / condition", 250}, {"scale", "Scale", 60},     {"angle", "Angle \u00b0", 65},
    {"speed", "Wind mph", 80},              {"cd", "Cd", 60},           {"area", "Area m\u00b2", 80},
    {"force", "Force N", 85},               {"range", "Low\u2013high N", 105},
    {"difference", "\u0394 vs ref %", 90},
};
constexpr std::size_t COLUMN_COUNT = std::size(COLUMNS);

// A label when the row has one (a captured condition), else the animal's name.
const std::string& row_name(const Record& r) {
    // The answer is a reference into the record's own text, so it lasts no longer than the record.
    if (const Value* label = r.find("label")) return label->as_text();
    return r.at("subject").as_text();
}

// The dash stands for a value the record holds as none, as opposed to a real zero.
std::string fixed_or_dash(const Value& v, int decimals) {
    return v.is_none() ? std::string(EM_DASH) : text_forms::fixed(v.as_double(), decimals);
}

// The nine cell texts of a row, in column order.
std::vector<std::string> cells(const Record& r) {
    // Used for the keys that must hold a number; the angle and the area may be none and go through
    // fixed_or_dash instead.
    auto fixed = [&](const char* key, int decimals) { return text_forms::fixed(r.at(key).as_double(), decimals); };
    std::string difference = EM_DASH;
    // refresh_compare must set this key before it asks for the cells, because at() expects it to
    // be there. The plus sign is added here: 20.04 becomes "+20.0", a negative value keeps its
    // minus, and a row without a usable reference keeps the dash.
    if (const Value& d = r.at("reference_difference_pct"); !d.is_none()) {
        difference = text_forms::fixed(d.as_double(), 1);
        if (difference.front() != '-') difference = "+" + difference;
    }
    return {row_name(r),
            fixed("scale", 2),
            fixed_or_dash(r.at("angle_deg"), 1),
            fixed("relative_wind_mph", 2),
            fixed("assumed_cd", 2),
            fixed_or_dash(r.at("area_m2"), 3),
            fixed("force_n", 2),
            fixed("force_low_n", 2) + EN_DASH + fixed("force_high_n", 2),
            difference};
}

// A table's list answer as texts.
std::vector<std::string> texts(tk::Interp& interp, const Obj& list) {
    std::vector<std::string> out;
    for (const Obj& o : list.elements(interp.raw())) out.push_back(o.str());
    return out;
}

// Sort key of a cell: numbers before texts, numbers by value, texts by code.
struct SortKey {
    // Tells which of the other two fields counts: number when false, chars when true.
    bool text;
    double number;
    std::string chars;
    bool operator<(const SortKey& o) const {
        // When the kinds differ, the left side is smaller exactly when it is the number. This
        // keeps the ordering strict, as std::stable_sort requires.
        if (text != o.text) return !text;
        if (!text) return number < o.number;
        return chars < o.chars;
    }
};

SortKey sort_key(std::string cell) {
    // A NaN would break the ordering, so such a cell sorts as the text it is.
    if (std::optional<double> n = text_forms::parse_number(cell); n && !std::isnan(*n)) return {false, *n, {}};
    return {true, 0.0, std::move(cell)};
}

// Pixels of one colour whose opacity is the mask's first channel.
std::vector<std::uint8_t> tinted(const png_io::Image& mask, const std::array<std::uint8_t, 3>& rgb) {
    const std::size_t n = static_cast<std::size_t>(mask.width) * mask.height;
    const std::size_t c = static_cast<std::size_t>(mask.channels);
    std::vector<std::uint8_t> out(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        out[4 * i] = rgb[0];
        out[4 * i + 1] = rgb[1];
        out[4 * i + 2] = rgb[2];
        // Only the first channel is read, whatever the channel count: with three channels, pixel 5
        // takes its opacity from byte 15 of the mask and writes it to byte 23 of the result. The
        // buffer is RGBA without row padding, as put_photo receives it with four channels.
        out[4 * i + 3] = mask.pixels[i * c];
    }
    return out;
}

// Widens the fixed columns where their heading or their longest cell would be
// cut off at the current text size; never narrower than the column's own width.
void fit_columns(tk::Interp& interp, const std::string& tree, const std::vector<std::vector<std::string>>& rows) {
    // Starts at 1 because the first column stretches and takes the room that is left.
    for (std::size_t k = 1; k < COLUMN_COUNT; ++k) {
        int need = interp.call({"font", "measure", "TkHeadingFont", COLUMNS[k].heading}).to_int(interp.raw()) + 16;
        // Only the cell with the most bytes is measured, which keeps the cost at no more than one
        // font measurement for the cells of each column.
        const std::string* longest = nullptr;
        for (const auto& r : rows)
            if (k < r.size() && (!longest || r[k].size() > longest->size())) longest = &r[k];
        if (longest)
            need = std::max(need, interp.call({"font", "measure", "TkDefaultFont", *longest}).to_int(interp.raw()) + 12);
        // Computed afresh from the column's own width, not from its present one, so a column
        // widened for large text shrinks again when the text does. A column of 85 whose heading
        // measures 90 becomes 106.
        const int width = std::max(COLUMNS[k].width, need);
        if (interp.call({tree, "column", COLUMNS[k].id, "-width"}).to_int(interp.raw()) != width)
            interp.call({tree, "column", COLUMNS[k].id, "-width", width});
    }
}

// The model code of a display name, or none for a name the register lacks.
std::optional<std::string> code_of(const std::vector<std::pair<std::string, std::string>>& names,
                                   const std::string& display) {
    // The first match wins. Without a match refresh_compare has no reference, and the difference
    // column shows dashes.
    for (const auto& [name, code] : names)
        if (name == display) return code;
    return std::nullopt;
}

// Pixels rounded half to even, at least one.
int at_least_one(double pixels) {
    // 12.5 gives 12 and 13.5 gives 14. A result of 0, as from 0.3, is raised to 1 so that a tiny
    // silhouette still has a pixel to be resized to and a photo with a real size.
    return static_cast<int>(std::max<std::int64_t>(1, text_forms::round_half_even_int(pixels)));
}

}  // namespace

// Answers nullptr for an id that rows does not know, and callers skip such a row. The pointer
// leads into comparison, so it is stale once refresh_compare has replaced that vector.
const Record* App::row(const std::string& id) const {
    auto it = rows.find(id);
    return it == rows.end() || it->second >= comparison.size() ? nullptr : &comparison[it->second];
}

// ---- Building -------------------------------------------------------------------

void App::build_compare() {
    // Expects the compare page frame, the names list and the settings behind the combos and
    // entries to exist already. Widgets are packed in the order they are made, and that order
    // decides their place and which of them loses room first when the window is small.
    auto pack = [this](const std::string& w, std::initializer_list<Obj> opts) {
        std::vector<Obj> words{"pack", w};
        words.insert(words.end(), opts);
        root.call(words);
    };
    auto label = [this](const std::string& parent, const std::string& text, const char* style = nullptr) {
        const std::string w = child(parent, "label");
        if (style)
            call({"ttk::label", w, "-text", text, "-style", style});
        else
            call({"ttk::label", w, "-text", text});
        return w;
    };
    // The callback is handed to the window's own store, so it outlives this function along with
    // the button that calls it.
    auto button = [this](const std::string& parent, const std::string& text, std::function<void()> fn) {
        const std::string w = child(parent, "button");
        call({"ttk::button", w, "-text", text, "-command", callback(std::move(fn))});
        return w;
    };
    // A two-element padding, left then right: pair(8, 2) sets each edit label close to its own
    // entry and apart from the previous one.
    auto pair = [](int a, int b) { return Obj::list({a, b}); };

    // Top bar: the modes at the left, the file and capture actions at the right.
    const std::string top = child(compare, "top");
    call({"ttk::frame", top});
    pack(top, {"-fill", "x"});
    pack(label(top, "Comparison", "Heading.TLabel"), {"-side", "left"});
    pack(combo(top, "compare_mode", {"All animals", "Captured conditions"}, 20), {"-side", "left", "-padx", 8});
    pack(label(top, "Cd"), {"-side", "left"});
    pack(combo(top, "coeff", {"Common", "Individual"}, 12), {"-side", "left", "-padx", 5});
    // Packed from the right, so the first button packed ends up outermost and "Clear captures"
    // stands to its left.
    pack(button(top, "Export CSV", [this] { export_compare(); }), {"-side", "right"});
    pack(button(top, "Clear captures", [this] { clear_captures(); }), {"-side", "right", "-padx", 5});

    // Reference bar.
    const std::string refbar = child(compare, "ref");
    call({"ttk::frame", refbar});
    pack(refbar, {"-fill", "x", "-pady", 4});
    pack(label(refbar, "Reference animal"), {"-side", "left"});
    std::vector<std::string> display;
    for (const auto& [name, code] : names) display.push_back(name);
    pack(combo(refbar, "ref", display, 30), {"-side", "left", "-padx", 5});
    const std::string hint =
        label(refbar, "Select table rows to show common-scale silhouettes. Click headings to sort.", "Muted.TLabel");
    pack(hint, {"-side", "left", "-padx", 5});
    // With large text the hint wraps in the room the bar leaves it instead of being cut off.
    bind(refbar, "<Configure>", [this, hint](const tk::Event& e) {
        // The hint's x is what the label and the combo before it take up. In a bar 900 wide with
        // the hint at 400 the text wraps at 495; the lower limit of 100 keeps a narrow bar from
        // giving a tiny or negative wrap length, and Tk would read 0 as no wrapping at all.
        const int x = call({"winfo", "x", hint}).to_int(root.raw());
        call({hint, "configure", "-wraplength", std::max(100, e.width - x - 5)});
    });

    // The table.
    tree = child(compare, "tree");
    std::vector<Obj> ids;
    for (const Column& c : COLUMNS) ids.emplace_back(c.id);
    // Showing only the headings hides the treeview's built-in tree column. The row ids therefore
    // stay internal and appear only in the answers of the selection and children commands.
    call({"ttk::treeview", tree, "-columns", Obj::list(ids), "-show", "headings", "-selectmode", "extended",
          "-height", 11});
    for (const Column& c : COLUMNS) {
        const std::string id = c.id;
        const bool first = id == "subject";
        // The id is captured by value because the loop variable is gone by the time a heading is
        // clicked.
        call({tree, "heading", id, "-text", c.heading, "-command", callback([this, id] { sort(id); })});
        call({tree, "column", id, "-width", c.width, "-anchor", first ? "w" : "e", "-stretch", Obj::boolean(first)});
    }
    // A freshly built table has no sorted column, so the first click on any heading must sort
    // ascending.
    sort_reverse.clear();
    pack(tree, {"-fill", "x"});
    bind_plain(tree, "<<TreeviewSelect>>", [this] { selection(); });
    // A new text size reaches the table as a style change.
    bind_plain(tree, "<<ThemeChanged>>", [this] {
        std::vector<std::vector<std::string>> shown;
        for (const std::string& id : texts(root, call({tree, "children", ""})))
            shown.push_back(texts(root, call({tree, "item", id, "-values"})));
        fit_columns(root, tree, shown);
    });

    // Edit row for the overrides of the selected animals.
    const std::string edit = child(compare, "edit");
    call({"ttk::frame", edit});
    pack(edit, {"-fill", "x", "-pady", 6});
    pack(label(edit, "Edit selected animal:"), {"-side", "left"});
    for (const auto& [text, key] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Scale", "edit_scale"}, {"Cd", "edit_cd"}, {"Low", "edit_low"}, {"High", "edit_high"}}) {
        pack(label(edit, text), {"-side", "left", "-padx", pair(8, 2)});
        const std::string entry = child(edit, "entry");
        // The entries are bound to the settings by variable name. That lets selection() fill them
        // with set() and apply_override read them back with v().
        call({"ttk::entry", entry, "-textvariable", var(key).name(), "-width", 6});
        pack(entry, {"-side", "left"});
    }
    pack(button(edit, "Apply", [this] { apply_override(); }), {"-side", "left", "-padx", 7});
    pack(button(edit, "Clear overrides", [this] { clear_overrides(); }), {"-side", "left"});

    pack(label(compare, "Full-fleece and shorn Suffolk are different source bodies; differences do not isolate wool.",
               "Muted.TLabel"),
         {"-anchor", "w"});

    // The silhouettes take whatever height is left.
    compare_view = child(compare, "silhouettes");
    call({"canvas", *compare_view, "-highlightthickness", 0, "-height", 240});
    pack(*compare_view, {"-fill", "both", "-expand", 1});
    bind_plain(*compare_view, "<Configure>", [this] { queue_compare_draw(); });
}

// ---- Inputs, captures, overrides ----------------------------------------------------

analysis_core::ForceInputs App::animal_args(const std::string& code) {
    // Starts from the Explore conditions and replaces only what the override covers. The scale
    // applies in both Cd modes, the coefficients only under "Individual". With sensitivity off the
    // range collapses onto the Cd: an override of 0.6, 0.8 and 1.0 is then calculated with 0.8 for
    // all three. An animal without an override gets the conditions unchanged.
    analysis_core::ForceInputs in = conditions();
    auto it = overrides.find(code);
    if (it == overrides.end()) return in;
    const Override& o = it->second;
    in.scale = o.scale;
    if (v("coeff") == "Individual") {
        const bool range = sensitivity->boolean();
        in.cd = o.cd;
        in.low = range ? o.low : o.cd;
        in.high = range ? o.high : o.cd;
    }
    return in;
}

void App::capture() {
    try {
        // Uses the plain conditions and not animal_args, so overrides made on this page do not
        // enter a capture. Everything that can reject a setting runs before the push, and an error
        // leaves the earlier captures as they were.
        Record r = analysis_core::calculate(animal_code(), conditions());
        motion_keys().append_to(r);
        // The number comes from the current count, so numbering starts at 1 again after
        // clear_captures.
        r.append("label", r.at("subject").as_text() + " / condition " + std::to_string(snapshots.size() + 1));
        snapshots.push_back(std::move(r));
        set("compare_mode", "Captured conditions");
        tabs->select(compare);
    } catch (const std::exception& e) {
        dialogs.error("Invalid settings", e.what());
    }
}

void App::clear_captures() {
    // The captures are part of CompareKey, so the next refresh_compare that follows a real change
    // finds a different key and rebuilds the rows.
    snapshots.clear();
    schedule();
}

void App::clear_overrides() {
    // The overrides are part of CompareKey as well. App::reset also comes through here, so this
    // runs without the Compare page being on show.
    overrides.clear();
    schedule();
}

void App::apply_override() {
    try {
        // Only in this mode are the row ids model codes, the keys by which animal_args looks an
        // override up. An id such as "r0" would be stored but never found.
        if (v("compare_mode") != "All animals")
            throw errors::InvalidValueError("Edit captured conditions in Explore and capture again.");
        const std::vector<std::string> selected = texts(root, call({tree, "selection"}));
        if (selected.empty()) throw errors::InvalidValueError("Select an animal first.");
        Override o;
        o.scale = analysis_core::number(v("edit_scale"), 0.25, 2, "Scale");
        o.cd = analysis_core::number(v("edit_cd"), 0.01, 3, "Cd");
        o.low = analysis_core::number(v("edit_low"), 0.01, 3, "Low Cd");
        o.high = analysis_core::number(v("edit_high"), 0.01, 3, "High Cd");
        // Low 0.6, Cd 0.8 and high 1.0 pass; low 0.9 with Cd 0.8 is refused. All checks come
        // before the first write, so the selected animals either all get the new override or none
        // does.
        if (!(o.low <= o.cd && o.cd <= o.high))
            throw errors::InvalidValueError("Require low Cd \u2264 Cd \u2264 high Cd.");
        for (const std::string& id : selected) overrides[id] = o;
        schedule();
    } catch (const std::exception& e) {
        dialogs.error("Invalid settings", e.what());
    }
}

// ---- The table ----------------------------------------------------------------------

void App::refresh_compare() {
    const std::string mode = v("compare_mode");
    // conditions() raises on a setting out of range, and it does so here, before the table or any
    // member has been touched.
    CompareKey key{mode, conditions(), v("coeff"), v("ref"), sensitivity->boolean(), overrides, snapshots};
    if (compare_key && *compare_key == key) {
        // Equal inputs still queue a drawing, because the colours, the font or the canvas size may
        // have changed. draw_compare decides by its own key whether there is anything to do.
        queue_compare_draw();
        return;
    }
    // Read before the table changes, since deleting a row also removes it from the selection.
    const std::vector<std::string> selected = texts(root, call({tree, "selection"}));
    const std::optional<std::string> old = compare_previous_mode;
    const bool captured = mode == "Captured conditions";

    // The new rows replace the old ones only once all of them are computed.
    std::vector<Record> fresh;
    if (captured) {
        fresh = snapshots;
    } else {
        fresh.reserve(analysis_core::MODELS().size());
        // A calculation that raises leaves the function here, with the old table and the old
        // comparison still matching each other.
        for (const auto& m : analysis_core::MODELS())
            fresh.push_back(analysis_core::calculate(m.code(), animal_args(m.code())));
    }

    const std::optional<std::string> ref_code = code_of(names, key.ref);
    // The first row of the reference animal sets the reference, which matters when one animal was
    // captured several times. If it is not among the rows, as can happen with captures, there is
    // no reference at all.
    std::optional<double> reference;
    for (const Record& r : fresh)
        if (ref_code && r.at("code") == Value(*ref_code)) {
            reference = r.at("force_n").as_double();
            break;
        }

    std::vector<std::string> ids;
    ids.reserve(fresh.size());
    std::map<std::string, std::size_t> positions;
    std::vector<std::vector<std::string>> shown;
    shown.reserve(fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        Record& r = fresh[i];
        std::string id = captured ? std::string("r").append(std::to_string(i)) : r.at("code").as_text();
        const double force = r.at("force_n").as_double();
        // With a reference of 50 N, a force of 60 N gives 20 percent and the reference row itself
        // gives 0. A missing or zero reference stores none, which avoids a division by zero and
        // shows as a dash.
        r.set("reference_difference_pct",
              reference && *reference != 0 ? Value((force / *reference - 1) * 100) : Value());
        shown.push_back(cells(r));
        // The id is copied into the map first and moved into the list afterwards; the other order
        // would file the position under an emptied string.
        positions.emplace(id, i);
        ids.push_back(std::move(id));
    }

    // Rows keep their place and selection; only changed texts are rewritten.
    const std::vector<std::string> present = texts(root, call({tree, "children", ""}));
    const std::set<std::string> existing(present.begin(), present.end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::vector<Obj> values(shown[i].begin(), shown[i].end());
        if (existing.count(ids[i])) {
            if (texts(root, call({tree, "item", ids[i], "-values"})) != shown[i])
                call({tree, "item", ids[i], "-values", Obj::list(values)});
        } else {
            // New rows go to the end, while rows already there are not moved, so an order made by
            // sort() survives a refresh.
            call({tree, "insert", "", "end", "-id", ids[i], "-values", Obj::list(values)});
        }
    }
    std::vector<Obj> gone;
    for (const std::string& id : present)
        if (!positions.count(id)) gone.emplace_back(id);
    if (!gone.empty()) call({tree, "delete", Obj::list(gone)});
    fit_columns(root, tree, shown);

    // The three members are replaced together, after the table holds the new rows, because row()
    // reads a position from rows and uses it as an index into comparison.
    comparison = std::move(fresh);
    row_ids = std::move(ids);
    rows = std::move(positions);
    compare_key = std::move(key);
    compare_previous_mode = mode;

    std::vector<std::string> keep;
    // The previous mode is empty before the first refresh and so differs from any mode. The first
    // refresh and each change of mode therefore select the first two rows; otherwise the selection
    // is carried over without the rows that are gone.
    if (old != mode) {
        for (std::size_t i = 0; i < row_ids.size() && i < 2; ++i) keep.push_back(row_ids[i]);
    } else {
        for (const std::string& id : selected)
            if (rows.count(id)) keep.push_back(id);
    }
    // Setting a selection raises <<TreeviewSelect>>, which would run selection() a second time, so
    // an unchanged one is left alone.
    if (texts(root, call({tree, "selection"})) != keep) {
        std::vector<Obj> words(keep.begin(), keep.end());
        call({tree, "selection", "set", Obj::list(words)});
    }
    selection();
}

void App::selection() {
    const std::vector<std::string> selected = texts(root, call({tree, "selection"}));
    // Only the first selected row fills the edit fields, although Apply writes them to every
    // selected animal. With nothing selected the fields keep their contents.
    if (!selected.empty())
        if (const Record* r = row(selected.front())) {
            set("edit_scale", r->at("scale").as_double());
            set("edit_cd", r->at("assumed_cd").as_double());
            set("edit_low", r->at("cd_low").as_double());
            set("edit_high", r->at("cd_high").as_double());
        }
    queue_compare_draw();
}

void App::sort(const std::string& column) {
    auto it = sort_reverse.find(column);
    // A column's first sort is ascending and each further one flips it. Each column remembers its
    // own direction, even when others were sorted in between.
    const bool reverse = it == sort_reverse.end() ? false : !it->second;
    sort_reverse[column] = reverse;

    std::size_t k = 0;
    while (k < COLUMN_COUNT && COLUMNS[k].id != column) ++k;
    if (k == COLUMN_COUNT) throw errors::NotFoundError("No such column in the comparison table: " + column);

    std::vector<std::pair<SortKey, std::string>> keyed;
    // Sorts by the displayed texts, so forces of 12.341 and 12.344, both shown as 12.34, count as
    // equal.
    for (const std::string& id : texts(root, call({tree, "children", ""})))
        keyed.emplace_back(sort_key(call({tree, "set", id, column}).str()), id);
    // Descending order swaps the operands instead of negating the result. Equal rows then keep
    // their present order in both directions, and the comparison stays strict. Texts such as the
    // dash come last when ascending and first when descending.
    std::stable_sort(keyed.begin(), keyed.end(), [reverse](const auto& a, const auto& b) {
        return reverse ? b.first < a.first : a.first < b.first;
    });
    // Moving the rows in ascending position leaves places 0 to i final after step i. Only the
    // table is reordered: comparison and rows keep the calculation order, which is also the order
    // export_compare writes.
    for (std::size_t i = 0; i < keyed.size(); ++i) call({tree, "move", keyed[i].second, "", static_cast<long long>(i)});
    queue_compare_draw();
}

void App::export_compare() {
    if (comparison.empty()) return;
    const std::optional<std::string> path = dialogs.save_file({".csv", {{"CSV", "*.csv"}}});
    if (!path) return;

    // The header is the union of the keys of all rows in the order they first appear, since
    // records need not all have the same ones: captures carry the motion keys and a label. A row
    // that lacks a key gets an empty cell, so the columns stay aligned.
    std::vector<std::string> columns;
    std::set<std::string> seen;
    for (const Record& r : comparison)
        for (const auto& e : r)
            if (seen.insert(e.key).second) columns.push_back(e.key);

    std::string out(writers::UTF8_BOM);
    out += writers::csv_line(columns);
    std::vector<std::string> line(columns.size());
    for (const Record& r : comparison) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Value* v = r.find(columns[i]);
            line[i] = v ? writers::csv_text(*v) : std::string();
        }
        out += writers::csv_line(line);
    }
    // Through a temporary file, so a failed write leaves the old file whole;
    // the error itself still ends the command.
    files::write_file_atomic(*path, out);
}

// ---- Silhouettes --------------------------------------------------------------------

void App::queue_compare_draw() {
    // A waiting job is kept, not restarted, so a stream of resize events still draws about every
    // 35 ms instead of waiting for the stream to end.
    if (compare_job) return;
    compare_job = timers.after(DRAW_DELAY_MS, [this] { flush_compare_draw(); });
}

void App::flush_compare_draw() {
    // Cleared first, so that a request made from here on can start a new timer.
    compare_job.reset();
    if (tabs->select() == compare) draw_compare();
}

void App::draw_compare() {
    if (tabs->select() != compare || !compare_view) return;
    const std::string& cv = *compare_view;
    const int w = call({"winfo", "width", cv}).to_int(root.raw());
    const int h = call({"winfo", "height", cv}).to_int(root.raw());
    // Tk reports a size of 1 by 1 for a canvas that has not been laid out yet. Leaving before the
    // key is stored lets the later <Configure> draw it.
    if (w < 10 || h < 10) return;

    // These point into comparison and are meant for this call alone; the key below therefore
    // copies the texts and numbers it needs.
    std::vector<const Record*> selected;
    for (const std::string& id : texts(root, call({tree, "selection"})))
        if (const Record* r = row(id)) selected.push_back(r);

    struct Item {
        const Record* r;
        analysis_core::Preview p;
        double scale;
    };
    std::vector<Item> items;
    const int line = call({"font", "metrics", "TkDefaultFont", "-linespace"}).to_int(root.raw());
    // Holds the full selection count as well as the shown rows, because selecting a fifth animal
    // changes the heading though not the silhouettes.
    CompareDrawKey key{w, h, fg, muted, selected.size(), {}, line};
    for (std::size_t i = 0; i < selected.size() && i < MOST_SHOWN; ++i) {
        const Record& r = *selected[i];
        const Value& angle = r.at("angle_deg");
        const std::string& code = r.at("code").as_text();
        // A row without an angle is drawn as seen from 0 degrees.
        items.push_back({&r, analysis_core::preview(code, angle.is_none() ? 0.0 : angle.as_double()),
                         r.at("scale").as_double()});
        key.shown.push_back({code, row_name(r), items.back().scale, items.back().p.snapped});
    }
    if (compare_draw_key && *compare_draw_key == key) return;
    compare_draw_key = key;

    call({cv, "delete", "all"});
    // Tk keeps a photo until it is deleted by name, so the old ones must go here or each redraw
    // would add to them.
    for (const std::string& name : compare_img) call({"image", "delete", name});
    compare_img.clear();
    if (items.empty()) return;

    // A canvas 800 wide with two animals gives columns of 400 with centres at 200 and 600.
    const double col = static_cast<double>(w) / static_cast<double>(items.size());
    auto centre = [col](std::size_t i) { return col * (static_cast<double>(i) + 0.5); };
    auto measure = [this](const std::string& text) {
        return call({"font", "measure", "TkDefaultFont", text}).to_int(root.raw());
    };
    const std::string heading = "Common scale \u00b7 " + std::to_string(items.size()) + " of " +
                                std::to_string(selected.size()) + " selected \u00b7 silhouettes nearest 5\u00b0";

    // The texts get the room their font needs, which at the default text size
    // is 43 pixels below the ground line and 27 above the tallest silhouette,
    // with the scale bar 9 pixels above the bottom: below, the names wrapped
    // to their columns and the scale bar's row;
    // above, each view caption, and the heading's row too for a caption that
    // would otherwise run into the heading.
    std::vector<std::string> name_items;
    int name_height = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Created at height 0 only so that its wrapped height can be measured; the ground line
        // depends on that height, and the item is moved below it later.
        name_items.push_back(call({cv, "create", "text", centre(i), 0, "-text", row_name(*items[i].r), "-anchor", "n",
                                   "-fill", fg, "-width", static_cast<int>(col - 8)})
                                 .str());
        const std::vector<Obj> box = call({cv, "bbox", name_items.back()}).elements(root.raw());
        if (box.size() == 4) name_height = std::max(name_height, box[3].to_int(root.raw()) - box[1].to_int(root.raw()));
    }
    // With a line height of 15 and one-line names this gives bar = h - 9 and ground = h - 43. With
    // a line height of 30 and names 60 high it gives bar = h - 15 and ground = h - 95.
    const int bar = h - std::max(9, line / 2);
    const int ground = bar - std::max(43 - 9, 5 + name_height + line / 2);
    const double heading_end = 6 + measure(heading) + 6;

    double widest = 0;
    double ppm_high = std::numeric_limits<double>::infinity();
    std::vector<std::string> captions;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        captions.push_back(std::to_string(it.p.snapped) + "\u00b0 view \u00b7 " + text_forms::fixed(it.scale, 2) +
                           "\u00d7");
        widest = std::max(widest, it.p.item->projection_width_m() * it.scale);
        // Captions are centred on their columns, so this asks whether the left edge starts before
        // the heading ends. At a line height of 15 such a view keeps 45 pixels free above it, the
        // others 27.
        const bool under_heading = centre(i) - measure(captions.back()) / 2.0 < heading_end;
        const int above = under_heading ? 6 + line + 4 + line + 5 : std::max(27, line + 8);
        // Each view limits the scale by its own height and caption room, and the smallest limit
        // wins, so the tightest view decides for all.
        ppm_high = std::min(ppm_high, (ground - above) / (it.p.item->projection_height_m() * it.scale));
    }
    // One scale in pixels per metre serves every view, which is what makes the sizes comparable.
    // Columns of 400 with a widest body of 1.5 m allow 252; if the heights allow only 170, then
    // 170 is used. The floor of 1 keeps the scale positive when a low canvas leaves no room above
    // the ground.
    const double ppm = std::max(1.0, std::min((col - 22) / widest, ppm_high));
    call({cv, "create", "line", 0, ground, w, ground, "-fill", muted, "-width", 1});

    std::array<std::uint8_t, 3> ink{};
    const std::vector<Obj> rgb = call({"winfo", "rgb", cv, fg}).elements(root.raw());
    // Tk answers with 16 bits per channel; the shift keeps the upper 8, so 65535 becomes 255.
    for (std::size_t i = 0; i < 3 && i < rgb.size(); ++i)
        ink[i] = static_cast<std::uint8_t>(rgb[i].to_int(root.raw()) >> 8);
    // Never reset, so each photo gets a name not used before by this function.
    static std::uint64_t photos_made = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        std::shared_ptr<const png_io::Image> mask = compare_mask(it.p.item->png());
        // Width and height come from the body's size in metres, not from the mask's pixels, so the
        // resize also sets the right proportions.
        const int pw = at_least_one(it.p.item->projection_width_m() * it.scale * ppm);
        const int ph = at_least_one(it.p.item->projection_height_m() * it.scale * ppm);
        // The mask is shared with the memo in compare_mask, so mirroring and resizing work on new
        // pictures and leave it unchanged.
        const png_io::Image sized =
            resample::resize(it.p.mirror ? mirrored(*mask) : *mask, pw, ph, resample::Filter::Bilinear);
        const std::vector<std::uint8_t> rgba = tinted(sized, ink);
        const std::string photo = "::gustfold::compare_img" + std::to_string(++photos_made);
        call({"image", "create", "photo", photo, "-width", pw, "-height", ph});
        compare_img.push_back(photo);
        root.put_photo(photo, rgba.data(), rgba.size(), pw, ph, 4);

        const double x = centre(i);
        // Anchored at its bottom edge, so animals of different heights all stand on the ground
        // line.
        call({cv, "create", "image", x, ground, "-image", photo, "-anchor", "s"});
        call({cv, "coords", name_items[i], x, ground + 5});
        call({cv, "create", "text", x, ground - 5 - ph, "-text", captions[i], "-anchor", "s", "-fill", muted});
    }
    call({cv, "create", "text", 6, 6, "-anchor", "nw", "-fill", muted, "-text", heading});
    // Exactly ppm pixels long, and so one metre at the scale of the silhouettes above it.
    call({cv, "create", "line", 12, bar, 12 + ppm, bar, "-fill", fg, "-width", 2});
    call({cv, "create", "text", 14 + ppm, bar, "-text", "1 m", "-anchor", "w", "-fill", fg});
}

}  // namespace app
