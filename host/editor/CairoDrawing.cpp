/*
 * Implements the drawing interfaces on Cairo image surfaces. A bitmap keeps ARGB32 pixels in a
 * vector that a Cairo surface wraps, and a context draws into one target bitmap, turning brushes
 * into Cairo sources. Text formats resolve a face through fontconfig and measure and draw through
 * unhinted scaled fonts. A factory, one per DrawingStats, makes path geometries, text formats,
 * bitmaps and font collections. Every drawing call checks its input before touching Cairo and
 * reports failure once Cairo's status is no longer success, because a Cairo error stays for every
 * later call. The public CairoDrawing functions create the main render host and read a bitmap's or
 * a context's pixels or write them as PNG.
 */
#include "host/editor/CairoDrawing.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/processor/Ref.h"
#include "host/Utf.h"

namespace kvhost {

using namespace mp_gui_api;

namespace {

// Linear light to the sRGB code Cairo expects, 0..1 (NaN counts as 0).
double encode(float linear) {
    // NaN and negative values fail this test and give 0.
    if (!(linear > 0.0f)) return 0.0;
    if (linear >= 1.0f) return 1.0;
    const double y = linear;
    // The sRGB curve has a linear segment near black and a power curve above it: 0.5 gives 1.055 ×
    // 0.5^(1/2.4) − 0.055 ≈ 0.735.
    return y <= 0.00313066844250063 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}
// Clamps to 0..1; NaN fails a > 0 and gives 0.
double alphaOf(float a) { return a > 0.0f ? (a < 1.0f ? a : 1.0) : 0.0; }

bool finiteColour(const DrawColour& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// The vector owns the pixel memory and the surface only points into it, so the surface must go
// before the vector.
class CairoBitmap final : public CountedObject<IDrawBitmap> {
public:
    CairoBitmap(std::shared_ptr<DrawingStats> stats, int32_t width, int32_t height)
        : CountedObject(std::move(stats)),
          width(width),
          height(height),
          pixels(static_cast<size_t>(width) * height * 4, 0) {
        // Cairo's stride for 32-bit pixels is 4 x width, so rows are packed.
        surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    }
    // The destructor body runs before the members are destroyed, so the surface is released while
    // its pixels still exist.
    ~CairoBitmap() override { cairo_surface_destroy(surface); }
    int32_t lockPixels(IPixelLock** out, int32_t flags) override;

    int32_t width, height;
    std::vector<uint8_t> pixels;
    cairo_surface_t* surface;
};

class CairoLock final : public CountedObject<IPixelLock> {
public:
    // The lock holds a reference to the bitmap, so its pixel memory stays valid while the caller
    // writes through it.
    CairoLock(std::shared_ptr<DrawingStats> stats, CairoBitmap* bitmap)
        : CountedObject(std::move(stats)), bitmap_(mp::Ref<CairoBitmap>::retain(bitmap)) {
        // Flushing makes Cairo finish pending drawing before the caller touches the pixels
        // directly.
        cairo_surface_flush(bitmap_->surface);
    }
    // Marking the surface dirty tells Cairo that the pixels changed outside it, so it drops
    // anything it cached from them.
    ~CairoLock() override { cairo_surface_mark_dirty(bitmap_->surface); }
    uint8_t* pixelAddress() override { return bitmap_->pixels.data(); }
    int32_t pixelLayout() override { return PIXEL_LAYOUT_BGRA_PREMULTIPLIED; }

private:
    mp::Ref<CairoBitmap> bitmap_;  // released after the surface is marked dirty
};

// The flags are ignored; the only failure is a null out.
int32_t CairoBitmap::lockPixels(IPixelLock** out, int32_t) {
    if (out == nullptr) return -1;
    *out = new CairoLock(stats(), this);
    return 0;
}

// fontconfig's weight for a CSS-like weight (100 thin .. 400 normal .. 900
// black; clamped to the OpenType range 1..1000).
double fontconfigWeight(int32_t weight) { return FcWeightFromOpenTypeDouble(std::clamp(weight, 1, 1000)); }

// fontconfig's width (percent of normal) for a stretch of 1 (ultra-condensed)
// to 9 (ultra-expanded), 5 normal; clamped to that range.
double fontconfigWidth(int32_t stretch) {
    // Percent widths for stretches 1 to 9: stretch 3 gives 75, and an out-of-range 12 clamps to 9
    // and gives 200.
    static constexpr double widths[9] = {50.0, 62.5, 75.0, 87.5, 100.0, 112.5, 125.0, 150.0, 200.0};
    return widths[std::clamp(stretch, 1, 9) - 1];
}

// The face fontconfig matches for the settings: the family when it is
// installed, else fontconfig's substitute for it. Null only when fontconfig
// matches nothing at all.
cairo_font_face_t* matchFace(const TextSettings& s) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(s.family.c_str()));
    FcPatternAddDouble(pattern, FC_WEIGHT, fontconfigWeight(s.weight));
    FcPatternAddInteger(pattern, FC_SLANT, s.style != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddDouble(pattern, FC_WIDTH, fontconfigWidth(s.stretch));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, s.size);
    // The config and default substitutions fill in what the pattern leaves open, which fontconfig
    // needs before FcFontMatch.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return nullptr;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);  // keeps its own reference
    FcPatternDestroy(match);
    // A face that Cairo could not build counts as no match, so the constructor falls back to the
    // toy face.
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    return face;
}

// A text format: one face resolved through fontconfig and drawn through
// cairo-ft at the format's size. Metrics are unhinted, so widths scale
// linearly with the size and match the font's own advances.
class CairoTextFormat final : public CountedObject<ITextFormat> {
public:
    CairoTextFormat(std::shared_ptr<DrawingStats> stats, TextSettings s)
        : CountedObject(std::move(stats)), settings(std::move(s)) {
        face_ = matchFace(settings);
        if (face_ == nullptr)  // no font known to fontconfig: Cairo's own choice
            face_ = cairo_toy_font_face_create(
                settings.family.c_str(), settings.style != 0 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                settings.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        options_ = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options_, CAIRO_ANTIALIAS_GRAY);
        // Must come after face_ and options_ are set, because font() builds the scaled font from
        // both.
        readMetrics();
    }
    ~CairoTextFormat() override {
        // font_ is null when the last creation failed.
        if (font_ != nullptr) cairo_scaled_font_destroy(font_);
        cairo_font_options_destroy(options_);
        cairo_font_face_destroy(face_);
    }
    // The comma expression stores the value and returns 0; drawUtf8Text reads the alignment at
    // each draw.
    int32_t setTextAlignment(int32_t a) override { return settings.alignment = a, 0; }
    int32_t setTextOptionA(int32_t o) override { return settings.optionA = o, 0; }
    int32_t setTextOptionB(int32_t o) override { return settings.optionB = o, 0; }
    int32_t measureUtf8Text(const char* utf8, int32_t byteCount, DrawSize* out) override {
        if (out == nullptr) return -1;
        *out = {0.0f, 0.0f};
        if (utf8 == nullptr) return -1;
        *out = {static_cast<float>(advanceOf(cleanText(utf8, byteCount))), lineHeight()};
        return 0;
    }
    int32_t readFontMetrics(float* out) override {
        if (out == nullptr) return -1;
        // The caller receives eight floats, the last four always 0.
        const float m[8] = {ascent_, descent_, lineGap_, capHeight_, 0, 0, 0, 0};
        std::memcpy(out, m, sizeof m);
        return 0;
    }
    int32_t setLineGap(float gap, float baseline) override {
        settings.lineGap = gap;
        settings.baseline = baseline;
        return 0;
    }

    // The scaled font in a usable state, or null. A scaled font that fell
    // into an error is made anew (Cairo drops failed fonts from its cache),
    // so one failure never spoils later text.
    cairo_scaled_font_t* font() {
        if (font_ != nullptr && cairo_scaled_font_status(font_) == CAIRO_STATUS_SUCCESS) return font_;
        if (font_ != nullptr) cairo_scaled_font_destroy(font_);
        cairo_matrix_t matrix, identity;
        cairo_matrix_init_scale(&matrix, settings.size, settings.size);
        cairo_matrix_init_identity(&identity);
        // Scaled by the size with an identity device matrix, so extents come out in the format's
        // own units.
        font_ = cairo_scaled_font_create(face_, &matrix, &identity, options_);
        if (cairo_scaled_font_status(font_) == CAIRO_STATUS_SUCCESS) return font_;
        cairo_scaled_font_destroy(font_);
        font_ = nullptr;
        return nullptr;
    }
    // The advance width of valid UTF-8 text; 0 when the font is unusable.
    double advanceOf(const std::string& text) {
        cairo_scaled_font_t* f = font();
        if (f == nullptr || text.empty()) return 0.0;
        cairo_text_extents_t te;
        cairo_scaled_font_text_extents(f, text.c_str(), &te);
        // Extents can put the font into an error, so the status is checked again and 0 is returned
        // in that case.
        return cairo_scaled_font_status(f) == CAIRO_STATUS_SUCCESS ? te.x_advance : 0.0;
    }
    // Distance between lines: setLineGap's line spacing when above 0, else
    // the font's (ascent + descent + line gap).
    float lineHeight() const {
        // With no positive line gap set, ascent 11, descent 3 and gap 1 give 15.
        return settings.lineGap > 0.0f && std::isfinite(settings.lineGap) ? settings.lineGap
                                                                          : ascent_ + descent_ + lineGap_;
    }
    // Distance from the top of a line to its baseline: setLineGap's baseline
    // when above 0, else the font's ascent.
    float baseline() const {
        return settings.baseline > 0.0f && std::isfinite(settings.baseline) ? settings.baseline : ascent_;
    }
    // Valid UTF-8 up to the first zero byte: malformed sequences become U+FFFD,
    // since Cairo refuses invalid text with a lasting error.
    static std::string cleanText(const char* utf8, int32_t byteCount) {
        // A negative byteCount gives empty text.
        std::string_view raw(utf8, static_cast<size_t>(byteCount > 0 ? byteCount : 0));
        // find returns npos when there is no zero byte, and substr(0, npos) keeps the whole view.
        raw = raw.substr(0, raw.find('\0'));
        // The round trip through UTF-16 replaces malformed sequences with U+FFFD.
        return utf16ToUtf8(utf8ToUtf16(raw));
    }

    TextSettings settings;

private:
    void readMetrics() {
        cairo_scaled_font_t* f = font();
        // Without a usable font every metric stays 0.
        if (f == nullptr) return;
        cairo_font_extents_t fe;
        cairo_scaled_font_extents(f, &fe);
        ascent_ = static_cast<float>(fe.ascent);
        descent_ = static_cast<float>(fe.descent);
        // Clamped at 0 for fonts whose height is less than ascent plus descent.
        lineGap_ = static_cast<float>(std::max(0.0, fe.height - fe.ascent - fe.descent));
        // Cap height: the font's own figure (OS/2 version 2 and later), else
        // the ink height of "H".
        double cap = 0.0;
        if (cairo_scaled_font_get_type(f) == CAIRO_FONT_TYPE_FT) {
            // The locked face must be unlocked on every path, which the unlock inside this block
            // does.
            if (FT_Face ft = cairo_ft_scaled_font_lock_face(f)) {
                const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
                if (os2 != nullptr && os2->version >= 2 && os2->version != 0xFFFF && os2->sCapHeight > 0 &&
                    ft->units_per_EM > 0)
                    cap = static_cast<double>(os2->sCapHeight) * settings.size / ft->units_per_EM;
                cairo_ft_scaled_font_unlock_face(f);
            }
        }
        if (!(cap > 0.0)) {
            cairo_text_extents_t te;
            cairo_scaled_font_text_extents(f, "H", &te);
            // y_bearing is negative for ink above the baseline, so its negation is the height of
            // "H".
            cap = -te.y_bearing;
        }
        capHeight_ = static_cast<float>(cap > 0.0 ? cap : 0.0);
    }

    cairo_font_face_t* face_ = nullptr;
    cairo_font_options_t* options_ = nullptr;
    cairo_scaled_font_t* font_ = nullptr;
    float ascent_ = 0.0f, descent_ = 0.0f, lineGap_ = 0.0f, capHeight_ = 0.0f;
};

// The installed families as fontconfig lists them: every family name of
// every installed font, each once, in byte order. A snapshot taken when the
// collection is made.
class CairoFontCollection final : public CountedObject<IFontCollection> {
public:
    explicit CairoFontCollection(std::shared_ptr<DrawingStats> stats) : CountedObject(std::move(stats)) {
        // A set drops duplicates and orders the names by bytes.
        std::set<std::string> names;
        FcPattern* all = FcPatternCreate();
        FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
        // An empty pattern matches every font, and the object set limits each result to its family
        // names.
        FcFontSet* fonts = (all && fields) ? FcFontList(nullptr, all, fields) : nullptr;
        if (fonts != nullptr) {
            for (int i = 0; i < fonts->nfont; ++i) {
                FcChar8* name = nullptr;
                // A font can list several family names, so every index n is read until there is no
                // match.
                for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                    names.emplace(reinterpret_cast<const char*>(name));
            }
            FcFontSetDestroy(fonts);
        }
        if (fields) FcObjectSetDestroy(fields);
        if (all) FcPatternDestroy(all);
        families_.assign(names.begin(), names.end());
    }
    int32_t familyNameAt(int32_t index, mp::IString* name) override {
        // An out-of-range index or a null name gives -1 and leaves the name untouched.
        if (index < 0 || static_cast<size_t>(index) >= families_.size() || name == nullptr) return -1;
        name->assignText(families_[index].data(), static_cast<int32_t>(families_[index].size()));
        return 0;
    }

protected:
    bool answers(const mp::InterfaceId& iid) const override { return iid == IID_FONT_COLLECTION; }

private:
    std::vector<std::string> families_;
};

class CairoFactory final : public CountedObject<IDrawingFactory> {
public:
    using CountedObject::CountedObject;
    ~CairoFactory() override {
        // Stats keeps only a plain pointer, so it is cleared here; shared() then makes a new
        // factory.
        if (stats()->sharedFactory == this) stats()->sharedFactory = nullptr;
    }
    // The backend's factory with one more reference (made when none lives).
    static IDrawingFactory* shared(const std::shared_ptr<DrawingStats>& stats) {
        // An existing factory gains a reference for this caller; the newly made one is handed over
        // as created.
        if (stats->sharedFactory != nullptr)
            stats->sharedFactory->AddRef();
        else
            stats->sharedFactory = new CairoFactory(stats);
        return stats->sharedFactory;
    }
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        // Each query builds a new collection, so it lists the families installed at that moment.
        if (out != nullptr && iid != nullptr && *iid == IID_FONT_COLLECTION) {
            *out = static_cast<IFontCollection*>(new CairoFontCollection(stats()));
            return 0;
        }
        return CountedObject::QueryInterface(iid, out);
    }
    int32_t newPathGeometry(IPathGeometry** out) override {
        if (out == nullptr) return -1;
        *out = new PathGeometry(stats());
        return 0;
    }
    int32_t newTextFormat(const char* family, mp::IMpUnknown*, int32_t weight, int32_t style, int32_t stretch,
                          float size, const char*, ITextFormat** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        // The size must be above 0 and at most MAX_TEXT_SIZE; NaN fails both tests.
        if (family == nullptr || !(size > 0.0f && size <= MAX_TEXT_SIZE)) return -1;
        *out = new CairoTextFormat(stats(), TextSettings{family, weight, style, stretch, size});
        return 0;
    }
    int32_t newBitmap(float width, float height, IDrawBitmap** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        int32_t w, h;
        if (!bitmapExtent(width, height, &w, &h)) return -1;
        *out = new CairoBitmap(stats(), w, h);
        return 0;
    }
};

class CairoContext final : public CountedObject<IOffscreenContext> {
public:
    CairoContext(std::shared_ptr<DrawingStats> stats, CairoBitmap* target, bool main)
        : CountedObject(std::move(stats)), target(target), main_(main) {
        // The Cairo context takes its own reference to the surface.
        cr_ = cairo_create(target->surface);
    }
    ~CairoContext() override {
        cairo_destroy(cr_);  // before target lets go of the surface
    }

    int32_t getFactory(IDrawingFactory** out) override {
        if (out == nullptr) return -1;
        *out = CairoFactory::shared(stats());
        return 0;
    }
    int32_t newSolidBrush(const DrawColour* c, IBrush** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        // A non-finite component would turn into an invalid source, so such colours are refused.
        if (c == nullptr || !finiteColour(*c)) return -1;
        auto* brush = new Brush(stats());
        brush->colour = *c;
        *out = brush;
        return 0;
    }
    int32_t newGradientStops(const GradientStop* stops, int32_t count, IGradientStops** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        // Between 1 and 1024 stops, each with a finite position and colour.
        if (stops == nullptr || count <= 0 || count > 1024) return -1;
        for (int32_t i = 0; i < count; ++i)
            if (!std::isfinite(stops[i].position) || !finiteColour(stops[i].colour)) return -1;
        auto* g = new GradientStops(stats());
        g->stops.assign(stops, stops + count);
        *out = g;
        return 0;
    }
    int32_t newLinearBrush(const LinearBrushPoints* points, const BrushProperties* properties, IGradientStops* stops,
                           IBrush** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        auto* g = dynamic_cast<GradientStops*>(stops);
        if (points == nullptr || g == nullptr ||
            !usableCoordinates({points->start.x, points->start.y, points->end.x, points->end.y}))
            return -1;
        // With no properties: opacity 1 and the identity transform.
        BrushProperties p = properties ? *properties : BrushProperties{1.0f, {1, 0, 0, 1, 0, 0}};
        const float* t = p.transform;
        // The determinant is computed in double; a zero or NaN value fails !(det != 0.0).
        const double det = static_cast<double>(t[0]) * t[3] - static_cast<double>(t[1]) * t[2];
        if (!std::isfinite(p.opacity) || !usableCoordinates({t[0], t[1], t[2], t[3], t[4], t[5]}) || !(det != 0.0))
            return -1;  // a singular transform would put the context in a lasting error
        auto* brush = new Brush(stats());
        brush->linear = true;
        brush->points = *points;
        brush->properties = p;
        // The stops are copied, so the brush does not depend on the stops object afterwards.
        brush->stops = g->stops;
        *out = brush;
        return 0;
    }
    int32_t drawLine(const DrawPoint* from, const DrawPoint* to, IBrush* brush, float width) override {
        // The width must be positive; NaN fails that test.
        if (from == nullptr || to == nullptr || !usableCoordinates({from->x, from->y, to->x, to->y, width}) ||
            !(width > 0.0f) || !setSource(brush))
            return -1;
        cairo_move_to(cr_, from->x, from->y);
        cairo_line_to(cr_, to->x, to->y);
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
        return finish();
    }
    int32_t fillRect(const DrawRect* r, IBrush* brush) override {
        if (r == nullptr || !usableCoordinates({r->left, r->top, r->right, r->bottom}) || !setSource(brush)) return -1;
        cairo_rectangle(cr_, r->left, r->top, r->right - r->left, r->bottom - r->top);
        cairo_fill(cr_);
        return finish();
    }
    int32_t strokeGeometry(IPathGeometry* geometry, IBrush* brush, float width) override {
        // A partly traced path is cleared on failure, so it cannot join the next drawing.
        if (!usableCoordinates({width}) || !(width > 0.0f) || !tracePath(geometry) || !setSource(brush)) {
            cairo_new_path(cr_);
            return -1;
        }
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
        return finish();
    }
    int32_t fillGeometry(IPathGeometry* geometry, IBrush* brush) override {
        if (!tracePath(geometry, true) || !setSource(brush)) {
            cairo_new_path(cr_);
            return -1;
        }
        cairo_fill(cr_);
        return finish();
    }
    int32_t drawBitmap(IDrawBitmap* bitmap, const DrawRect* d, float opacity, int32_t mode,
                       const DrawRect* s) override {
        auto* b = dynamic_cast<CairoBitmap*>(bitmap);
        // Drawing the target bitmap into itself is refused.
        if (b == nullptr || d == nullptr || s == nullptr || b == target.get()) return -1;
        if (!usableCoordinates({d->left, d->top, d->right, d->bottom, s->left, s->top, s->right, s->bottom}) ||
            !std::isfinite(opacity))
            return -1;
        const double sw = static_cast<double>(s->right) - s->left, sh = static_cast<double>(s->bottom) - s->top;
        const double dw = static_cast<double>(d->right) - d->left, dh = static_cast<double>(d->bottom) - d->top;
        if (!(sw > 0.0 && sh > 0.0 && dw > 0.0 && dh > 0.0)) return -1;  // empty rectangles draw nothing
        cairo_save(cr_);
        cairo_rectangle(cr_, d->left, d->top, dw, dh);
        cairo_clip(cr_);
        cairo_translate(cr_, d->left, d->top);
        // Maps the source rectangle onto the destination: a source 10 wide drawn 20 wide is scaled
        // by 2.
        cairo_scale(cr_, dw / sw, dh / sh);
        // Offsetting by the source's corner puts that corner at the destination's, after the
        // translate.
        cairo_set_source_surface(cr_, b->surface, -s->left, -s->top);
        cairo_pattern_set_filter(cairo_get_source(cr_),
                                 mode == BITMAP_BILINEAR ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha(cr_, alphaOf(opacity));
        // Restoring drops the clip and the transform, so later calls are unaffected.
        cairo_restore(cr_);
        return finish();
    }
    int32_t drawUtf8Text(const char* utf8, int32_t byteCount, ITextFormat* format, const DrawRect* layout,
                         IBrush* brush, int32_t) override {
        auto* f = dynamic_cast<CairoTextFormat*>(format);
        if (utf8 == nullptr || f == nullptr || layout == nullptr ||
            !usableCoordinates({layout->left, layout->top, layout->right, layout->bottom}))
            return -1;
        const std::string text = CairoTextFormat::cleanText(utf8, byteCount);
        // The advance is needed before drawing to place aligned text.
        const double advance = f->advanceOf(text);
        // Asked after measuring: a font in error would put the context in a
        // lasting error.
        cairo_scaled_font_t* font = f->font();
        if (font == nullptr || !setSource(brush)) return -1;
        // Empty text succeeds once the brush has been checked.
        if (text.empty()) return finish();
        double x = layout->left;
        if (f->settings.alignment == 1) x = layout->right - advance;
        // Alignment 1 is right and 2 centred, anything else left: a layout from 0 to 100 with an
        // advance of 40 centres at x = 30.
        if (f->settings.alignment == 2) x = 0.5 * (static_cast<double>(layout->left) + layout->right - advance);
        cairo_set_scaled_font(cr_, font);
        // The text is drawn from its baseline, so the pen starts one baseline below the layout's
        // top.
        cairo_move_to(cr_, x, static_cast<double>(layout->top) + f->baseline());
        cairo_show_text(cr_, text.c_str());
        // Clears the current point that show_text leaves, so it does not carry into the next path.
        cairo_new_path(cr_);
        return finish();
    }
    int32_t pushClipRect(const DrawRect* r) override {
        if (r == nullptr || !usableCoordinates({r->left, r->top, r->right, r->bottom})) return -1;
        // Each push saves Cairo's state and each pop restores it; clipDepth_ keeps the pops from
        // passing the pushes.
        cairo_save(cr_);
        cairo_rectangle(cr_, r->left, r->top, r->right - r->left, r->bottom - r->top);
        cairo_clip(cr_);
        ++clipDepth_;
        return finish();
    }
    int32_t popClipRect() override {
        if (clipDepth_ == 0) return -1;  // more pops than pushes
        --clipDepth_;
        cairo_restore(cr_);
        return finish();
    }
    int32_t clearTo(const DrawColour* c) override {
        if (c == nullptr || !finiteColour(*c)) return -1;
        cairo_save(cr_);
        // SOURCE replaces pixels, alpha included, instead of blending over them, limited to the
        // current clip.
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr_, encode(c->r), encode(c->g), encode(c->b), alphaOf(c->a));
        cairo_paint(cr_);
        cairo_restore(cr_);
        return finish();
    }
    int32_t beginDrawing() override { return 0; }
    int32_t endDrawing() override {
        while (clipDepth_ > 0) popClipRect();
        cairo_surface_flush(target->surface);
        return finish();
    }
    int32_t newOffscreenContext(const DrawSize* size, IOffscreenContext** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        int32_t w, h;
        if (size == nullptr || !bitmapExtent(size->width, size->height, &w, &h)) return -1;
        *out = new CairoContext(stats(), new CairoBitmap(stats(), w, h), false);
        return 0;
    }
    int32_t takeBitmap(IDrawBitmap** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        // The main context's bitmap is never handed out.
        if (main_) return -1;
        cairo_surface_flush(target->surface);
        target->AddRef();  // the caller's reference
        *out = target.get();
        return 0;
    }

    mp::Ref<CairoBitmap> target;

protected:
    bool answers(const mp::InterfaceId& iid) const override { return iid == IID_DRAWING_CONTEXT; }

private:
    bool setSource(IBrush* brush) {
        auto* b = dynamic_cast<Brush*>(brush);
        if (b == nullptr) return false;
        if (!b->linear) {
            const DrawColour& c = b->colour;
            cairo_set_source_rgba(cr_, encode(c.r), encode(c.g), encode(c.b), alphaOf(c.a));
            return true;
        }
        const auto& p = b->points;
        cairo_pattern_t* pattern = cairo_pattern_create_linear(p.start.x, p.start.y, p.end.x, p.end.y);
        // The brush opacity is multiplied into the alpha of each stop.
        const float op = static_cast<float>(alphaOf(b->properties.opacity));
        for (const auto& s : b->stops)
            cairo_pattern_add_color_stop_rgba(pattern, s.position < 0.0f ? 0.0 : (s.position > 1.0f ? 1.0 : s.position),
                                              encode(s.colour.r), encode(s.colour.g), encode(s.colour.b),
                                              alphaOf(s.colour.a) * op);
        // The brush transform maps brush space to view space; Cairo's pattern
        // matrix maps view space to pattern space, so it takes the inverse.
        const float* t = b->properties.transform;
        cairo_matrix_t m;
        cairo_matrix_init(&m, t[0], t[1], t[2], t[3], t[4], t[5]);
        // Brushes made by newLinearBrush have a non-singular transform, so the inversion succeeds.
        if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) cairo_pattern_set_matrix(pattern, &m);
        cairo_set_source(cr_, pattern);
        // cairo_set_source keeps its own reference, so only this function's reference is dropped.
        cairo_pattern_destroy(pattern);
        return true;
    }
    bool tracePath(IPathGeometry* geometry, bool forFill = false) {
        auto* g = dynamic_cast<PathGeometry*>(geometry);
        if (g == nullptr) return false;
        // Every point is checked before any path operation, so a bad point leaves no partial path.
        for (const auto& f : g->figures)
            for (const auto& pt : f.points)
                if (!usableCoordinates({pt.x, pt.y})) return false;
        cairo_new_path(cr_);
        for (const auto& f : g->figures) {
            // Filling skips figures that are not marked as filled; stroking traces them all.
            if (forFill && !f.filled) continue;
            cairo_move_to(cr_, f.points[0].x, f.points[0].y);
            for (size_t i = 1; i < f.points.size(); ++i) cairo_line_to(cr_, f.points[i].x, f.points[i].y);
            if (f.closed) cairo_close_path(cr_);
        }
        return true;
    }
    // A call that still left Cairo in error would spoil every later call:
    // count it as failed. Guards above keep this from happening.
    int32_t finish() { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS ? 0 : -1; }

    cairo_t* cr_;
    bool main_;
    int32_t clipDepth_ = 0;
};

// A context counts as its target bitmap.
CairoBitmap* bitmapOf(mp::IMpUnknown* object) {
    if (auto* b = dynamic_cast<CairoBitmap*>(object)) return b;
    if (auto* c = dynamic_cast<CairoContext*>(object)) return c->target.get();
    return nullptr;
}

}  // namespace

CairoDrawing::CairoDrawing() : stats_(std::make_shared<DrawingStats>()) {}
CairoDrawing::~CairoDrawing() = default;

IDrawingFactory* CairoDrawing::newFactoryReference() { return CairoFactory::shared(stats_); }

mp::IMpUnknown* CairoDrawing::newRenderHost(float width, float height) {
    int32_t w, h;
    if (!bitmapExtent(width, height, &w, &h)) return nullptr;
    // The main render host may not give its bitmap away.
    return static_cast<IDrawingContext*>(new CairoContext(stats_, new CairoBitmap(stats_, w, h), true));
}

const uint8_t* CairoDrawing::pixelsOf(mp::IMpUnknown* object, int32_t* width, int32_t* height) {
    CairoBitmap* b = bitmapOf(object);
    if (b == nullptr) return nullptr;
    // Flushing ensures that the returned pixels include all drawing done so far.
    cairo_surface_flush(b->surface);
    if (width) *width = b->width;
    if (height) *height = b->height;
    return b->pixels.data();
}

bool CairoDrawing::writePng(mp::IMpUnknown* object, const std::filesystem::path& file) {
    CairoBitmap* b = bitmapOf(object);
    if (b == nullptr) return false;
    cairo_surface_flush(b->surface);
    // A temporary file beside the target, renamed over it only when complete,
    // so a failed write leaves an existing picture as it was.
    std::string temp = file.string() + ".XXXXXX";
    // mkstemp replaces the trailing XXXXXX in temp with a unique name and creates that file
    // exclusively.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        // fdopen failed and took no ownership, so the descriptor is closed here.
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    const auto writeBytes = [](void* closure, const unsigned char* data, unsigned int length) {
        return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                        : CAIRO_STATUS_WRITE_ERROR;
    };
    bool ok = cairo_surface_write_to_png_stream(b->surface, writeBytes, out) == CAIRO_STATUS_SUCCESS;
    // fclose runs even after a failed write, and its result also catches buffered data that could
    // not be written.
    ok = std::fclose(out) == 0 && ok;
    // mkstemp makes the file private; a picture is as readable as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    ok = ok && chmod(temp.c_str(), 0666 & ~mask) == 0;
    // The temporary file is renamed over the target only when every step succeeded, and removed
    // otherwise.
    if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool CairoDrawing::writePngTo(mp::IMpUnknown* object, int fd) {
    // errno is cleared first, so a false return caused by a bad object leaves errno at 0.
    errno = 0;
    CairoBitmap* b = bitmapOf(object);
    if (b == nullptr) return false;
    cairo_surface_flush(b->surface);
    struct Sink {
        int fd;
        off_t offset = 0;
        int error = 0;
    } sink{fd};
    const auto writeBytes = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* to = static_cast<Sink*>(closure);
        while (length > 0) {
            // pwrite writes at an explicit offset counted from 0, so the descriptor's own file
            // offset is neither used nor moved.
            const ssize_t n = ::pwrite(to->fd, data, length, to->offset);
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as EIO, so the loop cannot spin forever.
            if (n <= 0) {
                to->error = n < 0 ? errno : EIO;
                return CAIRO_STATUS_WRITE_ERROR;
            }
            data += n;
            length -= static_cast<unsigned int>(n);
            to->offset += n;
        }
        return CAIRO_STATUS_SUCCESS;
    };
    const bool ok = cairo_surface_write_to_png_stream(b->surface, writeBytes, &sink) == CAIRO_STATUS_SUCCESS &&
                    ::ftruncate(fd, sink.offset) == 0;
    // The error the write saw is put back in errno, so the caller reads the real cause.
    if (!ok && sink.error != 0) errno = sink.error;
    return ok;
}

}  // namespace kvhost
