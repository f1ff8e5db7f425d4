#pragma once
// The chart renderer: turns one chart request into the numeric series of its
// kind and draws them as a 1280 x 880 RGB picture, returned as PNG bytes.
// It keeps no state between calls except the font memo, draws with Cairo on
// an in-memory surface, and starts nothing. Caching pictures, showing them
// and saving them are the Graphs tab's business.
//
// A chart request (ChartSpec) is a record::Record with these keys, in this
// order, because its compact sorted JSON text is the Graphs tab's cache key:
//
//   kind         text, one of KINDS
//   entries      list of [code, [speed, angle, rho, cd, scale, low, high]]:
//                the model code text and its seven calculation inputs
//                (relative wind mph, incoming angle in degrees or none in calm
//                air, air density kg/m3, assumed Cd, uniform scale, low Cd,
//                high Cd), numbers; read for every kind but
//                "Captured conditions"
//   palette      record of four colour texts "#rrggbb", taken by position as
//                bg, panel, fg, muted
//   font         integer, the window's text size
//   sensitivity  bool, show the Cd sensitivity range
//   snapshots    list of captured-condition records (code, force_n,
//                force_low_n, force_high_n are read); an empty list for every
//                kind but "Captured conditions"
//
// A series row (SeriesRow) is a record with the keys label (text), x, y
// (lists of doubles of equal length), lo, hi (both none or both lists of that
// length).
//
// Call from one thread: the font memo has no lock, as the window draws charts
// on its GUI thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "png_io.h"
#include "record.h"

namespace chart_image {

// The chart kinds, in menu order.
inline constexpr std::array<std::string_view, 7> KINDS = {
    "Force vs wind speed", "Area vs wind direction", "Polar projected area", "Force vs scale",
    "Force vs Cd",         "Compare forces",         "Captured conditions",
};

// Series colours; row i takes COLORS[i % 11].
inline constexpr std::array<std::string_view, 11> COLORS = {
    "#4c96c9", "#db823c", "#63ae78", "#c27bcc", "#c5a137", "#599eaa",
    "#b57265", "#8d96d8", "#77a45d", "#d777a4", "#a09a88",
};

inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 880;

// The rows of the request's chart kind. Areas come from
// analysis_core::projection, bar forces from analysis_core::calculate.
// Errors: missing keys, malformed entries (type error), the core's own
// errors, and "Unknown chart type: <kind>" (invalid value).
std::vector<record::Record> series(const record::Record& spec);

// The PNG bytes of the request's picture. Equal requests give equal bytes.
std::string chart(const record::Record& spec);

// Axis ticks from 0 up to the first tick at or above `upper`, equally spaced
// by a step of 1, 2, 2.5, 5 or 10 times a power of ten. An `upper` that is
// not finite, or n below 1, is an invalid-value error.
std::vector<double> ticks(double upper, int n = 5);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rgb" or "#rrggbb" (hex digits in either case); anything else is an
// invalid-value error naming the text.
Rgb parse_color(std::string_view text);

// color * alpha + base * (1 - alpha) per component, halves rounded to even.
Rgb blend(std::string_view color, std::string_view base, double alpha);
Rgb blend(Rgb color, Rgb base, double alpha);

// A scalable font at one pixel size, from a TrueType file or, when no file
// serves, Cairo's built-in font. What it holds for drawing is private to the
// renderer.
class Font {
public:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int size() const;
    bool bold() const;
    // The file it was loaded from; empty for the built-in font.
    const std::filesystem::path& file() const;
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The font files tried for a weight, in order: the macOS supplemental folder,
// the "Fonts" folder of WINDIR (default "C:/Windows"), the DejaVu folder.
std::vector<std::filesystem::path> font_candidates(bool bold);

// The first candidate that loads as a font at `size`, or the built-in font.
// A missing, unreadable or unusable file, or one named by a relative path
// (so that the working folder never picks a font), moves on to the next.
std::shared_ptr<const Font> load_font(const std::vector<std::filesystem::path>& candidates, int size,
                                      bool bold);

// load_font(font_candidates(bold), size, bold) through a memo of 32 fonts
// keyed by (size, bold), the least recently used dropped first.
std::shared_ptr<const Font> font(int size, bool bold = false);

// The chart's font sizes for the window's text size: base f = clamp(2 * size,
// 16, 25); heading f + 8 (bold); small max(15, f - 3).
struct FontSizes {
    int base = 0;
    int heading = 0;
    int small = 0;
};
FontSizes font_sizes(std::int64_t text_size);

// Where the bars of a bar chart stand between the plot edges `left` and
// `right`: centre, width, and whether the bar's label is drawn (all up to 16
// bars, else every ceil(count / 16)-th from the first).
struct BarSlot {
    double centre = 0;
    double width = 0;
    bool labelled = false;
};
std::vector<BarSlot> bar_slots(std::size_t count, double left, double right);

// 8-bit RGB PNG bytes at zlib level 2, written in memory. Pictures with
// another channel count are converted to RGB first.
std::string encode(const png_io::Image& im);

}  // namespace chart_image
