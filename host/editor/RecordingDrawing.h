// A drawing backend for tests: every drawing call is logged with its
// arguments and target ("main" or "offscreen#N"), bitmaps are plain memory in
// a configurable pixel layout, failures can be injected, and the objects
// alive are counted.
//
// Text formats measure with fixed metrics, so tests can predict every figure:
// measureUtf8Text gives 0.5 x size per byte of the text (byteCount, 0 when
// negative) by size; readFontMetrics gives ascent 0.8 x size, descent
// 0.2 x size, line gap 0, cap height 0.7 x size, then 4 zeros (or the
// fontMetrics option's values, whatever the size). Alignment, options A and
// B and setLineGap are stored and change no figure. Text formats also answer
// IID_TEXT_FORMAT_EXTENDED with themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/editor/DrawingObjects.h"

namespace kvhost {

struct RecordingOptions {
    int32_t pixelLayout = mp_gui_api::PIXEL_LAYOUT_BGRA_PREMULTIPLIED;
    bool failContext = false;               // render hosts offer no IDrawingContext
    bool failBitmap = false;                // newBitmap, newOffscreenContext and takeBitmap give nothing
    bool failLock = false;                  // lockPixels gives nothing
    bool failTextFormat = false;            // newTextFormat gives nothing
    std::vector<std::string> fontFamilies;  // IFontCollection of the factory; empty: not offered
    std::vector<float> fontMetrics;         // when set: what readFontMetrics writes (8 floats, 0 after the given)
    bool shareFactory = true;               // one factory object while any reference to it lives
};

// One logged call. Objects appear in args as their serial numbers (brushes,
// bitmaps) and text in detail.
struct DrawCall {
    std::string target;
    std::string op;
    std::vector<float> args;
    std::string detail;
    std::string text() const;  // "target op arg arg ... [detail]"
};

class RecordingDrawing final : public DrawingBackend {
public:
    struct State;

    explicit RecordingDrawing(RecordingOptions options = {});
    ~RecordingDrawing() override;
    RecordingDrawing(const RecordingDrawing&) = delete;
    RecordingDrawing& operator=(const RecordingDrawing&) = delete;

    mp_gui_api::IDrawingFactory* newFactoryReference() override;
    mp::IMpUnknown* newRenderHost(float width, float height) override;
    const DrawingStats& stats() const override;

    RecordingOptions& options();
    const std::vector<DrawCall>& calls() const;
    std::vector<std::string> log() const;
    // Calls with this op (and target, when given).
    size_t count(std::string_view op, std::string_view target = {}) const;
    void clearCalls();
    int64_t liveObjects() const { return stats().live; }
    // The settings of a text format made by this backend (null for others).
    static const TextSettings* settingsOf(mp_gui_api::ITextFormat* format);
    // Pixel bytes of a bitmap made by this backend (null for others), and its size.
    static const std::vector<uint8_t>* pixelsOf(mp_gui_api::IDrawBitmap* bitmap, int32_t* width, int32_t* height);

private:
    std::shared_ptr<State> state_;
};

}  // namespace kvhost
