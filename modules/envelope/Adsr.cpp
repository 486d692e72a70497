/*
 * Runs the ADSR stage machine. pinsUpdated turns reset, trigger and gate events into stage jumps.
 * generateEnvelope steps the current segment each sample and calls nextStage when the segment
 * ends. nextStage starts the segment or hold for the new stage. Stages run from idle -1 to release
 * 3, so nextStage advances by incrementing, and any value past release falls back to idle.
 */
#include "modules/envelope/Adsr.h"

#include "framework/processor/MpRegistration.h"

Adsr::Adsr() {
    registerPin(PIN_TRIGGER, "Trigger", &Trigger);
    registerPin(PIN_GATE, "Gate", &Gate);
    registerPin(PIN_ATTACK_TIME, "AttackTime", &AttackTime);
    registerPin(PIN_DECAY_TIME, "DecayTime", &DecayTime);
    registerPin(PIN_SUSTAIN_LEVEL, "SustainLevel", &SustainLevel);
    registerPin(PIN_RELEASE_TIME, "ReleaseTime", &ReleaseTime);
    registerPin(PIN_ATTACK_CURVE, "AttackCurve", &AttackCurve);
    registerPin(PIN_DECAY_CURVE, "DecayCurve", &DecayCurve);
    registerPin(PIN_RELEASE_CURVE, "ReleaseCurve", &ReleaseCurve);
    registerPin(PIN_ENVELOPE_OUT, "EnvelopeOut", &EnvelopeOut);
    registerPin(PIN_VOICE_RESET, "VoiceReset", &VoiceReset);
}

void Adsr::pinsUpdated() {
    // Selects the block routine on the first update only, starting with the output marked as not
    // streaming.
    if (pendingRoutine != static_cast<SubProcess>(&Adsr::generateEnvelope)) {
        selectBlockRoutine(&Adsr::generateEnvelope);
        EnvelopeOut.markStreaming(false);
    }
    // The reset is handled before the trigger, so a reset and a trigger in one update still end in
    // attack.
    if (VoiceReset.updated && VoiceReset.value == 1.0f) {
        stage = STAGE_RELEASE;
        nextStage();  // to idle, holding the current level
    }
    if (Trigger.updated && Trigger.value && Gate.value) {
        stage = STAGE_IDLE;
        nextStage();  // attack from the current level
    }
    // In release or idle, the gate going off changes nothing.
    if (Gate.updated && !Gate.value && stage >= STAGE_ATTACK && stage <= STAGE_SUSTAIN) {
        stage = STAGE_SUSTAIN;
        nextStage();  // release from the current level
    }
}

void Adsr::generateEnvelope(int32_t count) {
    const int32_t pieceStart = blockPosition;
    float* out = EnvelopeOut.buffer + pieceStart;
    for (int32_t i = 0; i < count; ++i) {
        if (segment.step()) {
            // Inputs are sampled, and streaming reported, at this sample.
            blockPosition = pieceStart + i;
            nextStage();
            // Restored so that later samples of this piece are written from the piece start.
            blockPosition = pieceStart;
        }
        // On the sample where a segment ends, the output is its exact target; for example, attack
        // writes 1.0, then decay begins from there.
        out[i] = static_cast<float>(segment.level);
    }
}

void Adsr::nextStage() {
    ++stage;
    switch (stage) {
        case STAGE_ATTACK:
            startSegment(AttackTime, AttackCurve, 1.0);
            break;
        case STAGE_DECAY:
            // The sustain level is read both here and when sustain starts, so it can change
            // between the two.
            startSegment(DecayTime, DecayCurve, input(SustainLevel));
            break;
        case STAGE_SUSTAIN:
            holdLevel(input(SustainLevel));
            break;
        case STAGE_RELEASE:
            startSegment(ReleaseTime, ReleaseCurve, 0.0);
            break;
        default:
            stage = STAGE_IDLE;
            holdLevel(0.0);
            break;
    }
}

void Adsr::startSegment(AudioInPin& time, AudioInPin& curve, double target) {
    const double timeInput = input(time);
    const double curveInput = input(curve);
    EnvelopeOut.markStreaming(true);
    // The sample rate is read at every start.
    segment.start(timeInput, curveInput, target, static_cast<double>(kit::sampleRateHz(*this)));
}

void Adsr::holdLevel(double v) {
    EnvelopeOut.markStreaming(false);
    segment.hold(v);
}

namespace {
const int registered = registerProcessor<Adsr>(u"KV ADSR4");
}
