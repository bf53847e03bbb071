// Gamma correction of colour-mapped and true-colour pictures.
#include <cmath>

#include "image/image.h"

// Tabulates the power curve with exponent 1/gamma for 256 levels, then maps the colour map's used
// entries or, for other non-bitmap pictures, each data byte through it in place.
void gammacorrect(Image& image, double gamma) {
    goodImage(&image, "gammacorrect");
    if (image.type == kBitImage || !(gamma > 0)) return;
    int table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<int>(std::floor(std::pow(i / 255.0, 1.0 / gamma) * 255 + 0.5));
    if (image.type == kRGBImage) {
        RGBMap& map = image.rgb;
        for (unsigned i = 0; i < map.used && i < map.size; ++i) {
            // Only the high byte survives: 0xFFFF looks up entry 255 and becomes 0xFF00.
            map.red[i] = static_cast<std::uint16_t>(table[map.red[i] / 256] << 8);
            map.green[i] = static_cast<std::uint16_t>(table[map.green[i] / 256] << 8);
            map.blue[i] = static_cast<std::uint16_t>(table[map.blue[i] / 256] << 8);
        }
        return;
    }
    for (std::uint8_t& byte : image.data)
        byte = static_cast<std::uint8_t>(table[byte]);
}
