// SampleFile: table tests of decoding and encoding, the
// byte-exact files the writers produce, every message and the state after each
// failure, the edge cases and the hardening against hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/modules/sampling/samplefile/SampleFileTestUtil.h"
#include "tests/sanitizer/Sanitizers.h"
#include "tests/support/TestNames.h"

using namespace sftest;

namespace {

// Every reader and writer message is compared verbatim against all of stdout captured during the
// call, so each constant carries its trailing newline.
constexpr const char* CANT_LOAD = "ERROR: File doesn't exist or otherwise can't load file\n";
constexpr const char* TYPE_ERROR = "Audio File Type: Error\n";
constexpr const char* WAV_INVALID = "ERROR: this doesn't seem to be a valid .WAV file\n";
constexpr const char* WAV_COMPRESSED =
    "ERROR: this is a compressed .WAV file and this library does not support decoding them at present\n";
constexpr const char* WAV_CHANNELS =
    "ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n";
constexpr const char* WAV_INCONSISTENT = "ERROR: the header data in this WAV file seems to be inconsistent\n";
constexpr const char* WAV_BITS = "ERROR: this file has a bit depth that is not 8, 16, 24 or 32 bits\n";
constexpr const char* AIFF_INVALID = "ERROR: this doesn't seem to be a valid AIFF file\n";
constexpr const char* AIFF_RATE = "ERROR: this AIFF file has an unsupported sample rate\n";
constexpr const char* AIFF_CHANNELS =
    "ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n";
constexpr const char* AIFF_BITS = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits\n";
constexpr const char* AIFF_METADATA = "ERROR: the metadatafor this file doesn't seem right\n";

// Everything observable of a SampleFile, for "unchanged" checks.
template <typename T>
struct Snapshot {
    SampleFileFormat format;
    uint32_t rate;
    int32_t bits;
    int32_t loopStart, loopEnd;
    std::vector<std::vector<T>> samples;
    // The constructor reads every getter and copies the samples vector, so later changes to the
    // SampleFile cannot alter the snapshot.
    explicit Snapshot(const SampleFile<T>& f)
        : format(f.fileFormat()),
          rate(f.sampleRate()),
          bits(f.bitsPerSample()),
          loopStart(f.loopStart()),
          loopEnd(f.loopEnd()),
          samples(f.samples) {}
};

// A SampleFile holding a known state different from every file used below.
SampleFile<float> preparedFile() {
    SampleFile<float> f;
    // Two channels of three frames, rate 22050, 24 bits and a loop from 1 to 2 all differ from the
    // defaults (one empty channel, 44100, 16 bits, no loop), so any field a failed read resets
    // becomes visible.
    f.samples = {{0.25f, -0.5f, 0.75f}, {0.125f, 0.0f, -1.0f}};
    f.setRate(22050);
    f.setBitsPerSample(24);
    f.setLoopStart(1);
    f.setLoopEnd(2);
    return f;
}

class SampleFileTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test gets its own scratch directory, and
    // files are named through dir.file.
    ScratchDir dir;

    // Writes bytes to a scratch file and reads it; returns what was printed.
    template <typename T>
    std::string load(SampleFile<T>& f, const Bytes& bytes, bool* result = nullptr, const char* name = "in.bin") {
        // With the default name, successive loads in one test overwrite the same scratch file;
        // tests that need two files on disk at once pass distinct names. Only the readFile call
        // itself is captured.
        const std::string path = dir.file(name);
        writeBytes(path, bytes);
        bool ok = false;
        std::string out = captureStdout([&] { ok = f.readFile(path); });
        if (result) *result = ok;
        return out;
    }
    // Reading bytes is refused with message: false, the format taken as
    // `format`, and the object otherwise as it was.
    void expectRefused(const Bytes& bytes, const std::string& message, SampleFileFormat format);
};

// Each value is cast to uint32_t so that le16 gets its two's complement bits; the tests rely on -1
// reading back as -1/32768.
Bytes pcm16(std::initializer_list<int> values) {
    ByteWriter w;
    for (int v : values) w.le16(static_cast<uint32_t>(v));
    return w.b;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Construction, accessors, setters, shape
// ---------------------------------------------------------------------------------

TEST(SampleFileBasics, ConstructionGivesTheTableValues) {
    // A new object holds one empty channel and FORMAT_NONE until a read sets the format; the enum
    // values and NO_LOOP_POINT are pinned to their numbers.
    SampleFile<float> f;
    EXPECT_EQ(f.channelCount(), 1);
    EXPECT_EQ(f.frameCount(), 0);
    EXPECT_EQ(f.fileFormat(), FORMAT_NONE);
    EXPECT_EQ(f.sampleRate(), 44100u);
    EXPECT_EQ(f.bitsPerSample(), 16);
    EXPECT_EQ(f.loopStart(), NO_LOOP_POINT);
    EXPECT_EQ(f.loopEnd(), NO_LOOP_POINT);
    EXPECT_FALSE(f.hasLoop());
    EXPECT_TRUE(f.isMono());
    EXPECT_FALSE(f.isStereo());
    EXPECT_EQ(f.lengthInSeconds(), 0.0);
    EXPECT_EQ(FORMAT_UNKNOWN, 0);
    EXPECT_EQ(FORMAT_NONE, 1);
    EXPECT_EQ(FORMAT_WAV, 2);
    EXPECT_EQ(FORMAT_AIFF, 3);
    EXPECT_EQ(NO_LOOP_POINT, -1);
    SampleFile<double> d;
    EXPECT_EQ(d.channelCount(), 1);
    EXPECT_EQ(d.sampleRate(), 44100u);
}

// No setter checks its value. hasLoop is still true with a loop start of -5 and turns false once
// the start is NO_LOOP_POINT, even though the end keeps 1234567.
TEST(SampleFileBasics, SettersStoreUnchecked) {
    SampleFile<float> f;
    f.setRate(0);
    f.setBitsPerSample(-7);
    f.setLoopStart(-5);
    f.setLoopEnd(1234567);
    EXPECT_EQ(f.sampleRate(), 0u);
    EXPECT_EQ(f.bitsPerSample(), -7);
    EXPECT_EQ(f.loopStart(), -5);
    EXPECT_EQ(f.loopEnd(), 1234567);
    EXPECT_TRUE(f.hasLoop());
    f.setLoopStart(NO_LOOP_POINT);
    EXPECT_FALSE(f.hasLoop());
}

TEST(SampleFileBasics, ShapeOperations) {
    SampleFile<float> f;
    // reshape(channels, frames) gives every channel the frame count, zero-filled.
    EXPECT_TRUE(f.reshape(2, 4));
    ASSERT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.frameCount(), 4);
    EXPECT_TRUE(f.isStereo());
    f.samples[0] = {1, 2, 3, 4};
    f.samples[1] = {5, 6, 7, 8};
    // setFrameCount cuts or zero-pads every channel to the new length: 4 to 2 keeps {1, 2}, then 2
    // to 3 appends a 0.
    EXPECT_TRUE(f.setFrameCount(2));
    EXPECT_EQ(f.samples[0], (std::vector<float>{1, 2}));
    EXPECT_EQ(f.samples[1], (std::vector<float>{5, 6}));
    EXPECT_TRUE(f.setFrameCount(3));
    EXPECT_EQ(f.samples[1], (std::vector<float>{5, 6, 0}));
    // A new channel is zero-filled to the current frame count (3 here), and shrinking drops
    // channels from the end while keeping channel 0.
    EXPECT_TRUE(f.setChannelCount(3));
    ASSERT_EQ(f.channelCount(), 3);
    EXPECT_EQ(f.samples[2], (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(f.setChannelCount(1));
    ASSERT_EQ(f.channelCount(), 1);
    EXPECT_EQ(f.samples[0], (std::vector<float>{1, 2, 0}));
    // reshape: new channels start empty, then all take the frame count.
    EXPECT_TRUE(f.reshape(2, 5));
    ASSERT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.samples[0], (std::vector<float>{1, 2, 0, 0, 0}));
    EXPECT_EQ(f.samples[1], (std::vector<float>(5, 0.0f)));
    EXPECT_TRUE(f.reshape(1, 1));
    EXPECT_EQ(f.samples, (std::vector<std::vector<float>>{{1}}));
    // Negative counts count as 0.
    EXPECT_TRUE(f.setFrameCount(-3));
    EXPECT_EQ(f.frameCount(), 0);
    EXPECT_EQ(f.channelCount(), 1);

    // clearSamples leaves no channel at all, unlike construction's one empty channel; frameCount
    // and lengthInSeconds still give 0.
    f.clearSamples();
    EXPECT_EQ(f.channelCount(), 0);
    EXPECT_EQ(f.frameCount(), 0);
    EXPECT_EQ(f.lengthInSeconds(), 0.0);
    EXPECT_TRUE(f.setChannelCount(2));  // channel 0 had 0 samples
    EXPECT_EQ(f.frameCount(), 0);
    EXPECT_EQ(f.channelCount(), 2);
}

TEST(SampleFileBasics, SetSamples) {
    SampleFile<float> f = preparedFile();
    const auto before = f.samples;
    // An empty list is refused and the previous samples stay.
    EXPECT_FALSE(f.setSamples({}));
    EXPECT_EQ(f.samples, before);
    // Every channel takes channel 0's length.
    EXPECT_TRUE(f.setSamples({{1, 2}, {3, 4, 5}, {6, 7}}));
    ASSERT_EQ(f.channelCount(), 3);
    // Channel 1 had three values and is cut to channel 0's two.
    EXPECT_EQ(f.samples[1], (std::vector<float>{3, 4}));
    EXPECT_EQ(f.samples[2], (std::vector<float>{6, 7}));
    EXPECT_EQ(f.frameCount(), 2);
}

TEST(SampleFileBasics, InterleavedAccess) {
    SampleFile<float> f;
    const float frames[] = {1, -1, 2, -2, 3, -3};
    // Input is frame-major: values 0 and 1 are frame 0 for channels 0 and 1, so 2 channels × 3
    // frames reads six values.
    ASSERT_TRUE(f.setInterleaved(frames, 2, 3));
    ASSERT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.samples[0], (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(f.samples[1], (std::vector<float>{-1, -2, -3}));
    std::vector<float> out;
    ASSERT_TRUE(f.getInterleaved(out));
    EXPECT_EQ(out, std::vector<float>(frames, frames + 6));
    // Zero channels, a negative frame count and null data with frames are refused; null data with
    // zero frames is accepted and leaves one empty channel.
    EXPECT_FALSE(f.setInterleaved(frames, 0, 3));
    EXPECT_FALSE(f.setInterleaved(frames, 2, -1));
    EXPECT_FALSE(f.setInterleaved(nullptr, 2, 1));
    EXPECT_TRUE(f.setInterleaved(nullptr, 1, 0));
    EXPECT_EQ(f.channelCount(), 1);
    EXPECT_EQ(f.frameCount(), 0);
}

TEST(SampleFileBasics, PrintInfo) {
    SampleFile<float> f;
    f.reshape(2, 3);
    f.setRate(48000);
    f.setBitsPerSample(24);
    // The length is frames / rate = 3 / 48000 = 6.25e-05, printed in the stream's default
    // notation.
    const std::string out = captureStdout([&] { f.printInfo(); });
    EXPECT_EQ(out,
              "|======================================|\n"
              "Num Channels: 2\n"
              "Num Samples Per Channel: 3\n"
              "Sample Rate: 48000\n"
              "Bit Depth: 24\n"
              "Length in Seconds: 6.25e-05\n"
              "|======================================|\n");
}

// ---------------------------------------------------------------------------------
// Tag search and format dispatch
// ---------------------------------------------------------------------------------

TEST(SampleFileTags, FindTagFirstOccurrenceAndBounds) {
    // findTag returns the offset of the first match or -1; the lambda passes the string's bytes
    // and its length.
    auto find = [](const std::string& s, const char* tag) {
        return SampleFile<float>::findTag(reinterpret_cast<const uint8_t*>(s.data()), s.size(), tag);
    };
    // The first of two matches wins: offset 2, not 8.
    EXPECT_EQ(find("xxdataxxdata", "data"), 2);
    EXPECT_EQ(find("dataX", "data"), 0);
    // For "Xdata" (5 bytes) the tag would end at 1 + 4 = 5, the last byte, while "dataX" matches
    // at 0 because a byte follows the tag.
    EXPECT_EQ(find("Xdata", "data"), -1);  // tag ending on the last byte is not found
    EXPECT_EQ(find("data", "data"), -1);   // not longer than the tag
    EXPECT_EQ(find("dat", "data"), -1);
    EXPECT_EQ(find("", "data"), -1);
    EXPECT_EQ(find("xDATAx", "data"), -1);  // case matters
    EXPECT_EQ(find("fmt fmt", "fmt"), 0);
    // A null buffer of size 0 gives -1.
    EXPECT_EQ(SampleFile<float>::findTag(nullptr, 0, "data"), -1);
}

TEST(SampleFileTags, FileFormatOf) {
    // Only the first four bytes decide: "RIFF" alone is already WAV, three bytes are too few, the
    // match is case-sensitive, and the form type after the size field is not looked at here.
    auto fmt = [](const std::string& s) {
        return SampleFile<float>::fileFormatOf(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    EXPECT_EQ(fmt("RIFF"), FORMAT_WAV);
    EXPECT_EQ(fmt("FORMxxxx"), FORMAT_AIFF);
    EXPECT_EQ(fmt("RIF"), FORMAT_UNKNOWN);
    EXPECT_EQ(fmt("riff"), FORMAT_UNKNOWN);
    EXPECT_EQ(fmt("OggS"), FORMAT_UNKNOWN);
}

TEST(SampleFileTags, AiffRateTable) {
    // aiffRates is the only set of rates the AIFF reader accepts and the AIFF writer can encode;
    // rate80 from the test utilities gives a rate's 10 stored bytes, or nothing for a rate outside
    // the table.
    const auto& rates = SampleFile<float>::aiffRates();
    EXPECT_EQ(rates, (std::vector<uint32_t>{8000, 11025, 16000, 22050, 32000, 37800, 44056, 44100, 47250, 48000, 50000,
                                            50400, 88200, 96000, 176400, 192000, 352800, 2822400, 5644800}));
    EXPECT_EQ(rate80(44100), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rate80(8000), (Bytes{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rate80(5644800), (Bytes{0x40, 0x15, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(rate80(12000).empty());
    EXPECT_TRUE(rate80(44101).empty());
    for (uint32_t r : rates) {
        const Bytes b = rate80(r);
        ASSERT_EQ(b.size(), 10u);
        // The number the bytes encode is r itself (sign 0, biased exponent, explicit integer bit).
        const int e = ((b[0] << 8) | b[1]) - 16383;
        uint64_t sig = 0;
        for (int i = 2; i < 10; ++i) sig = (sig << 8) | b[i];
        EXPECT_EQ(b[0] & 0x80, 0);
        EXPECT_NE(sig >> 63, 0u);
        EXPECT_EQ(sig >> (63 - e), r);
        EXPECT_EQ(sig & ((uint64_t(1) << (63 - e)) - 1), 0u);
        // aiffRateFromBytes(data, size, offset) returns the matching table rate, or -1 when the
        // ten bytes match none of them.
        EXPECT_EQ(SampleFile<float>::aiffRateFromBytes(b.data(), b.size(), 0), static_cast<int32_t>(r));
    }
    // Another encoding of 44100 (unnormalised) is not found.
    const Bytes other{0x40, 0x0F, 0x56, 0x22, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SampleFile<float>::aiffRateFromBytes(other.data(), other.size(), 0), -1);
    // Bytes outside the buffer are never read.
    const Bytes r = rate80(44100);
    EXPECT_EQ(SampleFile<float>::aiffRateFromBytes(r.data(), 9, 0), -1);
    // With offset 1 only nine bytes remain, one short of the ten needed.
    EXPECT_EQ(SampleFile<float>::aiffRateFromBytes(r.data(), r.size(), 1), -1);
}

// ---------------------------------------------------------------------------------
// Decoding tables
// ---------------------------------------------------------------------------------

struct DecodeCase {
    // One case is a single mono sample: the depth, the WAV format code (not used by the AIFF
    // table), its stored bytes in the format's byte order, and the value the decoding formula
    // gives.
    int bits;
    uint16_t code;
    Bytes stored;
    double expected;  // exact value of the decoding formula
};

class WavDecodeTable : public SampleFileTest, public ::testing::WithParamInterface<DecodeCase> {};

// Each case is read into both forms; the float form is compared with the expected value rounded to
// float, and a NaN only needs to stay a NaN.
TEST_P(WavDecodeTable, FloatAndDoubleForms) {
    const DecodeCase& c = GetParam();
    WavFields s;
    s.formatCode = c.code;
    s.bits = c.bits;
    s.data = c.stored;
    {
        SampleFile<float> f;
        bool ok = false;
        // An empty string means the read printed nothing.
        EXPECT_EQ(load(f, makeWav(s), &ok), "");
        ASSERT_TRUE(ok);
        ASSERT_EQ(f.frameCount(), 1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(f.samples[0][0]));
        else
            EXPECT_EQ(f.samples[0][0], static_cast<float>(c.expected));
    }
    {
        SampleFile<double> f;
        bool ok = false;
        EXPECT_EQ(load(f, makeWav(s), &ok), "");
        ASSERT_TRUE(ok);
        ASSERT_EQ(f.frameCount(), 1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(f.samples[0][0]));
        else
            EXPECT_EQ(f.samples[0][0], c.expected);
    }
}

// The rows show the WAV rules. 8-bit samples are unsigned around 0x80 and divided by 128, so 0xFF
// is 127/128 = 0.9921875 and 0x01 is -127/128. Wider integers are signed and divided by
// 2^(bits-1), so 16-bit 0x7FFF gives 32767/32768. Code 3 at 32 bits is the raw IEEE single,
// infinity and NaN included.
INSTANTIATE_TEST_SUITE_P(
    Values, WavDecodeTable,
    ::testing::Values(
        DecodeCase{8, 1, {0x00}, -1.0}, DecodeCase{8, 1, {0x80}, 0.0}, DecodeCase{8, 1, {0xFF}, 0.9921875},
        DecodeCase{8, 1, {0x01}, -0.9921875}, DecodeCase{16, 1, {0x00, 0x80}, -1.0},
        DecodeCase{16, 1, {0xFF, 0x7F}, 32767.0 / 32768.0}, DecodeCase{16, 1, {0x01, 0x00}, 1.0 / 32768.0},
        DecodeCase{16, 1, {0xFF, 0xFF}, -1.0 / 32768.0},
        DecodeCase{16, 3, {0x00, 0x40}, 0.5},  // format code 3 at 16 bits decodes as integers
        DecodeCase{24, 1, {0x00, 0x00, 0x80}, -1.0}, DecodeCase{24, 1, {0xFF, 0xFF, 0x7F}, 8388607.0 / 8388608.0},
        DecodeCase{24, 1, {0x01, 0x00, 0x00}, 1.0 / 8388608.0}, DecodeCase{24, 1, {0xFF, 0xFF, 0xFF}, -1.0 / 8388608.0},
        DecodeCase{24, 1, {0x00, 0x00, 0x40}, 0.5}, DecodeCase{32, 1, {0x00, 0x00, 0x00, 0x80}, -1.0},
        DecodeCase{32, 1, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647.0 / 2147483648.0},
        DecodeCase{32, 1, {0x01, 0x00, 0x00, 0x00}, 1.0 / 2147483648.0},
        DecodeCase{32, 3, {0x00, 0x00, 0x80, 0x3E}, 0.25}, DecodeCase{32, 3, {0x00, 0x00, 0x60, 0xC0}, -3.5},
        DecodeCase{32, 3, {0x00, 0x00, 0x80, 0x7F}, std::numeric_limits<double>::infinity()},
        DecodeCase{32, 3, {0x00, 0x00, 0xC0, 0x7F}, std::numeric_limits<double>::quiet_NaN()},
        DecodeCase{32, 3, {0x00, 0x00, 0x00, 0x40}, 2.0}),
    [](const auto& info) { return kvtest::caseName(info.param.bits, "bits_code", info.param.code, "_", info.index); });

// AIFF samples are signed big-endian at every depth, 8 bits included, so 0x00 is zero and 0xFF is
// -1/128 = -0.0078125, unlike WAV's unsigned 0x80 zero.
class AiffDecodeTable : public SampleFileTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(AiffDecodeTable, FloatAndDoubleForms) {
    const DecodeCase& c = GetParam();
    AiffFields s;
    s.bits = c.bits;
    s.data = c.stored;
    SampleFile<float> f;
    bool ok = false;
    EXPECT_EQ(load(f, makeAiff(s), &ok), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(f.frameCount(), 1);
    EXPECT_EQ(f.samples[0][0], static_cast<float>(c.expected));
    SampleFile<double> d;
    // ok is reused from the float read, and the scratch file is written again before the double
    // read.
    EXPECT_EQ(load(d, makeAiff(s), &ok), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(d.frameCount(), 1);
    EXPECT_EQ(d.samples[0][0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, AiffDecodeTable,
                         ::testing::Values(DecodeCase{8, 0, {0x80}, -1.0}, DecodeCase{8, 0, {0x00}, 0.0},
                                           DecodeCase{8, 0, {0x7F}, 0.9921875}, DecodeCase{8, 0, {0xFF}, -0.0078125},
                                           DecodeCase{16, 0, {0x80, 0x00}, -1.0},
                                           DecodeCase{16, 0, {0x7F, 0xFF}, 32767.0 / 32768.0},
                                           DecodeCase{16, 0, {0x00, 0x01}, 1.0 / 32768.0},
                                           DecodeCase{16, 0, {0xFF, 0xFF}, -1.0 / 32768.0},
                                           DecodeCase{24, 0, {0x80, 0x00, 0x00}, -1.0},
                                           DecodeCase{24, 0, {0x7F, 0xFF, 0xFF}, 8388607.0 / 8388608.0},
                                           DecodeCase{24, 0, {0x00, 0x00, 0x01}, 1.0 / 8388608.0},
                                           DecodeCase{24, 0, {0xC0, 0x00, 0x00}, -0.5}),
                         [](const auto& info) { return kvtest::caseName(info.param.bits, "bits_", info.index); });

TEST_F(SampleFileTest, WavStereoFramesAreDeinterleaved) {
    WavFields s;
    s.channels = 2;
    // Interleaved as left, right, left, right, so the left channel gets 1, 2, 3 and the right gets
    // -1, -2, -3.
    s.data = pcm16({1, -1, 2, -2, 3, -3});
    SampleFile<float> f;
    bool ok = false;
    EXPECT_EQ(load(f, makeWav(s), &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.fileFormat(), FORMAT_WAV);
    ASSERT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.frameCount(), 3);
    EXPECT_EQ(f.samples[0], (std::vector<float>{1 / 32768.f, 2 / 32768.f, 3 / 32768.f}));
    EXPECT_EQ(f.samples[1], (std::vector<float>{-1 / 32768.f, -2 / 32768.f, -3 / 32768.f}));
    EXPECT_EQ(f.sampleRate(), 44100u);
    EXPECT_EQ(f.bitsPerSample(), 16);
}

TEST_F(SampleFileTest, AiffStereoFramesAreDeinterleaved) {
    AiffFields s;
    s.channels = 2;
    s.bits = 24;
    s.rateBytes = rate80(96000);
    ByteWriter w;
    // 0xFFFFFF and 0xFFFFFE are -1 and -2 in 24-bit two's complement, so channel 1 reads back
    // negative.
    w.be24(1).be24(0xFFFFFF).be24(2).be24(0xFFFFFE);
    s.data = w.b;
    // Starting from preparedFile makes its loop points, which the AIFF read must keep, observable.
    SampleFile<float> f = preparedFile();
    bool ok = false;
    EXPECT_EQ(load(f, makeAiff(s), &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.fileFormat(), FORMAT_AIFF);
    EXPECT_EQ(f.sampleRate(), 96000u);
    EXPECT_EQ(f.bitsPerSample(), 24);
    ASSERT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.samples[0], (std::vector<float>{1 / 8388608.f, 2 / 8388608.f}));
    EXPECT_EQ(f.samples[1], (std::vector<float>{-1 / 8388608.f, -2 / 8388608.f}));
    // AIFF leaves the loop fields as they were.
    EXPECT_EQ(f.loopStart(), 1);
    EXPECT_EQ(f.loopEnd(), 2);
}

// ---------------------------------------------------------------------------------
// Encoding tables
// ---------------------------------------------------------------------------------

struct EncodeCase {
    // One mono sample at one depth and the exact payload bytes each writer must produce for it.
    int bits;
    double sample;
    Bytes wav;   // little-endian bytes in the WAV data chunk
    Bytes aiff;  // big-endian bytes in the AIFF sound data (empty: no AIFF form)
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

template <typename T>
static void checkEncoding(const EncodeCase& c) {
    SampleFile<T> f;
    f.samples = {{static_cast<T>(c.sample)}};
    f.setBitsPerSample(c.bits);
    std::vector<uint8_t> wav;
    ASSERT_TRUE(f.encodeToMemory(wav, FORMAT_WAV));
    ASSERT_EQ(wav.size(), 44 + c.wav.size());
    EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), c.wav) << "WAV, sample " << c.sample << ", " << c.bits << " bits";
    if (!c.aiff.empty()) {
        std::vector<uint8_t> aiff;
        ASSERT_TRUE(f.encodeToMemory(aiff, FORMAT_AIFF));
        ASSERT_EQ(aiff.size(), 54 + c.aiff.size());
        EXPECT_EQ(Bytes(aiff.begin() + 54, aiff.end()), c.aiff)
            << "AIFF, sample " << c.sample << ", " << c.bits << " bits";
    }
}

TEST_P(EncodeTable, FloatForm) { checkEncoding<float>(GetParam()); }
TEST_P(EncodeTable, DoubleForm) { checkEncoding<double>(GetParam()); }

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Values, EncodeTable,
    ::testing::Values(
        // 8 bits: WAV unsigned, AIFF the WAV value minus 128.
        EncodeCase{8, -1.0, {0x00}, {0x80}}, EncodeCase{8, 0.0, {0x7F}, {0xFF}}, EncodeCase{8, 1.0, {0xFF}, {0x7F}},
        EncodeCase{8, 0.5, {0xBF}, {0x3F}},   // trunc(191.25)
        EncodeCase{8, -0.5, {0x3F}, {0xBF}},  // trunc(63.75)
        EncodeCase{8, 2.0, {0xFF}, {0x7F}}, EncodeCase{8, -2.0, {0x00}, {0x80}}, EncodeCase{8, INF, {0xFF}, {0x7F}},
        EncodeCase{8, -INF, {0x00}, {0x80}}, EncodeCase{8, NaN, {0x7F}, {0xFF}},  // NaN as 0.0
        // 16 bits.
        EncodeCase{16, 1.0, {0xFF, 0x7F}, {0x7F, 0xFF}}, EncodeCase{16, -1.0, {0x01, 0x80}, {0x80, 0x01}},
        EncodeCase{16, 2.0, {0xFF, 0x7F}, {0x7F, 0xFF}}, EncodeCase{16, -2.0, {0x01, 0x80}, {0x80, 0x01}},
        EncodeCase{16, 0.5, {0xFF, 0x3F}, {0x3F, 0xFF}},  // trunc(16383.5)
        EncodeCase{16, -0.5, {0x01, 0xC0}, {0xC0, 0x01}}, EncodeCase{16, 0.0, {0x00, 0x00}, {0x00, 0x00}},
        EncodeCase{16, INF, {0xFF, 0x7F}, {0x7F, 0xFF}}, EncodeCase{16, -INF, {0x01, 0x80}, {0x80, 0x01}},
        EncodeCase{16, NaN, {0x00, 0x00}, {0x00, 0x00}},
        // 24 bits.
        EncodeCase{24, 1.0, {0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF}},
        EncodeCase{24, -1.0, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00}},
        EncodeCase{24, 0.5, {0x00, 0x00, 0x40}, {0x40, 0x00, 0x00}},
        EncodeCase{24, -0.5, {0x00, 0x00, 0xC0}, {0xC0, 0x00, 0x00}},
        EncodeCase{24, 2.0, {0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF}},
        EncodeCase{24, -2.0, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00}},
        EncodeCase{24, 1.0 / 8388608.0, {0x01, 0x00, 0x00}, {0x00, 0x00, 0x01}},
        EncodeCase{24, -1.5 / 8388608.0, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},  // trunc toward 0
        EncodeCase{24, INF, {0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF}},
        EncodeCase{24, -INF, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00}},
        EncodeCase{24, NaN, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}},
        // 32 bits: IEEE single, no AIFF form.
        EncodeCase{32, 1.0, {0x00, 0x00, 0x80, 0x3F}, {}}, EncodeCase{32, -2.5, {0x00, 0x00, 0x20, 0xC0}, {}},
        EncodeCase{32, 0.0, {0x00, 0x00, 0x00, 0x00}, {}}, EncodeCase{32, INF, {0x00, 0x00, 0x80, 0x7F}, {}}),
    [](const auto& info) { return kvtest::caseName(info.param.bits, "bits_", info.index); });

TEST(SampleFileEncoding, Float32KeepsNaNBitsAndDoubleOverflowsToInfinity) {
    SampleFile<float> f;
    float nan;
    const uint32_t nanBits = 0x7FC01234u;
    std::memcpy(&nan, &nanBits, 4);
    f.samples = {{nan, -0.0f}};
    f.setBitsPerSample(32);
    std::vector<uint8_t> out;
    ASSERT_TRUE(f.encodeToMemory(out, FORMAT_WAV));
    // The expected bytes are the NaN's own four bytes little-endian, then -0.0 as 00 00 00 80.
    EXPECT_EQ(Bytes(out.begin() + 44, out.end()), (Bytes{0x34, 0x12, 0xC0, 0x7F, 0x00, 0x00, 0x00, 0x80}));

    SampleFile<double> d;
    d.samples = {{1e300, -1e300, 1.0 / 3.0}};
    d.setBitsPerSample(32);
    // out already holds the first file; the comparison of exactly 12 payload bytes shows that
    // encodeToMemory replaces the buffer rather than appending.
    ASSERT_TRUE(d.encodeToMemory(out, FORMAT_WAV));
    const float third = static_cast<float>(1.0 / 3.0);
    ByteWriter w;
    w.le32(0x7F800000u).le32(0xFF800000u).le32(floatBits(third));
    EXPECT_EQ(Bytes(out.begin() + 44, out.end()), w.b);
}

// ---------------------------------------------------------------------------------
// Byte-exact files
// ---------------------------------------------------------------------------------

TEST(SampleFileWriter, WavHeaderWithoutLoopIsByteExact) {
    SampleFile<float> f;
    f.samples = {{0.5f, -1.0f}, {0.25f, 1.0f}};
    f.setRate(48000);
    f.setBitsPerSample(32);
    f.setLoopStart(5);  // only one loop point: no loop chunk
    std::vector<uint8_t> out;
    ASSERT_TRUE(f.encodeToMemory(out, FORMAT_WAV));
    ByteWriter w;
    // The RIFF size is the data size plus 36. The byte rate is 48000 × 32 × 2 / 8 = 384000, block
    // align is 2 × 4 = 8, the format code is 3 at 32 bits, and the samples follow interleaved:
    // 0.5, 0.25, -1, 1.
    w.tag("RIFF").le32(16 + 36).tag("WAVE");
    w.tag("fmt ").le32(16).le16(3).le16(2).le32(48000).le32(48000 * 32 * 2 / 8).le16(8).le16(32);
    w.tag("data").le32(16);
    w.le32(floatBits(0.5f)).le32(floatBits(0.25f)).le32(floatBits(-1.0f)).le32(floatBits(1.0f));
    EXPECT_EQ(out, w.b);
}

TEST(SampleFileWriter, WavHeaderWithLoopIsByteExact) {
    SampleFile<float> f;
    f.samples = {{0.5f, -0.5f, 0.0f}};
    f.setRate(44100);
    f.setBitsPerSample(16);
    f.setLoopStart(1);
    f.setLoopEnd(2);
    std::vector<uint8_t> out;
    ASSERT_TRUE(f.encodeToMemory(out, FORMAT_WAV));
    ByteWriter w;
    // With both loop points set, a 60-byte smpl chunk sits between fmt and data: 12 + 24 + 68 + 8
    // = 112 header bytes plus 6 data bytes make 118, and the RIFF size is 118 - 8 = 110. Loop
    // start 1 and end 2 sit in the record after the loop count of 1.
    w.tag("RIFF").le32(6 + 104).tag("WAVE");
    w.tag("fmt ").le32(16).le16(1).le16(1).le32(44100).le32(88200).le16(2).le16(16);
    w.tag("smpl").le32(60).zeros(28).le32(1).le32(0).le32(0).le32(0).le32(1).le32(2).le32(0).le32(0);
    // 0.5 and -0.5 at 16 bits become ±trunc(16383.5) = ±16383.
    w.tag("data").le32(6).le16(16383).le16(static_cast<uint32_t>(-16383)).le16(0);
    EXPECT_EQ(out, w.b);
    EXPECT_EQ(out.size(), 118u);
    EXPECT_EQ(std::memcmp(out.data() + 104, "data", 4), 0);  // "data" at 104, samples at 112
}

TEST(SampleFileWriter, WavHeaderAtEveryDepth) {
    for (int bits : {8, 16, 24, 32}) {
        SampleFile<float> f;
        f.reshape(2, 5);
        f.setRate(8000);
        f.setBitsPerSample(bits);
        std::vector<uint8_t> out;
        ASSERT_TRUE(f.encodeToMemory(out, FORMAT_WAV));
        // The data size is frames × channels × bytes per sample, so 24 bits give 5 × 2 × 3 = 30;
        // the 32-bit header alone has format code 3.
        const uint32_t dataSize = 5 * 2 * bits / 8;
        ByteWriter w;
        w.tag("RIFF").le32(dataSize + 36).tag("WAVE");
        w.tag("fmt ").le32(16).le16(bits == 32 ? 3 : 1).le16(2).le32(8000).le32(8000 * bits * 2 / 8).le16(2 * bits / 8);
        w.le16(bits).tag("data").le32(dataSize);
        ASSERT_EQ(out.size(), 44 + dataSize) << bits;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 44), w.b) << bits;
    }
}

TEST(SampleFileWriter, AiffFileIsByteExact) {
    SampleFile<float> f;
    f.samples = {{0.5f, -1.0f}, {0.0f, 1.0f}};
    f.setRate(44100);
    f.setBitsPerSample(16);
    f.setLoopStart(0);
    f.setLoopEnd(1);  // AIFF carries no loop
    std::vector<uint8_t> out;
    ASSERT_TRUE(f.encodeToMemory(out, FORMAT_AIFF));
    ByteWriter w;
    // The FORM size is the data size plus 46. COMM's 18 bytes hold channels 2, frames 2, bits 16
    // and the 10-byte rate, and the SSND size is the data size plus 8 for its offset and block
    // size words, both written as 0.
    w.tag("FORM").be32(8 + 46).tag("AIFF");
    w.tag("COMM").be32(18).be16(2).be32(2).be16(16).raw(rate80(44100));
    w.tag("SSND").be32(8 + 8).be32(0).be32(0);
    // The same 16-bit scaling as WAV (0.5 → 16383, -1 → -32767), big-endian and interleaved; the
    // loop points set above leave no trace in AIFF.
    w.be16(16383).be16(0).be16(static_cast<uint32_t>(-32767)).be16(32767);
    EXPECT_EQ(out, w.b);
}

TEST(SampleFileWriter, NoChannelWritesAnEmptyFile) {
    SampleFile<float> f;
    f.clearSamples();
    f.setBitsPerSample(32);
    std::vector<uint8_t> out;
    // Zero channels still give a complete header; byte 22 is the low byte of the fmt channel field
    // (12 + 8 + 2).
    ASSERT_TRUE(f.encodeToMemory(out, FORMAT_WAV));
    EXPECT_EQ(out.size(), 44u);
    EXPECT_EQ(out[22], 0);  // channel count 0
    ASSERT_TRUE(f.encodeToMemory(out, FORMAT_AIFF));
    EXPECT_EQ(out.size(), 54u);
}

TEST(SampleFileWriter, ShorterChannelsArePaddedWithZeroNotReadPastTheirEnd) {
    SampleFile<float> f;
    f.samples = {{0.5f, 0.5f, 0.5f}, {0.5f}};
    f.setBitsPerSample(16);
    std::vector<uint8_t> out;
    // The frame count comes from channel 0 (3 frames); channel 1's two missing samples are written
    // as 0.
    ASSERT_TRUE(f.encodeToMemory(out, FORMAT_WAV));
    ByteWriter w;
    w.le16(16383).le16(16383).le16(16383).le16(0).le16(16383).le16(0);
    EXPECT_EQ(Bytes(out.begin() + 44, out.end()), w.b);
}

// ---------------------------------------------------------------------------------
// Files: writeFile, messages and state of writing
// ---------------------------------------------------------------------------------

TEST_F(SampleFileTest, WriteFileDispatch) {
    SampleFile<float> f = preparedFile();
    const Snapshot<float> before(f);
    const std::string path = dir.file("out");
    std::string out = captureStdout([&] {
        // Formats without a writer, including an enum value outside the named ones, give false,
        // print nothing and create no file.
        EXPECT_FALSE(f.writeFile(path, FORMAT_NONE));
        EXPECT_FALSE(f.writeFile(path, FORMAT_UNKNOWN));
        EXPECT_FALSE(f.writeFile(path, static_cast<SampleFileFormat>(17)));
    });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(path));

    out = captureStdout([&] { EXPECT_TRUE(f.writeFile(path, FORMAT_WAV)); });
    EXPECT_EQ(out, "");
    std::vector<uint8_t> expected;
    // writeFile's bytes equal encodeToMemory's, so the byte-exact tests above also cover what
    // reaches disk.
    ASSERT_TRUE(f.encodeToMemory(expected, FORMAT_WAV));
    EXPECT_EQ(readBytes(path), expected);

    out = captureStdout([&] { EXPECT_TRUE(f.writeFile(path + ".aif", FORMAT_AIFF)); });
    EXPECT_EQ(out, "");
    ASSERT_TRUE(f.encodeToMemory(expected, FORMAT_AIFF));
    EXPECT_EQ(readBytes(path + ".aif"), expected);

    // The writers only read the object.
    const Snapshot<float> after(f);
    EXPECT_EQ(after.samples, before.samples);
    EXPECT_EQ(after.rate, before.rate);
    EXPECT_EQ(after.bits, before.bits);
    EXPECT_EQ(after.loopStart, before.loopStart);
    EXPECT_EQ(after.format, before.format);
}

TEST_F(SampleFileTest, SaveWavAndSaveAiffUseTheirOwnDepth) {
    SampleFile<float> f = preparedFile();  // bitsPerSample 24
    const std::string wav = dir.file("a.wav");
    // saveWav writes 32-bit float whatever bitsPerSample holds, and f keeps its 24 afterwards;
    // both loop points are set, so the loop goes into the file too.
    ASSERT_TRUE(f.saveWav(wav));  // 32-bit float by default
    SampleFile<float> g;
    ASSERT_TRUE(g.readFile(wav));
    EXPECT_EQ(g.bitsPerSample(), 32);
    EXPECT_EQ(g.samples, f.samples);
    EXPECT_EQ(g.loopStart(), 1);
    EXPECT_EQ(g.loopEnd(), 2);
    EXPECT_EQ(f.bitsPerSample(), 24);
    const std::string aif = dir.file("a.aif");
    // saveAiff takes the depth as an argument, and the rate 22050 is in the AIFF table.
    ASSERT_TRUE(f.saveAiff(aif, 16));
    ASSERT_TRUE(g.readFile(aif));
    EXPECT_EQ(g.bitsPerSample(), 16);
    EXPECT_EQ(g.sampleRate(), 22050u);
}

TEST_F(SampleFileTest, WriteWithoutEncodingGivesFalseNoMessageNoFile) {
    // A depth with no encoding makes the write fail silently, unlike the rate and size failures
    // below, which print a message.
    for (int bits : {0, 7, 12, 20, 64, -16}) {
        SampleFile<float> f;
        f.samples = {{0.1f}};
        f.setBitsPerSample(bits);
        const std::string path = dir.file("nobits" + std::to_string(bits));
        const std::string out = captureStdout([&] {
            EXPECT_FALSE(f.writeFile(path + ".wav", FORMAT_WAV)) << bits;
            EXPECT_FALSE(f.writeFile(path + ".aif", FORMAT_AIFF)) << bits;
        });
        EXPECT_EQ(out, "") << bits;
        EXPECT_FALSE(std::filesystem::exists(path + ".wav"));
        EXPECT_FALSE(std::filesystem::exists(path + ".aif"));
    }
    // 32 bits has no AIFF encoding.
    SampleFile<float> f;
    f.samples = {{0.1f}};
    f.setBitsPerSample(32);
    EXPECT_EQ(captureStdout([&] { EXPECT_FALSE(f.writeFile(dir.file("x.aif"), FORMAT_AIFF)); }), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.aif")));
    // Without frames there is nothing to encode: the header is written.
    SampleFile<float> empty;
    empty.setBitsPerSample(12);
    // A depth of 12 with no frames still succeeds, so the depth is only rejected when a sample has
    // to be encoded.
    EXPECT_TRUE(empty.writeFile(dir.file("empty.wav"), FORMAT_WAV));
    EXPECT_EQ(readBytes(dir.file("empty.wav")).size(), 44u);
}

TEST_F(SampleFileTest, AiffRateOutsideTheTableCannotBeSaved) {
    SampleFile<float> f;
    f.samples = {{0.1f, 0.2f}};
    // 12000 is not in the AIFF rate table; this failure, unlike a bad depth, prints the save
    // message with the path.
    f.setRate(12000);
    const std::string path = dir.file("rate.aif");
    const std::string out = captureStdout([&] { EXPECT_FALSE(f.writeFile(path, FORMAT_AIFF)); });
    EXPECT_EQ(out, "ERROR: couldn't save file to " + path + "\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    // An existing file of that name is left untouched.
    writeBytes(path, {1, 2, 3});
    EXPECT_EQ(captureStdout([&] { EXPECT_FALSE(f.writeFile(path, FORMAT_AIFF)); }),
              "ERROR: couldn't save file to " + path + "\n");
    EXPECT_EQ(readBytes(path), (Bytes{1, 2, 3}));
    // The same happens without frames (the header alone is 10 bytes short).
    SampleFile<float> g;
    // 44101 is likewise outside the table.
    g.setRate(44101);
    EXPECT_EQ(captureStdout([&] { EXPECT_FALSE(g.writeFile(path, FORMAT_AIFF)); }),
              "ERROR: couldn't save file to " + path + "\n");
}

TEST_F(SampleFileTest, OversizedWriteFailsTheSizeCheck) {
    // 70000 channels x 16384 frames x 4 bytes = 4.58e9 bytes: the 32-bit data size
    // cannot hold it (the frame count comes from channel 0; the others are never read).
    SampleFile<float> f;
    f.samples.assign(70000, std::vector<float>());
    f.samples[0].resize(16384);
    f.setBitsPerSample(32);
    const std::string path = dir.file("huge.wav");
    const std::string out = captureStdout([&] { EXPECT_FALSE(f.writeFile(path, FORMAT_WAV)); });
    EXPECT_EQ(out, "ERROR: couldn't save file to " + path + "\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Paths that cannot be opened (a missing directory, a directory, an empty name, a name holding a
// NUL) give false and print nothing.
TEST_F(SampleFileTest, UncreatableOutputGivesFalseWithoutMessage) {
    SampleFile<float> f = preparedFile();
    std::string out = captureStdout([&] {
        EXPECT_FALSE(f.writeFile(dir.file("no/such/dir/x.wav"), FORMAT_WAV));
        EXPECT_FALSE(f.writeFile(dir.path(), FORMAT_WAV));  // a directory
        EXPECT_FALSE(f.writeFile("", FORMAT_WAV));
        // The explicit length of 7 keeps the NUL inside the std::string.
        EXPECT_FALSE(f.writeFile(std::string("a\0b.wav", 7), FORMAT_WAV));
    });
    EXPECT_EQ(out, "");
    // The failed write onto the directory path must not have removed or replaced the directory.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

// Writing over an existing file keeps its permission bits (0640 here), and afterwards the
// directory holds only that one file, so nothing extra used during the save is left behind.
TEST_F(SampleFileTest, SaveReplacesAtomicallyKeepsModeAndLeavesNoTemporary) {
    SampleFile<float> f = preparedFile();
    const std::string path = dir.file("keep.wav");
    writeBytes(path, {9, 9, 9});
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(f.writeFile(path, FORMAT_WAV));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(f.encodeToMemory(expected, FORMAT_WAV));
    EXPECT_EQ(readBytes(path), expected);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_EQ(e.path().filename().string(), "keep.wav");
    }
    EXPECT_EQ(entries, 1);
    // A failing save (no encoding) leaves the previous file as it was.
    SampleFile<float> bad = preparedFile();
    bad.setBitsPerSample(12);
    // A save that fails for lack of an encoding leaves the earlier file byte for byte.
    EXPECT_FALSE(bad.writeFile(path, FORMAT_WAV));
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(SampleFileTest, SaveThroughASymlinkReplacesItsTarget) {
    SampleFile<float> f = preparedFile();
    const std::string target = dir.file("target.wav");
    const std::string link = dir.file("link.wav");
    writeBytes(target, {1});
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(f.writeFile(link, FORMAT_WAV));
    // The link itself stays a link, while its target receives the new bytes.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(f.encodeToMemory(expected, FORMAT_WAV));
    EXPECT_EQ(readBytes(target), expected);
}

TEST_F(SampleFileTest, SaveToADeviceWritesIntoIt) {
    SampleFile<float> f = preparedFile();
    EXPECT_TRUE(f.writeFile("/dev/null", FORMAT_WAV));
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // The write goes into the device, and the path is still a character device afterwards.
    EXPECT_TRUE(S_ISCHR(st.st_mode));  // still the device
}

// ---------------------------------------------------------------------------------
// Reading: messages and the state after each failure
// ---------------------------------------------------------------------------------

template <typename T>
static void expectUnchanged(const SampleFile<T>& f, const Snapshot<T>& s, bool formatToo = true) {
    // Refused reads pass formatToo = false, because a read that gets as far as telling WAV from
    // AIFF records that format even when it fails.
    if (formatToo) {
        EXPECT_EQ(f.fileFormat(), s.format);
    }
    EXPECT_EQ(f.sampleRate(), s.rate);
    EXPECT_EQ(f.bitsPerSample(), s.bits);
    EXPECT_EQ(f.loopStart(), s.loopStart);
    EXPECT_EQ(f.loopEnd(), s.loopEnd);
    EXPECT_EQ(f.samples, s.samples);
}

namespace {
void SampleFileTest::expectRefused(const Bytes& bytes, const std::string& message, SampleFileFormat format) {
    // A refused read must print exactly the message, return false and set the detected format,
    // while rate, depth, loop and samples keep preparedFile's values.
    SampleFile<float> f = preparedFile();
    const Snapshot<float> before(f);
    bool ok = true;
    EXPECT_EQ(load(f, bytes, &ok), message);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.fileFormat(), format);
    expectUnchanged(f, before, false);
}
}  // namespace

TEST_F(SampleFileTest, MissingFileGivesTwoLinesAndChangesNothing) {
    SampleFile<float> f = preparedFile();
    const Snapshot<float> before(f);
    const std::string path = dir.file("does-not-exist.wav");
    std::string out = captureStdout([&] { EXPECT_FALSE(f.readFile(path)); });
    // A missing file prints the message followed by the path on its own line, and even the format
    // stays preparedFile's FORMAT_NONE.
    EXPECT_EQ(out, std::string(CANT_LOAD) + path + "\n");
    expectUnchanged(f, before);
    // A name holding characters a terminal acts on is printed quoted, with
    // them escaped, and so is a byte that is not UTF-8.
    out = captureStdout([&] {
        EXPECT_FALSE(
            f.readFile(dir.file("a\x1b[31m\xe2\x80\xae\xff"
                                "b.wav")));
    });
    EXPECT_EQ(out, std::string(CANT_LOAD) + "\"" + dir.file("a\\x1b[31m\\u202e\\xffb.wav") + "\"\n");
}

TEST_F(SampleFileTest, OnlyRegularFilesAreRead) {
    SampleFile<float> f = preparedFile();
    const Snapshot<float> before(f);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory, a FIFO, devices and the empty name are all refused like a missing file; a FIFO
    // with no writer would block, and /dev/zero and /dev/urandom never end.
    for (const std::string& path : {dir.path(), fifo, std::string("/dev/null"), std::string("/dev/zero"),
                                    std::string("/dev/urandom"), std::string("")}) {
        std::string out = captureStdout([&] { EXPECT_FALSE(f.readFile(path)) << path; });
        EXPECT_EQ(out, std::string(CANT_LOAD) + path + "\n");
        expectUnchanged(f, before);
    }
    // A name with a NUL inside is not cut short at the NUL.
    const std::string real = dir.file("real.wav");
    WavFields s;
    s.data = pcm16({1});
    writeBytes(real, makeWav(s));
    const std::string withNul = real + std::string("\0x", 2);
    std::string out = captureStdout([&] { EXPECT_FALSE(f.readFile(withNul)); });
    // The name is printed whole, with the NUL escaped as \x00 and the name quoted, rather than
    // falling back to the real file before the NUL.
    EXPECT_EQ(out, std::string(CANT_LOAD) + "\"" + real + "\\x00x\"\n");
    expectUnchanged(f, before);
}

TEST_F(SampleFileTest, FilesOfTwoGigabytesOrMoreAreRefused) {
    SampleFile<float> f = preparedFile();
    const Snapshot<float> before(f);
    const std::string path = dir.file("sparse.wav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "RIFF", 4), 4);
    // A file of exactly 2^31 bytes is refused with the load message before any decoding, although
    // it starts with "RIFF".
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0);  // sparse: takes no disk space
    ::close(fd);
    std::string out = captureStdout([&] { EXPECT_FALSE(f.readFile(path)); });
    EXPECT_EQ(out, std::string(CANT_LOAD) + path + "\n");
    expectUnchanged(f, before);
}

TEST_F(SampleFileTest, UnknownTypeAndShortFiles) {
    // None of these starts with "RIFF" or "FORM" (lowercase "riff" included), so each prints the
    // type error and sets FORMAT_UNKNOWN.
    for (const Bytes& bytes : {Bytes{}, Bytes{'R'}, Bytes{'R', 'I', 'F'}, Bytes{'F', 'O', 'R'},
                               Bytes{'O', 'g', 'g', 'S', 0, 0, 0, 0}, Bytes{'r', 'i', 'f', 'f', 1, 2, 3, 4, 5}}) {
        expectRefused(bytes, TYPE_ERROR, FORMAT_UNKNOWN);
    }
    SampleFile<float> m;
    // A null buffer of size 0 takes the same path as an empty file.
    EXPECT_EQ(captureStdout([&] { EXPECT_FALSE(m.readFromMemory(nullptr, 0)); }), TYPE_ERROR);
    EXPECT_EQ(m.fileFormat(), FORMAT_UNKNOWN);
}

TEST_F(SampleFileTest, WavContainerRejections) {
    WavFields s;
    s.data = pcm16({1, 2});
    // makeWav puts "WAVE" at 8, "fmt " at 12 and "data" at 36; changing a single byte of any of
    // them makes the file invalid while its format stays WAV.
    const Bytes good = makeWav(s);
    std::vector<Bytes> cases;
    {  // no "data"
        Bytes b = good;
        b[36] = 'D';
        cases.push_back(b);
    }
    {  // no "fmt"
        Bytes b = good;
        b[12] = 'F';
        cases.push_back(b);
    }
    {  // not "WAVE"
        Bytes b = good;
        b[8] = 'w';
        cases.push_back(b);
    }
    cases.push_back(Bytes{'R', 'I', 'F', 'F'});
    cases.push_back(Bytes{'R', 'I', 'F', 'F', 'd', 'a', 't', 'a', 'f', 'm', 't', ' '});  // 12 bytes, no WAVE
    {  // "data" only as the last four bytes: not found
        ByteWriter w;
        // By findTag's rule a tag ending on the last byte is not found, so this "data" does not
        // count.
        w.tag("RIFF").le32(0).tag("WAVEfmt ").zeros(20).tag("data");
        cases.push_back(w.b);
    }
    for (const Bytes& b : cases) {
        expectRefused(b, WAV_INVALID, FORMAT_WAV);
    }
}

// One header defect given through WavFields, with the message it must print.
struct WavCheckCase {
    const char* name;
    WavFields spec;
    const char* message;
};

class WavCheckTable : public SampleFileTest, public ::testing::WithParamInterface<WavCheckCase> {};

TEST_P(WavCheckTable, MessageAndState) {
    // These checks run after the fmt fields are read, so the format, rate and depth already hold
    // the file's values while samples and loop stay as they were.
    const WavCheckCase& c = GetParam();
    SampleFile<float> f = preparedFile();
    const Snapshot<float> before(f);
    bool ok = true;
    EXPECT_EQ(load(f, makeWav(c.spec), &ok), c.message);
    EXPECT_FALSE(ok);
    // format, rate and bit depth hold the file's values; samples and loop unchanged.
    EXPECT_EQ(f.fileFormat(), FORMAT_WAV);
    EXPECT_EQ(f.sampleRate(), c.spec.rate);
    // spec.bits is an int while the file stores 16 bits; the int16_t cast makes the NegativeBits
    // row's -16 compare equal to what is read back.
    EXPECT_EQ(f.bitsPerSample(), static_cast<int16_t>(c.spec.bits));
    EXPECT_EQ(f.samples, before.samples);
    EXPECT_EQ(f.loopStart(), before.loopStart);
    EXPECT_EQ(f.loopEnd(), before.loopEnd);
}

// The base is a mono 16-bit 32000 Hz file of two samples; each row changes only the fields it
// names, so the ByteRate row's 64001 is one more than 32000 × 2 bytes.
static WavFields wavWith(std::function<void(WavFields&)> change) {
    WavFields s;
    s.rate = 32000;
    s.data = pcm16({5, 6});
    change(s);
    return s;
}

// The paired rows pin the order of the checks: compression comes before the channel count (code 0
// with 3 channels reports compression), and the byte rate comes before the depth (12 bits with a
// bad byte rate reports inconsistency). Code 65534 counts as compressed, and 64-bit float gets the
// depth message.
INSTANTIATE_TEST_SUITE_P(
    Messages, WavCheckTable,
    ::testing::Values(WavCheckCase{"Adpcm", wavWith([](WavFields& s) { s.formatCode = 2; }), WAV_COMPRESSED},
                      WavCheckCase{"Extensible", wavWith([](WavFields& s) { s.formatCode = 65534; }), WAV_COMPRESSED},
                      WavCheckCase{"Alaw", wavWith([](WavFields& s) {
                                       s.formatCode = 6;
                                       s.bits = 8;
                                   }),
                                   WAV_COMPRESSED},
                      WavCheckCase{"CompressedBeforeChannels", wavWith([](WavFields& s) {
                                       s.formatCode = 0;
                                       s.channels = 3;
                                   }),
                                   WAV_COMPRESSED},
                      WavCheckCase{"ThreeChannels", wavWith([](WavFields& s) { s.channels = 3; }), WAV_CHANNELS},
                      WavCheckCase{"NoChannel", wavWith([](WavFields& s) { s.channels = 0; }), WAV_CHANNELS},
                      WavCheckCase{"NegativeChannels", wavWith([](WavFields& s) { s.channels = 0xFFFF; }),
                                   WAV_CHANNELS},
                      WavCheckCase{"ByteRate", wavWith([](WavFields& s) { s.byteRate = 64001; }), WAV_INCONSISTENT},
                      WavCheckCase{"BlockAlign", wavWith([](WavFields& s) { s.blockAlign = 4; }), WAV_INCONSISTENT},
                      WavCheckCase{"ByteRateBeforeBits", wavWith([](WavFields& s) {
                                       s.bits = 12;
                                       s.byteRate = 1;
                                   }),
                                   WAV_INCONSISTENT},
                      WavCheckCase{"TwelveBits", wavWith([](WavFields& s) { s.bits = 12; }), WAV_BITS},
                      WavCheckCase{"SixtyFourBitFloat", wavWith([](WavFields& s) {
                                       s.formatCode = 3;
                                       s.bits = 64;
                                   }),
                                   WAV_BITS},
                      WavCheckCase{"ZeroBits", wavWith([](WavFields& s) { s.bits = 0; }), WAV_BITS},
                      WavCheckCase{"NegativeBits", wavWith([](WavFields& s) {
                                       s.bits = -16;
                                       s.blockAlign = 0xFFFE;
                                   }),
                                   WAV_BITS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SampleFileTest, FmtFieldsPastTheEndAreInvalid) {
    ByteWriter w;
    // "data" comes before "fmt ", and the fmt fields stop after the rate, so reading the byte rate
    // and later fields would run past the end; this must be refused as invalid.
    w.tag("RIFF").le32(0).tag("WAVE").tag("data").le32(0).tag("fmt ").le32(16).le16(1).le16(1).le32(44100);
    expectRefused(w.b, WAV_INVALID, FORMAT_WAV);
}

// ---------------------------------------------------------------------------------
// WAV edge cases and the hardening against hostile files
// ---------------------------------------------------------------------------------

TEST_F(SampleFileTest, FmtIsReadFromItsFirstOccurrence) {
    // A LIST chunk holding "fmt" and fields of an 8-bit mono 8000 Hz file precedes the real "fmt ".
    ByteWriter list;
    // tag("fmt") writes three bytes and u8(0) makes a fourth; this "fmt" is the first match in the
    // file, so its fields (mono, 8000 Hz, 8 bits) are the ones read instead of the stereo 16-bit
    // ones.
    list.tag("LIST").le32(28).tag("fmt").u8(0).le32(16).le16(1).le16(1).le32(8000).le32(8000).le16(1).le16(8);
    WavFields s;
    s.before = list.b;
    s.channels = 2;
    s.bits = 16;
    // Read as four 8-bit mono samples: 0x00 → -1, 0x80 → 0, 0xFF → 127/128, 0x7F → -1/128.
    s.data = {0x00, 0x80, 0xFF, 0x7F};
    SampleFile<float> f;
    bool ok = false;
    EXPECT_EQ(load(f, makeWav(s), &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.sampleRate(), 8000u);
    EXPECT_EQ(f.bitsPerSample(), 8);
    ASSERT_EQ(f.channelCount(), 1);
    EXPECT_EQ(f.samples[0], (std::vector<float>{-1.0f, 0.0f, 127 / 128.f, -1 / 128.f}));
}

TEST_F(SampleFileTest, SmplLoopIsRead) {
    WavFields s;
    s.data = pcm16({0, 1, 2, 3});
    // withSmpl makes makeWav add a smpl chunk holding loopStart and loopEnd.
    s.withSmpl = true;
    s.loopStart = 1;
    s.loopEnd = 3;
    SampleFile<float> f;
    bool ok = false;
    EXPECT_EQ(load(f, makeWav(s), &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.loopStart(), 1);
    EXPECT_EQ(f.loopEnd(), 3);
    EXPECT_TRUE(f.hasLoop());
    // Loop points are taken as the file gives them, negative ones included.
    s.loopStart = -7;
    s.loopEnd = 0x7FFFFFFF;
    EXPECT_EQ(load(f, makeWav(s), &ok), "");
    EXPECT_EQ(f.loopStart(), -7);
    EXPECT_EQ(f.loopEnd(), 0x7FFFFFFF);
}

// A smpl chunk with no loops, or no smpl chunk at all, resets both points to NO_LOOP_POINT over
// preparedFile's 1 and 2, unlike an AIFF read, which keeps them.
TEST_F(SampleFileTest, SmplWithoutLoopsOrWithoutAChunkClearsTheLoop) {
    WavFields s;
    s.data = pcm16({0, 1});
    s.withSmpl = true;
    s.smplLoops = 0;
    s.loopStart = 1;
    s.loopEnd = 1;
    SampleFile<float> f = preparedFile();
    bool ok = false;
    EXPECT_EQ(load(f, makeWav(s), &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.loopStart(), NO_LOOP_POINT);
    EXPECT_EQ(f.loopEnd(), NO_LOOP_POINT);
    SampleFile<float> g = preparedFile();
    s.withSmpl = false;
    EXPECT_EQ(load(g, makeWav(s), &ok), "");
    EXPECT_EQ(g.loopStart(), NO_LOOP_POINT);
    EXPECT_EQ(g.loopEnd(), NO_LOOP_POINT);
}

TEST_F(SampleFileTest, SmplFieldsPastTheEndMeanNoLoop) {
    WavFields s;
    s.data = pcm16({0, 1});
    const Bytes base = makeWav(s);
    // "smpl" after the data with the loop count cut, then with the loop record cut.
    for (size_t extra : {5u, 20u, 36u, 39u, 40u, 52u, 59u}) {
        ByteWriter w;
        w.raw(base).tag("smpl").le32(60).zeros(28).le32(1).le32(0).le32(0).le32(0).le32(1).le32(1).le32(0).le32(0);
        w.b.resize(base.size() + extra);  // the chunk cut after `extra` bytes
        SampleFile<float> f = preparedFile();
        bool ok = false;
        EXPECT_EQ(load(f, w.b, &ok), "") << extra;
        ASSERT_TRUE(ok) << extra;
        EXPECT_EQ(f.loopStart(), NO_LOOP_POINT) << extra;
        EXPECT_EQ(f.loopEnd(), NO_LOOP_POINT) << extra;
        EXPECT_EQ(f.frameCount(), 2) << extra;
    }
    // With the whole record present the loop is read.
    ByteWriter w;
    // The record stops after the end point, without its last two words, and the loop is still
    // read, so the reader needs only the words up to the end point.
    w.raw(base).tag("smpl").le32(60).zeros(28).le32(1).le32(0).le32(0).le32(0).le32(1).le32(1);
    w.u8(0);  // so that nothing ends on the last byte
    SampleFile<float> f;
    EXPECT_EQ(load(f, w.b), "");
    EXPECT_EQ(f.loopStart(), 1);
    EXPECT_EQ(f.loopEnd(), 1);
}

TEST_F(SampleFileTest, EmptyDataChunkReadsAsNoFrames) {
    WavFields s;
    // An empty data chunk still yields the file's two channels, each with zero frames.
    s.channels = 2;
    SampleFile<float> f = preparedFile();
    bool ok = false;
    EXPECT_EQ(load(f, makeWav(s), &ok), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.frameCount(), 0);
    EXPECT_EQ(f.samples[1].size(), 0u);
}

TEST_F(SampleFileTest, DataChunkClaimingMoreYieldsTheWholeFramesPresent) {
    // Claims beyond the file, including ones with the top bit set, read only the bytes present, in
    // whole frames: 10 bytes / 4 per stereo frame = 2 frames, and the last half frame is dropped.
    for (uint32_t claim : {100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        WavFields s;
        s.channels = 2;
        s.data = pcm16({1, 2, 3, 4, 5});  // two whole stereo frames and half a frame
        s.dataSizeField = claim;
        SampleFile<float> f;
        bool ok = false;
        EXPECT_EQ(load(f, makeWav(s), &ok), "") << claim;
        ASSERT_TRUE(ok) << claim;
        EXPECT_EQ(f.frameCount(), 2) << claim;
        ASSERT_EQ(f.channelCount(), 2) << claim;
        EXPECT_EQ(f.samples[1], (std::vector<float>{2 / 32768.f, 4 / 32768.f}));
    }
    // A claim shorter than what follows reads the claim, in whole frames.
    WavFields s;
    s.channels = 2;
    s.data = pcm16({1, 2, 3, 4, 5, 6});
    // A claim of 7 bytes out of 12 present gives 7 / 4 = 1 whole frame.
    s.dataSizeField = 7;
    SampleFile<float> f;
    EXPECT_EQ(load(f, makeWav(s)), "");
    EXPECT_EQ(f.frameCount(), 1);
}

TEST_F(SampleFileTest, DataSizeFieldCutShortGivesNoFrames) {
    WavFields s;
    // Removing two bytes leaves half of the data size field; the read still succeeds, with one
    // channel and no frames, replacing preparedFile's two channels.
    const Bytes full = makeWav(s);            // ends with "data" and a size of 0
    Bytes cut(full.begin(), full.end() - 2);  // two bytes of the size field remain
    SampleFile<float> f = preparedFile();
    bool ok = false;
    EXPECT_EQ(load(f, cut, &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.channelCount(), 1);
    EXPECT_EQ(f.frameCount(), 0);
}

TEST_F(SampleFileTest, Float32RoundTripIsBitExactWithFormatCode3) {
    SampleFile<float> f;
    // Two channels of 257 frames, the second reversed, with a NaN and the smallest denormal placed
    // in them; all must come back with the same bits.
    const auto sig = testSignal(257, 3, 4.0f);
    f.samples = {sig, std::vector<float>(sig.rbegin(), sig.rend())};
    float nan;
    const uint32_t nanBits = 0x7FA00001u;  // signalling NaN payload
    std::memcpy(&nan, &nanBits, 4);
    f.samples[0][100] = nan;
    f.samples[1][5] = std::numeric_limits<float>::denorm_min();
    f.setBitsPerSample(32);
    f.setRate(96000);
    const std::string path = dir.file("f32.wav");
    ASSERT_TRUE(f.writeFile(path, FORMAT_WAV));
    const Bytes bytes = readBytes(path);
    // Bytes 20 and 21 are the fmt format code, little-endian: 3 for float.
    EXPECT_EQ(bytes[20], 3);
    EXPECT_EQ(bytes[21], 0);
    SampleFile<float> g;
    ASSERT_TRUE(g.readFile(path));
    ASSERT_EQ(g.channelCount(), 2);
    ASSERT_EQ(g.frameCount(), 257);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 257; ++i)
            ASSERT_EQ(floatBits(g.samples[c][i]), floatBits(f.samples[c][i])) << c << "," << i;
    EXPECT_EQ(g.sampleRate(), 96000u);
    EXPECT_EQ(g.bitsPerSample(), 32);
}

TEST_F(SampleFileTest, IntegerRoundTripsAtEveryDepth) {
    for (int bits : {8, 16, 24}) {
        for (SampleFileFormat fmt : {FORMAT_WAV, FORMAT_AIFF}) {
            SampleFile<float> f;
            // The signal's amplitude of 1.2 passes ±1, so each sample is compared with its clamped
            // value. The step is 2^-(bits-1), e.g. 1/32768 at 16 bits.
            f.samples = {testSignal(300, bits, 1.2f)};
            f.setBitsPerSample(bits);
            const std::string path = dir.file("rt" + std::to_string(bits) + (fmt == FORMAT_WAV ? ".wav" : ".aif"));
            ASSERT_TRUE(f.writeFile(path, fmt));
            SampleFile<float> g;
            ASSERT_TRUE(g.readFile(path));
            ASSERT_EQ(g.frameCount(), 300);
            EXPECT_EQ(g.fileFormat(), fmt);
            const double step = 1.0 / (1 << (bits - 1));
            for (int i = 0; i < 300; ++i) {
                const double s = std::clamp(static_cast<double>(f.samples[0][i]), -1.0, 1.0);
                // Truncation loses less than two steps (8 bits: the 255/256 scale and offset).
                EXPECT_NEAR(g.samples[0][i], s, 2.5 * step) << bits << " " << i;
            }
        }
    }
}

TEST_F(SampleFileTest, EightBitRoundTripValues) {
    for (SampleFileFormat fmt : {FORMAT_WAV, FORMAT_AIFF}) {
        SampleFile<float> f;
        // Encoding 0 at 8 bits truncates to 0x7F in WAV (0xFF in AIFF), so 0 comes back as -1/128,
        // and 1 comes back as 127/128.
        f.samples = {{-1.0f, 0.0f, 1.0f}};
        f.setBitsPerSample(8);
        const std::string path = dir.file(fmt == FORMAT_WAV ? "b8.wav" : "b8.aif");
        ASSERT_TRUE(f.writeFile(path, fmt));
        SampleFile<float> g;
        ASSERT_TRUE(g.readFile(path));
        ASSERT_GE(g.channelCount(), 1);
        EXPECT_EQ(g.samples[0], (std::vector<float>{-1.0f, -0.0078125f, 0.9921875f}));
    }
}

// ---------------------------------------------------------------------------------
// AIFF messages, state and edge cases
// ---------------------------------------------------------------------------------

TEST_F(SampleFileTest, AiffContainerRejections) {
    AiffFields s;
    s.data = {0, 1, 0, 2};
    std::vector<Bytes> cases;
    {
        // makeAiff puts "COMM" at 12 and "SSND" at 38; breaking either tag, or the form type
        // "AIFC", makes the file invalid while its format stays AIFF.
        Bytes b = makeAiff(s);
        b[12] = 'c';  // no COMM
        cases.push_back(b);
    }
    {
        Bytes b = makeAiff(s);
        b[38] = 's';  // no SSND
        cases.push_back(b);
    }
    {
        AiffFields c = s;
        c.formType = "AIFC";  // compressed AIFF
        cases.push_back(makeAiff(c));
    }
    // All tags are present but nothing follows them except one byte.
    cases.push_back(Bytes{'F', 'O', 'R', 'M', 'C', 'O', 'M', 'M', 'S', 'S', 'N', 'D', 0});
    for (const Bytes& b : cases) {
        expectRefused(b, AIFF_INVALID, FORMAT_AIFF);
    }
}

TEST_F(SampleFileTest, AiffRateOutsideTheTable) {
    AiffFields s;
    s.data = {0, 1};
    // Because the rate is outside the table, the stored rate becomes 4294967295, the 32-bit
    // pattern of aiffRateFromBytes's -1; the depth is already 16 from COMM, and samples and loop
    // stay.
    s.rateBytes = {0x40, 0x0E, 0xAC, 0x45, 0, 0, 0, 0, 0, 0};  // 44101
    SampleFile<float> f = preparedFile();
    const Snapshot<float> before(f);
    bool ok = true;
    EXPECT_EQ(load(f, makeAiff(s), &ok), AIFF_RATE);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.sampleRate(), 4294967295u);
    EXPECT_EQ(f.bitsPerSample(), 16);
    EXPECT_EQ(f.samples, before.samples);
    EXPECT_EQ(f.loopStart(), before.loopStart);
}

TEST_F(SampleFileTest, AiffChecksInOrder) {
    struct Case {
        uint16_t channels;
        int bits;
        const char* message;
    };
    // The rate is valid in every row. The channel count is checked before the depth (3 channels at
    // 32 bits reports channels), and 32 bits has no AIFF form; the rate and depth hold the file's
    // values afterwards.
    for (const Case& c : {Case{3, 16, AIFF_CHANNELS}, Case{0, 16, AIFF_CHANNELS}, Case{3, 32, AIFF_CHANNELS},
                          Case{1, 32, AIFF_BITS}, Case{2, 12, AIFF_BITS}, Case{1, 0, AIFF_BITS}}) {
        AiffFields s;
        s.channels = c.channels;
        s.bits = c.bits;
        s.frames = 1;
        s.rateBytes = rate80(48000);
        s.data = {0, 0, 0, 0};
        SampleFile<float> f = preparedFile();
        const Snapshot<float> before(f);
        bool ok = true;
        EXPECT_EQ(load(f, makeAiff(s), &ok), c.message) << c.channels << " " << c.bits;
        EXPECT_FALSE(ok);
        EXPECT_EQ(f.sampleRate(), 48000u);
        EXPECT_EQ(f.bitsPerSample(), c.bits);
        EXPECT_EQ(f.samples, before.samples);
    }
}

TEST_F(SampleFileTest, AiffMetadataRejections) {
    AiffFields base;
    base.channels = 2;
    // A stereo 16-bit file of two frames (8 data bytes), so a correct SSND size is 8 + 8 = 16.
    // Each case below is refused with the metadata message, samples unchanged, rate and depth
    // taken from the file.
    base.data = {0, 1, 0, 2, 0, 3, 0, 4};
    std::vector<std::pair<const char*, Bytes>> cases;
    {
        AiffFields s = base;
        s.ssndSizeField = 8 + 8 + 1;  // one byte larger
        cases.push_back({"size+1", makeAiff(s)});
    }
    {
        AiffFields s = base;
        s.ssndSizeField = 8 + 8 - 1;
        cases.push_back({"size-1", makeAiff(s)});
    }
    {
        AiffFields s = base;
        s.ssndSizeField = 7;  // below 8
        cases.push_back({"size7", makeAiff(s)});
    }
    {
        AiffFields s = base;
        s.frames = 3;  // more frames than the chunk holds
        s.ssndSizeField = 3 * 4 + 8;
        cases.push_back({"past end", makeAiff(s)});
    }
    {
        Bytes b = makeAiff(base);
        // SSND is at 38, its size at 42 and the big-endian offset at 46, so byte 49 is the
        // offset's lowest byte.
        b[46 + 3] = 0xF0;  // offset far past the end
        cases.push_back({"offset", b});
    }
    {
        // Frame count x frame bytes wraps to 8 in 32 bits: must not be taken as 2 frames.
        AiffFields s = base;
        s.frames = 0x40000002;  // x 4 bytes = 2^32 + 8
        s.ssndSizeField = 8 + 8;
        cases.push_back({"wrap", makeAiff(s)});
    }
    {
        // SSND fields cut by the end of the file.
        Bytes b = makeAiff(base);
        // 38 + 4 + 5 keeps the SSND tag, its size field and one byte of the offset.
        b.resize(38 + 4 + 5);
        cases.push_back({"ssnd cut", b});
    }
    for (const auto& [name, bytes] : cases) {
        SampleFile<float> f = preparedFile();
        const Snapshot<float> before(f);
        bool ok = true;
        EXPECT_EQ(load(f, bytes, &ok), AIFF_METADATA) << name;
        EXPECT_FALSE(ok) << name;
        EXPECT_EQ(f.samples, before.samples) << name;
        EXPECT_EQ(f.sampleRate(), 44100u) << name;
        EXPECT_EQ(f.bitsPerSample(), 16) << name;
    }
}

TEST_F(SampleFileTest, AiffCommFieldsPastTheEnd) {
    // "COMM" near the end (after SSND), its fields cut.
    ByteWriter w;
    // COMM comes last with only 6 of its 18 field bytes (channels and part of the frame count), so
    // its fields run past the end.
    w.tag("FORM").be32(0).tag("AIFF").tag("SSND").be32(8).be32(0).be32(0).tag("COMM").be32(18).be16(1).be32(0);
    expectRefused(w.b, AIFF_METADATA, FORMAT_AIFF);
}

TEST_F(SampleFileTest, AiffOffsetMovesTheSamples) {
    AiffFields s;
    s.offset = 5;
    // 0x4000 and 0xC000 are 0.5 and -0.5 at 16 bits; they are read after skipping the 5 bytes the
    // offset names.
    s.data = {0x40, 0x00, 0xC0, 0x00};
    s.frames = 2;
    s.ssndSizeField = 4 + 8;
    SampleFile<float> f;
    bool ok = false;
    EXPECT_EQ(load(f, makeAiff(s), &ok), "");
    ASSERT_TRUE(ok);
    ASSERT_GE(f.channelCount(), 1);
    EXPECT_EQ(f.samples[0], (std::vector<float>{0.5f, -0.5f}));
}

TEST_F(SampleFileTest, AiffReadsEveryTableRate) {
    // Every rate in the table, written by rate80, reads back exactly.
    for (uint32_t r : SampleFile<float>::aiffRates()) {
        AiffFields s;
        s.rateBytes = rate80(r);
        s.data = {0, 1};
        SampleFile<float> f;
        bool ok = false;
        EXPECT_EQ(load(f, makeAiff(s), &ok), "") << r;
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.sampleRate(), r);
    }
}

TEST_F(SampleFileTest, AiffAfterWavKeepsTheWavLoop) {
    WavFields w;
    w.data = pcm16({0, 1, 2, 3});
    w.withSmpl = true;
    w.loopStart = 1;
    w.loopEnd = 2;
    SampleFile<float> f;
    // The WAV read sets a loop of 1 to 2, which the following AIFF read must keep while it
    // replaces the samples and format.
    EXPECT_EQ(load(f, makeWav(w), nullptr, "a.wav"), "");
    AiffFields a;
    a.data = {0, 1, 0, 2};
    bool ok = false;
    EXPECT_EQ(load(f, makeAiff(a), &ok, "b.aif"), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.fileFormat(), FORMAT_AIFF);
    EXPECT_EQ(f.frameCount(), 2);
    EXPECT_EQ(f.loopStart(), 1);
    EXPECT_EQ(f.loopEnd(), 2);
}

TEST_F(SampleFileTest, ReadFromMemoryMatchesReadFile) {
    WavFields s;
    s.channels = 2;
    s.bits = 24;
    s.data = {1, 0, 0, 2, 0, 0};
    const Bytes b = makeWav(s);
    SampleFile<float> a, m;
    EXPECT_EQ(load(a, b), "");
    // The memory path must give the same samples as the file path and also record the format.
    EXPECT_TRUE(m.readFromMemory(b.data(), b.size()));
    EXPECT_EQ(a.samples, m.samples);
    EXPECT_EQ(m.fileFormat(), FORMAT_WAV);
}

// The double form reads 32-bit integers exactly and converts float files through float.
TEST_F(SampleFileTest, DoubleFormReadsAndWrites) {
    WavFields s;
    s.bits = 32;
    ByteWriter w;
    w.le32(0x7FFFFFFF).le32(0x12345678);
    s.data = w.b;
    SampleFile<double> d;
    EXPECT_EQ(load(d, makeWav(s)), "");
    ASSERT_EQ(d.frameCount(), 2);
    // 32-bit integer WAV is divided by 2^31, and the double form keeps all 31 bits of 0x7FFFFFFF.
    EXPECT_EQ(d.samples[0][0], 2147483647.0 / 2147483648.0);
    EXPECT_EQ(d.samples[0][1], 305419896.0 / 2147483648.0);
    // Writing at 24 bits scales by 2^23 and truncates: 0x7FFFFFFF / 2^31 × 2^23 clamps to 8388607,
    // and 0x12345678 becomes 0x123456.
    d.setBitsPerSample(24);
    const std::string path = dir.file("d24.wav");
    ASSERT_TRUE(d.writeFile(path, FORMAT_WAV));
    SampleFile<double> e;
    ASSERT_TRUE(e.readFile(path));
    ASSERT_EQ(e.frameCount(), 2);
    EXPECT_EQ(e.samples[0][0], 8388607.0 / 8388608.0);
    EXPECT_EQ(e.samples[0][1], static_cast<double>(0x123456) / 8388608.0);
}

// ---------------------------------------------------------------------------------
// Nothing throws out of SampleFile
// ---------------------------------------------------------------------------------

namespace {
// Limits the address space of this (forked) process to its current size plus `extra`.
bool limitAddressSpace(size_t extra) {
    // The first field of /proc/self/statm is the process's total size in pages; the limit is that
    // size plus extra, so larger allocations fail. It is only called inside EXPECT_EXIT children,
    // so the test process itself is not limited.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages)) return false;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const struct rlimit rl { limit, limit };
    return ::setrlimit(RLIMIT_AS, &rl) == 0;
}
}  // namespace

TEST_F(SampleFileTest, AllocationFailureWhileReadingReportsCantLoad) {
    // An 8-bit file of 24 MB decodes to 96 MB of floats, beyond the 48 MB allowed, so readFile
    // must meet an allocation failure, print the load message and leave samples and loop as they
    // were. Each failed check exits with its own code.
    if (kvtest::underAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run with a limited address space";
    // 24 MB of 8-bit mono samples decode to 96 MB of floats; the child may map 48 MB more.
    WavFields s;
    s.bits = 8;
    s.data.assign(24u << 20, 0x80);
    const std::string path = dir.file("big8.wav");
    writeBytes(path, makeWav(s));
    // The buffer is freed before the child measures its size, so it does not count toward the
    // limit.
    s.data.clear();
    s.data.shrink_to_fit();
    // The threadsafe style re-runs the test binary for the child instead of only forking it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SampleFile<float> f = preparedFile();
            const Snapshot<float> before(f);
            if (!limitAddressSpace(48u << 20)) std::_Exit(3);
            testing::internal::CaptureStdout();
            bool ok = true;
            try {
                ok = f.readFile(path);
            } catch (...) {
                std::_Exit(4);  // an exception escaped
            }
            const std::string out = testing::internal::GetCapturedStdout();
            if (ok) std::_Exit(5);
            if (out != std::string(CANT_LOAD) + path + "\n") std::_Exit(6);
            if (f.samples != before.samples || f.loopStart() != before.loopStart) std::_Exit(7);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SampleFileTest, AllocationFailureWhileWritingReportsCouldntSave) {
    if (kvtest::underAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run with a limited address space";
    // The escape character in the name must be printed escaped and quoted in the save message.
    const std::string path = dir.file("big\x1b[2J.wav");
    EXPECT_EXIT(
        {
            SampleFile<float> f;
            f.samples.assign(1, std::vector<float>(16u << 20, 0.25f));  // 64 MB of float WAV
            f.setBitsPerSample(32);
            if (!limitAddressSpace(24u << 20)) std::_Exit(3);
            testing::internal::CaptureStdout();
            bool ok = true;
            try {
                ok = f.writeFile(path, FORMAT_WAV);
            } catch (...) {
                std::_Exit(4);
            }
            const std::string out = testing::internal::GetCapturedStdout();
            if (ok) std::_Exit(5);
            if (out != "ERROR: couldn't save file to \"" + dir.file("big\\x1b[2J.wav") + "\"\n") std::_Exit(6);
            if (std::filesystem::exists(path)) std::_Exit(7);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SampleFileTest, AThrowingStandardOutputDoesNotThrowOutOfSampleFile) {
    // Every write to this buffer fails, which sets badbit on std::cout.
    struct FailingBuffer : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    } failing;
    std::streambuf* saved = std::cout.rdbuf();
    const std::ios_base::iostate savedMask = std::cout.exceptions();
    std::cout.rdbuf(&failing);                    // every write fails ...
    std::cout.exceptions(std::ios_base::badbit);  // ... and throws
    SampleFile<float> f;
    f.samples = {{0.1f}};
    f.setRate(12000);
    bool threw = false;
    try {
        // Each call prints something (load error, type error, save error for rate 12000, the info
        // block); with badbit exceptions enabled each print throws, and none may escape
        // SampleFile.
        EXPECT_FALSE(f.readFile(dir.file("missing.wav")));
        EXPECT_FALSE(f.readFromMemory(reinterpret_cast<const uint8_t*>("xx"), 2));
        EXPECT_FALSE(f.writeFile(dir.file("x.aif"), FORMAT_AIFF));
        f.printInfo();
    } catch (...) {
        threw = true;
    }
    // The mask is cleared first so that swapping the buffer back and clearing the state cannot
    // throw; the saved mask is restored only after the state is clean.
    std::cout.exceptions(std::ios_base::goodbit);
    std::cout.rdbuf(saved);
    std::cout.clear();
    std::cout.exceptions(savedMask);
    EXPECT_FALSE(threw);
}

TEST_F(SampleFileTest, ReadingAgainReusesTheObjectAndReplacesEverything) {
    WavFields a;
    a.channels = 2;
    a.data = pcm16({1, 2, 3, 4, 5, 6});
    WavFields b;
    b.data = pcm16({7, 8, 9, 10, 11});
    SampleFile<float> f;
    // Each read replaces the channel count in both directions, two to one and back to two, along
    // with every sample.
    EXPECT_EQ(load(f, makeWav(a), nullptr, "a.wav"), "");
    EXPECT_EQ(load(f, makeWav(b), nullptr, "b.wav"), "");
    ASSERT_EQ(f.channelCount(), 1);
    EXPECT_EQ(f.samples[0], (std::vector<float>{7 / 32768.f, 8 / 32768.f, 9 / 32768.f, 10 / 32768.f, 11 / 32768.f}));
    EXPECT_EQ(load(f, makeWav(a), nullptr, "a.wav"), "");
    ASSERT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.samples[1], (std::vector<float>{2 / 32768.f, 4 / 32768.f, 6 / 32768.f}));
}
