/*
 * Implements the test drawing backend declared alongside it. One State holds the options, the
 * live-object stats, the call log and the serial counters. Every factory, context, text format,
 * collection and bitmap made here keeps a shared_ptr to that State, and brushes, locks and
 * geometries keep one to its stats, so the State outlives the RecordingDrawing while any of them
 * lives. A render host is a RecordingContext with target "main" over a memory bitmap, and
 * offscreen contexts get "offscreen#N" targets and their own bitmaps. Each call checks its
 * pointers, appends a DrawCall to State::calls and reads the failure options at the moment it
 * runs, so a test may change options() between calls.
 */
#include "host/editor/RecordingDrawing.h"

#include <sstream>

namespace kvhost {

using namespace mp_gui_api;

struct RecordingDrawing::State {
    RecordingOptions options;
    // Held apart from the State so that objects given only stats() keep the counters alive on
    // their own.
    std::shared_ptr<DrawingStats> stats = std::make_shared<DrawingStats>();
    std::vector<DrawCall> calls;
    // Serial counters start at 1 and are shared by every context and factory, so numbers in the
    // log follow the global order of creation, and clearCalls does not reset them.
    int32_t nextBrush = 1;
    int32_t nextBitmap = 1;
    int32_t nextOffscreen = 1;
    mp_gui_api::IDrawingFactory* sharedFactory = nullptr;  // not a reference; cleared when it goes

    // detail carries serials such as "brush#3" and drawn text, which the header describes as the
    // text part of a logged call.
    void log(const std::string& target, const char* op, std::vector<float> args = {}, std::string detail = {}) {
        calls.push_back(DrawCall{target, op, std::move(args), std::move(detail)});
    }
};

namespace {

using State = RecordingDrawing::State;

class MemoryBitmap;

// Holds a retained reference to its bitmap, so the pixel vector stays valid while the lock lives,
// and counts itself in the bitmap's locks from construction to destruction.
class MemoryLock final : public CountedObject<IPixelLock> {
public:
    MemoryLock(std::shared_ptr<DrawingStats> stats, MemoryBitmap* bitmap, int32_t layout);
    ~MemoryLock() override;
    uint8_t* pixelAddress() override;
    // This is the pixelLayout option as it stood when the lock was made, so changing the option
    // later affects only new locks.
    int32_t pixelLayout() override { return layout_; }

private:
    mp::Ref<MemoryBitmap> bitmap_;
    int32_t layout_;
};

class MemoryBitmap final : public CountedObject<IDrawBitmap> {
public:
    // The byte count is width x height x 4, computed in size_t so the product cannot overflow
    // int32_t; for example, 100 x 50 gives 20000 zero bytes. The serial takes nextBitmap and
    // advances it.
    MemoryBitmap(std::shared_ptr<State> state, int32_t width, int32_t height)
        : CountedObject(state->stats),
          state_(std::move(state)),
          width(width),
          height(height),
          serial(state_->nextBitmap++),
          pixels(static_cast<size_t>(width) * height * 4, 0) {}
    // The second argument is ignored, and *out is cleared before the failLock check so a failed
    // lock leaves null.
    int32_t lockPixels(IPixelLock** out, int32_t) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        if (state_->options.failLock) return -1;
        *out = new MemoryLock(stats(), this, state_->options.pixelLayout);
        return 0;
    }

    std::shared_ptr<State> state_;
    int32_t width, height, serial;
    std::vector<uint8_t> pixels;
    int32_t locks = 0;
};

MemoryLock::MemoryLock(std::shared_ptr<DrawingStats> stats, MemoryBitmap* bitmap, int32_t layout)
    : CountedObject(std::move(stats)), bitmap_(mp::Ref<MemoryBitmap>::retain(bitmap)), layout_(layout) {
    ++bitmap_->locks;
}
MemoryLock::~MemoryLock() { --bitmap_->locks; }
uint8_t* MemoryLock::pixelAddress() { return bitmap_->pixels.data(); }

class RecordingTextFormat final : public CountedObject<ITextFormatExtended> {
public:
    RecordingTextFormat(std::shared_ptr<State> state) : CountedObject(state->stats), state_(std::move(state)) {}
    // The comma operator stores the value, then returns 0.
    int32_t setTextAlignment(int32_t a) override { return settings.alignment = a, 0; }
    int32_t setTextOptionA(int32_t o) override { return settings.optionA = o, 0; }
    int32_t setTextOptionB(int32_t o) override { return settings.optionB = o, 0; }
    // Fixed metrics: each byte 0.5 x size wide, lines size high.
    int32_t measureUtf8Text(const char*, int32_t byteCount, DrawSize* out) override {
        if (out == nullptr) return -1;
        *out = {0.5f * settings.size * static_cast<float>(byteCount > 0 ? byteCount : 0), settings.size};
        return 0;
    }
    int32_t readFontMetrics(float* out) override {
        if (out == nullptr) return -1;
        const float s = settings.size;
        const float m[8] = {0.8f * s, 0.2f * s, 0.0f, 0.7f * s, 0, 0, 0, 0};
        const auto& given = state_->options.fontMetrics;
        // Out must hold 8 floats. With no fontMetrics and size 12, this writes 9.6, 2.4, 0, 8.4,
        // 0, 0, 0, 0. With fontMetrics {1, 2}, it writes 1, 2, then six zeros, whatever the size.
        for (size_t i = 0; i < 8; ++i) out[i] = given.empty() ? m[i] : i < given.size() ? given[i] : 0.0f;
        return 0;
    }
    int32_t setLineGap(float gap, float baseline) override {
        settings.lineGap = gap;
        settings.baseline = baseline;
        return 0;
    }
    // Public so that RecordingDrawing::settingsOf can return it.
    TextSettings settings;

protected:
    // The extended side adds no operation: the format answers it itself.
    bool answers(const mp::InterfaceId& iid) const override { return iid == IID_TEXT_FORMAT_EXTENDED; }

private:
    std::shared_ptr<State> state_;
};

// Reads fontFamilies from the options at every call, so later changes to the list show in an
// existing collection.
class RecordingFontCollection final : public CountedObject<IFontCollection> {
public:
    RecordingFontCollection(std::shared_ptr<State> state) : CountedObject(state->stats), state_(std::move(state)) {}
    int32_t familyNameAt(int32_t index, mp::IString* name) override {
        const auto& families = state_->options.fontFamilies;
        // A negative or out-of-range index, or a null name, gives -1 and leaves the name
        // untouched.
        if (index < 0 || static_cast<size_t>(index) >= families.size() || name == nullptr) return -1;
        name->assignText(families[index].data(), static_cast<int32_t>(families[index].size()));
        return 0;
    }

protected:
    bool answers(const mp::InterfaceId& iid) const override { return iid == IID_FONT_COLLECTION; }

private:
    std::shared_ptr<State> state_;
};

class RecordingFactory final : public CountedObject<IDrawingFactory> {
public:
    explicit RecordingFactory(std::shared_ptr<State> state) : CountedObject(state->stats), state_(std::move(state)) {}
    // Clears the shared slot only when this factory is the one stored there, so unshared factories
    // leave it alone.
    ~RecordingFactory() override {
        if (state_->sharedFactory == this) state_->sharedFactory = nullptr;
    }

    // Each query for IID_FONT_COLLECTION builds a new collection. It gives -2 with a null *out
    // when no families are configured, and any other interface goes to the base class.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        if (out != nullptr && iid != nullptr && *iid == IID_FONT_COLLECTION) {
            *out = nullptr;
            if (state_->options.fontFamilies.empty()) return -2;
            *out = static_cast<IFontCollection*>(new RecordingFontCollection(state_));
            return 0;
        }
        return CountedObject::QueryInterface(iid, out);
    }
    // Path geometries are not logged; only their figure count appears when they are stroked or
    // filled.
    int32_t newPathGeometry(IPathGeometry** out) override {
        if (out == nullptr) return -1;
        *out = new PathGeometry(stats());
        return 0;
    }
    int32_t newTextFormat(const char* family, mp::IMpUnknown*, int32_t weight, int32_t style, int32_t stretch,
                          float size, const char*, ITextFormat** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        // Logged before validation, so failed and rejected requests appear in the log too, with an
        // empty detail for a null family.
        state_->log("factory", "newTextFormat",
                    {static_cast<float>(weight), static_cast<float>(style), static_cast<float>(stretch), size},
                    family ? family : "");
        // Written as !(size > 0) so that NaN is rejected along with 0 and negative sizes.
        if (state_->options.failTextFormat || family == nullptr || !(size > 0.0f)) return -1;
        auto* format = new RecordingTextFormat(state_);
        format->settings = TextSettings{family, weight, style, stretch, size};
        *out = format;
        return 0;
    }
    int32_t newBitmap(float width, float height, IDrawBitmap** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        int32_t w, h;
        // Logged before the failure check, as in newTextFormat; w and h are set only when
        // bitmapExtent accepts the size.
        state_->log("factory", "newBitmap", {width, height});
        if (state_->options.failBitmap || !bitmapExtent(width, height, &w, &h)) return -1;
        *out = new MemoryBitmap(state_, w, h);
        return 0;
    }

private:
    std::shared_ptr<State> state_;
};

// Gives "brush#N" for a Brush of this backend, and "brush?" for null or foreign brushes, so
// drawing calls never reject a brush.
std::string serialOf(IBrush* brush) {
    auto* b = dynamic_cast<Brush*>(brush);
    return b ? "brush#" + std::to_string(b->serial) : "brush?";
}

class RecordingContext final : public CountedObject<IOffscreenContext> {
public:
    RecordingContext(std::shared_ptr<State> state, std::string target, MemoryBitmap* surface)
        : CountedObject(state->stats), state_(std::move(state)), target_(std::move(target)), surface_(surface) {}

    // Always makes a new, unshared factory, whatever the shareFactory option says.
    int32_t getFactory(IDrawingFactory** out) override {
        if (out == nullptr) return -1;
        *out = new RecordingFactory(state_);
        return 0;
    }
    int32_t newSolidBrush(const DrawColour* c, IBrush** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        if (c == nullptr) return -1;
        auto* brush = new Brush(stats());
        brush->colour = *c;
        // The serial is taken only after the colour check passes, so a rejected call uses no
        // number.
        brush->serial = state_->nextBrush++;
        log("newSolidBrush", {c->r, c->g, c->b, c->a}, serialOf(brush));
        *out = brush;
        return 0;
    }
    int32_t newGradientStops(const GradientStop* stops, int32_t count, IGradientStops** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        if (stops == nullptr || count <= 0) return -1;
        auto* g = new GradientStops(stats());
        // The stops are copied, so the caller's array may go once this returns.
        g->stops.assign(stops, stops + count);
        log("newGradientStops", {static_cast<float>(count)});
        *out = g;
        return 0;
    }
    // The stops must come from this backend. A null properties pointer takes the default written
    // below, and the stops are copied into the brush so it does not depend on the GradientStops
    // object.
    int32_t newLinearBrush(const LinearBrushPoints* points, const BrushProperties* properties, IGradientStops* stops,
                           IBrush** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        auto* g = dynamic_cast<GradientStops*>(stops);
        if (points == nullptr || g == nullptr) return -1;
        auto* brush = new Brush(stats());
        brush->linear = true;
        brush->points = *points;
        brush->properties = properties ? *properties : BrushProperties{1.0f, {1, 0, 0, 1, 0, 0}};
        brush->stops = g->stops;
        brush->serial = state_->nextBrush++;
        log("newLinearBrush", {points->start.x, points->start.y, points->end.x, points->end.y}, serialOf(brush));
        *out = brush;
        return 0;
    }
    // The brush is not checked; serialOf logs an unknown brush as "brush?".
    int32_t drawLine(const DrawPoint* from, const DrawPoint* to, IBrush* brush, float width) override {
        if (from == nullptr || to == nullptr) return -1;
        log("drawLine", {from->x, from->y, to->x, to->y, width}, serialOf(brush));
        return 0;
    }
    int32_t fillRect(const DrawRect* r, IBrush* brush) override {
        if (r == nullptr) return -1;
        log("fillRect", {r->left, r->top, r->right, r->bottom}, serialOf(brush));
        return 0;
    }
    // The geometry must be this backend's PathGeometry, and the log records its figure count and
    // the width.
    int32_t strokeGeometry(IPathGeometry* geometry, IBrush* brush, float width) override {
        auto* g = dynamic_cast<PathGeometry*>(geometry);
        if (g == nullptr) return -1;
        log("strokeGeometry", {static_cast<float>(g->figures.size()), width}, serialOf(brush));
        return 0;
    }
    int32_t fillGeometry(IPathGeometry* geometry, IBrush* brush) override {
        auto* g = dynamic_cast<PathGeometry*>(geometry);
        if (g == nullptr) return -1;
        log("fillGeometry", {static_cast<float>(g->figures.size())}, serialOf(brush));
        return 0;
    }
    int32_t drawBitmap(IDrawBitmap* bitmap, const DrawRect* d, float opacity, int32_t mode,
                       const DrawRect* s) override {
        auto* b = dynamic_cast<MemoryBitmap*>(bitmap);
        // Only the bitmap and both rectangles are required. The log has ten numbers: the
        // destination rectangle, opacity, mode and the source rectangle.
        if (b == nullptr || d == nullptr || s == nullptr) return -1;
        log("drawBitmap",
            {d->left, d->top, d->right, d->bottom, opacity, static_cast<float>(mode), s->left, s->top, s->right,
             s->bottom},
            "bitmap#" + std::to_string(b->serial));
        return 0;
    }
    int32_t drawUtf8Text(const char* utf8, int32_t byteCount, ITextFormat* format, const DrawRect* layout,
                         IBrush* brush, int32_t options) override {
        if (utf8 == nullptr || layout == nullptr || dynamic_cast<RecordingTextFormat*>(format) == nullptr) return -1;
        log("drawUtf8Text", {layout->left, layout->top, layout->right, layout->bottom, static_cast<float>(options)},
            std::string(utf8, static_cast<size_t>(byteCount > 0 ? byteCount : 0)) + " " + serialOf(brush));
        return 0;
    }
    int32_t pushClipRect(const DrawRect* r) override {
        if (r == nullptr) return -1;
        log("pushClipRect", {r->left, r->top, r->right, r->bottom});
        return 0;
    }
    // Push and pop are logged without checking that they pair, as are beginDrawing and endDrawing.
    int32_t popClipRect() override { return log("popClipRect"), 0; }
    int32_t clearTo(const DrawColour* c) override {
        if (c == nullptr) return -1;
        log("clearTo", {c->r, c->g, c->b, c->a});
        return 0;
    }
    int32_t beginDrawing() override { return log("beginDrawing"), 0; }
    int32_t endDrawing() override { return log("endDrawing"), 0; }
    int32_t newOffscreenContext(const DrawSize* size, IOffscreenContext** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        if (size == nullptr) return -1;
        int32_t w, h;
        // Logged on the parent's target, before the failure check.
        log("newOffscreenContext", {size->width, size->height});
        if (state_->options.failBitmap || !bitmapExtent(size->width, size->height, &w, &h)) return -1;
        *out = new RecordingContext(state_, "offscreen#" + std::to_string(state_->nextOffscreen++),
                                    new MemoryBitmap(state_, w, h));
        return 0;
    }
    int32_t takeBitmap(IDrawBitmap** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        log("takeBitmap", {}, surface_ ? "bitmap#" + std::to_string(surface_->serial) : "");
        // The main target never hands out its surface. The context keeps its own reference, so
        // repeated calls give the same bitmap, and drawing after a take is still logged on this
        // target.
        if (target_ == "main" || surface_ == nullptr || state_->options.failBitmap) return -1;
        surface_->AddRef();  // the caller's reference
        *out = surface_.get();
        return 0;
    }

protected:
    bool answers(const mp::InterfaceId& iid) const override { return iid == IID_DRAWING_CONTEXT; }

private:
    // Prefixes every entry with this context's target.
    void log(const char* op, std::vector<float> args = {}, std::string detail = {}) {
        state_->log(target_, op, std::move(args), std::move(detail));
    }

    std::shared_ptr<State> state_;
    std::string target_;
    mp::Ref<MemoryBitmap> surface_;
};

// A render host without a drawing context.
class BareRenderHost final : public CountedObject<mp::IMpUnknown> {
public:
    using CountedObject::CountedObject;
};

}  // namespace

std::string DrawCall::text() const {
    std::ostringstream s;
    // Floats use the stream's default format; for example, a fill of 0, 0, 10, 5.5 on main gives
    // "main fillRect 0 0 10 5.5 brush#1".
    s << target << ' ' << op;
    for (const float a : args) s << ' ' << a;
    if (!detail.empty()) s << ' ' << detail;
    return s.str();
}

RecordingDrawing::RecordingDrawing(RecordingOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}
RecordingDrawing::~RecordingDrawing() = default;

IDrawingFactory* RecordingDrawing::newFactoryReference() {
    // With sharing off, every call makes a distinct factory.
    if (!state_->options.shareFactory) return new RecordingFactory(state_);
    // With sharing on, a live shared factory gains one reference per call and the same pointer is
    // returned. Once its destructor clears the slot, the next call makes a new one.
    if (state_->sharedFactory != nullptr) {
        state_->sharedFactory->AddRef();
    } else {
        state_->sharedFactory = new RecordingFactory(state_);
    }
    return state_->sharedFactory;
}

mp::IMpUnknown* RecordingDrawing::newRenderHost(float width, float height) {
    int32_t w, h;
    // The size is checked first, so a bad size gives null even when failContext is set.
    if (!bitmapExtent(width, height, &w, &h)) return nullptr;
    // This host is not a RecordingContext, so it offers none of the drawing interfaces that class
    // adds.
    if (state_->options.failContext) return new BareRenderHost(state_->stats);
    // Converts through the IDrawingContext base before the implicit conversion to IMpUnknown.
    return static_cast<IDrawingContext*>(new RecordingContext(state_, "main", new MemoryBitmap(state_, w, h)));
}

const DrawingStats& RecordingDrawing::stats() const { return *state_->stats; }
RecordingOptions& RecordingDrawing::options() { return state_->options; }
const std::vector<DrawCall>& RecordingDrawing::calls() const { return state_->calls; }
// Only the log is emptied; serials and the stats carry on.
void RecordingDrawing::clearCalls() { state_->calls.clear(); }

std::vector<std::string> RecordingDrawing::log() const {
    std::vector<std::string> lines;
    for (const auto& c : state_->calls) lines.push_back(c.text());
    return lines;
}

size_t RecordingDrawing::count(std::string_view op, std::string_view target) const {
    size_t n = 0;
    // An empty target matches calls on every target.
    for (const auto& c : state_->calls)
        if (c.op == op && (target.empty() || c.target == target)) ++n;
    return n;
}

// Static, since the dynamic_cast alone tells whether this backend made the format; others give
// null.
const TextSettings* RecordingDrawing::settingsOf(ITextFormat* format) {
    auto* f = dynamic_cast<RecordingTextFormat*>(format);
    return f != nullptr ? &f->settings : nullptr;
}

// Width and height may be null; each is written only when given.
const std::vector<uint8_t>* RecordingDrawing::pixelsOf(IDrawBitmap* bitmap, int32_t* width, int32_t* height) {
    auto* b = dynamic_cast<MemoryBitmap*>(bitmap);
    if (b == nullptr) return nullptr;
    if (width) *width = b->width;
    if (height) *height = b->height;
    return &b->pixels;
}

}  // namespace kvhost
