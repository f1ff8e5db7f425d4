// The PNG decoder behind textures, opacity images, masks and the icon. Each
// input is decoded as it is and once more with every chunk's checksum made
// right, so that mutations reach past the checksums into the chunks.

#include <cstdint>
#include <string>

#include "contract.h"
#include "png_io.h"

namespace {

void check(const std::string& bytes) {
    png_io::Image image;
    if (!fuzz::contract([&] { image = png_io::decode(bytes); })) return;
    fuzz::require(image.width >= 1 && image.height >= 1, "a picture without pixels");
    fuzz::require(image.channels >= 1 && image.channels <= 4, "a channel count outside 1 to 4");
    fuzz::require(image.pixels.size() == image.row_bytes() * static_cast<std::size_t>(image.height),
                  "pixel bytes that do not match the size");
    // Every conversion the program makes keeps the size.
    for (int channels = 1; channels <= 4; ++channels) {
        const png_io::Image c = png_io::convert(image, channels);
        fuzz::require(c.pixels.size() == c.row_bytes() * static_cast<std::size_t>(c.height) &&
                          c.width == image.width && c.height == image.height,
                      "a conversion that changes the size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::text_of(data, size));
    check(bytes);
    check(fuzz::with_checksums(bytes));
    return 0;
}
