// Replays the committed fuzz seed corpus (tests/modules/sampling/samplefile/fuzz/seeds) through the
// ordinary build: each hand-made file gives the expected result and message,
// and any other file in the directory (a reproducer added later) reads without
// crashing.
#include <gtest/gtest.h>

#include <map>

#include "tests/modules/sampling/samplefile/SampleFileTestUtil.h"

#ifndef SAMPLEFILE_SEED_DIR
#error "SAMPLEFILE_SEED_DIR must name the committed seed directory"
#endif

using namespace sftest;

namespace {

// One row of the replay table: whether readFile should succeed, the whole text it prints, and for
// a success the frame count (skipped when -1) and both loop points, which default to NO_LOOP_POINT
// so a success without a loop must report none.
struct Expected {
    bool ok;
    std::string message;  // printed text
    int frames = -1;      // -1: not checked
    int loopStart = NO_LOOP_POINT;
    int loopEnd = NO_LOOP_POINT;
};

// Each message is compared against everything printed during the read, so it must match the
// library's text exactly, trailing newline included.
const std::string WAV_INVALID = "ERROR: this doesn't seem to be a valid .WAV file\n";
const std::string COMPRESSED =
    "ERROR: this is a compressed .WAV file and this library does not support decoding them at present\n";
const std::string WAV_CHANNELS =
    "ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n";
const std::string INCONSISTENT = "ERROR: the header data in this WAV file seems to be inconsistent\n";
const std::string WAV_BITS = "ERROR: this file has a bit depth that is not 8, 16, 24 or 32 bits\n";
const std::string AIFF_INVALID = "ERROR: this doesn't seem to be a valid AIFF file\n";
const std::string AIFF_RATE = "ERROR: this AIFF file has an unsupported sample rate\n";
const std::string AIFF_CHANNELS =
    "ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n";
const std::string AIFF_BITS = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits\n";
const std::string METADATA = "ERROR: the metadatafor this file doesn't seem right\n";
const std::string TYPE_ERROR = "Audio File Type: Error\n";

// The table is a function-local static, built on the first call and shared by both tests; keys are
// seed file names as they appear in the directory. The fields are in Expected's order, so
// wav_s16_stereo_loop expects success, no output, 4 frames and a loop from 1 to 3.
const std::map<std::string, Expected>& expectations() {
    static const std::map<std::string, Expected> m = {
        {"wav_u8_mono", {true, "", 5}},
        {"wav_s16_stereo_loop", {true, "", 4, 1, 3}},
        {"wav_s24_mono", {true, "", 3}},
        {"wav_s32_stereo", {true, "", 2}},
        {"wav_f32_mono_loop", {true, "", 4, 0, 2}},
        {"wav_empty_data", {true, "", 0}},
        {"wav_data_claims_all", {true, "", 2}},
        {"wav_data_claims_2g", {true, "", 8}},
        {"wav_data_size_cut", {true, "", 0}},
        {"wav_fmt_cut", {false, WAV_INVALID}},
        {"wav_smpl_no_loops", {true, "", 8}},
        {"wav_smpl_cut", {true, "", 8}},
        {"wav_fmt_in_list", {true, "", 16}},
        {"wav_extensible", {false, COMPRESSED}},
        {"wav_three_channels", {false, WAV_CHANNELS}},
        {"wav_byte_rate_bad", {false, INCONSISTENT}},
        {"wav_align_bad", {false, INCONSISTENT}},
        {"wav_bits12", {false, WAV_BITS}},
        {"wav_float64", {false, WAV_BITS}},
        {"wav_negative_bits", {false, INCONSISTENT}},
        {"wav_no_wave", {false, WAV_INVALID}},
        {"riff_short", {false, TYPE_ERROR}},
        {"riff_only", {false, WAV_INVALID}},
        {"form_only", {false, AIFF_INVALID}},
        {"unknown", {false, TYPE_ERROR}},
        {"aiff_s16_stereo", {true, "", 3}},
        {"aiff_s8_mono", {true, "", 4}},
        {"aiff_s24_mono_offset", {true, "", 2}},
        {"aiff_rate_44101", {false, AIFF_RATE}},
        {"aiff_three_channels", {false, AIFF_CHANNELS}},
        {"aiff_bits32", {false, AIFF_BITS}},
        {"aiff_ssnd_size_plus1", {false, METADATA}},
        {"aiff_frames_wrap", {false, METADATA}},
        {"aiff_offset_huge", {false, METADATA}},
        {"aiff_comm_cut", {false, METADATA}},
        {"aifc", {false, AIFF_INVALID}},
    };
    return m;
}

}  // namespace

// The replay below only looks up names it finds on disk, so a seed that was renamed or deleted
// would silently go unchecked; this test catches that.
TEST(SampleFileSeedCorpus, EveryExpectedSeedIsCommitted) {
    for (const auto& [name, e] : expectations())
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(SAMPLEFILE_SEED_DIR) + "/" + name)) << name;
}

TEST(SampleFileSeedCorpus, ReplaysWithTheExpectedResults) {
    // Counts every regular file read, whether or not it has a table row; the final check needs at
    // least one file per row.
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SAMPLEFILE_SEED_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const std::string path = entry.path().string();
        SCOPED_TRACE(name);
        // Each file is read into both the float and the double form, and the two must agree on
        // success; only the float form's output and samples are checked further.
        SampleFile<float> f;
        bool ok = false;
        const std::string out = captureStdout([&] { ok = f.readFile(path); });
        SampleFile<double> d;
        bool okDouble = false;
        captureStdout([&] { okDouble = d.readFile(path); });
        EXPECT_EQ(ok, okDouble);
        ++replayed;
        const auto it = expectations().find(name);
        // A file with no row only has to be read by both forms without crashing.
        if (it == expectations().end()) continue;  // a later reproducer: reading without a crash is the test
        const Expected& e = it->second;
        EXPECT_EQ(ok, e.ok);
        EXPECT_EQ(out, e.message);
        // Frame count and loop points are checked only on success; a failure is judged by its
        // result and message alone.
        if (ok) {
            if (e.frames >= 0) {
                EXPECT_EQ(f.frameCount(), e.frames);
            }
            EXPECT_EQ(f.loopStart(), e.loopStart);
            EXPECT_EQ(f.loopEnd(), e.loopEnd);
            // A file read writes as 32-bit float WAV and reads back bit for bit.
            SampleFile<float> w = f;
            w.setBitsPerSample(32);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(w.encodeToMemory(bytes, FORMAT_WAV));
            SampleFile<float> back;
            // An ASSERT failure here returns from the whole test, so the remaining seed files are
            // not replayed.
            ASSERT_TRUE(back.readFromMemory(bytes.data(), bytes.size()));
            ASSERT_EQ(back.channelCount(), f.channelCount());
            for (int c = 0; c < f.channelCount(); ++c) {
                ASSERT_EQ(back.samples[c].size(), f.samples[c].size());
                for (size_t i = 0; i < f.samples[c].size(); ++i)
                    ASSERT_EQ(floatBits(back.samples[c][i]), floatBits(f.samples[c][i])) << c << "," << i;
            }
        }
    }
    // Together with the first test, this fails if the directory holds fewer files than the table
    // has rows.
    EXPECT_GE(replayed, static_cast<int>(expectations().size()));
}
