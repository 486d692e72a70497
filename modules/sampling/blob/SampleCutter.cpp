// The editor part "SampleCutter": on each cut command (pin 3 raised with the
// value true) replaces the sample blob in pin 0 by its samples First to Last,
// both included, and sends it to the host when it changed. First below 0
// counts as 0, Last past the end as the last sample; a range of fewer than
// two samples, or a blob that is not usable, cuts nothing. The command is
// not reset: each raised true cuts again from the blob the pin then holds.
#include <cstdint>
#include <cstring>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiPins.h"
#include "modules/sampling/blob/dsp/SampleSlice.h"

namespace blobtools {
namespace {

class SampleCutter : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t { PIN_SAMPLE, PIN_FIRST, PIN_LAST, PIN_CUT, PIN_COUNT };

    SampleCutter() {
        registerGuiPin(PIN_SAMPLE, "Sample", sample);
        registerGuiPin(PIN_FIRST, "First", first);
        registerGuiPin(PIN_LAST, "Last", last);
        registerGuiPin(PIN_CUT, "Cut", cut, &SampleCutter::onCutPin);
    }
    ~SampleCutter() override = default;

private:
    void onCutPin() {
        if (!cut.value) return;
        MpBlob& blob = sample.value;
        const int32_t n = usableSampleCount(blob.size(), blob.data());
        if (n == 0) return;
        CutRange range;
        if (!cutRange(first.value, last.value, n, range)) return;
        const uint8_t* from = blob.data() + static_cast<size_t>(range.first) * 4;
        const int32_t bytes = range.byteCount();
        if (blob.equals(from, bytes)) return;
        // The range lies inside the blob: move it to the front and shrink,
        // which keeps the array (no allocation, nothing to fail).
        std::memmove(blob.data(), from, static_cast<size_t>(bytes));
        blob.resize(bytes);
        sendPinToHost(sample.pinIndex, bytes, blob.data(), 0);
    }

    MpGuiBlobPin sample;  // 0: the samples; replaced by each cut
    MpGuiIntPin first;    // 1: first sample of the range
    MpGuiIntPin last;     // 2: last sample of the range (included)
    MpGuiBoolPin cut;     // 3: true cuts
};

const int registered = registerEditor<SampleCutter>(u"SampleCutter");

}  // namespace
}  // namespace blobtools
