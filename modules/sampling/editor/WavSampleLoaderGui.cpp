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
#include "modules/sampling/editor/FileSystemName.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace sampling {
namespace {

// Units of the buffer locateFile fills.
constexpr int32_t LOCATE_CAPACITY = 500;
// The most frames a channel blob can hold: 4 bytes each within an int32 size.
constexpr int32_t MAX_LOAD_FRAMES = 536870911;

class WavSampleLoaderGUI : public KvGuiInvisibleBase {
public:
    WavSampleLoaderGUI() {
        registerGuiPin(channel0);                                               // 0
        registerGuiPin(channel1);                                               // 1
        registerGuiPin(fileName, &WavSampleLoaderGUI::onFileName);              // 2
        registerGuiPin(rate);                                                   // 3
        registerGuiPin(frameCount);                                             // 4
        registerGuiPin(loopStart);                                              // 5
        registerGuiPin(loopEnd);                                                // 6
        registerGuiPin(loadNow, &WavSampleLoaderGUI::onLoadNow);                // 7
        registerGuiPin(autoLoadPin, &WavSampleLoaderGUI::onAutoLoad);           // 8
        registerGuiPin(secondFileName, &WavSampleLoaderGUI::onSecondFileName);  // 9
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
        std::string unused;
        mp::ILegacyEditorHost* legacy = nullptr;
        if (editorHost != nullptr && fileSystemName(name, unused)) {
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

    void loadFile() {
        if (resolvedPath.empty()) return;
        std::string path;
        if (!fileSystemName(resolvedPath, path)) {
            // Reported like any file that cannot be opened; no pin changes.
            sampleFile.readFile(std::string());
            return;
        }
        if (!sampleFile.readFile(path)) return;
        const int32_t frames = sampleFile.frameCount();
        if (frames > MAX_LOAD_FRAMES) return;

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
