// The editor part "WavSampleLoader": reads a WAV or AIFF file named by a text
// pin on the host's user-interface side and publishes its channels as sample
// blobs with the sample rate, the frame count and the loop points. The host
// locates each name first (ILegacyEditorHost::locateFile); the file system
// gets the located name as UTF-8. Each output pin is sent only when its value
// changes, in the order rate, frame count, loop start, loop end, channel 0,
// channel 1.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/GuiHostInterfaces.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiPins.h"
#include "modules/sampling/fileio/SampleFileIo.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace sampling {
namespace {

using sampleio::LOCATE_CAPACITY;

class WavSampleLoaderGUI : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t {
        PIN_CHANNEL0,
        PIN_CHANNEL1,
        PIN_FILE_NAME,
        PIN_SAMPLE_RATE,
        PIN_FRAME_COUNT,
        PIN_LOOP_START,
        PIN_LOOP_END,
        PIN_LOAD_NOW,
        PIN_AUTO_LOAD,
        PIN_FILE_NAME2,
        PIN_COUNT
    };

    WavSampleLoaderGUI() {
        registerGuiPin(PIN_CHANNEL0, "Channel0", channel0);
        registerGuiPin(PIN_CHANNEL1, "Channel1", channel1);
        registerGuiPin(PIN_FILE_NAME, "FileName", fileName, &WavSampleLoaderGUI::onFileName);
        registerGuiPin(PIN_SAMPLE_RATE, "SampleRate", rate);
        registerGuiPin(PIN_FRAME_COUNT, "FrameCount", frameCount);
        registerGuiPin(PIN_LOOP_START, "LoopStart", loopStart);
        registerGuiPin(PIN_LOOP_END, "LoopEnd", loopEnd);
        registerGuiPin(PIN_LOAD_NOW, "LoadNow", loadNow, &WavSampleLoaderGUI::onLoadNow);
        registerGuiPin(PIN_AUTO_LOAD, "AutoLoad", autoLoadPin, &WavSampleLoaderGUI::onAutoLoad);
        registerGuiPin(PIN_FILE_NAME2, "FileName2", secondFileName, &WavSampleLoaderGUI::onSecondFileName);
    }
    ~WavSampleLoaderGUI() override = default;

private:
    void onFileName() { nameChanged(fileName.value); }
    void onSecondFileName() { nameChanged(secondFileName.value); }
    void onLoadNow() {
        if (loadNow.value) loadFile();
    }
    void onAutoLoad() {
        autoLoad = autoLoadPin.value;
        if (autoLoad) loadFile();
    }

    void nameChanged(const std::u16string& name) {
        resolvePath(name);
        if (autoLoad) loadFile();
    }

    // resolvedPath = where the host finds name; the name itself when the host
    // cannot locate files. A name the file system would misread (NUL, unpaired
    // surrogate) is kept as it is, without asking the host, and refused later.
    void resolvePath(const std::u16string& name) {
        mp::ILegacyEditorHost* legacy = nullptr;
        if (editorHost != nullptr && sampleio::acceptableName(name)) {
            void* out = nullptr;
            if (editorHost->QueryInterface(&mp::IID_LEGACY_EDITOR_HOST, &out) == mp::MP_OK)
                legacy = static_cast<mp::ILegacyEditorHost*>(out);
        }
        if (legacy == nullptr) {
            resolvedPath = name;
            return;
        }
        char16_t buffer[LOCATE_CAPACITY] = {};
        legacy->locateFile(name.c_str(), LOCATE_CAPACITY, buffer);
        legacy->Release();
        size_t length = 0;
        while (length < LOCATE_CAPACITY && buffer[length] != u'\0') ++length;
        resolvedPath.assign(buffer, length);
    }

    // The processor loader's road to the file: refusals print their reason
    // and change no pin.
    void loadFile() {
        if (!sampleio::loadSampleFile(sampleFile, resolvedPath)) return;
        const int32_t frames = sampleFile.frameCount();

        const float r = static_cast<float>(sampleFile.sampleRate());
        if (!(r == rate.value)) {
            rate.value = r;
            sendPinToHost(rate.pinIndex, sizeof r, &r, 0);
        }
        frameCount = frames;
        if (sampleFile.hasLoop()) {
            loopStart = sampleFile.loopStart();
            loopEnd = sampleFile.loopEnd();
        }
        const int32_t bytes = frames * 4;
        const float* first = sampleFile.samples[0].data();
        const float* second = sampleFile.channelCount() >= 2 ? sampleFile.samples[1].data() : first;
        if (!publish(channel0, first, bytes)) return;
        publish(channel1, second, bytes);
    }

    // Stores and sends a blob that differs from the pin's value; false when
    // memory for it runs out (the pin then keeps its value).
    bool publish(MpGuiBlobPin& pin, const float* samples, int32_t bytes) {
        if (pin.value.equals(samples, bytes)) return true;
        try {
            pin.value.assign(bytes, samples);
        } catch (const std::bad_alloc&) {
            return false;
        }
        sendPinToHost(pin.pinIndex, bytes, pin.value.data(), 0);
        return true;
    }

    MpGuiBlobPin channel0;        // 0: channel 0
    MpGuiBlobPin channel1;        // 1: channel 1, or channel 0 again for a mono file
    StringGuiPin fileName;        // 2
    MpGuiFloatPin rate;           // 3: sample rate in Hz
    MpGuiIntPin frameCount;       // 4
    MpGuiIntPin loopStart;        // 5
    MpGuiIntPin loopEnd;          // 6
    MpGuiBoolPin loadNow;         // 7: true loads resolvedPath
    MpGuiBoolPin autoLoadPin;     // 8: load whenever a name arrives
    StringGuiPin secondFileName;  // 9: handled like pin 2

    std::u16string resolvedPath;
    SampleFile<float> sampleFile;
    bool autoLoad = false;
};

const int registered = registerEditor<WavSampleLoaderGUI>(u"WavSampleLoader");

}  // namespace
}  // namespace sampling
