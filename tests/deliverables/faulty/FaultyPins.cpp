// Modules with pin registration faults, for the test of the check that
// refuses them: a pin registered under an index another pin holds (so its own
// index is left without a pin), a pin registered past the count, and an editor
// part with the same fault as the first.
#include "framework/editor/EditorRegistration.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"

namespace {

class TwoPinsOnOneIndex : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_GAIN, PIN_OUT, PIN_COUNT };

    TwoPinsOnOneIndex() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_IN, "Gain", &Gain);  // the fault: PIN_GAIN was meant
        registerPin(PIN_OUT, "Out", &Out);
    }

private:
    AudioInPin In;
    kit::FloatInPin Gain;
    AudioOutPin Out;
};

class PinPastTheCount : public MpBase2 {
public:
    enum Pin : int32_t { PIN_IN, PIN_COUNT, PIN_OUT };  // the fault: PIN_OUT after the count

    PinPastTheCount() {
        registerPin(PIN_IN, "In", &In);
        registerPin(PIN_OUT, "Out", &Out);
    }

private:
    AudioInPin In;
    AudioOutPin Out;
};

class TwoEditorPinsOnOneIndex : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t { PIN_RANGE, PIN_SELECTION_ALLOWED, PIN_COUNT };

    TwoEditorPinsOnOneIndex() {
        registerGuiPin(PIN_RANGE, "Range", range);
        registerGuiPin(PIN_RANGE, "SelectionAllowed", selectionAllowed);  // the fault
    }

private:
    MpGuiFloatPin range;
    MpGuiBoolPin selectionAllowed;
};

const int registered = registerProcessor<TwoPinsOnOneIndex>(u"TwoPinsOnOneIndex") +
                       registerProcessor<PinPastTheCount>(u"PinPastTheCount") +
                       registerEditor<TwoEditorPinsOnOneIndex>(u"TwoEditorPinsOnOneIndex");

}  // namespace
