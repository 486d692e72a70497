#include "modules/envelope/Adsr.h"

#include <cmath>

#include "framework/processor/MpRegistration.h"
#include "framework/processor/MpVersion.h"

namespace {

// Single-precision constants widened to double, as the segment maths uses them.
constexpr double MIN_LEVEL_STEP = static_cast<double>(1e-6f);  // 9.999999974752427e-07
constexpr double MIN_CURVE = static_cast<double>(0.001f);      // 0.0010000000474974513
constexpr double MAX_TIME_INPUT = 2.0;                         // 20 V: 100000 s per unit of level

}  // namespace

Adsr::Adsr() {
    registerPin(&Trigger);
    registerPin(&Gate);
    registerPin(&AttackTime);
    registerPin(&DecayTime);
    registerPin(&SustainLevel);
    registerPin(&ReleaseTime);
    registerPin(&AttackCurve);
    registerPin(&DecayCurve);
    registerPin(&ReleaseCurve);
    registerPin(&EnvelopeOut);
    registerPin(&VoiceReset);
}

void Adsr::pinsUpdated() {
    if (pendingRoutine != static_cast<SubProcess>(&Adsr::generateEnvelope)) {
        selectBlockRoutine(&Adsr::generateEnvelope);
        EnvelopeOut.markStreaming(false);
    }
    if (VoiceReset.updated && VoiceReset.value == 1.0f) {
        stage = STAGE_RELEASE;
        nextStage();  // to idle, holding the current level
    }
    if (Trigger.updated && Trigger.value && Gate.value) {
        stage = STAGE_IDLE;
        nextStage();  // attack from the current level
    }
    if (Gate.updated && !Gate.value && stage >= STAGE_ATTACK && stage <= STAGE_SUSTAIN) {
        stage = STAGE_SUSTAIN;
        nextStage();  // release from the current level
    }
}

void Adsr::nextStage() {
    ++stage;
    switch (stage) {
        case STAGE_ATTACK:
            startSegment(input(AttackTime), input(AttackCurve), 1.0);
            break;
        case STAGE_DECAY:
            startSegment(input(DecayTime), input(DecayCurve), input(SustainLevel));
            break;
        case STAGE_SUSTAIN:
            holdLevel(input(SustainLevel));
            break;
        case STAGE_RELEASE:
            startSegment(input(ReleaseTime), input(ReleaseCurve), 0.0);
            break;
        default:
            stage = STAGE_IDLE;
            holdLevel(0.0);
            break;
    }
}

// Sets up the exponential from the current level L to c so that it arrives
// after N samples:
//   T = 10^(0.4 * min(t, 2) * 10 - 3) seconds per unit of level (float maths)
//   A = max(|b| * 10, 0.001)           curve amount
//   N = max(T * sr * |c - L|, 1)       length in samples
//   level[n+1] = (asymptote - level[n]) * coefficient + level[n]
void Adsr::startSegment(double timeInput, double curveInput, double segmentTarget) {
    const double start = level;
    target = segmentTarget;
    EnvelopeOut.markStreaming(true);
    float sampleRate = 0.0f;
    if (host) host->querySampleRate(&sampleRate);
    const double sr = sampleRate;

    const double d = std::fabs(segmentTarget - start);
    if (!(d >= MIN_LEVEL_STEP)) {
        // Nothing to travel: end at the next sample, which sets the level to c.
        segmentEnd = SegmentEnd::Falling;
        endThreshold = start + 1.0;
        coefficient = 0.0;
        asymptote = 0.0;
        return;
    }

    const double t = timeInput < MAX_TIME_INPUT ? timeInput : MAX_TIME_INPUT;
    const float secondsPerUnit = powf(10.0f, static_cast<float>(t * VOLTS_PER_UNIT) * 0.4f - 3.0f);
    const double curveVolts = std::fabs(curveInput) * VOLTS_PER_UNIT;
    const double a = curveVolts < MIN_CURVE ? MIN_CURVE : curveVolts;
    const double samples = static_cast<double>(secondsPerUnit) * (sr * d);
    const double n = samples < 1.0 ? 1.0 : samples;

    const double k = a / n;
    coefficient = curveInput > 0.0 ? 1.0 - std::exp(-k) : std::exp(k) - 1.0;
    const double span = d / (1.0 - std::exp(-a));

    double m;
    if (segmentTarget > start) {
        segmentEnd = SegmentEnd::Rising;
        endThreshold = 0.0;
        m = span - d;
    } else {
        segmentEnd = SegmentEnd::Falling;
        endThreshold = segmentTarget;
        m = d - span;
    }
    if (curveInput >= 0.0) {
        asymptote = segmentTarget + m;
    } else {
        // Mirrored bend: move away from an asymptote behind the start.
        asymptote = start - m;
        coefficient = -coefficient;
    }
}

void Adsr::holdLevel(double v) {
    target = v;
    EnvelopeOut.markStreaming(false);
    endThreshold = v - 1.0;
    coefficient = 0.0;
    asymptote = 0.0;
    segmentEnd = SegmentEnd::Never;
}

void Adsr::generateEnvelope(int32_t count) {
    const int32_t pieceStart = blockPosition;
    float* out = EnvelopeOut.buffer + pieceStart;
    for (int32_t i = 0; i < count; ++i) {
        level = (asymptote - level) * coefficient + level;
        if (segmentEnded(level)) {
            level = target;
            // Inputs are sampled, and streaming reported, at this sample.
            blockPosition = pieceStart + i;
            nextStage();
            blockPosition = pieceStart;
        }
        out[i] = static_cast<float>(level);
    }
}

namespace {
const int registered = registerProcessor<Adsr>(u"KV ADSR4");
}
