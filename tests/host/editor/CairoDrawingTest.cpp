// The Cairo backend: pixel layout, stride, zero fill, colour encoding, the
// guards against bad input, and the fixture editor rendered to a PNG file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "framework/processor/Ref.h"
#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/RenderPng.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;
using namespace mp_gui_api;

namespace {

// Exercises the Cairo drawing backend through its reference-counted interfaces: bitmap size and
// zero fill, the shared factory, linear-to-sRGB colour, refusal of bad arguments, offscreen layers
// with clips, and an editor module rendered to PNG. CairoFixture opens a render host of a given
// size and takes its drawing context. In TearDown it releases both and expects the backend's live
// count to be zero, so every object a test makes must be released by then. Results are read back
// as B, G, R, A bytes through pixelsOf, with pixel (x, y) at byte (y * width + x) * 4, which takes
// rows as packed with no padding.
struct CairoFixture : ::testing::Test {
    CairoDrawing cairo;
    mp::IMpUnknown* host = nullptr;
    IDrawingContext* context = nullptr;
    void open(float w, float h) {
        host = cairo.newRenderHost(w, h);
        ASSERT_NE(host, nullptr);
        void* out = nullptr;
        ASSERT_EQ(host->QueryInterface(&IID_DRAWING_CONTEXT, &out), 0);
        context = static_cast<IDrawingContext*>(out);
    }
    void TearDown() override {
        if (context) context->Release();
        if (host) host->Release();
        EXPECT_EQ(cairo.stats().live, 0);
    }
    const uint8_t* pixel(int x, int y) {
        int32_t w, h;
        const uint8_t* p = CairoDrawing::pixelsOf(host, &w, &h);
        // On a 2-wide target, pixel (1, 1) is at byte (1 * 2 + 1) * 4 = 12.
        return p + (static_cast<size_t>(y) * w + x) * 4;
    }
    void fill(const DrawColour& c, const DrawRect& r, int32_t expect = 0) {
        mp::Ref<IBrush> brush;
        ASSERT_EQ(context->newSolidBrush(&c, brush.put()), 0);
        // expect defaults to 0 for success; tests pass -1 where the backend must refuse the fill.
        EXPECT_EQ(context->fillRect(&r, brush.get()), expect);
    }
};

TEST_F(CairoFixture, BitmapsArePackedZeroFilledBgraRows) {
    open(2, 2);
    mp::Ref<IDrawingFactory> factory;
    ASSERT_EQ(context->getFactory(factory.put()), 0);
    mp::Ref<IDrawBitmap> bitmap;
    ASSERT_EQ(factory->newBitmap(2.5f, 1.0f, bitmap.put()), 0);  // ceil: 3 x 1
    int32_t w = 0, h = 0;
    const uint8_t* p = CairoDrawing::pixelsOf(bitmap.get(), &w, &h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    // 3 x 1 pixels at 4 bytes each make 12 bytes, and every one must start at zero.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], 0);
    mp::Ref<IPixelLock> lock;
    ASSERT_EQ(bitmap->lockPixels(lock.put(), LOCK_READ_WRITE), 0);
    EXPECT_EQ(lock->pixelLayout(), PIXEL_LAYOUT_BGRA_PREMULTIPLIED);
    uint8_t* px = lock->pixelAddress();
    // Pixel 2 of row 0: opaque red written as B,G,R,A at bytes 8..11.
    px[8] = 0, px[9] = 0, px[10] = 255, px[11] = 255;
    lock.reset();
    const DrawRect source{2, 0, 3, 1}, dest{0, 0, 2, 2};
    // The source rectangle selects only pixel 2 and scales it with nearest sampling over the whole
    // 2 x 2 target, so pixel (1, 1) shows it.
    EXPECT_EQ(context->drawBitmap(bitmap.get(), &dest, 1.0f, BITMAP_NEAREST, &source), 0);
    const uint8_t* out = pixel(1, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], 255);
    // A zero width, a negative width, a NaN width and a width of 40000 must each fail with -1 and
    // leave the out pointer null.
    for (const auto& [bw, bh] : {std::pair{0.0f, 1.0f}, {-1.0f, 2.0f}, {std::nanf(""), 2.0f}, {40000.0f, 1.0f}}) {
        mp::Ref<IDrawBitmap> none;
        EXPECT_EQ(factory->newBitmap(bw, bh, none.put()), -1);
        EXPECT_EQ(none.get(), nullptr);
    }
}

TEST_F(CairoFixture, OneFactoryWhileReferenced) {
    // Editors key their cached text formats by the factory's address, so the
    // host and its contexts hand out one factory while any holds it.
    open(2, 2);
    mp::Ref<IDrawingFactory> fromHost(cairo.newFactoryReference()), fromContext;
    ASSERT_EQ(context->getFactory(fromContext.put()), 0);
    EXPECT_EQ(fromHost.get(), fromContext.get());
    fromHost.reset();
    fromContext.reset();
    // live is read after both references are dropped. A rise of exactly one then shows that a
    // fresh factory was made rather than the old one kept alive.
    const int64_t live = cairo.stats().live;
    mp::Ref<IDrawingFactory> again(cairo.newFactoryReference());
    EXPECT_EQ(cairo.stats().live, live + 1);  // made anew once the last reference went
}

TEST_F(CairoFixture, LinearColoursBecomeSrgbCodes) {
    open(4, 1);
    // DrawColour is ordered red, green, blue, alpha, while the bytes read back are B, G, R, A, so
    // the red code lands in p[2].
    fill({0.21404114f, 0.0f, 1.0f, 1.0f}, {0, 0, 2, 1});  // linear 0.214 is sRGB code 128
    const uint8_t* p = pixel(0, 0);
    EXPECT_EQ(p[0], 255);  // blue
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_EQ(p[3], 255);
    // White at alpha 0.5 has each channel multiplied by the alpha, so 255 * 0.5 gives about 128.
    // The alpha byte is 0.5 * 255 with no sRGB curve applied.
    fill({1.0f, 1.0f, 1.0f, 0.5f}, {2, 0, 4, 1});  // alpha stays linear, premultiplied
    const uint8_t* q = pixel(2, 0);
    EXPECT_NEAR(q[3], 128, 1);
    EXPECT_NEAR(q[0], 128, 1);
}

TEST_F(CairoFixture, BadCallsAreRefusedAndLaterCallsStillDraw) {
    open(8, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN edge and an edge at -1e30 are refused with -1 instead of being drawn.
    fill({1, 0, 0, 1}, {0, 0, nan, 8}, -1);
    fill({1, 0, 0, 1}, {-1e30f, 0, 1e30f, 8}, -1);
    mp::Ref<IBrush> brush;
    const DrawColour white{1, 1, 1, 1};
    ASSERT_EQ(context->newSolidBrush(&white, brush.put()), 0);
    const DrawPoint a{0, 0}, b{inf, 3};
    // An infinite end point, a NaN stroke width, popping a clip that was never pushed, and a layer
    // of zero width each return -1.
    EXPECT_EQ(context->drawLine(&a, &b, brush.get(), 1.0f), -1);
    EXPECT_EQ(context->drawLine(&a, &a, brush.get(), nan), -1);
    EXPECT_EQ(context->popClipRect(), -1);
    mp::Ref<IOffscreenContext> layer;
    const DrawSize zero{0, 4};
    EXPECT_EQ(context->newOffscreenContext(&zero, layer.put()), -1);
    // An empty source rectangle draws nothing.
    const DrawSize size{2, 2};
    ASSERT_EQ(context->newOffscreenContext(&size, layer.put()), 0);
    mp::Ref<IDrawBitmap> bitmap;
    ASSERT_EQ(layer->takeBitmap(bitmap.put()), 0);
    const DrawRect empty{1, 1, 1, 2}, dest{0, 0, 8, 8};
    // Left and right are both 1, so the source rectangle has zero width.
    EXPECT_EQ(context->drawBitmap(bitmap.get(), &dest, 1.0f, 1, &empty), -1);
    // A singular brush transform is refused instead of breaking the context.
    const GradientStop stops[2] = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
    mp::Ref<IGradientStops> g;
    ASSERT_EQ(context->newGradientStops(stops, 2, g.put()), 0);
    const LinearBrushPoints pts{{0, 0}, {8, 0}};
    const BrushProperties singular{1.0f, {0, 0, 0, 0, 0, 0}};
    mp::Ref<IBrush> linear;
    EXPECT_EQ(context->newLinearBrush(&pts, &singular, g.get(), linear.put()), -1);
    // Invalid UTF-8 text is cleaned, not passed on.
    mp::Ref<IDrawingFactory> factory;
    context->getFactory(factory.put());
    mp::Ref<ITextFormat> format;
    ASSERT_EQ(factory->newTextFormat("Sans", nullptr, 400, 0, 5, 6.0f, nullptr, format.put()), 0);
    const DrawRect layout{0, 0, 8, 8};
    EXPECT_EQ(context->drawUtf8Text("\xFF\xFE", 2, format.get(), &layout, brush.get(), 0), 0);
    // After all that, drawing still works.
    fill({0, 1, 0, 1}, {0, 0, 8, 8});
    EXPECT_EQ(pixel(4, 4)[1], 255);
    EXPECT_EQ(pixel(4, 4)[3], 255);
}

TEST_F(CairoFixture, OffscreenLayersAndClips) {
    open(4, 4);
    const DrawSize size{4, 4};
    mp::Ref<IOffscreenContext> layer;
    ASSERT_EQ(context->newOffscreenContext(&size, layer.put()), 0);
    mp::Ref<IBrush> red;
    const DrawColour c{1, 0, 0, 1};
    layer->newSolidBrush(&c, red.put());
    const DrawRect clip{0, 0, 2, 4}, all{0, 0, 4, 4};
    // The clip keeps columns 0 and 1, so the red fill covers only the left half of the layer.
    layer->pushClipRect(&clip);
    layer->fillRect(&all, red.get());
    layer->endDrawing();  // closes the open clip
    mp::Ref<IDrawBitmap> bitmap;
    ASSERT_EQ(layer->takeBitmap(bitmap.put()), 0);
    // The 4 x 4 layer drawn onto the 4 x 4 target maps pixels one to one.
    EXPECT_EQ(context->drawBitmap(bitmap.get(), &all, 1.0f, 1, &all), 0);
    EXPECT_EQ(pixel(1, 1)[2], 255);
    EXPECT_EQ(pixel(3, 1)[3], 0);  // clipped away
    mp::Ref<IDrawBitmap> none;
    EXPECT_EQ(static_cast<IOffscreenContext*>(context)->takeBitmap(none.put()), -1);  // the main target
}

TEST(CairoPng, FixtureEditorRendersToAPngFile) {
    ModuleFile file(kvtest::testKvxDir() / "EditorFixture.kvx");
    CairoDrawing cairo;
    std::vector<EditorPinDescription> pins;
    EditorInstance editor(file.factory(), u"KV Test Fixture", pins, &cairo);
    editor.setText(1, u"FFFF0000");  // opaque red background
    editor.setFloat(0, 0.5f);
    editor.setPin(2, std::vector<uint8_t>{255, 0, 0, 255});  // raster: an opaque blue first pixel
    const auto png = std::filesystem::path(KV_EDITOR_TEST_OUTPUT) / "EditorFixture.png";
    // Removing the file first means that its existence afterwards shows this render wrote it.
    std::filesystem::remove(png);
    renderEditorPng(editor, 64, 32, png);
    ASSERT_TRUE(std::filesystem::exists(png));
    std::ifstream in(png, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    // The first eight bytes must be the standard PNG signature.
    EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
    // A NaN width and a zero width each throw HostError.
    EXPECT_THROW(renderEditorPng(editor, std::nanf(""), 10, png), HostError);
    EXPECT_THROW(renderEditorPng(editor, 0, 10, png), HostError);

    // The same render's pixels: red background, green level bar bottom left.
    mp::IMpUnknown* target = cairo.newRenderHost(64, 32);
    editor.placeView({0, 0, 64, 32});
    editor.renderWith(target);
    int32_t w, h;
    const uint8_t* p = CairoDrawing::pixelsOf(target, &w, &h);
    // Pixel (40, 4), in the upper half, must be background red: R byte 255 and G byte 0.
    const uint8_t* background = p + (static_cast<size_t>(4) * w + 40) * 4;
    EXPECT_EQ(background[2], 255);
    EXPECT_EQ(background[1], 0);
    // Pixel (4, 28), near the bottom left, lies in the green bar: G byte 255 and R byte 0.
    const uint8_t* bar = p + (static_cast<size_t>(28) * w + 4) * 4;
    EXPECT_EQ(bar[1], 255);
    EXPECT_EQ(bar[2], 0);
    EXPECT_EQ(p[0], 255);  // the raster layer's blue pixel over the background
    EXPECT_EQ(p[2], 0);
    // This test has no fixture TearDown, so the target is released by hand.
    target->Release();
}

}  // namespace
