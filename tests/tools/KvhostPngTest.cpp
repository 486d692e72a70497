// kvhost --png-every: the editor view drawn while rendering, as a screen
// repaints it, so the plotter's chart scrolls and the phosphor trace fades.
#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

namespace {

using kvtest::KvhostRun;
using kvtest::runKvhost;

// Columns of the picture that differ anywhere from its leftmost column.
int columnsUnlikeTheFirst(const fs::path& png) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return -1;
    }
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const auto pixel = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); };
    int differing = 0;
    for (int x = 1; x < width; ++x)
        for (int y = 0; y < height; ++y)
            if (pixel(x, y) != pixel(0, y)) {
                ++differing;
                break;
            }
    cairo_surface_destroy(image);
    return differing;
}

struct PngDir {
    fs::path path = fs::temp_directory_path() / ("kvhost-png-" + std::to_string(::getpid()));
    PngDir() { fs::create_directories(path); }
    ~PngDir() { fs::remove_all(path); }
};

TEST(KvhostPng, PlotterChartScrollsOneColumnPerDrawing) {
    PngDir dir;
    const std::string render = std::string("render '") + DSP_KVX + "' Plotter --samples 24000 --set In=0.5";
    // 24000 samples at 48 kHz drawn every 10 ms: 50 drawings, one span column each.
    const fs::path every = dir.path / "every.png", once = dir.path / "once.png";
    const KvhostRun a = runKvhost(render + " --png-size 200x100 --png-every 0.01 --png '" + every.string() + "'");
    ASSERT_EQ(0, a.status) << a.output;
    const KvhostRun b = runKvhost(render + " --png-size 200x100 --png '" + once.string() + "'");
    ASSERT_EQ(0, b.status) << b.output;
    EXPECT_EQ(50, columnsUnlikeTheFirst(every));
    EXPECT_EQ(1, columnsUnlikeTheFirst(once));
}

TEST(KvhostPng, BadDrawingIntervalsAreRefused) {
    PngDir dir;
    const std::string png = (dir.path / "view.png").string();
    const std::string render = std::string("render '") + DSP_KVX + "' Plotter --samples 480";
    const struct {
        std::string arguments, words;
    } cases[] = {
        {" --png '" + png + "' --png-every 0", "--png-every \"0\""},
        {" --png '" + png + "' --png-every -1", "--png-every \"-1\""},
        {" --png '" + png + "' --png-every nan", "--png-every \"nan\""},
        {" --png '" + png + "' --png-every abc", "--png-every \"abc\""},
        {" --png-every 0.1", "--png-every draws the view for --png: give --png FILE"},
    };
    for (const auto& c : cases) {
        const KvhostRun run = runKvhost(render + c.arguments);
        EXPECT_NE(0, run.status) << c.arguments;
        EXPECT_NE(std::string::npos, run.output.find("kvhost: error: " + c.words)) << run.output;
        EXPECT_FALSE(fs::exists(png)) << c.arguments;
    }
}

}  // namespace
