// "SampleValueDSP" (processor part) and "SampleValueGUI" (editor part): the
// value of the sample at an index of a sample blob. Each acts when its index
// pin receives a value (a new blob alone changes nothing) and sends the
// sample only when it differs from the value last sent (a NaN always
// differs; 0.0 and -0.0 do not). An unusable blob or an index outside the
// blob sends nothing.
#include <cstdint>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiPins.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/sampling/blob/dsp/SampleSlice.h"

namespace blobtools {
namespace {

// True with the sample at index when blob holds one there.
bool readSample(const MpBlob& blob, int32_t index, float& x) {
    const int32_t n = usableSampleCount(blob.size(), blob.data());
    if (n == 0 || index < 0 || index >= n) return false;
    x = sampleAt(blob.data(), index);
    return true;
}

// Works only in pinsUpdated, without audio pins: it may sleep.
class SampleValueDSP : public MpBase2 {
public:
    enum Pin : int32_t { PIN_SAMPLE, PIN_INDEX, PIN_VALUE, PIN_COUNT };

    SampleValueDSP() {
        registerPin(PIN_SAMPLE, "Sample", &Sample);
        registerPin(PIN_INDEX, "Index", &Index);
        registerPin(PIN_VALUE, "Value", &Value);
    }
    ~SampleValueDSP() override = default;

    void pinsUpdated() override {
        if (!Index.updated) return;
        float x;
        if (!readSample(Sample.value, Index.value, x)) return;
        if (!valueDiffers(x, Value.value)) return;
        Value.value = x;
        Value.sendRawValue(4, &Value.value);  // at the current block position
    }

private:
    kit::BlobInPin Sample;   // 0: the samples
    kit::IntInPin Index;     // 1: sample index
    kit::FloatOutPin Value;  // 2: the sample at the index, unscaled
};

class SampleValueGUI : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t { PIN_SAMPLE, PIN_INDEX, PIN_VALUE, PIN_COUNT };

    SampleValueGUI() {
        registerGuiPin(PIN_SAMPLE, "Sample", sample);
        registerGuiPin(PIN_INDEX, "Index", index, &SampleValueGUI::onIndexPin);
        registerGuiPin(PIN_VALUE, "Value", value);
    }
    ~SampleValueGUI() override = default;

private:
    // Every event of the index pin, whether or not the index changed.
    void onIndexPin() {
        float x;
        if (!readSample(sample.value, index.value, x)) return;
        if (!valueDiffers(x, value.value)) return;
        value.value = x;
        sendPinToHost(value.pinIndex, 4, &value.value, 0);
    }

    MpGuiBlobPin sample;  // 0: the samples
    MpGuiIntPin index;    // 1: sample index
    MpGuiFloatPin value;  // 2: the sample at the index, written by the module
};

const int registeredDsp = registerProcessor<SampleValueDSP>(u"SampleValueDSP");
const int registeredGui = registerEditor<SampleValueGUI>(u"SampleValueGUI");

}  // namespace
}  // namespace blobtools
