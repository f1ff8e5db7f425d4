#pragma once
// Inside the renderer: the picture and its drawing operations on a Cairo
// image surface. Coordinates are pixels from the top-left corner with the
// usual imaging convention that a point names the pixel whose centre it is:
// rectangles and ellipses cover their boxes with both corners included, and
// a line of width 1 along a row or column lights exactly that row or column.
// Slanted lines, curves, discs and text are antialiased.

#include <cairo.h>

#include <optional>
#include <string_view>
#include <vector>

#include "chart_image.h"
#include "png_io.h"

namespace chart_image {

struct Point {
    double x = 0, y = 0;
};

class Canvas {
public:
    Canvas(int width, int height, Rgb background);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void rectangle(double x0, double y0, double x1, double y1, std::optional<Rgb> fill, std::optional<Rgb> outline,
                   int width = 1);
    // A polyline; with `round_joints` the segments meet in round joints.
    void line(const std::vector<Point>& points, Rgb colour, double width, bool round_joints = false);
    void ellipse(double x0, double y0, double x1, double y1, std::optional<Rgb> fill, std::optional<Rgb> outline,
                 double width = 1);
    void text(double x, double y, std::string_view s, const Font& font, Rgb fill, std::string_view anchor = "lt");
    // A filled polygon on a transparent layer composited at `opacity` / 255:
    // a fully covered component becomes round((c * opacity + below * (255 -
    // opacity)) / 255); edge pixels take their share of that opacity.
    void translucent_polygon(const std::vector<Point>& points, Rgb colour, int opacity);

    // The picture as 8-bit RGB.
    png_io::Image image();

private:
    void source(Rgb c);

    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace chart_image
