// ADSR envelope generator: a trigger starts the attack from the current level
// while the gate is on, the gate going off starts the release, a voice reset
// holds the current level idle. Segment times, curves and the sustain level are
// audio inputs read where a segment starts (1.0 = 10 V); each segment is an
// exponential curve that reaches its target after its computed length.
// Unlike other modules it has a header: the framework benchmark calls its
// block routine directly, as the measure of the framework's own cost.
#pragma once

#include "framework/processor/ModuleKit.h"
#include "modules/envelope/dsp/EnvelopeSegment.h"

class Adsr : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_TRIGGER,
        PIN_GATE,
        PIN_ATTACK_TIME,
        PIN_DECAY_TIME,
        PIN_SUSTAIN_LEVEL,
        PIN_RELEASE_TIME,
        PIN_ATTACK_CURVE,
        PIN_DECAY_CURVE,
        PIN_RELEASE_CURVE,
        PIN_ENVELOPE_OUT,
        PIN_VOICE_RESET,
        PIN_COUNT
    };

    static constexpr int32_t STAGE_IDLE = -1;
    static constexpr int32_t STAGE_ATTACK = 0;
    static constexpr int32_t STAGE_DECAY = 1;
    static constexpr int32_t STAGE_SUSTAIN = 2;
    static constexpr int32_t STAGE_RELEASE = 3;

    Adsr();
    void pinsUpdated() override;
    void generateEnvelope(int32_t count);

private:
    void nextStage();
    void startSegment(AudioInPin& time, AudioInPin& curve, double target);
    void holdLevel(double v);
    double input(AudioInPin& pin) const { return static_cast<double>(pin.sampleAt(-1)); }

    kit::BoolInPin Trigger;
    kit::BoolInPin Gate;
    AudioInPin AttackTime;
    AudioInPin DecayTime;
    AudioInPin SustainLevel;
    AudioInPin ReleaseTime;
    AudioInPin AttackCurve;
    AudioInPin DecayCurve;
    AudioInPin ReleaseCurve;
    AudioOutPin EnvelopeOut;
    kit::FloatInPin VoiceReset;

    envelope::EnvelopeSegment segment;
    int32_t stage = STAGE_IDLE;
};
