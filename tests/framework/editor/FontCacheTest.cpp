// The font cache driven as drawing editors use it: editors attached to the
// host layer's EditorHost (style sheet served by addResource) with the
// recording drawing backend as the factory. Every test ends by releasing its
// editors and checking that the cache is empty and no drawing object lives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/editor/FontCache.h"
#include "framework/editor/MpGuiGfxBase.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorHost.h"
#include "host/editor/RecordingDrawing.h"

using namespace mp_gui_api;
using mp::Ref;
using mp_gui::FontCache;
using mp_gui::FontCategory;

namespace {

// A drawing editor that writes one caption in a style, as the marker overlay does.
class CaptionEditor final : public mp_gui::MpGuiGfxBase, public mp_gui::FontCacheClient {
public:
    // With no drawing context it returns 0 and draws nothing. Otherwise it draws the caption in
    // the style's format with a white brush and keeps drawWideText's result.
    int32_t renderView(mp::IMpUnknown* drawingHost) override {
        const auto context = drawingContextOf(drawingHost);
        if (!context) return 0;
        const auto format = textFormatFor(style);
        Ref<IBrush> brush;
        const DrawColour white{1.0f, 1.0f, 1.0f, 1.0f};
        context->newSolidBrush(&white, brush.put());
        lastDraw = mp_gui::drawWideText(context.get(), caption, format.get(), DrawRect{2.0f, 3.0f, 90.0f, 20.0f},
                                        brush.get(), 0);
        return 0;
    }
    std::string style = "normal";
    std::u16string caption = u"Start";
    // 99 means renderView has not reached drawWideText yet; a refused format makes it -1.
    int32_t lastDraw = 99;
};

// Editors are reference counted, so the owning pointer frees them with Release rather than delete.
struct Release {
    void operator()(CaptionEditor* e) const { e->Release(); }
};
using EditorPtr = std::unique_ptr<CaptionEditor, Release>;

// One host with its own drawing backend and a style sheet under a URI of its own.
struct Rig {
    // drawing is declared before host, so it is built first and destroyed last, outliving the host
    // that points at it. An empty uri registers no style sheet.
    explicit Rig(const std::string& uri, const std::string& sheet, kvhost::RecordingOptions options = {})
        : drawing(std::move(options)) {
        host.setDrawing(&drawing);
        if (!uri.empty()) host.addResource("global", "ImageMeta", uri, sheet);
    }
    EditorPtr newEditor() {
        EditorPtr editor(new CaptionEditor);
        EXPECT_EQ(0, editor->attachHost(host.asUnknown()));
        return editor;
    }
    // The newTextFormat calls so far as "family size" (measuring ones included).
    std::vector<std::string> formatRequests() const {
        std::vector<std::string> out;
        // Measuring calls are listed too; args[3] carries the requested size.
        for (const auto& c : drawing.calls())
            if (c.op == "newTextFormat") out.push_back(c.detail + " " + std::to_string(c.args[3]));
        return out;
    }
    mp::IEditorHost* editorHost() { return &host; }
    IGraphicsHost* graphicsHost() { return &host; }

    kvhost::RecordingDrawing drawing;
    kvhost::EditorHost host;
};

// A format the recording backend does not know reads as "(none)", so a check fails with readable
// text instead of a null dereference.
const kvhost::TextSettings& settingsOf(const Ref<ITextFormat>& format) {
    static const kvhost::TextSettings none{"(none)"};
    const auto* s = kvhost::RecordingDrawing::settingsOf(format.get());
    return s != nullptr ? *s : none;
}

// to_string gives the same text as the size in formatRequests.
std::string size(float s) { return std::to_string(s); }

// Title uses CRLF line ends and the other categories LF, so both are parsed. Categories with
// legacy-vertical-offset 0 take the measured, non-legacy path. tiny has a pixel height of 0 and no
// font-size.
constexpr const char* SHEET =
    "FONT_CATEGORY Title\r\n"
    "font-family Verdana\r\n"
    "font-size 20\r\n"
    "font-weight bold\r\n"
    "text-align center\r\n"
    "FONT_CATEGORY normal\n"
    "font-family 'DejaVu Sans', Verdana\n"
    "font-size 11\n"
    "FONT_CATEGORY fitted\n"
    "font-family Nonesuch, Verdana\n"
    "font-size 12\n"
    "legacy-vertical-offset 0\n"
    "FONT_CATEGORY lost\n"
    "font-family Nonesuch Other\n"
    "font-size 12\n"
    "legacy-vertical-offset 0\n"
    "FONT_CATEGORY tiny\n"
    "font-family Verdana\n"
    "GDI_pixelHeight 0\n"
    "legacy-vertical-offset 0\n";

class FontCacheTest : public ::testing::Test {
protected:
    // A URI of this test's own: parsed style sheets stay for the process.
    std::string uri() const {
        // Parsed style sheets stay for the whole process, so each test needs its own URI to be
        // read again.
        return std::string("skin://") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    Rig& rig(const std::string& sheet = SHEET, kvhost::RecordingOptions options = {}, std::string uri = "?") {
        // "?" stands for the test's own URI; an empty URI means no style sheet is registered.
        rigs.push_back(std::make_unique<Rig>(uri == "?" ? this->uri() : uri, sheet, std::move(options)));
        return *rigs.back();
    }
    // Editors live in the fixture so that TearDown can release them before checking the cache.
    CaptionEditor* editor(Rig& r) { return editors.emplace_back(r.newEditor()).get(); }

    void TearDown() override {
        // Releasing every editor first must take the cache's clients to zero. With no client left
        // it must hold no format and no factory, and no backend object may still be alive.
        editors.clear();
        FontCache& cache = FontCache::instance();
        EXPECT_EQ(0, cache.clients());
        EXPECT_EQ(0u, cache.cachedFormats());
        EXPECT_EQ(0u, cache.heldFactories());
        for (const auto& r : rigs) {
            EXPECT_EQ(0, r->drawing.liveObjects()) << "a drawing object was not released";
            EXPECT_EQ(0, r->host.openStreams());
        }
    }

    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<EditorPtr> editors;  // released before the rigs
};

TEST_F(FontCacheTest, StylesResolveByLowerCasedCategoryNameAndUnknownOnesShareDefault) {
    Rig& r = rig();
    auto* e = editor(r);

    // Names are lower-cased before lookup, so TITLE, title and Title share one format.
    const auto title = e->textFormatFor("TITLE");
    ASSERT_TRUE(title);
    EXPECT_EQ(title.get(), e->textFormatFor("title").get());
    EXPECT_EQ(title.get(), e->textFormatFor("Title").get());
    const auto& t = settingsOf(title);
    EXPECT_EQ("Verdana", t.family);
    EXPECT_EQ(20.0f, t.size);  // legacy sizing: the font size as it is
    EXPECT_EQ(700, t.weight);
    EXPECT_EQ(0, t.style);
    EXPECT_EQ(5, t.stretch);
    EXPECT_EQ(2, t.alignment);
    EXPECT_EQ(0, t.optionA);
    EXPECT_EQ(1, t.optionB);
    EXPECT_EQ(0.0f, t.lineGap) << "legacy formats get no line gap";
    EXPECT_EQ("title", e->styleFor("tItLe").name);

    // Any unknown name, "Default" and the empty name all share the one default format: Arial 12,
    // weight 400, opaque black.
    const auto unknown = e->textFormatFor("nonesuch");
    ASSERT_TRUE(unknown);
    EXPECT_NE(title.get(), unknown.get());
    EXPECT_EQ(unknown.get(), e->textFormatFor("Default").get());
    EXPECT_EQ(unknown.get(), e->textFormatFor("").get());
    EXPECT_EQ("Arial", settingsOf(unknown).family);
    EXPECT_EQ(12.0f, settingsOf(unknown).size);
    EXPECT_EQ(400, settingsOf(unknown).weight);
    const FontCategory& fallback = e->styleFor("nonesuch");
    EXPECT_EQ("default", fallback.name);
    EXPECT_EQ(0xFF000000u, fallback.fontColour);

    // Only two formats were made, however many names were asked, and the sheet was opened once.
    EXPECT_EQ((std::vector<std::string>{"Verdana " + size(20), "Arial " + size(12)}), r.formatRequests());
    EXPECT_EQ(1, r.host.resourcesOpened());
    EXPECT_EQ(2u, FontCache::instance().cachedFormats());
}

TEST_F(FontCacheTest, SecondClientReusesFormatsAndTheLastOneReleasesThem) {
    Rig& r = rig();
    {
        EditorPtr first = r.newEditor();
        EditorPtr second = r.newEditor();
        EXPECT_EQ(2, FontCache::instance().clients());
        // Both editors ask for "normal"; the second gets the cached format and no new request.
        const auto a = first->textFormatFor("normal");
        const auto b = second->textFormatFor("normal");
        ASSERT_TRUE(a);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ("DejaVu Sans", settingsOf(a).family);
        EXPECT_EQ(1u, r.formatRequests().size());
        // With one client still attached, the cache keeps its format.
        first.reset();
        EXPECT_EQ(1u, FontCache::instance().cachedFormats()) << "a client remains";
    }
    // When the last client goes, its formats and the factory are released.
    EXPECT_EQ(0u, FontCache::instance().cachedFormats());
    EXPECT_EQ(0, r.drawing.liveObjects()) << "formats and the factory go with the last client";

    auto* third = editor(r);
    ASSERT_TRUE(third->textFormatFor("normal"));
    // The format is made anew after the release, but the parsed sheet is kept: resourcesOpened
    // stays 1.
    EXPECT_EQ(2u, r.formatRequests().size()) << "the format is made anew";
    EXPECT_EQ(1, r.host.resourcesOpened()) << "the style sheet is read once per URI";
}

// A factory that refuses formats gives null at every path and caches nothing;
// an editor drawing with it draws no text and keeps going.
TEST_F(FontCacheTest, RefusedFormatsGiveNullAndCacheNothing) {
    for (const char* style : {"normal", "fitted", "nonesuch"}) {
        SCOPED_TRACE(style);
        kvhost::RecordingOptions options;
        options.failTextFormat = true;
        options.fontFamilies = {"Verdana"};
        // Each style gets its own URI so that every case reads its sheet fresh.
        Rig& r = rig(SHEET, options, uri() + style);
        auto* e = editor(r);
        e->style = style;
        EXPECT_FALSE(e->textFormatFor(style));
        EXPECT_EQ(0u, FontCache::instance().cachedFormats());
        // Style lookup still works while formats are refused; an unknown name resolves to
        // "default".
        EXPECT_EQ(std::string(style) == "nonesuch" ? "default" : style, e->styleFor(style).name);

        Ref<mp::IMpUnknown> render(r.drawing.newRenderHost(100, 30));
        EXPECT_EQ(0, e->renderView(render.get()));
        // drawWideText receives a null format and gives -1; no text call reaches the backend.
        EXPECT_EQ(-1, e->lastDraw);
        EXPECT_EQ(0u, r.drawing.count("drawUtf8Text"));

        // Allowing formats again gives one on the very next request, because the refusal left
        // nothing cached.
        r.drawing.options().failTextFormat = false;
        const auto format = e->textFormatFor(style);
        ASSERT_TRUE(format) << "nothing was cached while refused";
        EXPECT_EQ(1u, FontCache::instance().cachedFormats());
        // The editor is released at the end of each case, so the next case starts with no client.
        editors.clear();
    }
}

// legacy off: the size is divided by the family's measured height (or cap
// height); metrics that cannot divide give a scale of 1.
TEST_F(FontCacheTest, MeasuredScalesAndMetricsThatCannotScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> metrics;
        float heightScale, capScale;
    };
    // With measured metrics, heightScale is 32 over the first two values and capScale is 32 over
    // the fourth: 32/(20 + 5) and 32/16 = 2. With no metrics, the recording backend gives
    // heightScale 1 and a cap height of 0.7 of the size. Zero, negative, NaN, infinite or denormal
    // metrics give a scale of 1.
    const Case cases[] = {
        {"recording", {}, 1.0f, 32.0f / (0.7f * 32.0f)},
        {"measured", {20.0f, 5.0f, 0.0f, 16.0f}, 32.0f / 25.0f, 2.0f},
        {"zero", {0, 0, 0, 0}, 1.0f, 1.0f},
        {"negative", {-20.0f, 5.0f, 0.0f, -1.0f}, 1.0f, 1.0f},
        {"nan", {nan, nan, nan, nan}, 1.0f, 1.0f},
        {"infinite", {inf, 0, 0, inf}, 1.0f, 1.0f},
        {"denormal", {1e-44f, 0, 0, 1e-44f}, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvhost::RecordingOptions options;
        options.fontMetrics = c.metrics;
        options.fontFamilies = {"Verdana"};
        Rig& r = rig(SHEET, options, uri() + c.name);
        auto* e = editor(r);

        const auto fitted = e->textFormatFor("fitted");
        ASSERT_TRUE(fitted);
        EXPECT_EQ("Verdana", settingsOf(fitted).family);
        EXPECT_FLOAT_EQ(12.0f * c.heightScale, settingsOf(fitted).size);
        EXPECT_TRUE(std::isfinite(settingsOf(fitted).size));
        // Formats on the non-legacy path get line gap -512 and baseline 0.
        EXPECT_EQ(-512.0f, settingsOf(fitted).lineGap);
        EXPECT_EQ(0.0f, settingsOf(fitted).baseline);

        // pixelHeight 0: size 1.0 before scaling.
        const auto tiny = e->textFormatFor("tiny");
        ASSERT_TRUE(tiny);
        EXPECT_FLOAT_EQ(1.0f * c.heightScale, settingsOf(tiny).size);

        // Cap-height scaling and a size override, through createTextFormat.
        FontCategory capped = e->styleFor("fitted");
        capped.name = "capped";
        capped.capScale = true;
        capped.sizeOverride = 10.0f;
        const FontCategory* stored = nullptr;
        const auto cap = FontCache::instance().createTextFormat(r.editorHost(), r.graphicsHost(), capped, &stored);
        ASSERT_TRUE(cap);
        EXPECT_FLOAT_EQ(10.0f * c.capScale, settingsOf(cap).size);
        ASSERT_NE(nullptr, stored);
        EXPECT_EQ("capped", stored->name);
        EXPECT_EQ(cap.get(), FontCache::instance().findTextFormat(r.editorHost(), r.graphicsHost(), "capped").get());

        // Each format's holder measures once at 32.
        EXPECT_EQ((std::vector<std::string>{"Verdana " + size(32), "Verdana " + size(12.0f * c.heightScale),
                                            "Verdana " + size(32), "Verdana " + size(1.0f * c.heightScale),
                                            "Verdana " + size(32), "Verdana " + size(10.0f * c.capScale)}),
                  r.formatRequests());
        editors.clear();
    }
}

TEST_F(FontCacheTest, FamilyFallback) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;  // empty: the factory offers no collection
        const char* style;
        std::vector<std::string> requests;
    };
    // Legacy on uses the first family at the sheet size with no measuring. Legacy off takes the
    // first installed family. If none is installed, Arial is used, and with no collection at all
    // the first family listed is taken as installed.
    const Case cases[] = {
        // legacy on: the first family at fontSize, no collection, no measuring.
        {"legacy", {"Verdana"}, "normal", {"DejaVu Sans " + size(11)}},
        // legacy off: the first installed family of the list.
        {"installed", {"DejaVu Sans", "Verdana"}, "fitted", {"Verdana " + size(32), "Verdana " + size(12)}},
        // none installed: Arial, which always counts as known.
        {"none installed", {"DejaVu Sans"}, "lost", {"Arial " + size(32), "Arial " + size(12)}},
        {"listed Arial", {"Arial", "Verdana"}, "lost", {"Arial " + size(32), "Arial " + size(12)}},
        // no collection: the first family is taken as installed.
        {"no collection", {}, "lost", {"Nonesuch " + size(32), "Nonesuch " + size(12)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvhost::RecordingOptions options;
        options.fontFamilies = c.installed;
        Rig& r = rig(SHEET, options, uri() + c.name);
        auto* e = editor(r);
        EXPECT_TRUE(e->textFormatFor(c.style));
        EXPECT_EQ(c.requests, r.formatRequests());
        editors.clear();
    }
}

TEST_F(FontCacheTest, EachDrawingFactoryGetsItsOwnFormats) {
    Rig& a = rig(SHEET, {}, uri());
    // Two hosts share the same URI, so the sheet is read once for both, yet each factory keys
    // formats of its own.
    Rig& b = rig(SHEET, {}, uri());  // the same style sheet on another host
    auto* ea = editor(a);
    auto* eb = editor(b);
    const auto fa = ea->textFormatFor("title");
    const auto fb = eb->textFormatFor("title");
    ASSERT_TRUE(fa);
    ASSERT_TRUE(fb);
    EXPECT_NE(fa.get(), fb.get());
    EXPECT_EQ(1u, a.formatRequests().size());
    EXPECT_EQ(1u, b.formatRequests().size());
    EXPECT_EQ(fa.get(), ea->textFormatFor("title").get());
    EXPECT_EQ(fb.get(), eb->textFormatFor("title").get());
    // Two factories are held, one per host, each with one cached format.
    EXPECT_EQ(2u, FontCache::instance().heldFactories());
    EXPECT_EQ(2u, FontCache::instance().cachedFormats());
    EXPECT_EQ(1, a.host.resourcesOpened() + b.host.resourcesOpened()) << "one URI, one read";
}

// A host that hands out a new factory object per request: every object keys
// formats of its own and is held once while they live; the lookups' own
// references are released (the teardown finds no object alive).
TEST_F(FontCacheTest, OneReferencePerFactoryObject) {
    kvhost::RecordingOptions options;
    options.shareFactory = false;  // a new factory object for every request
    Rig& r = rig(SHEET, options);
    auto* e = editor(r);
    const auto first = e->textFormatFor("title");
    ASSERT_TRUE(first);
    // The format plus the factory held for its key make 2 live objects.
    const int64_t live = r.drawing.liveObjects();  // the format and the factory held for its key
    EXPECT_EQ(2, live);
    for (int i = 0; i < 5; ++i) e->textFormatFor("title");
    // Each lookup meets a new factory object and so a new key: five more lookups make five more
    // formats and factories.
    EXPECT_EQ(1u + 5u, FontCache::instance().heldFactories()) << "each new factory keys its own format";
    // Two live objects per lookup, so the lookups' own factory references were released.
    EXPECT_EQ(live + 2 * 5, r.drawing.liveObjects()) << "no reference beyond one per factory and format";
}

// Styles the sheet does not define share the "default" entry: without a
// sheet that is Arial 12; a sheet's own "default" category is used whichever
// style is asked for first.
TEST_F(FontCacheTest, CairoHostReusesItsFormats) {
    // The Cairo backend hands out one factory, so a style's format is made once.
    kvhost::CairoDrawing cairo;
    // The Cairo host registers the same sheet under this test's URI.
    kvhost::EditorHost host;
    host.setDrawing(&cairo);
    host.addResource("global", "ImageMeta", uri(), SHEET);
    {
        EditorPtr e(new CaptionEditor);
        ASSERT_EQ(0, e->attachHost(host.asUnknown()));
        const auto first = e->textFormatFor("normal");
        ASSERT_TRUE(first);
        // "Normal" lower-cases to the cached "normal", so the one format is reused.
        EXPECT_EQ(first.get(), e->textFormatFor("Normal").get());
        EXPECT_EQ(1u, FontCache::instance().cachedFormats());
    }
    // Releasing the last editor leaves no Cairo object alive.
    EXPECT_EQ(0, cairo.stats().live);
}

TEST_F(FontCacheTest, UndefinedStylesResolveToDefault) {
    struct Case {
        const char* name;
        const char* sheet;  // null: no style sheet
        const char* firstAsk;
        const char* family;
        float size;
    };
    const char* ownDefault =
        "FONT_CATEGORY title\nfont-size 20\nFONT_CATEGORY Default\nfont-family Verdana\nfont-size 9\n";
    const Case cases[] = {
        {"no sheet, unknown first", nullptr, "title", "Arial", 12.0f},
        {"no sheet, default first", nullptr, "default", "Arial", 12.0f},
        {"own default, unknown first", ownDefault, "nonesuch", "Verdana", 9.0f},
        {"own default, default first", ownDefault, "DEFAULT", "Verdana", 9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a sheet the rig gets an empty URI, so no resource is registered at all.
        Rig& r = c.sheet ? rig(c.sheet, {}, uri() + c.name) : rig("", {}, "");
        auto* e = editor(r);
        const auto first = e->textFormatFor(c.firstAsk);
        ASSERT_TRUE(first);
        EXPECT_EQ(c.family, settingsOf(first).family);
        EXPECT_EQ(c.size, settingsOf(first).size);
        // Every undefined name resolves to the same default entry, whatever was asked first.
        for (const char* other : {"nonesuch", "default", "other"})
            EXPECT_EQ(first.get(), e->textFormatFor(other).get());
        EXPECT_EQ("default", e->styleFor("nonesuch").name);
        // One format request in total, since all these names map to one entry.
        EXPECT_EQ(1u, r.formatRequests().size());
        editors.clear();
    }
}

TEST_F(FontCacheTest, WeightStyleAndAlignmentFromFlags) {
    struct Case {
        int32_t flags;
        int32_t weight, style, alignment;
    };
    // Bold gives 700 and light 300, while both together cancel back to 400. Italic sets style 1.
    // Right alone aligns 1, and centre gives 2 even with right also set.
    const Case cases[] = {
        {0, 400, 0, 0},
        {mp_gui::FONT_FLAG_BOLD, 700, 0, 0},
        {mp_gui::FONT_FLAG_LIGHT | mp_gui::FONT_FLAG_RIGHT, 300, 0, 1},
        {mp_gui::FONT_FLAG_BOLD | mp_gui::FONT_FLAG_LIGHT, 400, 0, 0},
        {mp_gui::FONT_FLAG_ITALIC | mp_gui::FONT_FLAG_CENTRE | mp_gui::FONT_FLAG_RIGHT, 400, 1, 2},
    };
    Rig& r = rig();
    auto* e = editor(r);
    for (const Case& c : cases) {
        // The name is the same every time, so each created format takes the place of the one
        // before.
        FontCategory category;
        category.name = "flags";
        category.families = {"Verdana"};
        category.flags = c.flags;
        category.textOptionA = 3;
        category.textOptionB = 4;
        const auto format = FontCache::instance().createTextFormat(r.editorHost(), r.graphicsHost(), category);
        ASSERT_TRUE(format);
        const auto& s = settingsOf(format);
        EXPECT_EQ(c.weight, s.weight) << c.flags;
        EXPECT_EQ(c.style, s.style) << c.flags;
        EXPECT_EQ(c.alignment, s.alignment) << c.flags;
        EXPECT_EQ(3, s.optionA);
        EXPECT_EQ(4, s.optionB);
        // The entry of the same key is replaced (and its format released).
        EXPECT_EQ(1u, FontCache::instance().cachedFormats());
    }
    // Only the factory and the last format are left alive; each replaced format was released.
    EXPECT_EQ(2, r.drawing.liveObjects()) << "the factory and one cached format";
    EXPECT_EQ(1, FontCache::instance().clients());
    (void)e;
}

TEST_F(FontCacheTest, AdjustedAndRenamedFormats) {
    Rig& r = rig();
    auto* e = editor(r);
    FontCache& cache = FontCache::instance();
    int adjustments = 0;
    const auto bold = [&](FontCategory& c) { ++adjustments, c.flags |= mp_gui::FONT_FLAG_BOLD; };

    const FontCategory* category = nullptr;
    // The base style is looked up by its lower-cased name, copied, adjusted and cached under the
    // new name. The result is normal's family and size with bold weight.
    const auto a =
        cache.textFormatWithAdjustment(r.editorHost(), r.graphicsHost(), "normal-bold", "Normal", bold, &category);
    ASSERT_TRUE(a);
    ASSERT_NE(nullptr, category);
    EXPECT_EQ("normal-bold", category->name);
    EXPECT_EQ("DejaVu Sans", settingsOf(a).family);
    EXPECT_EQ(11.0f, settingsOf(a).size);
    EXPECT_EQ(700, settingsOf(a).weight);
    EXPECT_EQ(a.get(),
              cache.textFormatWithAdjustment(r.editorHost(), r.graphicsHost(), "normal-bold", "normal", bold).get());
    // The second call finds "normal-bold" in the cache and does not run the adjustment again.
    EXPECT_EQ(1, adjustments) << "the cached format is not adjusted again";
    EXPECT_EQ(400, settingsOf(e->textFormatFor("normal")).weight) << "the base style is unchanged";

    // An empty adjustment changes nothing.
    const auto plain = cache.textFormatWithAdjustment(r.editorHost(), r.graphicsHost(), "plain", "title", {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(20.0f, settingsOf(plain).size);

    // createTextFormatAs stores title's settings under "caption"; findTextFormat matches the name
    // exactly as given, so "Caption" is not found.
    const auto renamed = cache.createTextFormatAs(r.editorHost(), r.graphicsHost(), "caption", e->styleFor("title"));
    ASSERT_TRUE(renamed);
    const auto found = cache.findTextFormat(r.editorHost(), r.graphicsHost(), "caption", &category);
    EXPECT_EQ(static_cast<ITextFormat*>(renamed.get()), found.get());
    EXPECT_EQ("caption", category->name);
    EXPECT_FALSE(cache.findTextFormat(r.editorHost(), r.graphicsHost(), "Caption")) << "names as given";

    // A failed allocation inside the cache's work gives null, not an exception.
    const size_t cached = cache.cachedFormats();
    // A callback that throws bad_alloc gives null and adds nothing to the cache.
    const auto failing = [](FontCategory&) { throw std::bad_alloc(); };
    EXPECT_FALSE(cache.textFormatWithAdjustment(r.editorHost(), r.graphicsHost(), "failing", "title", failing));
    EXPECT_EQ(cached, cache.cachedFormats());

    // With formats refused, both the renaming and the adjusting paths give null.
    r.drawing.options().failTextFormat = true;
    EXPECT_FALSE(cache.createTextFormatAs(r.editorHost(), r.graphicsHost(), "refused", e->styleFor("title")));
    EXPECT_FALSE(cache.textFormatWithAdjustment(r.editorHost(), r.graphicsHost(), "refused", "title", bold));
}

TEST_F(FontCacheTest, DrawWideTextConvertsAndPassesItsArguments) {
    Rig& r = rig();
    auto* e = editor(r);
    e->style = "title";
    // The caption mixes two-byte and three-byte characters, a surrogate pair and a lone surrogate,
    // so every UTF-8 length is exercised.
    e->caption = u"Gain \u00e9\u20ac \U0001F600 ";
    e->caption.push_back(char16_t(0xD800));  // a lone surrogate
    e->caption += u" x";

    Ref<mp::IMpUnknown> render(r.drawing.newRenderHost(100, 30));
    EXPECT_EQ(0, e->renderView(render.get()));
    EXPECT_EQ(0, e->lastDraw);
    ASSERT_EQ(1u, r.drawing.count("drawUtf8Text"));
    const auto& call = r.drawing.calls().back();
    // The recorded call lists x, y, width, height, options, the UTF-8 text and the brush. The pair
    // becomes four bytes and the lone surrogate becomes the three-byte replacement character.
    EXPECT_EQ("main drawUtf8Text 2 3 90 20 0 Gain \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD x brush#1",
              call.text());

    // Options and layout pass through; the format and brush are only borrowed.
    const auto context = mp_gui::MpGuiGfxBase::drawingContextOf(render.get());
    const auto format = e->textFormatFor("title");
    Ref<IBrush> brush;
    const DrawColour red{1, 0, 0, 1};
    context->newSolidBrush(&red, brush.put());
    // AddRef and then Release gives back the count as it stands, without changing it.
    const auto refsOf = [](mp::IMpUnknown* object) { return object->AddRef(), object->Release(); };
    const int32_t formatRefs = refsOf(format.get()), brushRefs = refsOf(brush.get());
    // Empty text is still passed on, with layout -1, -2, 3, 4 and option 7 unchanged.
    EXPECT_EQ(0, mp_gui::drawWideText(context.get(), u"", format.get(), DrawRect{-1, -2, 3, 4}, brush.get(), 7));
    ASSERT_FALSE(r.drawing.calls().empty());
    EXPECT_EQ("main drawUtf8Text -1 -2 3 4 7  brush#2", r.drawing.calls().back().text());
    // Drawing takes no lasting reference on the format or the brush.
    EXPECT_EQ(formatRefs, refsOf(format.get()));
    EXPECT_EQ(brushRefs, refsOf(brush.get()));
    // A null context or a null format gives -1, and no drawing call is made.
    EXPECT_EQ(-1, mp_gui::drawWideText(nullptr, u"x", format.get(), DrawRect{}, brush.get(), 0));
    EXPECT_EQ(-1, mp_gui::drawWideText(context.get(), u"x", nullptr, DrawRect{}, brush.get(), 0));
    // Only the two successful draws reached the backend.
    EXPECT_EQ(2u, r.drawing.count("drawUtf8Text"));
}

// The style sheet of the default skin shipped with the host, read from its folder.
TEST_F(FontCacheTest, DefaultSkinStyles) {
    kvhost::RecordingOptions options;
    options.fontFamilies = {"DejaVu Sans", "DejaVu Sans Light", "DejaVu Sans Condensed"};
    Rig& r = rig("", options, "");
    // No sheet is registered; the default skin's own sheet is found through its folder.
    r.host.setSkinFolder(KV_SKIN_DIR);
    auto* e = editor(r);
    struct Case {
        const char* style;
        const char* family;
        int32_t weight;
        float size;
    };
    // An undefined style falls back to the skin's default, which matches normal here.
    const Case cases[] = {{"normal", "DejaVu Sans", 400, 12.0f},
                          {"Heading", "DejaVu Sans", 700, 14.0f},
                          {"light", "DejaVu Sans Light", 300, 12.0f},
                          {"small", "DejaVu Sans Condensed", 400, 10.0f},
                          {"nonesuch", "DejaVu Sans", 400, 12.0f}};
    for (const Case& c : cases) {
        const auto format = e->textFormatFor(c.style);
        ASSERT_TRUE(format) << c.style;
        EXPECT_EQ(c.family, settingsOf(format).family) << c.style;
        EXPECT_EQ(c.weight, settingsOf(format).weight) << c.style;
        EXPECT_FLOAT_EQ(c.size, settingsOf(format).size) << c.style;
    }
    EXPECT_EQ(0xFFE0E0E0u, e->styleFor("normal").fontColour);
    EXPECT_EQ("default", e->styleFor("nonesuch").name);
    // The skin's sheet is opened at most once for all these lookups.
    EXPECT_LE(r.host.resourcesOpened(), 1);
}

}  // namespace
