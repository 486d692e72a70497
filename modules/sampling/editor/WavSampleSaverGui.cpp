// The editor part "WavSampleSaver": writes one or two sample blobs as a WAV
// file of 32-bit float samples, with the rate and loop points its pins give,
// under the name of a text pin (UTF-8 for the file system, not located by the
// host). It writes on save-now and, while save-on-name-change is on, on every
// new name, by the processor saver's road: through a temporary file and a
// rename, so a save that fails leaves an earlier file of that name as it was,
// and a FIFO, device or folder of that name is refused, never opened. With no
// host rate to fall back on, a rate below 1 Hz is refused, as is one that is
// not finite or that a WAV header cannot hold; every failed save, and
// save-now without a file name, prints one ERROR line on standard output.
// The module only reads its pins.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/editor/EditorRegistration.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/editor/MpGuiPins.h"
#include "modules/sampling/fileio/SampleFileIo.h"
#include "modules/sampling/samplefile/SampleFile.h"

namespace sampling {
namespace {

// Samples in a blob: its byte count / 4 when that is a whole number of
// samples within int32, else 0.
int32_t sampleCount(const MpBlob& blob) {
    const int64_t size = blob.size();
    if (size <= 0 || size > INT32_MAX || size % 4 != 0) return 0;
    return static_cast<int32_t>(size / 4);
}

class WavSampleSaverGUI : public KvGuiInvisibleBase {
public:
    enum Pin : int32_t {
        PIN_CHANNEL0,
        PIN_CHANNEL1,
        PIN_FILE_NAME,
        PIN_SAMPLE_RATE,
        PIN_LOOP_START,
        PIN_LOOP_END,
        PIN_SAVE_NOW,
        PIN_AUTO_SAVE,
        PIN_FILE_NAME2,
        PIN_COUNT
    };

    WavSampleSaverGUI() {
        registerGuiPin(PIN_CHANNEL0, "Channel0", channel0);
        registerGuiPin(PIN_CHANNEL1, "Channel1", channel1);
        registerGuiPin(PIN_FILE_NAME, "FileName", fileNamePin, &WavSampleSaverGUI::onFileName);
        registerGuiPin(PIN_SAMPLE_RATE, "SampleRate", rate, &WavSampleSaverGUI::onRate);
        registerGuiPin(PIN_LOOP_START, "LoopStart", loopStart, &WavSampleSaverGUI::onLoopStart);
        registerGuiPin(PIN_LOOP_END, "LoopEnd", loopEnd, &WavSampleSaverGUI::onLoopEnd);
        registerGuiPin(PIN_SAVE_NOW, "SaveNow", saveNow, &WavSampleSaverGUI::onSaveNow);
        registerGuiPin(PIN_AUTO_SAVE, "AutoSave", autoSavePin, &WavSampleSaverGUI::onAutoSave);
        registerGuiPin(PIN_FILE_NAME2, "FileName2", secondFileName, &WavSampleSaverGUI::onSecondFileName);
    }
    ~WavSampleSaverGUI() override = default;

private:
    void onFileName() { nameChanged(fileNamePin.value); }
    void onSecondFileName() { nameChanged(secondFileName.value); }
    void onRate() { saveRate = rate.value; }
    void onLoopStart() { saveLoopStart = loopStart.value; }
    void onLoopEnd() { saveLoopEnd = loopEnd.value; }
    void onSaveNow() {
        if (saveNow.value) saveFile(true);
    }
    // Saves nothing by itself: the next name does.
    void onAutoSave() { autoSave = autoSavePin.value; }

    void nameChanged(const std::u16string& name) {
        fileName = name;
        if (autoSave) saveFile(false);
    }

    // saveNow: asked for by save-now, which reports a missing name. Nothing
    // leaves it: out of memory for a message, the save is only not made.
    void saveFile(bool saveNow) {
        try {
            save(saveNow);
        } catch (...) {}
    }

    void save(bool saveNow) {
        const int32_t count0 = sampleCount(channel0.value);
        const int32_t count1 = sampleCount(channel1.value);
        if (count0 == 0 && count1 == 0) return;
        if (fileName.empty()) {
            if (saveNow) sampleio::refuseSave(fileName, "a name that comes with save-now is taken after that save");
            return;
        }
        const bool stereo = count0 > 0 && count1 > 0;
        if (const std::string problem = sampleio::saveRateProblem(saveRate, stereo ? 2 : 1); !problem.empty()) {
            sampleio::refuseSave(fileName, problem);
            return;
        }
        const int32_t frames = count0 > count1 ? count0 : count1;
        sampleFile.setRate(static_cast<uint32_t>(saveRate));
        sampleFile.setBitsPerSample(32);
        if (!sampleFile.reshape(stereo ? 2 : 1, frames)) return;
        // reshape keeps earlier samples; clear what the blobs do not cover.
        for (auto& channel : sampleFile.samples) std::fill(channel.begin(), channel.end(), 0.0f);
        if (stereo) {
            std::memcpy(sampleFile.samples[0].data(), channel0.value.data(), static_cast<size_t>(count0) * 4);
            std::memcpy(sampleFile.samples[1].data(), channel1.value.data(), static_cast<size_t>(count1) * 4);
        } else {
            const MpBlob& only = count0 > 0 ? channel0.value : channel1.value;
            std::memcpy(sampleFile.samples[0].data(), only.data(), static_cast<size_t>(frames) * 4);
        }
        sampleFile.setLoopStart(saveLoopStart);
        sampleFile.setLoopEnd(saveLoopEnd);
        sampleio::saveSampleFile(sampleFile, fileName);
    }

    MpGuiBlobPin channel0;        // 0
    MpGuiBlobPin channel1;        // 1
    StringGuiPin fileNamePin;     // 2
    MpGuiFloatPin rate;           // 3: Hz
    MpGuiIntPin loopStart;        // 4
    MpGuiIntPin loopEnd;          // 5
    MpGuiBoolPin saveNow;         // 6: true writes the file
    MpGuiBoolPin autoSavePin;     // 7: write on every new name while true
    StringGuiPin secondFileName;  // 8: handled like pin 2

    std::u16string fileName;
    SampleFile<float> sampleFile;
    float saveRate = 0.0f;  // Hz as the pin gave it
    int32_t saveLoopStart = NO_LOOP_POINT;
    int32_t saveLoopEnd = NO_LOOP_POINT;
    bool autoSave = false;
};

const int registered = registerEditor<WavSampleSaverGUI>(u"WavSampleSaver");

}  // namespace
}  // namespace sampling
