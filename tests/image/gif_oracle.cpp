// GIF reader against giflib (DGifSlurp, loaded at run time): index planes and colour maps.
#include <dirent.h>
#include <dlfcn.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>

#include "gif_writer.h"
#include "image/image.h"
#include "test_util.h"

using imgtest::Bytes;

namespace {

// As the low bytes are non-zero, no colour shifted up from a file byte can equal this background.
const RGBColor kBackground{0xABCD, 0x0102, 0xFEDC};

// giflib's decoding functions, looked up in libgif.so.7.
struct GifLib {
    // The types come from the declarations in gif_lib.h, so calls through the pointers are checked
    // by the compiler although the functions are found at run time.
    decltype(&DGifOpen) open = nullptr;
    decltype(&DGifSlurp) slurp = nullptr;
    decltype(&DGifCloseFile) close = nullptr;
    decltype(&DGifSavedExtensionToGCB) gcb = nullptr;
    GifLib() {
        // The handle is not closed, which keeps the looked-up functions valid until the process
        // ends. If the library is absent, all four pointers stay null and ok() returns false.
        void* lib = dlopen("libgif.so.7", RTLD_NOW);
        if (!lib) return;
        open = reinterpret_cast<decltype(open)>(dlsym(lib, "DGifOpen"));
        slurp = reinterpret_cast<decltype(slurp)>(dlsym(lib, "DGifSlurp"));
        close = reinterpret_cast<decltype(close)>(dlsym(lib, "DGifCloseFile"));
        gcb = reinterpret_cast<decltype(gcb)>(dlsym(lib, "DGifSavedExtensionToGCB"));
    }
    bool ok() const { return open && slurp && close && gcb; }
};
const GifLib& giflib() {
    // Loaded on first use and then shared by all comparisons.
    static const GifLib lib;
    return lib;
}

// A read position in a buffer owned by the caller. pos must not exceed the size, or the unsigned
// subtraction in readMemory would wrap to a huge count.
struct Memory {
    const Bytes* data;
    std::size_t pos;
};
int readMemory(GifFileType* gif, GifByteType* out, int n) {
    auto* m = static_cast<Memory*>(gif->UserData);
    // Near the end fewer than n bytes are copied, and the short count returned tells giflib that
    // the data ran out.
    std::size_t take = std::min<std::size_t>(std::size_t(n), m->data->size() - m->pos);
    std::memcpy(out, m->data->data() + m->pos, take);
    m->pos += take;
    return int(take);
}

// Decodes with giflib and with ours and compares the first image pixel for pixel.
void compareWithGiflib(const Bytes& file, const std::string& name) {
    SCOPED_TRACE(name);
    const GifLib& lib = giflib();
    // A missing library fails the test rather than skipping it. A failed ASSERT leaves just this
    // function, so the calling loop goes on to its next picture.
    ASSERT_TRUE(lib.ok()) << "libgif.so.7 not found";
    // giflib keeps a pointer to this object as UserData, so it must outlive the reads made by
    // slurp.
    Memory memory{&file, 0};
    int error = 0;
    GifFileType* gif = lib.open(&memory, readMemory, &error);
    ASSERT_TRUE(gif);
    ASSERT_EQ(lib.slurp(gif), GIF_OK);
    ASSERT_GE(gif->ImageCount, 1);
    // This refers to memory owned by gif, so all comparisons come before close.
    const SavedImage& first = gif->SavedImages[0];
    GraphicsControlBlock control{};
    // -1 equals no map index, so without a transparent colour each entry is compared with the
    // file's own.
    int transparent = -1;
    if (lib.gcb(gif, 0, &control) == GIF_OK) transparent = control.TransparentColor;

    ImagePtr ours = gifLoad(file.data(), file.size(), kBackground);
    ASSERT_TRUE(ours);
    const unsigned w = unsigned(first.ImageDesc.Width), h = unsigned(first.ImageDesc.Height);
    // The sizes must agree before the pixel loop, which uses them to index giflib's raster.
    ASSERT_EQ(ours->width, w);
    ASSERT_EQ(ours->height, h);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
        ASSERT_EQ(ours->pixel(i), first.RasterBits[i]) << "pixel " << i;

    const ColorMapObject* map =
        first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : gif->SColorMap;
    ASSERT_TRUE(map);
    ASSERT_EQ(ours->rgb.used, unsigned(map->ColorCount));
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        if (i == transparent) {
            EXPECT_EQ(ours->rgb.red[i], kBackground.red);
            EXPECT_EQ(ours->rgb.green[i], kBackground.green);
            EXPECT_EQ(ours->rgb.blue[i], kBackground.blue);
        } else {
            EXPECT_EQ(ours->rgb.red[i], c.Red << 8) << "entry " << i;
            EXPECT_EQ(ours->rgb.green[i], c.Green << 8) << "entry " << i;
            EXPECT_EQ(ours->rgb.blue[i], c.Blue << 8) << "entry " << i;
        }
    }
    lib.close(gif, &error);
}

} // namespace

TEST(GifOracle, CorpusMatchesGiflib) {
    std::string dir = imgtest::fixture("gif");
    DIR* d = opendir(dir.c_str());
    ASSERT_TRUE(d);
    int files = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length test comes first because substr throws when name.size() - 4 wraps, as it
        // would for the directory entries "." and "..".
        if (name.size() < 5 || name.substr(name.size() - 4) != ".gif") continue;
        compareWithGiflib(imgtest::readFile(dir + "/" + name), name);
        ++files;
    }
    closedir(d);
    // Without a minimum count, an empty directory would pass with nothing compared.
    EXPECT_GE(files, 8);
}

TEST(GifOracle, GeneratedStreamsMatchGiflib) {
    // Streams real encoders rarely write: a table kept full without a clear code, a
    // stream without a leading clear code, odd sizes, local maps and interlace.
    struct Case {
        const char* name;
        unsigned w, h, colours, localColours;
        bool interlace, clearAtStart, clearWhenFull;
    } cases[] = {
        {"deferred clear", 257, 190, 256, 0, false, true, false},
        {"clear when full", 257, 190, 256, 0, false, true, true},
        {"no leading clear", 31, 17, 4, 0, false, false, false},
        {"interlaced odd height", 5, 11, 8, 0, true, true, false},
        {"local map", 40, 9, 2, 32, false, true, false},
        {"one pixel", 1, 1, 2, 0, true, true, false},
    };
    // Each row of the table becomes a file built in memory. A localColours of 0 leaves the local
    // map empty.
    for (const Case& c : cases) {
        giftest::GifSpec s;
        s.width = c.w;
        s.height = c.h;
        for (unsigned i = 0; i < c.colours; ++i)
            s.colors.insert(s.colors.end(),
                            {static_cast<unsigned char>(i * 3), static_cast<unsigned char>(i), 77});
        for (unsigned i = 0; i < c.localColours; ++i)
            s.local.insert(s.local.end(), {9, static_cast<unsigned char>(i * 5),
                                           static_cast<unsigned char>(255 - i)});
        // Indexes cover the map in force. In the local map case they reach 31 while the global map
        // has two entries, so the wrong choice of map would show.
        unsigned n = c.localColours ? c.localColours : c.colours;
        std::uint32_t seed = c.w * 31 + c.h;
        // Blocks of 97 pixels alternate: even ones hold runs of up to 13 equal indexes, odd ones
        // hold noise.
        for (unsigned i = 0; i < c.w * c.h; ++i) {
            seed = seed * 1103515245 + 12345;
            // Noise mixed with runs: long strings and a full table both happen.
            unsigned v = (i / 97) % 2 ? (seed >> 16) % n : (i / 13) % n;
            s.pixels.push_back(static_cast<unsigned char>(v));
        }
        s.interlace = c.interlace;
        // Without a leading clear code the decoder must begin with its table already set up.
        s.clearAtStart = c.clearAtStart;
        s.clearWhenFull = c.clearWhenFull;
        compareWithGiflib(giftest::build(s), c.name);
    }
}
