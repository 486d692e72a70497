#include "host/editor/CairoDrawing.h"

#include <cairo.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/processor/Ref.h"
#include "host/Utf.h"

namespace kvhost {

using namespace mp_gui_api;

namespace {

// Linear light to the sRGB code Cairo expects, 0..1 (NaN counts as 0).
double encode(float linear) {
    if (!(linear > 0.0f)) return 0.0;
    if (linear >= 1.0f) return 1.0;
    const double y = linear;
    return y <= 0.00313066844250063 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}
double alphaOf(float a) { return a > 0.0f ? (a < 1.0f ? a : 1.0) : 0.0; }

bool finiteColour(const DrawColour& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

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
    ~CairoBitmap() override { cairo_surface_destroy(surface); }
    int32_t lockPixels(IPixelLock** out, int32_t flags) override;

    int32_t width, height;
    std::vector<uint8_t> pixels;
    cairo_surface_t* surface;
};

class CairoLock final : public CountedObject<IPixelLock> {
public:
    CairoLock(std::shared_ptr<DrawingStats> stats, CairoBitmap* bitmap)
        : CountedObject(std::move(stats)), bitmap_(mp::Ref<CairoBitmap>::retain(bitmap)) {
        cairo_surface_flush(bitmap_->surface);
    }
    ~CairoLock() override { cairo_surface_mark_dirty(bitmap_->surface); }
    uint8_t* pixelAddress() override { return bitmap_->pixels.data(); }
    int32_t pixelLayout() override { return PIXEL_LAYOUT_BGRA_PREMULTIPLIED; }

private:
    mp::Ref<CairoBitmap> bitmap_;  // released after the surface is marked dirty
};

int32_t CairoBitmap::lockPixels(IPixelLock** out, int32_t) {
    if (out == nullptr) return -1;
    *out = new CairoLock(stats(), this);
    return 0;
}

// Measures text on a scratch surface.
class CairoTextFormat final : public CountedObject<ITextFormat> {
public:
    CairoTextFormat(std::shared_ptr<DrawingStats> stats, TextSettings s)
        : CountedObject(std::move(stats)), settings(std::move(s)) {
        scratchSurface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        scratch_ = cairo_create(scratchSurface_);
    }
    ~CairoTextFormat() override {
        cairo_destroy(scratch_);
        cairo_surface_destroy(scratchSurface_);
    }
    int32_t setTextAlignment(int32_t a) override { return settings.alignment = a, 0; }
    int32_t setTextOptionA(int32_t o) override { return settings.optionA = o, 0; }
    int32_t setTextOptionB(int32_t o) override { return settings.optionB = o, 0; }
    int32_t measureUtf8Text(const char* utf8, int32_t byteCount, DrawSize* out) override {
        if (out == nullptr) return -1;
        *out = {0.0f, 0.0f};
        if (utf8 == nullptr) return -1;
        apply(scratch_);
        const std::string text = cleanText(utf8, byteCount);
        cairo_text_extents_t te;
        cairo_font_extents_t fe;
        cairo_text_extents(scratch_, text.c_str(), &te);
        cairo_font_extents(scratch_, &fe);
        *out = {static_cast<float>(te.x_advance), static_cast<float>(fe.height)};
        return 0;
    }
    int32_t readFontMetrics(float* out) override {
        if (out == nullptr) return -1;
        apply(scratch_);
        cairo_font_extents_t fe;
        cairo_text_extents_t cap;
        cairo_font_extents(scratch_, &fe);
        cairo_text_extents(scratch_, "H", &cap);
        const float m[8] = {static_cast<float>(fe.ascent),
                            static_cast<float>(fe.descent),
                            static_cast<float>(fe.height - fe.ascent - fe.descent),
                            static_cast<float>(-cap.y_bearing),
                            0,
                            0,
                            0,
                            0};
        std::memcpy(out, m, sizeof m);
        return 0;
    }
    int32_t setLineGap(float gap, float baseline) override {
        settings.lineGap = gap;
        settings.baseline = baseline;
        return 0;
    }

    void apply(cairo_t* cr) const {
        cairo_select_font_face(cr, settings.family.c_str(),
                               settings.style != 0 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                               settings.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, settings.size);
    }
    // Valid UTF-8 up to the first zero byte: malformed sequences become U+FFFD,
    // since Cairo refuses invalid text with a lasting error.
    static std::string cleanText(const char* utf8, int32_t byteCount) {
        std::string_view raw(utf8, static_cast<size_t>(byteCount > 0 ? byteCount : 0));
        raw = raw.substr(0, raw.find('\0'));
        return utf16ToUtf8(utf8ToUtf16(raw));
    }

    TextSettings settings;

private:
    cairo_surface_t* scratchSurface_;
    cairo_t* scratch_;
};

class CairoFactory final : public CountedObject<IDrawingFactory> {
public:
    using CountedObject::CountedObject;
    int32_t newPathGeometry(IPathGeometry** out) override {
        if (out == nullptr) return -1;
        *out = new PathGeometry(stats());
        return 0;
    }
    int32_t newTextFormat(const char* family, mp::IMpUnknown*, int32_t weight, int32_t style, int32_t stretch,
                          float size, const char*, ITextFormat** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        if (family == nullptr || !(size > 0.0f && size <= 4096.0f)) return -1;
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
        cr_ = cairo_create(target->surface);
    }
    ~CairoContext() override {
        cairo_destroy(cr_);  // before target lets go of the surface
    }

    int32_t getFactory(IDrawingFactory** out) override {
        if (out == nullptr) return -1;
        *out = new CairoFactory(stats());
        return 0;
    }
    int32_t newSolidBrush(const DrawColour* c, IBrush** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        if (c == nullptr || !finiteColour(*c)) return -1;
        auto* brush = new Brush(stats());
        brush->colour = *c;
        *out = brush;
        return 0;
    }
    int32_t newGradientStops(const GradientStop* stops, int32_t count, IGradientStops** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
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
        BrushProperties p = properties ? *properties : BrushProperties{1.0f, {1, 0, 0, 1, 0, 0}};
        const float* t = p.transform;
        const double det = static_cast<double>(t[0]) * t[3] - static_cast<double>(t[1]) * t[2];
        if (!std::isfinite(p.opacity) || !usableCoordinates({t[0], t[1], t[2], t[3], t[4], t[5]}) || !(det != 0.0))
            return -1;  // a singular transform would put the context in a lasting error
        auto* brush = new Brush(stats());
        brush->linear = true;
        brush->points = *points;
        brush->properties = p;
        brush->stops = g->stops;
        *out = brush;
        return 0;
    }
    int32_t drawLine(const DrawPoint* from, const DrawPoint* to, IBrush* brush, float width) override {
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
        cairo_scale(cr_, dw / sw, dh / sh);
        cairo_set_source_surface(cr_, b->surface, -s->left, -s->top);
        cairo_pattern_set_filter(cairo_get_source(cr_),
                                 mode == BITMAP_BILINEAR ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha(cr_, alphaOf(opacity));
        cairo_restore(cr_);
        return finish();
    }
    int32_t drawUtf8Text(const char* utf8, int32_t byteCount, ITextFormat* format, const DrawRect* layout,
                         IBrush* brush, int32_t) override {
        auto* f = dynamic_cast<CairoTextFormat*>(format);
        if (utf8 == nullptr || f == nullptr || layout == nullptr ||
            !usableCoordinates({layout->left, layout->top, layout->right, layout->bottom}) || !setSource(brush))
            return -1;
        const std::string text = CairoTextFormat::cleanText(utf8, byteCount);
        f->apply(cr_);
        cairo_text_extents_t te;
        cairo_font_extents_t fe;
        cairo_text_extents(cr_, text.c_str(), &te);
        cairo_font_extents(cr_, &fe);
        double x = layout->left;
        if (f->settings.alignment == 1) x = layout->right - te.x_advance;
        if (f->settings.alignment == 2) x = 0.5 * (layout->left + layout->right - te.x_advance);
        cairo_move_to(cr_, x, layout->top + fe.ascent);
        cairo_show_text(cr_, text.c_str());
        cairo_new_path(cr_);
        return finish();
    }
    int32_t pushClipRect(const DrawRect* r) override {
        if (r == nullptr || !usableCoordinates({r->left, r->top, r->right, r->bottom})) return -1;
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
        if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) cairo_pattern_set_matrix(pattern, &m);
        cairo_set_source(cr_, pattern);
        cairo_pattern_destroy(pattern);
        return true;
    }
    bool tracePath(IPathGeometry* geometry, bool forFill = false) {
        auto* g = dynamic_cast<PathGeometry*>(geometry);
        if (g == nullptr) return false;
        for (const auto& f : g->figures)
            for (const auto& pt : f.points)
                if (!usableCoordinates({pt.x, pt.y})) return false;
        cairo_new_path(cr_);
        for (const auto& f : g->figures) {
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

CairoBitmap* bitmapOf(mp::IMpUnknown* object) {
    if (auto* b = dynamic_cast<CairoBitmap*>(object)) return b;
    if (auto* c = dynamic_cast<CairoContext*>(object)) return c->target.get();
    return nullptr;
}

}  // namespace

CairoDrawing::CairoDrawing() : stats_(std::make_shared<DrawingStats>()) {}
CairoDrawing::~CairoDrawing() = default;

IDrawingFactory* CairoDrawing::newFactoryReference() { return new CairoFactory(stats_); }

mp::IMpUnknown* CairoDrawing::newRenderHost(float width, float height) {
    int32_t w, h;
    if (!bitmapExtent(width, height, &w, &h)) return nullptr;
    return static_cast<IDrawingContext*>(new CairoContext(stats_, new CairoBitmap(stats_, w, h), true));
}

const uint8_t* CairoDrawing::pixelsOf(mp::IMpUnknown* object, int32_t* width, int32_t* height) {
    CairoBitmap* b = bitmapOf(object);
    if (b == nullptr) return nullptr;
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
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    const auto writeBytes = [](void* closure, const unsigned char* data, unsigned int length) {
        return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                        : CAIRO_STATUS_WRITE_ERROR;
    };
    bool ok = cairo_surface_write_to_png_stream(b->surface, writeBytes, out) == CAIRO_STATUS_SUCCESS;
    ok = std::fclose(out) == 0 && ok;
    // mkstemp makes the file private; a picture is as readable as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    ok = ok && chmod(temp.c_str(), 0666 & ~mask) == 0;
    if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace kvhost
