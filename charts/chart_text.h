#pragma once
// Inside the renderer: what a Font holds for drawing, and how a line of text
// is laid out and anchored. Anchors follow the usual imaging convention of
// two letters, horizontal then vertical: "l" left, "m" middle of the advance,
// "r" right; "a" ascender, "t" top of the inked glyphs, "m" halfway between
// ascender and descender, "s" baseline, "b" bottom of the ink, "d" descender.
// All offsets are whole pixels taken from the font's own metrics.

#include <cairo.h>

#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chart_image.h"

namespace chart_image {

struct TextLayout {
    // Glyph origins relative to the pen start on the baseline.
    std::vector<cairo_glyph_t> glyphs;
    // Offsets of the anchor from the pen start: x to the right, y upwards.
    double x_left = 0, x_middle = 0, x_right = 0;
    double y_ascender = 0, y_top = 0, y_middle = 0, y_baseline = 0, y_bottom = 0, y_descender = 0;

    // Where the pen starts so that the anchor lands on (x, y), y downwards.
    // An anchor of other letters is an invalid-value error.
    void origin(double x, double y, std::string_view anchor, double& pen_x, double& pen_y) const;
};

struct GlyphMetrics {
    long advance = 0;  // 26.6, hinted
    long top = 0, bottom = 0;  // whole pixels above the baseline
    bool inked = false;
};

struct Font::Impl {
    int size = 0;
    bool bold = false;
    std::filesystem::path file;  // empty for the built-in font
    cairo_font_face_t* face = nullptr;
    cairo_scaled_font_t* scaled = nullptr;
    mutable std::unordered_map<unsigned, GlyphMetrics> metrics;  // by glyph index

    ~Impl();
    TextLayout layout(std::string_view utf8) const;
};

// Code points of UTF-8 text; a malformed sequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view utf8);

}  // namespace chart_image
