// ADSR envelope generator: a trigger starts the attack from the current level
// while the gate is on, the gate going off starts the release, a voice reset
// holds the current level idle. Segment times, curves and the sustain level are
// audio inputs read where a segment starts (1.0 = 10 V); each segment is an
// exponential curve that reaches its target after its computed length.
#pragma once

#include "framework/processor/MpPluginBase.h"

class Adsr : public MpBase2 {
public:
    static constexpr int32_t STAGE_IDLE = -1;
    static constexpr int32_t STAGE_ATTACK = 0;
    static constexpr int32_t STAGE_DECAY = 1;
    static constexpr int32_t STAGE_SUSTAIN = 2;
    static constexpr int32_t STAGE_RELEASE = 3;

    Adsr();
    void pinsUpdated() override;
    void generateEnvelope(int32_t count);

private:
    // How the running segment ends. Rising segments end when the level passes
    // their target, falling ones when it falls below endThreshold; a NaN level
    // ends either. Holds never end by themselves.
    enum class SegmentEnd { Falling, Rising, Never };

    void nextStage();
    void startSegment(double timeInput, double curveInput, double segmentTarget);
    void holdLevel(double v);
    bool segmentEnded(double v) const {
        switch (segmentEnd) {
            case SegmentEnd::Falling:
                return !(v >= endThreshold);
            case SegmentEnd::Rising:
                return !(v <= target);
            case SegmentEnd::Never:
                break;
        }
        return false;
    }
    double input(AudioInPin& pin) const { return static_cast<double>(pin.sampleAt(-1)); }

    MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL> Trigger;
    MpControlPin<bool, mp::DIRECTION_IN, mp::DATATYPE_BOOL> Gate;
    AudioInPin AttackTime;
    AudioInPin DecayTime;
    AudioInPin SustainLevel;
    AudioInPin ReleaseTime;
    AudioInPin AttackCurve;
    AudioInPin DecayCurve;
    AudioInPin ReleaseCurve;
    AudioOutPin EnvelopeOut;
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> VoiceReset;

    double level = 0.0;        // current envelope value
    double coefficient = 0.0;  // per-sample factor of the approach to the asymptote
    double target = 0.0;       // value the segment ends on, or the held value
    double asymptote = 0.0;    // value the exponential approaches
    double endThreshold = 0.0;
    int32_t stage = STAGE_IDLE;
    SegmentEnd segmentEnd = SegmentEnd::Never;
};
