#pragma once
// Resizing of 8-bit images (1 to 4 channels) by separable convolution, with
// the rounding of the common imaging libraries: the filter's support widens
// by the scale factor when shrinking, weights are normalised per output
// sample and applied in 22-bit fixed point, the horizontal pass runs first
// and its result is stored as 8-bit before the vertical pass. Images with an
// alpha channel (2 and 4 channels) are resized with premultiplied colour so
// that transparent pixels do not bleed into their neighbours.
//
// This module knows nothing of files, windows or drawing.

#include "png_io.h"

namespace resample {

enum class Filter { Bilinear, Lanczos };

// Source rectangle in source pixels (may be fractional); the default is the
// whole image.
struct Box {
    float x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // x1 < 0 means "the whole image"
};

// The image resized to width × height (aspect ratio not preserved). The same
// size with the whole image as box gives an unchanged copy. Throws
// errors::InvalidValueError for a size below 1, a box outside the image or
// an image whose pixel buffer does not match its size.
png_io::Image resize(const png_io::Image& image, int width, int height, Filter filter, Box box = {});

// The image shrunk to fit within max_width × max_height with its aspect ratio
// kept, never enlarged, as the common imaging libraries' thumbnail does it:
// the limiting side becomes exactly its maximum, the other the whole number
// nearest the exact aspect (at least 1); large reductions first average
// whole blocks of pixels, then the filter runs. A picture that fits comes
// back unchanged.
png_io::Image thumbnail(const png_io::Image& image, int max_width, int max_height, Filter filter = Filter::Bilinear);

}  // namespace resample
