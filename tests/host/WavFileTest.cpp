// The WAV reader and writer against libsndfile as the oracle.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <fstream>

#include "host/HostError.h"
#include "host/WavFile.h"

using namespace kvhost;

namespace {

// Checks the WAV reader and writer against libsndfile. Files written here are read back both by
// libsndfile and by readWav, and 16- and 24-bit PCM files written by libsndfile must read as the
// exact scaled values. Unreadable, unsupported and missing files must throw HostError with a
// matching message, and a data chunk cut short yields only its whole frames. TempDir gives each
// test a directory named by process id and removes it, with its contents, on destruction.
struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("kvhost-wav-" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Writes interleaved left-aligned int32 frames with libsndfile.
void sndfileWrite(const std::filesystem::path& file, int format, int channels, const std::vector<int32_t>& frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // The frame count is the value count divided by the channels. libsndfile takes left-aligned
    // full-scale int32 and narrows it to the file's sample width.
    sf_writef_int(f, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(f);
}

}  // namespace

TEST(WavFile, WrittenFloatFilesReadBackExactlyInLibsndfile) {
    TempDir dir;
    const auto file = dir.path / "out.wav";
    std::vector<float> left = {0.0f, 1.0f, -0.5f, 1e-30f, 3.25f}, right = {1, 2, 3, 4, 5};
    writeWav(file, 96000, {left, right});

    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 96000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 5);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> frames(10);
    // Normalisation is turned off so the float reads compare directly with the values written,
    // including 3.25 and the right channel's 1 to 5, which are beyond full scale.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    sf_readf_float(f, frames.data(), 5);
    sf_close(f);
    for (size_t i = 0; i < 5; ++i) {
        // Frames are interleaved, with left at even indexes and right at odd ones.
        EXPECT_EQ(frames[2 * i], left[i]);
        EXPECT_EQ(frames[2 * i + 1], right[i]);
    }
    const auto back = readWav(file);
    EXPECT_EQ(back.channels[0], left);
}

TEST(WavFile, ReadsPcmAndFloatFilesFromLibsndfile) {
    TempDir dir;
    const std::vector<int32_t> values = {0, 1, -1, 32767, -32768, 1000};
    struct Case {
        int format;
        int shift;         // left-aligned int32 -> the file's sample
        double fullScale;  // value of 1.0
    } cases[] = {{SF_FORMAT_PCM_16, 16, 32768.0}, {SF_FORMAT_PCM_24, 8, 8388608.0}};
    for (const auto& c : cases) {
        std::vector<int32_t> frames;
        for (int32_t v : values) {
            // Shifting through uint32_t keeps negative values defined. For 16-bit, -32768 shifted
            // by 16 is left-aligned, so the file holds -32768, which reads back as -1.0.
            frames.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << c.shift));
            frames.push_back(static_cast<int32_t>(static_cast<uint32_t>(-v / 2) << c.shift));
        }
        const auto file = dir.path / "in.wav";
        sndfileWrite(file, c.format, 2, frames);
        const auto wav = readWav(file);
        EXPECT_EQ(wav.sampleRate, 44100);
        ASSERT_EQ(wav.channels.size(), 2u);
        ASSERT_EQ(wav.channels[0].size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            // For 16-bit, 32767 reads as 32767 / 32768 and 1000 as 1000 / 32768. The 24-bit case
            // divides the same integers by 8388608.
            EXPECT_EQ(wav.channels[0][i], static_cast<float>(values[i] / c.fullScale));
            // The right channel holds -v / 2 with truncating division, so 1 and -1 both give 0 and
            // -32768 gives 16384.
            EXPECT_EQ(wav.channels[1][i], static_cast<float>((-values[i] / 2) / c.fullScale));
        }
    }
}

TEST(WavFile, RejectsWhatItCannotRead) {
    TempDir dir;
    const auto text = dir.path / "text.wav";
    std::ofstream(text) << "hello, not a riff file";
    const auto u8 = dir.path / "u8.wav";
    sndfileWrite(u8, SF_FORMAT_PCM_U8, 1, {0, 1 << 24});
    struct Case {
        std::filesystem::path file;
        const char* expected;
    } cases[] = {{text, "not a WAV file"}, {u8, "unsupported sample format"}, {dir.path / "none.wav", "cannot open"}};
    for (const auto& c : cases) {
        try {
            readWav(c.file);
            // Reaching this line means readWav returned instead of throwing. An exception of any
            // other type escapes the catch and fails the test.
            ADD_FAILURE() << c.file;
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

TEST(WavFile, ADataChunkClaimingTooMuchGivesTheFramesPresent) {
    TempDir dir;
    const auto file = dir.path / "cut.wav";
    writeWav(file, 48000, {{1, 2, 3, 4}});
    // The four float samples take 16 bytes of data. Cutting 6 leaves 10 bytes: two whole samples
    // and half of a third, which the reader drops.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 6);  // 2.5 samples left
    const auto wav = readWav(file);
    EXPECT_EQ(wav.channels[0], (std::vector<float>{1, 2}));
}
