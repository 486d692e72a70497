// The scope and plotter editors of DspToolModules.kvx driven as the host
// drives them: created by module ID under the editor part, frames delivered
// to the Frame pin (receivePinValue, then raisePinEvent), spans through
// receiveProcessorMessage, views rendered on the recording context. The
// backend keeps the raster bitmaps the editors make through the host's
// drawing factory, so tests read the pixels the editors wrote.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/processor/Ref.h"
#include "host/Utf.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/RecordingDrawing.h"
#include "modules/scope/ScopeTypes.h"
#include "tests/support/TestPaths.h"

namespace scopetest {

using mp_gui_api::IDrawBitmap;
using mp_gui_api::IDrawingFactory;
using scope::PlotterSpan;
using scope::ScopePoint;

// A drawing factory that hands out the recording factory's objects and keeps
// a reference to every bitmap it made.
class CapturingFactory final : public IDrawingFactory {
public:
    CapturingFactory(IDrawingFactory* inner, std::vector<mp::Ref<IDrawBitmap>>* made) : inner_(inner), made_(made) {}
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override { return inner_->QueryInterface(iid, out); }
    int32_t AddRef() override { return ++count_; }
    int32_t Release() override {
        const int32_t c = --count_;
        if (c == 0) delete this;
        return c;
    }
    int32_t newPathGeometry(mp_gui_api::IPathGeometry** out) override { return inner_->newPathGeometry(out); }
    int32_t newTextFormat(const char* family, mp::IMpUnknown* collection, int32_t weight, int32_t style,
                          int32_t stretch, float size, const char* locale, mp_gui_api::ITextFormat** out) override {
        return inner_->newTextFormat(family, collection, weight, style, stretch, size, locale, out);
    }
    int32_t newBitmap(float width, float height, IDrawBitmap** out) override {
        const int32_t r = inner_->newBitmap(width, height, out);
        if (out != nullptr && *out != nullptr) made_->push_back(mp::Ref<IDrawBitmap>::retain(*out));
        return r;
    }

private:
    mp::Ref<IDrawingFactory> inner_;
    std::vector<mp::Ref<IDrawBitmap>>* made_;
    int32_t count_ = 1;
};

// The recording backend, with the raster bitmaps made through its factory.
class CapturingDrawing final : public kvhost::DrawingBackend {
public:
    explicit CapturingDrawing(kvhost::RecordingOptions options = {}) : recording(std::move(options)) {}
    IDrawingFactory* newFactoryReference() override {
        return new CapturingFactory(recording.newFactoryReference(), &bitmaps);
    }
    mp::IMpUnknown* newRenderHost(float width, float height) override { return recording.newRenderHost(width, height); }
    const kvhost::DrawingStats& stats() const override { return recording.stats(); }

    // The pixels of the last bitmap made (empty when none was).
    const std::vector<uint8_t>& pixels() const {
        static const std::vector<uint8_t> none;
        if (bitmaps.empty()) return none;
        const auto* p = kvhost::RecordingDrawing::pixelsOf(bitmaps.back().get(), nullptr, nullptr);
        return p != nullptr ? *p : none;
    }

    kvhost::RecordingDrawing recording;
    std::vector<mp::Ref<IDrawBitmap>> bitmaps;
};

// A pixel's four bytes in memory order.
struct Pixel {
    uint8_t b0, b1, b2, b3;
    bool operator==(const Pixel&) const = default;
    friend void PrintTo(const Pixel& p, std::ostream* os) {
        *os << "{" << int(p.b0) << ", " << int(p.b1) << ", " << int(p.b2) << ", " << int(p.b3) << "}";
    }
};
inline constexpr Pixel CLEAR{0, 0, 0, 0};

inline std::vector<uint8_t> frameBytes(const std::vector<ScopePoint>& points) {
    std::vector<uint8_t> bytes(points.size() * sizeof(ScopePoint));
    if (!bytes.empty()) std::memcpy(bytes.data(), points.data(), bytes.size());
    return bytes;
}

// One editor of DspToolModules.kvx on a capturing recording backend.
class ScopeEditor {
public:
    explicit ScopeEditor(std::u16string_view moduleId, kvhost::RecordingOptions options = {},
                         std::vector<kvhost::EditorPinDescription> pins = {})
        : drawing(std::move(options)),
          editor(std::make_unique<kvhost::EditorInstance>(kvtest::moduleFile("DspToolModules").factory(), moduleId,
                                                          std::move(pins), &drawing)),
          id(moduleId) {}

    // An editor pin's index by its name in the module's description.
    int32_t pin(std::string_view name) const {
        static const auto described = kvhost::loadEditorPins(kvtest::descriptionFile("DspToolModules"));
        return kvhost::findEditorPin(described.at(kvhost::utf16ToUtf8(id)), name).id;
    }

    void frame(const std::vector<ScopePoint>& points) { editor->setPin(pin("Frame"), frameBytes(points)); }
    int32_t span(float min, float max) {
        const PlotterSpan s{min, max};
        return editor->deliverProcessorMessage(scope::PLOTTER_SPAN_MESSAGE, sizeof s, &s);
    }
    int32_t render(float w = 400.0f, float h = 300.0f) { return editor->render(w, h); }
    // The pixel of row r, column c of the last raster bitmap, w pixels wide.
    Pixel pixel(int32_t r, int32_t c, int32_t w = 400) const {
        const auto& p = drawing.pixels();
        const size_t at = 4 * (static_cast<size_t>(r) * w + c);
        if (at + 4 > p.size()) return {1, 2, 3, 4};  // no such pixel: matches nothing the editors write
        return {p[at], p[at + 1], p[at + 2], p[at + 3]};
    }
    // How many pixels of the last raster bitmap are not all zero.
    size_t litPixels() const {
        const auto& p = drawing.pixels();
        size_t n = 0;
        for (size_t i = 0; i + 4 <= p.size(); i += 4) n += (p[i] | p[i + 1] | p[i + 2] | p[i + 3]) != 0;
        return n;
    }
    std::vector<kvhost::DrawCall> calls(std::string_view op, std::string_view target = {}) const {
        std::vector<kvhost::DrawCall> found;
        for (const auto& c : drawing.recording.calls())
            if (c.op == op && (target.empty() || c.target == target)) found.push_back(c);
        return found;
    }
    size_t count(std::string_view op, std::string_view target = {}) const {
        return drawing.recording.count(op, target);
    }
    void clearCalls() { drawing.recording.clearCalls(); }

    CapturingDrawing drawing;
    std::unique_ptr<kvhost::EditorInstance> editor;
    std::u16string id;
};

}  // namespace scopetest
