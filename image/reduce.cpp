// Colour reduction of colour-mapped pictures by median cut over 15-bit colours.
#include <algorithm>
#include <cstdio>

#include "image/image.h"

namespace {

// Counts how many pixels fall on each 15-bit colour, then splits the set of used colours into
// boxes until there are enough or none can be split. The box list keeps the next box to split at
// its head, so the main loop takes the head, cuts it and puts both halves back. Boxes, list and
// main loop share one colour array, in which each box owns a contiguous range. At the end each box
// becomes one colour-map entry and the count array is reused to translate pixels.
constexpr unsigned kKeys = 32768; // 5 bits per channel

unsigned colourKey(unsigned r, unsigned g, unsigned b) {
    // Dividing by 2048 keeps the top 5 of 16 bits, so 65535, 32768, 0 gives 31, 16, 0 and the key
    // 31744 + 512 = 32256.
    return (r / 2048) << 10 | (g / 2048) << 5 | (b / 2048);
}
unsigned redOf(unsigned key) {
    return key >> 10 & 31;
}
unsigned greenOf(unsigned key) {
    return key >> 5 & 31;
}
unsigned blueOf(unsigned key) {
    return key & 31;
}

// The channel orders a box can be sorted by; the first names the widest channel.
enum Order { kRGB, kRBG, kGRB, kGBR, kBRG, kBGR };

// The key rearranged so that plain comparison sorts by the order's channels.
unsigned sortValue(unsigned key, Order order) {
    // Different keys give different sort values, so sorting a box has no ties and its result is
    // fully determined.
    unsigned r = redOf(key), g = greenOf(key), b = blueOf(key);
    switch (order) {
    case kRGB:
        return r << 10 | g << 5 | b;
    case kRBG:
        return r << 10 | b << 5 | g;
    case kGRB:
        return g << 10 | r << 5 | b;
    case kGBR:
        return g << 10 | b << 5 | r;
    case kBRG:
        return b << 10 | r << 5 | g;
    case kBGR:
        return b << 10 | g << 5 | r;
    }
    return key;
}

// The range start to start + count - 1 of the colour array, with the number of pixels in it as
// sum. The links are indices into the box array, -1 for none.
struct Box {
    unsigned start = 0, count = 0;
    unsigned long long sum = 0;
    Order order = kRGB;
    int prev = -1, next = -1;
};

// Keeps boxes with two or more colours first, by falling pixel count, and those that cannot be
// split behind them. If the head has fewer than two colours, no box can be split.
class BoxList {
  public:
    BoxList(std::vector<Box>& boxes, const std::vector<std::uint16_t>& colours,
            const std::vector<unsigned long long>& counts)
        : boxes_(boxes), colours_(colours), counts_(counts) {}

    int head = -1, tail = -1;

    // A box already in the list must be taken out before it is inserted again, because insert
    // overwrites its links without repairing its neighbours.
    void unlink(int k) {
        Box& box = boxes_[k];
        if (box.prev >= 0)
            boxes_[box.prev].next = box.next;
        else
            head = box.next;
        if (box.next >= 0)
            boxes_[box.next].prev = box.prev;
        else
            tail = box.prev;
        box.prev = box.next = -1;
    }

    // Measures box k, chooses its sort order and puts it in its place in the list.
    void insert(int k) {
        Box& box = boxes_[k];
        box.sum = 0;
        unsigned lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
        for (unsigned i = box.start; i < box.start + box.count; ++i) {
            unsigned key = colours_[i];
            box.sum += counts_[key];
            unsigned c[3] = {redOf(key), greenOf(key), blueOf(key)};
            for (int j = 0; j < 3; ++j) {
                lo[j] = std::min(lo[j], c[j]);
                hi[j] = std::max(hi[j], c[j]);
            }
        }
        int r = int(hi[0]) - int(lo[0]), g = int(hi[1]) - int(lo[1]), b = int(hi[2]) - int(lo[2]);
        // Ties favour blue, then green. Ranges r=10, g=4, b=7 give kRBG: red is widest, then blue.
        if (g < r)
            box.order = b < g ? kRGB : b >= r ? kBRG : kRBG;
        else
            box.order = b >= g ? kBGR : b >= r ? kGBR : kGRB;

        if (head < 0) {
            head = tail = k;
            box.prev = box.next = -1;
            return;
        }
        int before = -1;
        // A box of one colour skips the search and goes to the tail. Among splittable boxes an
        // equal sum does not stop the search, so the newcomer goes behind its equals.
        if (box.count >= 2)
            for (int j = head; j >= 0; j = boxes_[j].next)
                if (boxes_[j].sum < box.sum || boxes_[j].count < 2) {
                    before = j;
                    break;
                }
        if (before < 0) {
            box.prev = tail;
            box.next = -1;
            boxes_[tail].next = k;
            tail = k;
            return;
        }
        box.next = before;
        box.prev = boxes_[before].prev;
        if (box.prev >= 0)
            boxes_[box.prev].next = k;
        else
            head = k;
        boxes_[before].prev = k;
    }

  private:
    std::vector<Box>& boxes_;
    const std::vector<std::uint16_t>& colours_;
    const std::vector<unsigned long long>& counts_;
};

} // namespace

// Returns the picture unchanged if it is not colour-mapped or already has few enough colours, and
// null if the new picture cannot be made.
ImagePtr reduce(ImagePtr image, unsigned colors, int verbose) {
    goodImage(image.get(), "reduce");
    if (image->type != kRGBImage) {
        std::fprintf(stderr, "reduce: image is not colour-mapped\n");
        return image;
    }
    if (colors > kKeys) colors = kKeys;
    // At least one box is needed, since boxes[0] is filled without a check.
    if (colors == 0) colors = 1;
    if (image->rgb.used <= colors) return image;

    const RGBMap& map = image->rgb;
    const std::size_t pixels = std::size_t{image->width} * image->height;
    auto keyOf = [&](std::size_t i) {
        unsigned v = image->pixel(i);
        // A pixel value beyond the colour map counts as entry 0, both here and in the final
        // translation.
        if (v >= map.size) v = 0;
        return colourKey(map.red[v], map.green[v], map.blue[v]);
    };

    std::vector<unsigned long long> counts(kKeys, 0);
    for (std::size_t i = 0; i < pixels; ++i)
        ++counts[keyOf(i)];
    std::vector<std::uint16_t> colours;
    for (unsigned key = 0; key < kKeys; ++key)
        if (counts[key]) colours.push_back(static_cast<std::uint16_t>(key));
    if (verbose) std::fprintf(stderr, "reduce: %zu colours in use\n", colours.size());

    // Sized once for the largest number of boxes, so the references taken in the loop stay valid
    // while boxes are added.
    std::vector<Box> boxes(colors);
    BoxList list(boxes, colours, counts);
    boxes[0].start = 0;
    boxes[0].count = static_cast<unsigned>(colours.size());
    list.insert(0);
    unsigned used = 1;
    while (used < colors && boxes[list.head].count >= 2) {
        int k = list.head;
        Box& box = boxes[k];
        Order order = box.order;
        std::sort(
            colours.begin() + box.start, colours.begin() + box.start + box.count,
            [order](unsigned a, unsigned b) { return sortValue(a, order) < sortValue(b, order); });
        // The cut falls where the running count first exceeds half. Counts 5, 3, 2 have half 5: 5
        // does not exceed it, 8 does, so split is 1 and both sides hold 5 pixels.
        unsigned long long half = box.sum >> 1, running = 0;
        unsigned split = 0;
        for (; split < box.count; ++split) {
            running += counts[colours[box.start + split]];
            if (running > half) break;
        }
        // If the first colour alone exceeds half, as with counts 9 and 1, it still gets a box of
        // its own; otherwise one box would be empty and the other unchanged.
        if (split == 0) split = 1;
        Box& added = boxes[used];
        added.start = box.start + split;
        added.count = box.count - split;
        box.count = split;
        // Both counts must be final by now, because insert measures each box from its range.
        list.unlink(k);
        list.insert(k);
        list.insert(static_cast<int>(used));
        ++used;
    }

    ImagePtr result = newRGBImage(image->width, image->height, colorsToDepth(colors));
    if (!result) return nullptr;
    if (image->title) result->title = *image->title + " (" + std::to_string(colors) + " colors)";
    // The histogram now maps each colour key to its box, which is its new pixel value.
    for (unsigned k = 0; k < used; ++k) {
        const Box& box = boxes[k];
        unsigned sum[3] = {0, 0, 0};
        for (unsigned i = box.start; i < box.start + box.count; ++i) {
            unsigned key = colours[i];
            sum[0] += redOf(key);
            sum[1] += greenOf(key);
            sum[2] += blueOf(key);
            // The pixel counts are no longer needed once splitting is done, and each key lies in
            // exactly one box.
            counts[key] = k;
        }
        // A picture without pixels leaves box 0 empty; this avoids dividing by zero.
        unsigned n = box.count ? box.count : 1;
        // Each distinct colour weighs the same, however many pixels have it. Reds 10 and 13
        // average to 11, stored as 11 << 11 = 22528.
        result->rgb.red[k] = static_cast<std::uint16_t>(sum[0] / n << 11);
        result->rgb.green[k] = static_cast<std::uint16_t>(sum[1] / n << 11);
        result->rgb.blue[k] = static_cast<std::uint16_t>(sum[2] / n << 11);
    }
    result->rgb.used = used;
    result->rgb.compressed = 1;
    for (std::size_t i = 0; i < pixels; ++i)
        result->setPixel(i, static_cast<unsigned>(counts[keyOf(i)]));
    return result;
}
