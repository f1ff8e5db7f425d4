#pragma once
// A slow, literal drawing of the viewer's pictures: every step works on whole
// arrays of candidate pixels, in runs of at most 400000 box pixels, with the
// winner per pixel settled by one stable sort. It exists only to check the
// fast renderer, pixel for pixel.

#include <array>
#include <string>

#include "cpu_viewer.h"

namespace oracle {

cpu_viewer::Picture render(const std::vector<cpu_viewer::MeshPart>& parts, const cpu_viewer::Camera& camera,
                           const std::array<double, 3>& lo, const std::array<double, 3>& hi, const std::string& mode,
                           double scale, bool dark, std::pair<int, int> size, bool grid, double* mpp);

}  // namespace oracle
