// kvhost --png-every: the editor view drawn while rendering, as a screen
// repaints it, so the plotter's chart scrolls and the phosphor trace fades.
#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A large view is drawn less often, so drawing costs about the same per
// second of audio whatever the view's size: 2048x2048 pixels are drawn at most
// every 2048 x 2048 / 134217728 s = 31.25 ms, 16 times in 0.5 s instead of 50,
// with a note saying so. Smaller views keep the interval asked for.
TEST(KvhostPng, ALargeViewIsDrawnLessOften) {
    PngDir dir;
    const std::string render = std::string("render '") + DSP_KVX + "' Plotter --samples 24000 --set In=0.5";
    const fs::path large = dir.path / "large.png";
    const KvhostRun run = runKvhost(render + " --png-size 2048x2048 --png-every 0.01 --png '" + large.string() + "'");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("kvhost: note: --png-every 0.01 is raised to 0.03125 s: a 2048x2048 view is drawn at "
                              "most 32 times per second of audio"))
        << run.output;
    EXPECT_EQ(16, columnsUnlikeTheFirst(large));
    const KvhostRun small = runKvhost(render + " --png-size 400x300 --png-every 0.001 --block 48 --png '" +
                                      (dir.path / "small.png").string() + "'");
    ASSERT_EQ(0, small.status) << small.output;
    EXPECT_EQ(std::string::npos, small.output.find("note")) << small.output;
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
        // No faster than a screen shows, nor than once a block.
        {" --png '" + png + "' --png-every 1e-9", "--png-every 1e-09: below 1 ms"},
        {" --png '" + png + "' --png-every 0.000999", "--png-every 0.000999: below 1 ms"},
        {" --png '" + png + "' --png-every 0.001", "--png-every 0.001: shorter than one block (64 samples, 1.33333 ms"},
        {" --png '" + png + "' --png-every 0.01 --block 4096",
         "--png-every 0.01: shorter than one block (4096 samples"},
    };
    for (const auto& c : cases) {
        const KvhostRun run = runKvhost(render + c.arguments);
        EXPECT_NE(0, run.status) << c.arguments;
        EXPECT_NE(std::string::npos, run.output.find("kvhost: error: " + c.words)) << run.output;
        EXPECT_FALSE(fs::exists(png)) << c.arguments;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    // The floor itself is accepted: 1 ms of 48 samples, one block.
    const KvhostRun floor = runKvhost(render + " --png '" + png + "' --png-every 0.001 --block 48");
    EXPECT_EQ(0, floor.status) << floor.output;
    EXPECT_TRUE(fs::exists(png));
}

// Whether the top left of a PNG is drawn in red (the plotter's default there is light blue).
bool redAtTheTop(const fs::path& png) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    bool red = false;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* data = cairo_image_surface_get_data(image);
        const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + cairo_image_surface_get_stride(image) + 4);
        red = ((pixel >> 16) & 0xFF) > 0xB0 && (pixel & 0xFF) < 0x40;
    }
    cairo_surface_destroy(image);
    return red;
}

// Editor pins of a module with a processor part are set by gui:NAME, or by a
// plain name only the editor part has; a plain name both parts have is the
// processor pin.
TEST(KvhostPng, EditorPinsOfAProcessorModuleAreSetByName) {
    PngDir dir;
    const fs::path png = dir.path / "view.png";
    const std::string plotter =
        std::string("render '") + DSP_KVX + "' Plotter --samples 480 --png-size 40x30 --png '" + png.string() + "' ";
    ASSERT_EQ(0, runKvhost(plotter).status);
    EXPECT_FALSE(redAtTheTop(png));
    for (const char* set :
         {"--set gui:BackgroundTop=FFFF0000", "--set BackgroundTop=FFFF0000", "--set gui:1=FFFF0000"}) {
        fs::remove(png);
        const KvhostRun run = runKvhost(plotter + set);
        ASSERT_EQ(0, run.status) << set << "\n" << run.output;
        EXPECT_TRUE(redAtTheTop(png)) << set;
    }
    // A description whose editor pin shares the name of the processor's Window pin.
    const fs::path descriptions = dir.path / "d";
    fs::create_directories(descriptions);
    std::ifstream in(fs::path(KVHOST_DESCRIPTIONS) / "DspToolModules.xml");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = xml.find("name=\"BackgroundTop\" datatype=\"text\" default=\"FFD0E0FF\"");
    ASSERT_NE(std::string::npos, at);
    xml.replace(at, std::string("name=\"BackgroundTop\"").size(), "name=\"Window\"");
    std::ofstream(descriptions / "DspToolModules.xml") << xml;
    const std::string shared = plotter + "--descriptions '" + descriptions.string() + "' ";
    fs::remove(png);
    const KvhostRun processor = runKvhost(shared + "--set Window=FFFF0000");
    EXPECT_NE(0, processor.status);
    EXPECT_NE(std::string::npos, processor.output.find("\"FFFF0000\" is not a float value")) << processor.output;
    EXPECT_FALSE(fs::exists(png));
    // That description names the editor's pin 1 otherwise than the module does: its editor part is refused.
    const KvhostRun renamed = runKvhost(shared + "--set gui:Window=FFFF0000");
    EXPECT_EQ(1, renamed.status);
    EXPECT_EQ(
        "kvhost: error: module \"Plotter\", editor pin 1: its description does not match the module "
        "(described as \"Window\" (text), registered as \"BackgroundTop\" (text))\n",
        renamed.output);
    EXPECT_FALSE(fs::exists(png));
    // The fixture's two parts both have a pin named Frame (the processor's an output, the editor's a blob pin).
    const std::string fixture = std::string("render '") + EDITOR_FIXTURE_KVX + "' " + EDITOR_FIXTURE_ID +
                                " --samples 64 --descriptions '" + EDITOR_FIXTURE_DESCRIPTIONS + "' --png '" +
                                png.string() + "' ";
    const KvhostRun plain = runKvhost(fixture + "--set Frame=00ff");
    EXPECT_EQ(1, plain.status);
    EXPECT_NE(std::string::npos, plain.output.find("pin \"Frame\" is not an input")) << plain.output;
    const KvhostRun editor = runKvhost(fixture + "--set gui:Frame=00ff");
    ASSERT_EQ(0, editor.status) << editor.output;
    EXPECT_TRUE(fs::exists(png));
    // Names neither part has, and an editor pin --in cannot fill.
    const struct {
        const char *arguments, *words;
    } bad[] = {
        {"--set gui:Nope=1", "the editor part has no pin \"Nope\" (editor pins: Freeze, BackgroundTop"},
        {"--set Nope=1", "no pin \"Nope\" (pins: In, Window, Range); editor pins, also as gui:NAME: Freeze"},
        {"--in gui:Plot=x.wav", "--in: editor pin \"Plot\" is not a blob pin"},
    };
    for (const auto& c : bad) {
        fs::remove(png);
        const KvhostRun run = runKvhost(plotter + c.arguments);
        EXPECT_EQ(1, run.status) << c.arguments;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.words)) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(fs::exists(png));
    }
}

}  // namespace
