// SampleFile against Debian's sox and libsndfile. Every fixture is generated in
// the test run, into a scratch directory under the build tree.
//  - Files the tools write, at every supported format, bit depth, channel count
//    and AIFF rate, read sample for sample as libsndfile reads them (its float
//    read is the oracle for SampleFile<float>, its double read for SampleFile<double>).
//  - Files SampleFile writes are accepted by `sox --i` and read back by
//    libsndfile bit for bit, with the loop libsndfile reports.
//  - Formats SampleFile rejects give their fixed message.
// Tests skip (GTEST_SKIP) only when sox or libsndfile is absent from the build machine.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tests/modules/sampling/samplefile/SampleFileTestUtil.h"

#if SAMPLEFILE_HAVE_SNDFILE
#include <sndfile.h>
#endif

#ifndef SAMPLEFILE_SOX_PATH
// Without a configured path SOX is empty, and every sox-only case skips.
#define SAMPLEFILE_SOX_PATH ""
#endif

using namespace sftest;

namespace {

// Every file generated or written here holds this many frames. soxMake checks that sox reports
// that count.
constexpr int FRAMES = 1500;

const std::string SOX = SAMPLEFILE_SOX_PATH;

// An unbraced if, so callers wrap it in braces. Otherwise an else after it, as in the rejection
// test, would bind to this if.
#define REQUIRE_SOX() \
    if (SOX.empty()) GTEST_SKIP() << "sox was not found when the tests were configured"
#if SAMPLEFILE_HAVE_SNDFILE
// With libsndfile present this is a no-op, and the code in the following #if block runs.
#define REQUIRE_SNDFILE() (void)0
#else
// Without libsndfile the test skips here. The code that needs sndfile.h is compiled out anyway.
#define REQUIRE_SNDFILE() GTEST_SKIP() << "libsndfile was not found when the tests were configured"
#endif

// Runs sox with the given arguments; returns its exit status and output.
CommandResult sox(const std::string& args, Streams streams = Streams::Both) {
    // The sox path is quoted before the arguments are appended, because the whole string goes
    // through the shell.
    return runCommand(shellQuote(SOX) + " " + args, streams);
}

// A sox-generated file: white noise on channel 1, a sine on channel 2 (and a
// third tone when asked for three channels), repeatable (-R).
[[maybe_unused]] void soxMake(const std::string& path, const std::string& type, uint32_t rate, int channels, int bits,
                              const std::string& encoding) {
    // One synth type per channel: white noise alone for mono, a 441 Hz sine added for the second
    // channel and a 100 Hz square for the third.
    std::string synth = "whitenoise";
    if (channels >= 2) synth += " sine 441";
    if (channels >= 3) synth += " square 100";
    std::ostringstream cmd;
    // The null input gets the output's rate and channel count, so that sox neither
    // resamples nor remixes: the file holds exactly FRAMES frames of the synth.
    cmd << "-R -r " << rate << " -c " << channels << " -n -r " << rate << " -c " << channels << " -b " << bits << " -e "
        << encoding << " -t " << type << " " << shellQuote(path) << " synth " << FRAMES << "s " << synth;
    const CommandResult r = sox(cmd.str());
    ASSERT_EQ(r.status, 0) << cmd.str() << "\n" << r.output;
    // `sox --i -s` prints the sample count per channel. A different count would mean sox padded or
    // resampled the synth.
    ASSERT_EQ(sox("--i -s " + shellQuote(path), Streams::OutOnly).output, std::to_string(FRAMES) + "\n") << path;
}

#if SAMPLEFILE_HAVE_SNDFILE

// Both of libsndfile's reads of one file, interleaved frame by frame, together with its instrument
// chunk if it reports one.
struct SndRead {
    SF_INFO info{};
    std::vector<float> f;   // interleaved
    std::vector<double> d;  // interleaved
    bool hasInstrument = false;
    SF_INSTRUMENT instrument{};
};

::testing::AssertionResult sndRead(const std::string& path, SndRead& out) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    // The file handle is null here, so the message is the error from the failed open.
    if (sf == nullptr) return ::testing::AssertionFailure() << "libsndfile: " << sf_strerror(nullptr) << ": " << path;
    out.info = info;
    out.f.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
    out.d.assign(out.f.size(), 0.0);
    const sf_count_t nf = sf_readf_float(sf, out.f.data(), info.frames);
    // The float read leaves the file at its end, so it must be rewound before the double read can
    // fill d.
    sf_seek(sf, 0, SEEK_SET);
    const sf_count_t nd = sf_readf_double(sf, out.d.data(), info.frames);
    // hasInstrument is true only when libsndfile returns SF_TRUE, which it does when the file
    // carries instrument or loop data.
    out.hasInstrument = sf_command(sf, SFC_GET_INSTRUMENT, &out.instrument, sizeof out.instrument) == SF_TRUE;
    sf_close(sf);
    // Checked after sf_close, so the handle is closed on the failing path as well.
    if (nf != info.frames || nd != info.frames)
        return ::testing::AssertionFailure() << "libsndfile read " << nf << "/" << nd << " of " << info.frames;
    return ::testing::AssertionSuccess();
}

// Writes a libsndfile file of `channels` channels of the deterministic test signal.
void sndMake(const std::string& path, int format, uint32_t rate, int channels, float range = 1.0f) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = format;
    // An invalid format and subtype combination fails here, with its hex code, before any file is
    // opened.
    ASSERT_TRUE(sf_format_check(&info)) << "format 0x" << std::hex << format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // Callers pass ranges such as 1.1, beyond full scale. Clipping makes integer formats clamp at
    // full scale instead of wrapping.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> frames(static_cast<size_t>(FRAMES * channels));
    for (int c = 0; c < channels; ++c) {
        const auto sig = testSignal(FRAMES, 17 + c, range);
        // Interleaves the channels: channel c of frame i goes to i × channels + c.
        for (int i = 0; i < FRAMES; ++i) frames[static_cast<size_t>(i * channels + c)] = sig[static_cast<size_t>(i)];
    }
    ASSERT_EQ(sf_writef_float(sf, frames.data(), FRAMES), FRAMES);
    sf_close(sf);
}

// SampleFile<float> and SampleFile<double> read `path` exactly as libsndfile does.
void expectReadsLikeLibsndfile(const std::string& path, int channels, uint32_t rate, int bits) {
    SndRead ref;
    ASSERT_TRUE(sndRead(path, ref));
    ASSERT_EQ(ref.info.channels, channels);
    ASSERT_EQ(static_cast<uint32_t>(ref.info.samplerate), rate);

    SampleFile<float> f;
    bool ok = false;
    // readFile prints its errors on standard output, so a successful read must print nothing.
    EXPECT_EQ(captureStdout([&] { ok = f.readFile(path); }), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.channelCount(), channels);
    EXPECT_EQ(f.sampleRate(), rate);
    EXPECT_EQ(f.bitsPerSample(), bits);
    ASSERT_EQ(f.frameCount(), ref.info.frames);
    int mismatches = 0;
    for (int i = 0; i < f.frameCount() && mismatches < 5; ++i)
        for (int c = 0; c < channels; ++c) {
            const float want = ref.f[static_cast<size_t>(i * channels + c)];
            const float got = f.samples[static_cast<size_t>(c)][static_cast<size_t>(i)];
            if (floatBits(got) != floatBits(want)) {
                ADD_FAILURE() << "float frame " << i << " channel " << c << ": " << got << " != libsndfile " << want;
                ++mismatches;
            }
        }

    SampleFile<double> d;
    EXPECT_EQ(captureStdout([&] { ok = d.readFile(path); }), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(d.frameCount(), ref.info.frames);
    mismatches = 0;
    for (int i = 0; i < d.frameCount() && mismatches < 5; ++i)
        for (int c = 0; c < channels; ++c) {
            const double want = ref.d[static_cast<size_t>(i * channels + c)];
            const double got = d.samples[static_cast<size_t>(c)][static_cast<size_t>(i)];
            if (doubleBits(got) != doubleBits(want)) {
                ADD_FAILURE() << "double frame " << i << " channel " << c << ": " << got << " != libsndfile " << want;
                ++mismatches;
            }
        }
}

#endif  // SAMPLEFILE_HAVE_SNDFILE

// A readable format: bits, the sox encoding and the libsndfile subtype.
struct Depth {
    int bits;
    const char* soxEncoding;
    // Also used for the AIFF entries: ToolRead ORs it with SF_FORMAT_AIFF.
    int sndWavSubtype;
    const char* name;
};

#if SAMPLEFILE_HAVE_SNDFILE
// Without libsndfile its constants do not exist, so SND turns them into 0 and the tables keep
// their shape.
#define SND(x) x
#else
#define SND(x) 0
#endif

// 8-bit WAV is unsigned and 8-bit AIFF is signed, and only WAV offers 32-bit integer and float.
const Depth WAV_DEPTHS[] = {
    {8, "unsigned-integer", SND(SF_FORMAT_PCM_U8), "U8"},    {16, "signed-integer", SND(SF_FORMAT_PCM_16), "S16"},
    {24, "signed-integer", SND(SF_FORMAT_PCM_24), "S24"},    {32, "signed-integer", SND(SF_FORMAT_PCM_32), "S32"},
    {32, "floating-point", SND(SF_FORMAT_FLOAT), "Float32"},
};
const Depth AIFF_DEPTHS[] = {
    {8, "signed-integer", SND(SF_FORMAT_PCM_S8), "S8"},
    {16, "signed-integer", SND(SF_FORMAT_PCM_16), "S16"},
    {24, "signed-integer", SND(SF_FORMAT_PCM_24), "S24"},
};
// 22222 is an uncommon rate. WAV takes it, while the AIFF cases use only aiffRates().
const uint32_t WAV_RATES[] = {8000, 44100, 96000, 22222};

struct ReadCase {
    Depth depth;
    int channels;
    uint32_t rate;
};

// For example "S16_2ch_44100".
std::string readCaseName(const ReadCase& c) {
    return std::string(c.depth.name) + "_" + std::to_string(c.channels) + "ch_" + std::to_string(c.rate);
}

// 5 depths × 2 channel counts × 4 rates gives 40 cases.
std::vector<ReadCase> wavReadCases() {
    std::vector<ReadCase> v;
    for (const Depth& d : WAV_DEPTHS)
        for (int ch : {1, 2})
            for (uint32_t r : WAV_RATES) v.push_back({d, ch, r});
    return v;
}

// 3 depths × 2 channel counts × the number of rates aiffRates() returns.
std::vector<ReadCase> aiffReadCases() {
    std::vector<ReadCase> v;
    for (const Depth& d : AIFF_DEPTHS)
        for (int ch : {1, 2})
            for (uint32_t r : SampleFile<float>::aiffRates()) v.push_back({d, ch, r});
    return v;
}

// Each test gets its own ScratchDir, so fixed names such as "tool.wav" can be reused from test to
// test.
class ToolTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

}  // namespace

// ---------------------------------------------------------------------------------
// Files the tools write
// ---------------------------------------------------------------------------------

// A file of each readable format, written by sox or by libsndfile.
enum class Tool { Sox, Libsndfile };
struct ToolReadCase {
    Tool tool;
    SampleFileFormat format;
    ReadCase read;
};

// Both tools write both formats, so every ReadCase is made once by sox and once by libsndfile.
std::vector<ToolReadCase> toolReadCases() {
    std::vector<ToolReadCase> v;
    for (Tool tool : {Tool::Sox, Tool::Libsndfile})
        for (SampleFileFormat format : {FORMAT_WAV, FORMAT_AIFF})
            for (const ReadCase& r : format == FORMAT_WAV ? wavReadCases() : aiffReadCases())
                v.push_back({tool, format, r});
    return v;
}

// For example "SndAiff_S24_2ch_44100".
std::string toolReadCaseName(const ::testing::TestParamInfo<ToolReadCase>& info) {
    const ToolReadCase& c = info.param;
    return std::string(c.tool == Tool::Sox ? "Sox" : "Snd") + (c.format == FORMAT_WAV ? "Wav_" : "Aiff_") +
           readCaseName(c.read);
}

class ToolRead : public ToolTest, public ::testing::WithParamInterface<ToolReadCase> {};
TEST_P(ToolRead, ReadsAsLibsndfileDoes) {
    const ToolReadCase& t = GetParam();
    // sox is needed only for the sox cases. libsndfile is always needed, as the reference reader.
    if (t.tool == Tool::Sox) {
        REQUIRE_SOX();
    }
    REQUIRE_SNDFILE();
#if SAMPLEFILE_HAVE_SNDFILE
    const ReadCase& c = t.read;
    const bool aiff = t.format == FORMAT_AIFF;
    const std::string path = dir.file(aiff ? "tool.aiff" : "tool.wav");
    if (t.tool == Tool::Libsndfile) {
        // The range 1.1 drives the signal past full scale, so the clipping set up in sndMake is
        // part of what is compared.
        sndMake(path, (aiff ? SF_FORMAT_AIFF : SF_FORMAT_WAV) | c.depth.sndWavSubtype, c.rate, c.channels, 1.1f);
    } else {
        soxMake(path, aiff ? "aiff" : "wavpcm", c.rate, c.channels, c.depth.bits, c.depth.soxEncoding);
        if (!aiff) {
            const Bytes b = readBytes(path);
            ASSERT_GE(b.size(), 22u);
            // In a canonical WAV, byte 20 is the low byte of the fmt chunk's format code (12 bytes
            // of RIFF header, then the chunk id and size). 1 is integer PCM and 3 is IEEE float,
            // which rules out the extensible header.
            EXPECT_EQ(b[20], std::string(c.depth.soxEncoding) == "floating-point" ? 3 : 1);  // plain format code
        }
    }
    expectReadsLikeLibsndfile(path, c.channels, c.rate, c.depth.bits);
#endif
}
INSTANTIATE_TEST_SUITE_P(Tools, ToolRead, ::testing::ValuesIn(toolReadCases()), toolReadCaseName);

// ---------------------------------------------------------------------------------
// Files SampleFile writes
// ---------------------------------------------------------------------------------

namespace {

// One field of `sox --i` (standard output only: sox warns on standard error that
// a format-3 WAV lacks the extended fmt part, which the writer's 16-byte fmt chunk omits).
std::string soxInfo(const std::string& option, const std::string& path) {
    const CommandResult r = sox("--i " + option + " " + shellQuote(path), Streams::OutOnly);
    EXPECT_EQ(r.status, 0) << "sox --i " << option << " " << path << "\n" << r.output;
    std::string s = r.output;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// sox --i prints large rates in exponent form (2.8224e+06).
double soxRate(const std::string& path) { return std::stod(soxInfo("-r", path)); }

// `sox --i` accepts the file: exit status 0, and nothing on standard error but,
// for 32-bit float, the warning about the missing extended part of the fmt chunk.
void expectSoxAccepts(const std::string& path, int bits) {
    const CommandResult r = sox("--i " + shellQuote(path), Streams::ErrOnly);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string err = r.output;
    if (bits == 32) {
        const std::string warning = "WARN wav: wave header missing extended part of fmt chunk";
        // Removes everything up to and including the warning's line, so any other standard-error
        // text still fails the check.
        const size_t at = err.find(warning);
        if (at != std::string::npos) err.erase(0, err.find('\n', at) + 1);
    }
    EXPECT_EQ(err, "") << r.output;
}

// Fills a SampleFile with `channels` channels of the test signal, beyond full
// scale on purpose, with a NaN and infinities among them.
SampleFile<float> writerInput(int channels, uint32_t rate, int bits) {
    SampleFile<float> f;
    // Cleared first, so that the object holds exactly the requested channels.
    f.clearSamples();
    for (int c = 0; c < channels; ++c) f.samples.push_back(testSignal(FRAMES, 40 + c, 1.3f));
    f.samples[0][10] = std::numeric_limits<float>::infinity();
    f.samples[0][11] = -std::numeric_limits<float>::infinity();
    // Frames 10 and 11 are infinite at every depth. Frame 12 gets a NaN only at depths other than
    // 32.
    if (bits != 32) f.samples[0][12] = std::numeric_limits<float>::quiet_NaN();
    f.setRate(rate);
    f.setBitsPerSample(bits);
    return f;
}

struct WriteCase {
    int bits;
    int channels;
    bool loop;
    uint32_t rate;
};

}  // namespace

class WavWriterInterop : public ToolTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WavWriterInterop, SoxAcceptsAndLibsndfileReadsBack) {
    const WriteCase& c = GetParam();
    SampleFile<float> f = writerInput(c.channels, c.rate, c.bits);
    if (c.loop) {
        f.setLoopStart(100);
        f.setLoopEnd(1200);
    }
    const std::string path = dir.file("written.wav");
    ASSERT_TRUE(f.writeFile(path, FORMAT_WAV));

    // What SampleFile itself reads back.
    SampleFile<float> back;
    ASSERT_TRUE(back.readFile(path));
    ASSERT_EQ(back.frameCount(), FRAMES);
    // Only at 32 bits does the read-back have to match the input bit for bit. Lower depths
    // quantize, so from there on `back` is the reference that libsndfile must match.
    if (c.bits == 32) {
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < FRAMES; ++i) ASSERT_EQ(floatBits(back.samples[ch][i]), floatBits(f.samples[ch][i]));
    }
    // Without a loop, both points come back as NO_LOOP_POINT.
    EXPECT_EQ(back.loopStart(), c.loop ? 100 : NO_LOOP_POINT);
    EXPECT_EQ(back.loopEnd(), c.loop ? 1200 : NO_LOOP_POINT);

    // The sox checks run only when sox was found. They do not skip, so the libsndfile half still
    // runs without sox.
    if (!SOX.empty()) {
        expectSoxAccepts(path, c.bits);
        EXPECT_EQ(soxInfo("-c", path), std::to_string(c.channels));
        EXPECT_EQ(soxRate(path), c.rate);
        EXPECT_EQ(soxInfo("-b", path), std::to_string(c.bits));
        EXPECT_EQ(soxInfo("-s", path), std::to_string(FRAMES));
        EXPECT_EQ(soxInfo("-e", path), c.bits == 32  ? "Floating Point PCM"
                                       : c.bits == 8 ? "Unsigned Integer PCM"
                                                     : "Signed Integer PCM");
        // sox decodes the whole file too.
        const CommandResult r = sox(shellQuote(path) + " -n stat", Streams::OutOnly);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    // Placed after the sox checks, so those still run on a machine that lacks libsndfile.
    REQUIRE_SNDFILE();
#if SAMPLEFILE_HAVE_SNDFILE
    SndRead ref;
    ASSERT_TRUE(sndRead(path, ref));
    EXPECT_EQ(ref.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    // At 32 bits the writer writes float, so libsndfile must report the FLOAT subtype, not PCM_32.
    const int subtype = c.bits == 8    ? SF_FORMAT_PCM_U8
                        : c.bits == 16 ? SF_FORMAT_PCM_16
                        : c.bits == 24 ? SF_FORMAT_PCM_24
                                       : SF_FORMAT_FLOAT;
    EXPECT_EQ(ref.info.format & SF_FORMAT_SUBMASK, subtype);
    EXPECT_EQ(ref.info.channels, c.channels);
    EXPECT_EQ(static_cast<uint32_t>(ref.info.samplerate), c.rate);
    ASSERT_EQ(ref.info.frames, FRAMES);
    // libsndfile's float read and SampleFile's own read-back must agree on every sample, which
    // pins down the bytes on disk.
    for (int i = 0; i < FRAMES; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(floatBits(ref.f[static_cast<size_t>(i * c.channels + ch)]), floatBits(back.samples[ch][i]))
                << "frame " << i << " channel " << ch;
    if (c.loop) {
        ASSERT_TRUE(ref.hasInstrument);
        ASSERT_EQ(ref.instrument.loop_count, 1);
        EXPECT_EQ(ref.instrument.loops[0].start, 100u);
        // libsndfile reports the end one past the "smpl" value (it reads the field as inclusive).
        EXPECT_EQ(ref.instrument.loops[0].end, 1201u);
    } else {
        // Without a loop, libsndfile may report either no instrument chunk or one with no loops.
        EXPECT_TRUE(!ref.hasInstrument || ref.instrument.loop_count == 0);
    }
#endif
}

// 4 depths × 2 channel counts × with and without a loop gives 16 cases, all at 48000 Hz, named for
// example "24bit_2ch_loop".
INSTANTIATE_TEST_SUITE_P(Tools, WavWriterInterop, ::testing::ValuesIn([] {
                             std::vector<WriteCase> v;
                             for (int bits : {8, 16, 24, 32})
                                 for (int ch : {1, 2})
                                     for (bool loop : {false, true}) v.push_back({bits, ch, loop, 48000});
                             return v;
                         }()),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return std::to_string(info.param.bits) + "bit_" + std::to_string(info.param.channels) +
                                    "ch" + (info.param.loop ? "_loop" : "");
                         });

class AiffWriterInterop : public ToolTest, public ::testing::WithParamInterface<WriteCase> {};

// Unlike the WAV test, there are no loop cases here, and the rate goes through the AIFF rates
// list.
TEST_P(AiffWriterInterop, SoxAcceptsAndLibsndfileReadsBack) {
    const WriteCase& c = GetParam();
    SampleFile<float> f = writerInput(c.channels, c.rate, c.bits);
    const std::string path = dir.file("written.aiff");
    ASSERT_TRUE(f.writeFile(path, FORMAT_AIFF));
    SampleFile<float> back;
    ASSERT_TRUE(back.readFile(path));
    ASSERT_EQ(back.frameCount(), FRAMES);
    EXPECT_EQ(back.sampleRate(), c.rate);
    if (!SOX.empty()) {
        expectSoxAccepts(path, c.bits);
        EXPECT_EQ(soxInfo("-c", path), std::to_string(c.channels));
        EXPECT_EQ(soxRate(path), c.rate);
        EXPECT_EQ(soxInfo("-b", path), std::to_string(c.bits));
        EXPECT_EQ(soxInfo("-s", path), std::to_string(FRAMES));
        const CommandResult r = sox(shellQuote(path) + " -n stat", Streams::OutOnly);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    REQUIRE_SNDFILE();
#if SAMPLEFILE_HAVE_SNDFILE
    SndRead ref;
    ASSERT_TRUE(sndRead(path, ref));
    EXPECT_EQ(ref.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(static_cast<uint32_t>(ref.info.samplerate), c.rate);
    ASSERT_EQ(ref.info.frames, FRAMES);
    for (int i = 0; i < FRAMES; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(floatBits(ref.f[static_cast<size_t>(i * c.channels + ch)]), floatBits(back.samples[ch][i]))
                << "frame " << i << " channel " << ch;
#endif
}

// 3 depths × 2 channel counts × every rate aiffRates() returns, named for example
// "16bit_1ch_44100".
INSTANTIATE_TEST_SUITE_P(Tools, AiffWriterInterop, ::testing::ValuesIn([] {
                             std::vector<WriteCase> v;
                             for (int bits : {8, 16, 24})
                                 for (int ch : {1, 2})
                                     for (uint32_t r : SampleFile<float>::aiffRates())
                                         v.push_back({bits, ch, false, r});
                             return v;
                         }()),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return std::to_string(info.param.bits) + "bit_" + std::to_string(info.param.channels) +
                                    "ch_" + std::to_string(info.param.rate);
                         });

// ---------------------------------------------------------------------------------
// Formats SampleFile rejects
// ---------------------------------------------------------------------------------

namespace {

struct RejectCase {
    const char* name;
    bool needsSox;  // otherwise libsndfile
    std::function<void(const std::string&)> make;
    const char* message;
    SampleFileFormat format;
    // Rate and bit depth the object holds afterwards (0: unchanged from 22050 / 24).
    uint32_t rate;
    int bits;
};

// The rate and channel options ("-r N -c N") of a sox option list.
std::string inputOptions(const std::string& args) {
    std::istringstream in(args);
    std::string word, out;
    while (in >> word)
        if (word == "-r" || word == "-c") {
            std::string value;
            in >> value;
            out += word + " " + value + " ";
        }
    return out;
}

// Writes 200 samples of a 440 Hz sine in the format given by args.
void soxArgs(const std::string& path, const std::string& args) {
    // The same options for the null input and the output file (no rate change or remix).
    const std::string cmd =
        "-R " + inputOptions(args) + " -n " + args + " " + shellQuote(path) + " synth 200s sine 440";
    const CommandResult r = sox(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
}

#if SAMPLEFILE_HAVE_SNDFILE
// Captures the format, rate and channel count, so the file is written only when a case runs.
std::function<void(const std::string&)> snd(int format, uint32_t rate = 44100, int channels = 1) {
    return [=](const std::string& p) { sndMake(p, format, rate, channels); };
}
#else
// A no-op that keeps the table compiling. Cases that use it skip at REQUIRE_SNDFILE before make is
// called.
std::function<void(const std::string&)> snd(int, uint32_t = 44100, int = 1) {
    return [](const std::string&) {};
}
#endif

// readFile prints these on standard output, and each one is compared as a whole string, newline
// included.
const char* const COMPRESSED =
    "ERROR: this is a compressed .WAV file and this library does not support decoding them at present\n";
const char* const WAV_CHANNELS =
    "ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n";
const char* const WAV_BITS = "ERROR: this file has a bit depth that is not 8, 16, 24 or 32 bits\n";
const char* const AIFF_INVALID = "ERROR: this doesn't seem to be a valid AIFF file\n";
const char* const AIFF_RATE = "ERROR: this AIFF file has an unsupported sample rate\n";
const char* const AIFF_CHANNELS =
    "ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n";
const char* const AIFF_BITS = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits\n";
const char* const TYPE_ERROR = "Audio File Type: Error\n";

std::vector<RejectCase> rejectCases() {
    return {
        // sox's default WAV at 24 and 32 bits is WAVE_FORMAT_EXTENSIBLE (format code 65534).
        {"SoxExtensible24", true, [](auto& p) { soxArgs(p, "-r 44100 -c 2 -b 24 -e signed-integer -t wav"); },
         COMPRESSED, FORMAT_WAV, 44100, 24},
        {"SoxExtensible32", true, [](auto& p) { soxArgs(p, "-r 48000 -c 1 -b 32 -e signed-integer -t wav"); },
         COMPRESSED, FORMAT_WAV, 48000, 32},
        {"SoxALaw", true, [](auto& p) { soxArgs(p, "-r 8000 -c 1 -e a-law -t wav"); }, COMPRESSED, FORMAT_WAV, 8000, 8},
        {"SoxMuLaw", true, [](auto& p) { soxArgs(p, "-r 8000 -c 1 -e u-law -t wav"); }, COMPRESSED, FORMAT_WAV, 8000,
         8},
        {"SoxImaAdpcm", true, [](auto& p) { soxArgs(p, "-r 8000 -c 1 -e ima-adpcm -t wav"); }, COMPRESSED, FORMAT_WAV,
         8000, 4},
        {"SoxThreeChannels", true, [](auto& p) { soxArgs(p, "-r 44100 -c 3 -b 16 -e signed-integer -t wavpcm"); },
         WAV_CHANNELS, FORMAT_WAV, 44100, 16},
        {"SoxFloat64", true, [](auto& p) { soxArgs(p, "-r 44100 -c 1 -b 64 -e floating-point -t wavpcm"); }, WAV_BITS,
         FORMAT_WAV, 44100, 64},
        {"SndWavex", false, snd(SND(SF_FORMAT_WAVEX | SF_FORMAT_PCM_16)), COMPRESSED, FORMAT_WAV, 44100, 16},
        {"SndMsAdpcm", false, snd(SND(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM)), COMPRESSED, FORMAT_WAV, 44100, 4},
        {"SndGsm610", false, snd(SND(SF_FORMAT_WAV | SF_FORMAT_GSM610), 8000), COMPRESSED, FORMAT_WAV, 8000, 0},
        {"SndDouble", false, snd(SND(SF_FORMAT_WAV | SF_FORMAT_DOUBLE)), WAV_BITS, FORMAT_WAV, 44100, 64},
        {"SndRf64", false, snd(SND(SF_FORMAT_RF64 | SF_FORMAT_PCM_16)), TYPE_ERROR, FORMAT_UNKNOWN, 0, 0},
        {"SndW64", false, snd(SND(SF_FORMAT_W64 | SF_FORMAT_PCM_16)), TYPE_ERROR, FORMAT_UNKNOWN, 0, 0},
        {"SndFlac", false, snd(SND(SF_FORMAT_FLAC | SF_FORMAT_PCM_16)), TYPE_ERROR, FORMAT_UNKNOWN, 0, 0},
        {"SoxAu", true, [](auto& p) { soxArgs(p, "-r 44100 -c 1 -b 16 -e signed-integer -t au"); }, TYPE_ERROR,
         FORMAT_UNKNOWN, 0, 0},
        {"SoxAiff32", true, [](auto& p) { soxArgs(p, "-r 44100 -c 1 -b 32 -e signed-integer -t aiff"); }, AIFF_BITS,
         FORMAT_AIFF, 44100, 32},
        {"SndAiff32", false, snd(SND(SF_FORMAT_AIFF | SF_FORMAT_PCM_32), 48000), AIFF_BITS, FORMAT_AIFF, 48000, 32},
        {"SoxAiffRate12000", true, [](auto& p) { soxArgs(p, "-r 12000 -c 1 -b 16 -e signed-integer -t aiff"); },
         AIFF_RATE, FORMAT_AIFF, 4294967295u, 16},
        {"SndAiffRate44101", false, snd(SND(SF_FORMAT_AIFF | SF_FORMAT_PCM_16), 44101), AIFF_RATE, FORMAT_AIFF,
         4294967295u, 16},
        {"SoxAiffThreeChannels", true, [](auto& p) { soxArgs(p, "-r 44100 -c 3 -b 16 -e signed-integer -t aiff"); },
         AIFF_CHANNELS, FORMAT_AIFF, 44100, 16},
        {"SoxAifc", true, [](auto& p) { soxArgs(p, "-r 44100 -c 1 -b 16 -e signed-integer -t aifc"); }, AIFF_INVALID,
         FORMAT_AIFF, 0, 0},
        {"SndAiffFloat", false, snd(SND(SF_FORMAT_AIFF | SF_FORMAT_FLOAT)), AIFF_INVALID, FORMAT_AIFF, 0, 0},
    };
}

}  // namespace

class ToolRejections : public ToolTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(ToolRejections, GiveThePartsMessage) {
    const RejectCase& c = GetParam();
    if (c.needsSox) {
        REQUIRE_SOX();
    } else {
        REQUIRE_SNDFILE();
    }
    const std::string path = dir.file("reject.bin");
    c.make(path);
    // make reports failures with ASSERT inside a helper, which returns only from that helper. This
    // stops the test before it tries to read a missing file.
    if (::testing::Test::HasFatalFailure()) return;
    // Filled with known values, so the checks below can show what a rejected read changes and what
    // it leaves alone.
    SampleFile<float> f;
    f.samples = {{0.5f, 0.25f}};
    f.setRate(22050);
    f.setBitsPerSample(24);
    f.setLoopStart(0);
    f.setLoopEnd(1);
    bool ok = true;
    EXPECT_EQ(captureStdout([&] { ok = f.readFile(path); }), c.message);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.fileFormat(), c.format);
    // A rate of 0 means the rate must still be the 22050 set above. So must bits, unless the case
    // names a rate: SndGsm610 expects 8000 and 0 bits.
    EXPECT_EQ(f.sampleRate(), c.rate ? c.rate : 22050u);
    EXPECT_EQ(f.bitsPerSample(), (c.bits || c.rate) ? c.bits : 24);
    EXPECT_EQ(f.samples, (std::vector<std::vector<float>>{{0.5f, 0.25f}}));
    // The loop points are never changed by a rejected read, whatever the case.
    EXPECT_EQ(f.loopStart(), 0);
    EXPECT_EQ(f.loopEnd(), 1);
}

// Each instance is named after its case, for example
// "Tools/ToolRejections.GiveThePartsMessage/SoxAu".
INSTANTIATE_TEST_SUITE_P(Tools, ToolRejections, ::testing::ValuesIn(rejectCases()),
                         [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });
