// "QX_WavSampleSaverDSP": writes one or two sample blobs as a WAV file of
// 32-bit float samples, with the rate and loop points of its pins, under the
// name of a text pin; a rate below 1 Hz (never set, 0, negative, NaN) saves at
// the host's rate, and a rate a WAV header cannot hold (infinite, or above
// what its 32-bit rate and byte rate hold) is refused with an ERROR line. The
// file is written in pinsUpdated through a temporary file and a rename, so a
// failed save leaves the previous file as it was; a FIFO, device or folder of
// that name is refused, never opened. Every failed save, and save-now without
// a file name, prints one ERROR line on standard output.
#include <cstdint>
#include <string>

#include "framework/processor/ModuleKit.h"
#include "framework/processor/MpRegistration.h"
#include "modules/sampling/fileio/SampleFileIo.h"
#include "modules/sampling/samplefile/SampleFile.h"

using namespace kit;

namespace {

class QX_WavSampleSaverDSP : public MpBase2 {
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
        PIN_COUNT
    };

private:
    BlobInPin Channel0;
    BlobInPin Channel1;
    StringInPin FileName;
    FloatInPin SampleRate;
    IntInPin LoopStart;
    IntInPin LoopEnd;
    BoolInPin SaveNow;
    BoolInPin AutoSave;

    std::u16string fileName;
    SampleFile<float> sampleFile;
    float saveRate = 0.0f;  // Hz as the pin gave it; below 1 Hz or NaN: the host's rate
    int32_t saveLoopStart = NO_LOOP_POINT;
    int32_t saveLoopEnd = NO_LOOP_POINT;

public:
    QX_WavSampleSaverDSP() {
        registerPin(PIN_CHANNEL0, "Channel0", &Channel0);
        registerPin(PIN_CHANNEL1, "Channel1", &Channel1);
        registerPin(PIN_FILE_NAME, "FileName", &FileName);
        registerPin(PIN_SAMPLE_RATE, "SampleRate", &SampleRate);
        registerPin(PIN_LOOP_START, "LoopStart", &LoopStart);
        registerPin(PIN_LOOP_END, "LoopEnd", &LoopEnd);
        registerPin(PIN_SAVE_NOW, "SaveNow", &SaveNow);
        registerPin(PIN_AUTO_SAVE, "AutoSave", &AutoSave);
    }

    // Save-now comes before the name: a batch with both saves under the
    // previous name first, then (auto-save on) under the new one.
    void pinsUpdated() override {
        if (SampleRate.updated) saveRate = SampleRate.value;
        if (LoopStart.updated) saveLoopStart = LoopStart.value;
        if (LoopEnd.updated) saveLoopEnd = LoopEnd.value;
        if (SaveNow.updated && SaveNow.value) saveFile(true);
        if (FileName.updated) {
            fileName = FileName.value;
            if (AutoSave.value) saveFile(false);
        }
    }

private:
    // saveNow: asked for by save-now, which reports a missing name. Nothing
    // leaves it: out of memory for a message, the save is only not made.
    void saveFile(bool saveNow) {
        try {
            save(saveNow);
        } catch (...) {}
    }

    void save(bool saveNow) {
        const int32_t count0 = sampleio::blobSampleCount(Channel0.value.size());
        const int32_t count1 = sampleio::blobSampleCount(Channel1.value.size());
        const sampleio::SaveShape shape = sampleio::saveShape(count0, count1);
        if (shape.channels == 0) return;
        if (fileName.empty()) {
            if (saveNow) sampleio::refuseSave(fileName, "a name that comes with save-now is taken after that save");
            return;
        }
        const double rate = saveRate >= 1.0f ? static_cast<double>(saveRate) : sampleRateHz(*this);
        if (const std::string problem = sampleio::saveRateProblem(rate, shape.channels); !problem.empty()) {
            sampleio::refuseSave(fileName, problem);
            return;
        }
        sampleFile.setRate(static_cast<uint32_t>(rate));
        sampleFile.setBitsPerSample(32);
        if (!sampleFile.reshape(shape.channels, shape.frames)) return;
        if (shape.channels == 1) {
            const bool first = count0 > 0;
            sampleio::copyPadded(sampleFile.samples[0].data(), shape.frames,
                                 first ? Channel0.value.data() : Channel1.value.data(), first ? count0 : count1);
        } else {
            sampleio::copyPadded(sampleFile.samples[0].data(), shape.frames, Channel0.value.data(), count0);
            sampleio::copyPadded(sampleFile.samples[1].data(), shape.frames, Channel1.value.data(), count1);
        }
        sampleFile.setLoopStart(saveLoopStart);
        sampleFile.setLoopEnd(saveLoopEnd);
        sampleio::saveSampleFile(sampleFile, fileName);
    }
};

const int registered = registerProcessor<QX_WavSampleSaverDSP>(u"QX_WavSampleSaverDSP");

}  // namespace
