// "QX_BlobDspGuiBridge": one blob visible on both sides of a module. A blob on
// the processor's input is copied to its output and lent to the editor part,
// which copies it into its pin; a blob set on the editor's pin is lent to the
// processor part, which copies it to its output. Both directions travel as a
// BlobMessage whose count is bytes 0 to 3, signed.
#include <cstdint>
#include <new>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiPins.h"
#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/sampling/blob/BlobMessage.h"

namespace sampling {
namespace {

using namespace kit;

class QX_BlobDspGuiBridge : public MpBase2 {
public:
    enum Pin : int32_t { PIN_BLOB_IN, PIN_BLOB_OUT, PIN_COUNT };

private:
    BlobInPin BlobIn;
    BlobOutPin BlobOut;

public:
    QX_BlobDspGuiBridge() {
        registerPin(PIN_BLOB_IN, "BlobIn", &BlobIn);
        registerPin(PIN_BLOB_OUT, "BlobOut", &BlobOut);
    }

    // Every batch with a pin event: the input goes to the editor part and to
    // the output, also when it repeats the one before.
    void pinsUpdated() override {
        const int32_t n = static_cast<int32_t>(BlobIn.value.size());
        const void* p = n != 0 ? BlobIn.value.data() : nullptr;
        const BlobMessage record = bridgeMessage(n, p);
        if (host) host->postEditorMessage(BLOB_MESSAGE_ID, BLOB_MESSAGE_SIZE, &record);
        sendOutput(n, p);
    }

    int32_t receiveEditorMessage(int32_t id, int32_t size, const void* data) override {
        if (const auto lent = readBlobMessage(id, size, data, BlobCount::Signed32)) sendOutput(lent->size, lent->data);
        return mp::MP_OK;
    }

private:
    void sendOutput(int32_t n, const void* p) {
        try {
            BlobOut.value.assign(n, p);  // reuses the pin's bytes when the size is unchanged
        } catch (const std::bad_alloc&) {
            BlobOut.sendRawValue(n, p);  // no room for the pin's copy: the host still gets the blob
            return;
        }
        BlobOut.sendRawValue(static_cast<int32_t>(BlobOut.value.size()), BlobOut.value.data());
    }
};

class QX_BlobDspGuiBridgeGUI : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t { PIN_BLOB, PIN_COUNT };

    QX_BlobDspGuiBridgeGUI() { registerGuiPin(PIN_BLOB, "Blob", blob, &QX_BlobDspGuiBridgeGUI::onBlob); }

    // A blob from the processor part: stored and sent to the host when it
    // differs from the pin's; the pin's callback does not run, so the blob
    // does not travel back.
    int32_t receiveProcessorMessage(int32_t id, int32_t size, const void* data) override {
        const auto lent = readBlobMessage(id, size, data, BlobCount::Signed32);
        if (!lent || blob.value.equals(lent->data, lent->size)) return mp::MP_OK;
        try {
            blob.value.assign(lent->size, lent->data);
        } catch (const std::bad_alloc&) {
            return mp::MP_OK;  // the pin keeps its blob
        }
        sendPinToHost(blob.pinIndex, lent->size, blob.value.data(), 0);
        return mp::MP_OK;
    }

private:
    // The host set the pin: lend its blob to the processor part.
    void onBlob() {
        const int32_t n = static_cast<int32_t>(blob.value.size());
        const BlobMessage record = bridgeMessage(n, blob.value.data());
        sendToProcessor(BLOB_MESSAGE_ID, BLOB_MESSAGE_SIZE, &record);
    }

    MpGuiBlobPin blob;  // 0
};

const int processorRegistered = registerProcessor<QX_BlobDspGuiBridge>(u"QX_BlobDspGuiBridge");
const int editorRegistered = registerEditor<QX_BlobDspGuiBridgeGUI>(u"QX_BlobDspGuiBridge");

}  // namespace
}  // namespace sampling
