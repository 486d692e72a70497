// Writes generated seed files for the SampleFile fuzzer into a directory:
// small files from libsndfile (when the build found it) and from SampleFile's
// own writer. sox fixtures are added by run_fuzz.sh. Test-only tool.
#include <cstdio>
#include <string>
#include <vector>

#include "modules/sampling/samplefile/SampleFile.h"
#include "tests/support/TestNoise.h"

#if SAMPLEFILE_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

constexpr int FRAMES = 48;

// Returns 48 pseudo-random samples whose sequence depends only on `channel`, so every run writes
// identical seeds. The libsndfile files use channels 0 and 1, and SampleFile's writer uses 10 and
// 11, so the two groups differ.
std::vector<float> signal(int channel) {
    std::vector<float> v(FRAMES);
    kvtest::Lcg lcg{1234567u + static_cast<uint32_t>(channel) * 7919u};
    for (int i = 0; i < FRAMES; ++i) v[i] = lcg.top24Unit() * 1.05f;
    return v;
}

#if SAMPLEFILE_HAVE_SNDFILE
// Writes one seed file and returns true only if all 48 frames were written and the close
// succeeded.
bool sndWrite(const std::string& path, int format, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) return false;
    // Clipping is turned on so that float values beyond full scale clip, instead of wrapping, when
    // converted to the integer formats.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> frames(static_cast<size_t>(FRAMES * channels));
    for (int c = 0; c < channels; ++c) {
        const auto s = signal(c);
        // Interleaves the channels: sample i of channel c goes to i * channels + c, so in stereo,
        // frame 5 of the right channel lands at index 11.
        for (int i = 0; i < FRAMES; ++i) frames[static_cast<size_t>(i * channels + c)] = s[static_cast<size_t>(i)];
    }
    const bool ok = sf_writef_float(sf, frames.data(), FRAMES) == FRAMES;
    // The file is closed even after a short write, so no handle leaks.
    return sf_close(sf) == 0 && ok;
}
#endif

}  // namespace

// Exits with 2 on bad usage and 1 if any file failed, otherwise 0. A failure does not stop the
// remaining files.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int written = 0;
    bool ok = true;
#if SAMPLEFILE_HAVE_SNDFILE
    struct Kind {
        const char* name;
        int format;
    };
    const Kind kinds[] = {
        {"snd_wav_u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},      {"snd_wav_s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"snd_wav_s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},     {"snd_wav_s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"snd_wav_f32", SF_FORMAT_WAV | SF_FORMAT_FLOAT},      {"snd_wav_f64", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"snd_wavex_s16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16}, {"snd_aiff_s8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
        {"snd_aiff_s16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},   {"snd_aiff_s24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"snd_aiff_s32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},   {"snd_aifc_f32", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    for (const Kind& k : kinds)
        for (int ch : {1, 2}) {
            // Builds names such as "snd_wav_s16_2ch.bin": 12 kinds in mono and stereo give 24
            // files.
            const std::string path = dir + "/" + k.name + "_" + std::to_string(ch) + "ch.bin";
            if (sndWrite(path, k.format, 44100, ch))
                ++written;
            else
                ok = false;
        }
#endif
    // SampleFile's own writer: WAV at every depth with a loop, AIFF at every depth.
    for (int ch : {1, 2})
        for (int bits : {8, 16, 24, 32}) {
            SampleFile<float> f;
            f.clearSamples();
            for (int c = 0; c < ch; ++c) f.samples.push_back(signal(c + 10));
            f.setRate(bits == 8 ? 8000 : 48000);
            f.setBitsPerSample(bits);
            // The loop from 3 to 40 lies inside the 48 frames.
            f.setLoopStart(3);
            f.setLoopEnd(40);
            const std::string base = dir + "/sf_" + std::to_string(bits) + "_" + std::to_string(ch) + "ch";
            if (f.writeFile(base + ".wav", FORMAT_WAV))
                ++written;
            else
                ok = false;
            // AIFF files are written only at 8, 16 and 24 bits, so this writer produces 8 WAV and
            // 6 AIFF files.
            if (bits != 32) {
                if (f.writeFile(base + ".aiff", FORMAT_AIFF))
                    ++written;
                else
                    ok = false;
            }
        }
    std::printf("wrote %d generated seeds to %s\n", written, dir.c_str());
    return ok ? 0 : 1;
}
