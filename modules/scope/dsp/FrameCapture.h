// The oscilloscope capture, pin-free: the sweep sawtooth, and the frame of
// points under construction with its index and completion.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "modules/scope/ScopeTypes.h"

namespace scope {

// Phase of the sweep sawtooth: 0 <= phase < 1 for increments in 0..1.
struct SweepPhase {
    float phase = 0.0f;
    float increment = 50.0f / 44100.0f;  // a 50 Hz sweep at 44.1 kHz until the rate is known

    // frequency / rate with the frequency at most the rate. A NaN frequency
    // counts as the rate; a rate that is not above 0 stops the sweep.
    static float incrementFor(float rate, float frequency) {
        if (!(rate > 0.0f)) return 0.0f;
        return std::min(rate, frequency) / rate;
    }

    // One sample's step; the phase wraps once when it reaches 1.
    float step() {
        phase += increment;
        if (phase >= 1.0f) phase -= 1.0f;
        return phase;
    }
    void advance(int32_t count) {
        for (int32_t i = 0; i < count; ++i) step();
    }
};

// The most points a frame may hold: 65536 (512 KiB), two for every pixel
// column of the widest view an editor can draw (32767 pixels), more than a
// trace can show. int(rate / 30) reaches it only above 1,966,080 Hz, so every
// usual rate keeps its frame of a 30th of a second; at higher rates frames
// are sent more often.
inline constexpr int32_t MAX_FRAME_POINTS = 65536;

// Points per frame at a sample rate: int(rate / 30), truncated; 0 below 30 Hz
// and for a rate that is NaN or not positive, at most MAX_FRAME_POINTS.
inline int32_t frameSizeFor(float rate) {
    const double points = static_cast<double>(rate) / static_cast<double>(SCOPE_FRAME_RATE);
    if (!(points >= 1.0)) return 0;
    if (points >= static_cast<double>(MAX_FRAME_POINTS)) return MAX_FRAME_POINTS;
    return static_cast<int32_t>(points);
}

// The frame under construction. Points are written only at entries
// 0 .. size() - 1; with a size of 0 nothing is captured.
class FrameCapture {
public:
    // Sizes the frame: points that exist keep their values, new points are
    // (0, 0). A frame that shrinks to or below the current index restarts,
    // so the next point never lies outside it. Allocates; call it outside
    // block processing. Without memory for the frame its size is 0.
    void resize(int32_t size) {
        size = std::clamp(size, 0, MAX_FRAME_POINTS);
        try {
            frame_.resize(static_cast<size_t>(size), ScopePoint{0.0f, 0.0f});
        } catch (const std::bad_alloc&) {
            size = 0;
        }
        size_ = size;
        if (index_ >= size_) index_ = 0;
    }

    // Captures points from up to count samples, stopping after the sample
    // that completes the frame; returns the samples taken. In sweep mode x is
    // 2 * phase - 1 after the sample's step and `x` is not read; otherwise x
    // is the x input. The sweep advances in both modes, and alone (every
    // sample taken) while the frame size is 0.
    template <bool SWEEP>
    int32_t capture(SweepPhase& sweep, const float* x, const float* y, int32_t count) {
        if (size_ == 0) {
            sweep.advance(count);
            return count;
        }
        const int32_t n = std::min(count, size_ - index_);
        ScopePoint* out = frame_.data() + index_;
        SweepPhase s = sweep;
        for (int32_t i = 0; i < n; ++i) {
            const float phase = s.step();
            out[i].x = SWEEP ? 2.0f * phase - 1.0f : x[i];
            out[i].y = y[i];
        }
        sweep = s;
        index_ += n;
        return n;
    }

    // The last capture filled the frame; restart() begins the next one.
    bool complete() const { return size_ > 0 && index_ == size_; }
    void restart() { index_ = 0; }

    int32_t size() const { return size_; }
    int32_t index() const { return index_; }
    int32_t byteSize() const { return size_ * static_cast<int32_t>(sizeof(ScopePoint)); }
    const ScopePoint* points() const { return frame_.data(); }

private:
    std::vector<ScopePoint> frame_;
    int32_t size_ = 0;
    int32_t index_ = 0;  // points of the current frame captured so far, below size_ between captures
};

}  // namespace scope
