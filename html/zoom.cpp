// Zoom steps and font names asked at a scaled size.
#include "html/zoom.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

// Steps zoom percentages through a fixed table and rewrites the size inside a font name.
// ScaleFontName tells three name forms apart: a leading "-" means an X logical font description,
// then a size key marks a fontconfig pattern, and last comes a trailing "-SIZE". The first form
// scales whole numbers with Scaled, the other two go through ScaleNumberAt, which accepts
// fractions. The table must stay in ascending order, since NextZoom takes the first step past the
// current one from either end.
constexpr std::array<int, 16> kSteps = {30,  50,  67,  75,  80,  90,  100, 110,
                                        120, 133, 150, 170, 200, 240, 270, 300};

bool AllDigits(std::string_view s) {
    // Six digits at most, so the later atol cannot overflow.
    return !s.empty() && s.size() <= 6 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

long Scaled(long size, int percent) {
    // Adding 50 rounds to nearest: 12 at 120 per cent is 1490 / 100, so 14. The result never drops
    // below 1.
    long scaled = (size * percent + 50) / 100;
    return std::max(1L, scaled);
}

// A run of digits (and one '.') at p scaled; false when there is none.
bool ScaleNumberAt(std::string& s, std::size_t p, int percent) {
    std::size_t end = p;
    while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.'))
        end++;
    if (end == p || end - p > 8) return false;
    double value = std::strtod(s.substr(p, end - p).c_str(), nullptr);
    if (value <= 0) return false;
    double scaled = value * percent / 100.0;
    std::string text = std::to_string(static_cast<long>(scaled + 0.5));
    // Any size under one becomes 1, so a small zoom cannot ask for size 0.
    if (scaled < 1) text = "1";
    s.replace(p, end - p, text);
    return true;
}

} // namespace

int ClampZoom(int percent) {
    return std::clamp(percent, kZoomMin, kZoomMax);
}

int NextZoom(int percent, int direction) {
    if (direction == 0) return 100;
    percent = ClampZoom(percent);
    if (direction > 0) {
        for (int step : kSteps)
            if (step > percent) return step;
        return kZoomMax;
    }
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < percent) return *it;
    return kZoomMin;
}

std::string ScaleFontName(std::string_view name, int percent) {
    std::string out(name);
    if (percent == 100 || percent <= 0 || name.empty()) return out;
    // An X logical font description: fourteen fields, each after a '-'.
    if (name[0] == '-') {
        std::vector<std::size_t> dashes;
        for (std::size_t i = 0; i < name.size(); i++)
            if (name[i] == '-') dashes.push_back(i);
        if (dashes.size() != 14) return out;
        // Field k lies between dash k and the next one, the last running to the end of the name.
        auto field = [&](int k) {
            std::size_t from = dashes[k] + 1;
            std::size_t to = k + 1 < 14 ? dashes[k + 1] : name.size();
            return std::pair<std::size_t, std::size_t>(from, to - from);
        };
        auto [pixel_at, pixel_len] = field(6);
        auto [point_at, point_len] = field(7);
        std::string_view pixel = name.substr(pixel_at, pixel_len);
        std::string_view point = name.substr(point_at, point_len);
        std::string head(name.substr(0, pixel_at));
        std::string tail(name.substr(point_at + point_len));
        // The average width belongs to the old size: any width of the new one.
        auto [width_at, width_len] = field(11);
        std::string_view width = name.substr(width_at, width_len);
        if (AllDigits(width)) {
            // The tail starts right after the point size, so the width's position is shifted by
            // that much.
            std::size_t at = width_at - (point_at + point_len);
            tail.replace(at, width_len, "*");
        }
        // The pixel size wins over the point size: "-12-120-" at 150 per cent becomes "-18-*-".
        if (AllDigits(pixel) && std::atol(std::string(pixel).c_str()) > 0)
            return head + std::to_string(Scaled(std::atol(std::string(pixel).c_str()), percent)) +
                   "-*" + tail;
        if (AllDigits(point) && std::atol(std::string(point).c_str()) > 0)
            return head + "*-" +
                   std::to_string(Scaled(std::atol(std::string(point).c_str()), percent)) + tail;
        return out;
    }
    // A fontconfig pattern: "family:size=12" or ":pixelsize=16".
    for (const char* key : {":pixelsize=", ":size="}) {
        // The colon in the key keeps ":size=" from matching inside ":pixelsize=".
        std::size_t at = out.find(key);
        if (at != std::string::npos) {
            ScaleNumberAt(out, at + std::char_traits<char>::length(key), percent);
            return out;
        }
    }
    // "Family-12" (also "Family-12:bold").
    std::size_t stop = out.find(':');
    if (stop == std::string::npos) stop = out.size();
    // The search starts before the colon, so dashes in the properties are not taken:
    // "Sans-12:bold" at 150 per cent becomes "Sans-18:bold".
    std::size_t dash = out.rfind('-', stop == 0 ? 0 : stop - 1);
    if (dash != std::string::npos && dash > 0 && dash + 1 < stop) {
        std::string_view number(out.data() + dash + 1, stop - dash - 1);
        bool numeric = std::all_of(number.begin(), number.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
        // "Sans-Bold" fails the test and keeps its name.
        if (numeric) ScaleNumberAt(out, dash + 1, percent);
    }
    return out;
}
