#pragma once
// The description of one 3D-view picture. The window builds it, the render
// service sends it as the job, and the worker echoes it back in its reply;
// two keys are the same view exactly when all ten fields are equal.

#include <string>
#include <utility>

namespace render_async {

struct ViewKey {
    std::string code;
    std::string mode;
    double scale = 1.0;
    bool dark = false;
    std::pair<int, int> size{0, 0};  // width, height in pixels
    bool grid = false;
    double az = 90.0;
    double el = 0.0;
    double zoom = 1.0;
    bool fixed = false;

    friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

}  // namespace render_async
