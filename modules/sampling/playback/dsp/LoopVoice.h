// The play position of a gated sample voice: one-shot towards the end index,
// or a loop that wraps (optionally cross-fading its end into the material
// before the loop start) or ping-pongs, and the play-out after a release.
// Any region may run backwards (end below start).
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/sampling/playback/dsp/SampleReader.h"

namespace playback {

// Where the voice starts, ends and loops, in samples.
struct LoopRegion {
    double startPos = 0.0;
    double endPos = 0.0;
    double loopStartPos = 0.0;
    double loopEndPos = 0.0;
    double fadeRate = 0.0;  // 1 / cross-fade length in samples; 0: no cross-fade
};

// How a loop continues past its end.
// WrapWithFade only for looping modes with a cross-fade.
enum class LoopKind : int32_t { Wrap, WrapWithFade, PingPong };

struct LoopVoice {
    static constexpr int32_t IDLE = 0;
    static constexpr int32_t TO_LOOP_START = 1;  // ping-pong return leg
    static constexpr int32_t TO_LOOP_END = 2;    // loop leg
    static constexpr int32_t TO_END = 3;         // playing out to the end index

    int32_t state = IDLE;
    double position = 0.0;
    bool releasePending = false;  // the gate fell inside the cross-fade: leave the loop at the wrap

    void reset() {
        state = IDLE;
        position = 0.0;
        releasePending = false;
    }
    void start(const LoopRegion& r, bool looping) {
        state = looping ? TO_LOOP_END : TO_END;
        releasePending = false;
        position = r.startPos;
    }

    // The output at the current position, then one step on; released: the
    // gate fell at this sample and the loop is left.
    template <LoopKind KIND>
    float step(const float* samples, int32_t count, const LoopRegion& r, double speed, bool released) {
        float y = readZeroOutside(samples, count, position);
        if (KIND == LoopKind::WrapWithFade && state == TO_LOOP_END) {
            // Approaching the loop end, blend in the material the same distance
            // before the loop start, reaching it fully at the loop end, so the
            // wrap continues without a jump:
            //   w = 1 - |P - LE| / fade length,  y = w * data(partner) + (1 - w) * y
            float w = static_cast<float>(1.0 - std::fabs(position - r.loopEndPos) * r.fadeRate);
            if (!(w > 0.0f)) {
                w = 0.0f;
            } else {
                y = readZeroOutside(samples, count, fadePartner(r)) * w + (1.0f - w) * y;
            }
            if (released && w > 0.0f) releasePending = true;  // finish this pass, then play out
            if (released && !(w > 0.0f))
                moveToEnd(r, speed);
            else
                moveToLoopEnd<KIND>(r, speed);
        } else if (released) {
            moveToEnd(r, speed);
        } else if (state == TO_LOOP_END) {
            moveToLoopEnd<KIND>(r, speed);
        } else if (state == TO_LOOP_START) {
            moveToLoopStart(r, speed);
        } else {
            moveToEnd(r, speed);
        }
        return y;
    }

private:
    // The point as far before the loop start as the position is before the loop end.
    double fadePartner(const LoopRegion& r) const {
        const double loopLength = std::fabs(r.loopStartPos - r.loopEndPos);
        if (r.loopEndPos > position) return position - loopLength;
        if (r.loopEndPos < position) return position + loopLength;
        return r.loopStartPos;  // at the loop end itself: the point the wrap continues from
    }

    // Past the loop end: reflect (ping-pong) or wrap to the loop start.
    template <LoopKind KIND>
    void leaveLoopEnd(const LoopRegion& r, double overshootPosition) {
        if (KIND == LoopKind::PingPong) {
            position = 2.0 * r.loopEndPos - overshootPosition;
            state = TO_LOOP_START;
        } else {
            position = overshootPosition + r.loopStartPos - r.loopEndPos;
            state = releasePending ? TO_END : TO_LOOP_END;
        }
    }

    template <LoopKind KIND>
    void moveToLoopEnd(const LoopRegion& r, double speed) {
        const double loopStart = r.loopStartPos;
        const double loopEnd = r.loopEndPos;
        const double p = position;
        if (loopEnd > p) {
            const double next = p + speed;
            if (next > loopEnd)
                leaveLoopEnd<KIND>(r, next);
            else
                position = next;
        } else if (loopEnd < p) {
            const double next = p - speed;
            if (next < loopEnd)
                leaveLoopEnd<KIND>(r, next);
            else
                position = next;
        } else if (KIND == LoopKind::PingPong) {
            state = TO_LOOP_START;
            if (loopStart > p)
                position = p + speed;
            else if (loopStart < p)
                position = p - speed;
        } else {
            // The loop end stands for the loop start: continue one step past it.
            if (loopStart > loopEnd)
                position = loopStart - speed;
            else if (loopStart < loopEnd)
                position = loopStart + speed;
            state = releasePending ? TO_END : TO_LOOP_END;
        }
    }

    void moveToLoopStart(const LoopRegion& r, double speed) {
        const double loopStart = r.loopStartPos;
        const double loopEnd = r.loopEndPos;
        double p = position;
        if (loopStart > p) {
            p += speed;
            if (p > loopStart) {
                if (loopStart >= loopEnd) p = 2.0 * loopStart - p;
                state = TO_LOOP_END;
            }
        } else if (loopStart < p) {
            p -= speed;
            if (p < loopStart) {
                if (loopEnd >= loopStart) p = 2.0 * loopStart - p;
                state = TO_LOOP_END;
            }
        } else {
            if (loopEnd > p)
                p += speed;
            else if (loopEnd < p)
                p -= speed;
            state = TO_LOOP_END;
        }
        position = p;
    }

    void moveToEnd(const LoopRegion& r, double speed) {
        const double end = r.endPos;
        double p = position;
        if (end > p) {
            p += speed;
            state = p > end ? IDLE : TO_END;
        } else if (end < p) {
            p -= speed;
            state = p < end ? IDLE : TO_END;
        } else {
            state = IDLE;
        }
        position = p;
    }
};

}  // namespace playback
