// Why the picture readers refuse a file: a broken fixture per fault and reader, each
// with the reason it must give, and the rule that a picture never comes with a reason.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "image/image.h"
#include "image/inline.h"
#include "test_util.h"

using imgtest::Bytes;

namespace {

using Loader = ImagePtr (*)(const unsigned char*, std::size_t, const RGBColor&, ImageError&);

// Feeds whole, damaged and cut-off picture files to the readers and checks that the picture and
// the reported reason agree. The first two tests share the table kCases: one compares the reason
// with the expected one, the other compares each reader with its overload that takes no reason.
// Later tests try prefixes of good files, check that DecodeImage hands on a reader's reason, and
// check the phrases. The rule under test is that null goes with a reason other than kNone, and a
// picture goes with kNone. Tests that need a file get its bytes from Fixture.
struct Case {
    // Fixture puts broken/ in front, so the entry that starts with ../png/ climbs out to the
    // directory beside it.
    const char* file; // in fixtures/image/broken/
    // Also the key by which FormsWithoutReasonAgree finds the matching overload, so a reader used
    // in the table must be in that test's pairs as well.
    Loader load;
    // kNone also demands that a picture comes back; with another value the reader must return
    // null.
    ImageError expected;
};

// The type of the load field picks the overload that takes an ImageError, since each reader's name
// also stands for a form without one.
const Case kCases[] = {
    {"good.gif", gifLoad, ImageError::kNone},
    {"gif-cut-in-pixels.gif", gifLoad, ImageError::kNone}, // shown with the rest blank
    {"gif-cut-in-header.gif", gifLoad, ImageError::kTruncated},
    {"gif-cut-in-colour-map.gif", gifLoad, ImageError::kTruncated},
    {"gif-bad-signature.gif", gifLoad, ImageError::kNotPicture},
    {"gif-code-size-12.gif", gifLoad, ImageError::kBadCode},
    {"gif-claims-65535-square.gif", gifLoad, ImageError::kTooLarge},
    {"gif-trailer-only.gif", gifLoad, ImageError::kNoPicture},
    {"gif-unknown-block.gif", gifLoad, ImageError::kBadHeader},

    {"good.png", pngLoad, ImageError::kNone},
    {"png-bad-signature.png", pngLoad, ImageError::kNotPicture},
    {"png-idat-bad-crc.png", pngLoad, ImageError::kBadChecksum},
    {"png-ihdr-bad-crc.png", pngLoad, ImageError::kBadChecksum},
    {"png-cut-in-idat.png", pngLoad, ImageError::kTruncated},
    {"png-cut-after-idat.png", pngLoad, ImageError::kNone}, // every row is there
    {"png-bit-depth-3.png", pngLoad, ImageError::kBadHeader},
    {"png-damaged-deflate.png", pngLoad, ImageError::kBadData},
    {"../png/claims-8000-square.png", pngLoad, ImageError::kTooLarge},

    {"good.xbm", xbitmapLoad, ImageError::kNone},
    {"xbm-no-width.xbm", xbitmapLoad, ImageError::kBadHeader},
    {"xbm-not-a-bitmap.xbm", xbitmapLoad, ImageError::kBadHeader},
    {"xbm-claims-100000-square.xbm", xbitmapLoad, ImageError::kTooLarge},

    {"good.xpm", xpixmapLoad, ImageError::kNone},
    {"xpm-bad-first-line.xpm", xpixmapLoad, ImageError::kNotPicture},
    {"xpm-header-only.xpm", xpixmapLoad, ImageError::kTruncated},
    {"xpm-cut-in-pixels.xpm", xpixmapLoad, ImageError::kTruncated},
    {"xpm-unknown-colour.xpm", xpixmapLoad, ImageError::kBadColour},
    {"xpm-undefined-pixel.xpm", xpixmapLoad, ImageError::kBadPixel},
    {"xpm-zero-width.xpm", xpixmapLoad, ImageError::kBadHeader},
    {"xpm-claims-100000-square.xpm", xpixmapLoad, ImageError::kTooLarge},

    {"good.ppm", pbmLoad, ImageError::kNone},
    {"good.pgm", pbmLoad, ImageError::kNone},
    {"pbm-empty.pbm", pbmLoad, ImageError::kTruncated},
    {"ppm-cut-in-header.ppm", pbmLoad, ImageError::kTruncated},
    {"ppm-cut-in-pixels.ppm", pbmLoad, ImageError::kTruncated},
    {"pgm-cut-in-pixels.pgm", pbmLoad, ImageError::kTruncated},
    {"pgm-maxval-0.pgm", pbmLoad, ImageError::kBadHeader},
    {"pnm-unknown-magic.pnm", pbmLoad, ImageError::kNotPicture},
    {"pbm-claims-100000-square.pbm", pbmLoad, ImageError::kTooLarge},
};

Bytes Fixture(const std::string& name) {
    Bytes data = imgtest::readFile(imgtest::fixture("broken/" + name));
    EXPECT_TRUE(!data.empty() || name == "pbm-empty.pbm") << name << " is missing";
    return data;
}

} // namespace

TEST(ImageReasons, EachBrokenFileGivesItsReason) {
    for (const Case& c : kCases) {
        Bytes data = Fixture(c.file);
        ImageError why = ImageError::kUnsupported; // a reader must overwrite it
        ImagePtr image = c.load(data.data(), data.size(), RGBColor{}, why);
        // The text printed is that of the reason the reader gave, not of the expected one.
        EXPECT_EQ(why, c.expected) << c.file << ": " << ImageErrorText(why);
        EXPECT_EQ(image != nullptr, c.expected == ImageError::kNone) << c.file;
    }
}

// The forms without a reason give the same picture or refusal.
TEST(ImageReasons, FormsWithoutReasonAgree) {
    using Plain = ImagePtr (*)(const unsigned char*, std::size_t, const RGBColor&);
    // Each name is written twice and the two types of the pair choose the overloads: first the one
    // with a reason, then the one without.
    const std::pair<Loader, Plain> pairs[] = {{gifLoad, gifLoad},
                                              {pngLoad, pngLoad},
                                              {xbitmapLoad, xbitmapLoad},
                                              {xpixmapLoad, xpixmapLoad},
                                              {pbmLoad, pbmLoad}};
    for (const Case& c : kCases) {
        Bytes data = Fixture(c.file);
        // Stays null when the case's reader is not among the pairs; the assertion after the loop
        // then stops the test before a null pointer is called.
        Plain plain = nullptr;
        for (const auto& [with, without] : pairs)
            if (with == c.load) plain = without;
        ASSERT_NE(plain, nullptr);
        ImageError why;
        ImagePtr a = c.load(data.data(), data.size(), RGBColor{}, why);
        ImagePtr b = plain(data.data(), data.size(), RGBColor{});
        // Fatal, because the comparison below reads through both pointers after testing only the
        // first.
        ASSERT_EQ(a != nullptr, b != nullptr) << c.file;
        if (a) {
            // Only the pixel bytes are compared, not the size or the colours.
            EXPECT_EQ(a->data, b->data) << c.file;
        }
    }
}

// Every prefix of each good file, through every reader: a refusal always names a
// reason, a picture never does.
TEST(ImageReasons, EveryPrefixAgreesWithItsResult) {
    const Loader readers[] = {gifLoad, pngLoad, xbitmapLoad, xpixmapLoad, pbmLoad};
    for (const char* name : {"good.gif", "good.png", "good.xbm", "good.xpm", "good.ppm"}) {
        Bytes data = Fixture(name);
        // Zero and the full size are both included, so an empty input and the whole file are
        // tried. The bytes after n are still in memory, so the length argument alone tells a
        // reader where to stop.
        for (std::size_t n = 0; n <= data.size(); ++n)
            for (Loader load : readers) {
                // Starting from a value other than kNone makes a reader fail the check if it
                // returns a picture without setting the reason.
                ImageError why = ImageError::kUnsupported;
                ImagePtr image = load(data.data(), n, RGBColor{}, why);
                // Both sides are truth values, so this covers both directions. It also holds for a
                // reader given another format's file, such as good.png passed to gifLoad.
                ASSERT_EQ(image == nullptr, why != ImageError::kNone)
                    << name << " cut to " << n << ": " << ImageErrorText(why);
            }
    }
    // A PNG cut anywhere after its signature and before its last chunk (IEND, 12 bytes)
    // is refused for want of data.
    Bytes png = Fixture("good.png");
    // The signature takes 8 bytes. For a file of 100 bytes n runs from 8 to 87; at 88 only IEND
    // would be missing, and a picture with all its rows loads without it, as
    // png-cut-after-idat.png shows.
    for (std::size_t n = 8; n < png.size() - 12; ++n) {
        ImageError why;
        EXPECT_FALSE(pngLoad(png.data(), n, RGBColor{}, why));
        EXPECT_EQ(why, ImageError::kTruncated) << "cut to " << n;
    }
}

// The type alone chooses the reader, without regard to case. Good GIF bytes are refused as
// kUnsupported when called image/jpeg or when the type is null, so the content is not used to
// guess.
TEST(ImageReasons, DecodeImagePassesTheReaderReason) {
    Bytes bad = Fixture("png-idat-bad-crc.png");
    ImageError why;
    EXPECT_FALSE(DecodeImage(bad.data(), bad.size(), "IMAGE/PNG", RGBColor{}, why));
    EXPECT_EQ(why, ImageError::kBadChecksum);
    Bytes good = Fixture("good.gif");
    // The reason still holds kBadChecksum from the call before, so kNone afterwards shows that a
    // success resets it.
    EXPECT_TRUE(DecodeImage(good.data(), good.size(), "image/gif", RGBColor{}, why));
    EXPECT_EQ(why, ImageError::kNone);
    EXPECT_FALSE(DecodeImage(good.data(), good.size(), "image/jpeg", RGBColor{}, why));
    EXPECT_EQ(why, ImageError::kUnsupported);
    EXPECT_FALSE(DecodeImage(good.data(), good.size(), nullptr, RGBColor{}, why));
    EXPECT_EQ(why, ImageError::kUnsupported);
}

// Counts through the enumerators by number, which needs them to be contiguous with kNone first and
// kUnsupported last. kNone must have a phrase too.
TEST(ImageReasons, EveryReasonHasItsOwnPhrase) {
    std::set<std::string> phrases;
    for (int e = int(ImageError::kNone); e <= int(ImageError::kUnsupported); ++e) {
        std::string text = ImageErrorText(ImageError(e));
        EXPECT_FALSE(text.empty());
        // The second member is false when the set already held the text.
        EXPECT_TRUE(phrases.insert(text).second) << text << " twice";
    }
}
