// "Oscilloscope" and "Oscilloscope2", processor parts: one point per sample,
// (sweep sawtooth, y input) in sweep mode or (x input, y input) in XY mode;
// every int(rate / 30) points (at most 65536, whatever the rate)
// make a frame, sized in pinsUpdated, copied into the blob output and sent at
// the sample that completes it. "Oscilloscope" also has a clear input
// and sends an empty frame at its first pinsUpdated and on every clear;
// "Oscilloscope2" has no clear input, so its frame output is pin 4. Neither
// ever sleeps: the capture runs in every block.
#include <new>

#include "framework/editor/Colour.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/scope/dsp/FrameCapture.h"

using namespace kit;

namespace {

template <bool WITH_CLEAR>
class ScopeProcessor : public MpBase2 {
public:
    // Without the clear input the frame output takes its index.
    enum Pin : int32_t {
        PIN_X,
        PIN_Y,
        PIN_MODE,
        PIN_FREQUENCY,
        PIN_CLEAR,
        PIN_FRAME = WITH_CLEAR ? PIN_CLEAR + 1 : PIN_CLEAR,
        PIN_COUNT
    };

private:
    AudioInPin X;
    AudioInPin Y;
    ListInPin Mode;  // 0: sweep, anything else: XY
    FloatInPin Frequency;
    BoolInPin Clear;  // registered with the clear input only
    BlobOutPin Frame;

    float knownSampleRate = 0.0f;
    bool sweepMode = false;
    bool sendEmptyFrame = WITH_CLEAR;
    scope::SweepPhase sweep;
    scope::FrameCapture capture;

public:
    ScopeProcessor() {
        registerPin(PIN_X, "X", &X);
        registerPin(PIN_Y, "Y", &Y);
        registerPin(PIN_MODE, "Mode", &Mode);
        registerPin(PIN_FREQUENCY, "Frequency", &Frequency);
        if constexpr (WITH_CLEAR) registerPin(PIN_CLEAR, "Clear", &Clear);
        registerPin(PIN_FRAME, "Frame", &Frame);
        chooseRoutine();
        forceSleepMode(false);
    }

    void pinsUpdated() override {
        if constexpr (WITH_CLEAR) {
            if (sendEmptyFrame || (Clear.updated && Clear.value)) {
                sendEmptyFrame = false;
                Frame.value.resize(0);  // keeps the array: no allocation
                Frame.sendValue();
            }
        }
        const float rate = sampleRateHz(*this);
        if (!(rate == knownSampleRate)) {  // also when either is NaN
            knownSampleRate = rate;
            capture.resize(scope::frameSizeFor(rate));
            sweep.increment = scope::SweepPhase::incrementFor(rate, Frequency.value);
        } else if (Frequency.updated) {
            sweep.increment = scope::SweepPhase::incrementFor(knownSampleRate, Frequency.value);
        }
        if (Mode.updated) sweepMode = Mode.value == 0;
        chooseRoutine();
    }

private:
    template <bool SWEEP>
    void capturePoints(int32_t count) {
        const float* x = X.buffer + blockPosition;
        const float* y = Y.buffer + blockPosition;
        int32_t done = 0;
        while (done < count) {
            done += capture.template capture<SWEEP>(sweep, x + done, y + done, count - done);
            if (capture.complete()) {
                sendFrame(blockPosition + done - 1);
                capture.restart();
            }
        }
    }

    // Copies the frame into the output blob (which allocates only when its
    // size changes) and sends it at block position `position`.
    void sendFrame(int32_t position) {
        try {
            Frame.value.assign(capture.byteSize(), capture.points());
            Frame.sendRawValue(static_cast<int32_t>(Frame.value.size()), Frame.value.data(), position);
        } catch (const std::bad_alloc&) {
            // No room for the pin's copy: the host still gets the frame.
            Frame.sendRawValue(capture.byteSize(), capture.points(), position);
        }
    }

    void chooseRoutine() {
        selectBlockRoutine(sweepMode ? &ScopeProcessor::template capturePoints<true>
                                     : &ScopeProcessor::template capturePoints<false>);
    }
};

// Colour tables first: the editor parts under the same IDs draw with them.
const int registeredOscilloscope = (ensureColourTables(), registerProcessor<ScopeProcessor<true>>(u"Oscilloscope"));
const int registeredOscilloscope2 = (ensureColourTables(), registerProcessor<ScopeProcessor<false>>(u"Oscilloscope2"));

}  // namespace
