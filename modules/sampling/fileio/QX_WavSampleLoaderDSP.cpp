// "QX_WavSampleLoaderDSP": reads a WAV or AIFF file named by a text pin and
// publishes each channel as a sample blob, with the sample rate, the frame
// count and the WAV loop points. The host locates the name first; the file is
// read in pinsUpdated, and no audio is processed.
#include <cstdint>
#include <string>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/sampling/fileio/SampleFileIo.h"
#include "modules/sampling/samplefile/SampleFile.h"

using namespace kit;

namespace {

class QX_WavSampleLoaderDSP : public MpBase2 {
public:
    enum Pin : int32_t {
        PIN_FILE_NAME,
        PIN_LOAD_NOW,
        PIN_AUTO_LOAD,
        PIN_CHANNEL0,
        PIN_CHANNEL1,
        PIN_SAMPLE_RATE,
        PIN_FRAME_COUNT,
        PIN_LOOP_START,
        PIN_LOOP_END,
        PIN_COUNT
    };

private:
    StringInPin FileName;
    BoolInPin LoadNow;
    BoolInPin AutoLoad;
    BlobOutPin Channel0;
    BlobOutPin Channel1;  // channel 0 again for a mono file
    FloatOutPin SampleRate;
    IntOutPin FrameCount;
    IntOutPin LoopStart;
    IntOutPin LoopEnd;

    std::u16string resolvedPath;
    SampleFile<float> sampleFile;

public:
    QX_WavSampleLoaderDSP() {
        registerPin(PIN_FILE_NAME, "FileName", &FileName);
        registerPin(PIN_LOAD_NOW, "LoadNow", &LoadNow);
        registerPin(PIN_AUTO_LOAD, "AutoLoad", &AutoLoad);
        registerPin(PIN_CHANNEL0, "Channel0", &Channel0);
        registerPin(PIN_CHANNEL1, "Channel1", &Channel1);
        registerPin(PIN_SAMPLE_RATE, "SampleRate", &SampleRate);
        registerPin(PIN_FRAME_COUNT, "FrameCount", &FrameCount);
        registerPin(PIN_LOOP_START, "LoopStart", &LoopStart);
        registerPin(PIN_LOOP_END, "LoopEnd", &LoopEnd);
    }

    // A batch with a new name (auto-load on) and load-now reads the file twice.
    void pinsUpdated() override {
        if (FileName.updated) {
            resolvePath(FileName.value);
            if (AutoLoad.value) loadFile();
        }
        if (LoadNow.updated && LoadNow.value) loadFile();
    }

private:
    // A name the file system cannot take is kept as it is: loadFile refuses it.
    void resolvePath(const std::u16string& name) {
        if (!host || !sampleio::acceptableName(name)) {
            resolvedPath = name;
            return;
        }
        char16_t buffer[sampleio::LOCATE_CAPACITY] = {};
        host->locateFile(name.c_str(), sampleio::LOCATE_CAPACITY, buffer);
        resolvedPath = sampleio::bufferText(buffer, sampleio::LOCATE_CAPACITY);
    }

    void loadFile() {
        if (!sampleio::loadSampleFile(sampleFile, resolvedPath)) return;

        SampleRate.assignAndSend(static_cast<float>(sampleFile.sampleRate()));
        const int32_t frames = sampleFile.frameCount();
        FrameCount.assignAndSend(frames);
        if (sampleFile.hasLoop()) {
            LoopStart.assignAndSend(sampleFile.loopStart());
            LoopEnd.assignAndSend(sampleFile.loopEnd());
        }
        const int64_t bytes = static_cast<int64_t>(frames) * 4;
        const float* first = sampleFile.samples[0].data();
        const float* second = sampleFile.channelCount() >= 2 ? sampleFile.samples[1].data() : first;
        Channel0.value.assign(bytes, first);
        Channel0.sendValue();
        Channel1.value.assign(bytes, second);
        Channel1.sendValue();
    }
};

const int registered = registerProcessor<QX_WavSampleLoaderDSP>(u"QX_WavSampleLoaderDSP");

}  // namespace
