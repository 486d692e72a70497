// QX_WavSampleLoaderDSP and QX_WavSampleSaverDSP through SamplerModules.kvx,
// on real files written at test time into a scratch folder that the host
// searches: formats, outputs and their send order, loop points, triggers,
// file names (non-ASCII, refused), FIFOs and devices (refused without
// hanging), the saver's file shape, rate conversion and default rate, failed
// saves, a round trip, allocation-free blocks and block splitting.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#if SAMPLEIO_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "framework/processor/TextConvert.h"
#include "host/ProcessorHost.h"
#include "host/editor/Patch.h"
#include "modules/sampling/fileio/LockedTemporary.h"
#include "modules/sampling/samplefile/SampleFile.h"
#include "tests/modules/sampling/fileio/ChildRun.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"

namespace {

namespace fs = std::filesystem;
using namespace kvtest;
using Bytes = std::vector<uint8_t>;

const ModuleSet sampler("SamplerModules");

// The loader's and the saver's pins, by their described names.
const int32_t L_NAME = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "FileName");
const int32_t L_LOAD_NOW = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "LoadNow");
const int32_t L_AUTO_LOAD = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "AutoLoad");
const int32_t L_CH0 = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "Channel0");
const int32_t L_CH1 = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "Channel1");
const int32_t L_RATE = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "SampleRate");
const int32_t L_FRAMES = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "FrameCount");
const int32_t L_LOOP_START = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "LoopStart");
const int32_t L_LOOP_END = kvtest::describedPin("SamplerModules", "QX_WavSampleLoaderDSP", "LoopEnd");
const int32_t S_CH0 = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "Channel0");
const int32_t S_CH1 = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "Channel1");
const int32_t S_NAME = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "FileName");
const int32_t S_RATE = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "SampleRate");
const int32_t S_LOOP_START = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "LoopStart");
const int32_t S_LOOP_END = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "LoopEnd");
const int32_t S_SAVE_NOW = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "SaveNow");
const int32_t S_AUTO_SAVE = kvtest::describedPin("SamplerModules", "QX_WavSampleSaverDSP", "AutoSave");

// One value the module sent: pin and bytes (from the host's event sink, which
// sees every byte of large blobs).
struct Sent {
    int32_t pin;
    Bytes bytes;
};

class SentValues : public kvhost::ProcessorEventSink {
public:
    void processorPinValue(int32_t pin, int32_t size, const void* data) override {
        const auto* p = static_cast<const uint8_t*>(data);
        values.push_back({pin, Bytes(p, p + (size > 0 ? size : 0))});
    }
    void processorMessage(int32_t, int32_t, const void*) override {}
    std::vector<int32_t> pins() const {
        std::vector<int32_t> out;
        for (const auto& v : values) out.push_back(v.pin);
        return out;
    }
    const Sent* last(int32_t pin) const {
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            if (it->pin == pin) return &*it;
        return nullptr;
    }
    std::vector<Sent> values;
};

template <typename T>
T valueOf(const Sent* s) {
    T v{};
    if (s && s->bytes.size() == sizeof v) std::memcpy(&v, s->bytes.data(), sizeof v);
    return v;
}

Bytes bytesOf(const std::vector<float>& samples) {
    Bytes b(samples.size() * sizeof(float));
    if (!b.empty()) std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool containsTag(const Bytes& bytes, const char* tag) {
    const std::string_view hay(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return hay.find(tag) != std::string_view::npos;
}

uint32_t le32(const Bytes& b, size_t at) {
    return b.size() < at + 4 ? 0 : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A scratch folder per test, searched by the instances' host.
class SampleIo : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("kv-sampleio-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        world = std::make_shared<kvhost::HostWorld>();
        world->addSearchFolder(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }

    // warm: one block rendered, and the initial values the module sends in it
    // (every output once) dropped from the record.
    std::unique_ptr<kvhost::ProcessorInstance> make(std::u16string_view id, int32_t blockSize = 64, bool warm = true) {
        kvhost::InstanceOptions options;
        options.sampleRate = 48000.0f;
        options.blockSize = blockSize;
        options.world = world;
        auto m = sampler.create(id, options);
        m->host().setEventSink(&sent);
        if (warm) {
            m->render(blockSize);
            m->host().clearCalls();
            sent.values.clear();
        }
        return m;
    }
    std::unique_ptr<kvhost::ProcessorInstance> loader(int32_t blockSize = 64, bool warm = true) {
        return make(u"QX_WavSampleLoaderDSP", blockSize, warm);
    }
    // Not warmed: values set for time 0 travel in the first block.
    std::unique_ptr<kvhost::ProcessorInstance> saver() { return make(u"QX_WavSampleSaverDSP", 64, false); }

    // Names the file and asks for a load in one batch; renders it.
    void load(kvhost::ProcessorInstance& m, std::u16string_view name) {
        const int64_t at = m.samplePosition();
        m.setText(L_NAME, name, at);
        m.setBool(L_LOAD_NOW, true, at);
        m.render(m.host().blockSize());
    }

    static bool write(const fs::path& path, const std::vector<std::vector<float>>& channels, int32_t bits,
                      uint32_t rate, SampleFileFormat format = FORMAT_WAV, int32_t loopStart = NO_LOOP_POINT,
                      int32_t loopEnd = NO_LOOP_POINT) {
        SampleFile<float> f;
        f.setRate(rate);
        f.setBitsPerSample(bits);
        f.setLoopStart(loopStart);
        f.setLoopEnd(loopEnd);
        if (!f.setSamples(channels)) return false;
        return f.writeFile(path.string(), format);
    }

    static std::vector<float> noise(int32_t n, uint32_t seed) { return kvtest::lcgNoise(n, seed, 0.9f); }

    fs::path dir;
    std::shared_ptr<kvhost::HostWorld> world;
    SentValues sent;
};

// ---------------------------------------------------------------------------
// Loader

TEST_F(SampleIo, LoaderPublishesEveryFormatInSendOrder) {
    struct Case {
        int32_t channels, bits;
        SampleFileFormat format;
        uint32_t rate;
    };
    const Case cases[] = {
        {1, 8, FORMAT_WAV, 22050},   {2, 8, FORMAT_WAV, 8000},   {1, 16, FORMAT_WAV, 44100},
        {2, 16, FORMAT_WAV, 48000},  {1, 24, FORMAT_WAV, 96000}, {2, 24, FORMAT_WAV, 44100},
        {1, 32, FORMAT_WAV, 32000},  {2, 32, FORMAT_WAV, 11025}, {1, 16, FORMAT_AIFF, 44100},
        {2, 24, FORMAT_AIFF, 48000}, {2, 8, FORMAT_AIFF, 22050},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.bits << " bits, format " << c.format);
        std::string name = std::to_string(index++);
        name.append(c.format == FORMAT_AIFF ? ".aif" : ".wav");
        std::vector<std::vector<float>> data;
        for (int32_t ch = 0; ch < c.channels; ++ch) data.push_back(noise(1000, 7u + ch * 31u));
        ASSERT_TRUE(write(dir / name, data, c.bits, c.rate, c.format));
        SampleFile<float> expected;
        ASSERT_TRUE(expected.readFile((dir / name).string()));
        ASSERT_EQ(c.channels, expected.channelCount());

        sent.values.clear();
        auto m = loader();
        load(*m, utf8ToUtf16(name));
        ASSERT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_CH0, L_CH1}), sent.pins()) << "no loop: loop pins stay";
        EXPECT_EQ(static_cast<float>(c.rate), valueOf<float>(sent.last(L_RATE)));
        EXPECT_EQ(1000, valueOf<int32_t>(sent.last(L_FRAMES)));
        const Bytes ch0 = bytesOf(expected.samples[0]);
        EXPECT_EQ(4000u, ch0.size());
        EXPECT_EQ(ch0, sent.last(L_CH0)->bytes);
        EXPECT_EQ(c.channels == 2 ? bytesOf(expected.samples[1]) : ch0, sent.last(L_CH1)->bytes)
            << "a mono file sends channel 0 on both blobs";
        // The decoded samples are the written ones within the format's step.
        const float step = c.bits == 32 ? 0.0f : std::ldexp(1.0f, 2 - c.bits);
        for (size_t i = 0; i < 1000; i += 97) ASSERT_NEAR(data[0][i], expected.samples[0][i], step) << i;
    }
}

TEST_F(SampleIo, LoaderLoopPointsComeOnlyFromFilesThatHaveThem) {
    ASSERT_TRUE(write(dir / "a.wav", {noise(3000, 1)}, 16, 44100, FORMAT_WAV, 10, 20));
    ASSERT_TRUE(write(dir / "b.wav", {noise(2500, 2)}, 16, 44100, FORMAT_WAV, 100, 2000));
    ASSERT_TRUE(write(dir / "c.wav", {noise(2500, 3)}, 16, 44100));
    ASSERT_TRUE(write(dir / "d.aif", {noise(2500, 4)}, 16, 44100, FORMAT_AIFF));
    auto m = loader();
    load(*m, u"a.wav");
    EXPECT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_LOOP_START, L_LOOP_END, L_CH0, L_CH1}), sent.pins());
    EXPECT_EQ(10, valueOf<int32_t>(sent.last(L_LOOP_START)));
    EXPECT_EQ(20, valueOf<int32_t>(sent.last(L_LOOP_END)));

    sent.values.clear();
    load(*m, u"b.wav");
    EXPECT_EQ((std::vector<int32_t>{L_FRAMES, L_LOOP_START, L_LOOP_END, L_CH0, L_CH1}), sent.pins())
        << "the same rate is not sent again";
    EXPECT_EQ(100, valueOf<int32_t>(sent.last(L_LOOP_START)));
    EXPECT_EQ(2000, valueOf<int32_t>(sent.last(L_LOOP_END)));

    for (const char16_t* name : {u"c.wav", u"d.aif", u"b.wav"}) {
        sent.values.clear();
        load(*m, name);
        EXPECT_EQ((std::vector<int32_t>{L_CH0, L_CH1}), sent.pins())
            << "same rate and length, no loop or the same loop: only the blobs go out again";
    }
}

TEST_F(SampleIo, LoaderTriggers) {
    ASSERT_TRUE(write(dir / "one.wav", {noise(100, 1)}, 16, 44100));
    ASSERT_TRUE(write(dir / "two.wav", {noise(200, 2)}, 16, 44100));
    auto m = loader();
    auto loadsOf = [&] {
        int n = 0;
        for (const auto& v : sent.values) n += v.pin == L_CH0;
        return n;
    };
    m->setText(L_NAME, u"one.wav", 0);  // auto-load off: only located
    m->setBool(L_LOAD_NOW, false, 100);
    m->render(200);
    EXPECT_EQ(0, loadsOf());
    const auto located = m->host().callsOf(kvhost::CallKind::LocateFile);
    ASSERT_EQ(1u, located.size());
    EXPECT_EQ(500, located[0].value) << "the buffer's capacity";

    m->setBool(L_LOAD_NOW, true, 200);  // loads the name given earlier
    m->render(64);
    EXPECT_EQ(1, loadsOf());
    EXPECT_EQ(100, valueOf<int32_t>(sent.last(L_FRAMES)));

    m->setBool(L_AUTO_LOAD, true, 300);
    m->setText(L_NAME, u"two.wav", 320);
    m->render(128);
    EXPECT_EQ(2, loadsOf());
    EXPECT_EQ(200, valueOf<int32_t>(sent.last(L_FRAMES)));

    m->setText(L_NAME, u"one.wav", 400);  // new name with auto-load and load-now in one batch: read twice
    m->setBool(L_LOAD_NOW, true, 400);
    m->render(64);
    EXPECT_EQ(4, loadsOf());
    EXPECT_EQ(100, valueOf<int32_t>(sent.last(L_FRAMES)));
}

TEST_F(SampleIo, LoaderFindsNonAsciiNamesAsUtf8) {
    // The low bytes of the names' characters name decoys: "\xE9.wav" for
    // U+00E9 and "A.wav" for U+0141; the loader must open the UTF-8 names.
    ASSERT_TRUE(write(dir / "\xC3\xA9.wav", {noise(100, 1)}, 16, 44100));
    ASSERT_TRUE(write(dir / "\xE9.wav", {noise(111, 2)}, 16, 44100));
    ASSERT_TRUE(write(dir / "\xC5\x81\xE9\x9F\xB3.wav", {noise(122, 3)}, 16, 44100));
    ASSERT_TRUE(write(dir / "A.wav", {noise(133, 4)}, 16, 44100));
    auto m = loader();
    load(*m, u"\u00E9.wav");
    EXPECT_EQ(100, valueOf<int32_t>(sent.last(L_FRAMES)));
    load(*m, u"\u0141\u97F3.wav");
    EXPECT_EQ(122, valueOf<int32_t>(sent.last(L_FRAMES)));
    // The full path given as a name works too.
    load(*m, utf8ToUtf16((dir / "\xC3\xA9.wav").string()));
    EXPECT_EQ(100, valueOf<int32_t>(sent.last(L_FRAMES)));
}

TEST_F(SampleIo, LoaderRefusesNamesWithNulOrUnpairedSurrogates) {
    ASSERT_TRUE(write(dir / "good.wav", {noise(100, 1)}, 16, 44100));
    // What the bad names would turn into if cut at NUL or converted with U+FFFD.
    ASSERT_TRUE(write(dir / "bad\xEF\xBF\xBD.wav", {noise(100, 2)}, 16, 44100));
    auto m = loader();
    const std::u16string withNul(u"good.wav\0x", 10);
    for (const std::u16string& name : {withNul, std::u16string(u"bad\xD800.wav"), std::u16string(u"bad\xDC00.wav")}) {
        sent.values.clear();
        m->setBool(L_AUTO_LOAD, true, m->samplePosition());
        testing::internal::CaptureStdout();
        load(*m, name);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(sent.values.empty()) << sent.values.size() << " values sent";
        // Both loads of the batch (auto-load and load-now) say why.
        const std::string refusal =
            "ERROR: File doesn't exist or otherwise can't load file\n"
            "ERROR: the file name holds a NUL character or an unpaired surrogate\n";
        EXPECT_EQ(refusal + refusal, out);
    }
    load(*m, u"good.wav");
    EXPECT_EQ(100, valueOf<int32_t>(sent.last(L_FRAMES)));
}

// Names holding characters a terminal acts on (an escape sequence, C1
// controls, DEL, bidirectional controls) are printed escaped and quoted, as
// kvhost prints names, by the loader and by the saver.
TEST_F(SampleIo, MessagesPrintNamesEscaped) {
    const struct {
        std::u16string name;
        std::string shown;  // the name as the messages print it
    } cases[] = {
        {u"a\x1b[31m\u202eb.wav", "a\\x1b[31m\\u202eb.wav"},
        {u"n\nl\u0085\x7f\t.wav", "n\\nl\\u0085\\x7f\\t.wav"},
        {u"m\u200e\u061c\u2066\"q\\.wav", "m\\u200e\\u061c\\u2066\\\"q\\\\.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string missing = "\"" + (dir / "none").string() + "/" + c.shown + "\"";
        auto m = loader();
        testing::internal::CaptureStdout();
        load(*m, utf8ToUtf16((dir / "none").string() + "/") + c.name);
        EXPECT_EQ("ERROR: File doesn't exist or otherwise can't load file\n" + missing + "\n",
                  testing::internal::GetCapturedStdout());

        auto s = saver();
        s->setBlob(S_CH0, bytesOf(noise(10, 1)));
        s->setText(S_NAME, utf8ToUtf16((dir / "none").string() + "/") + c.name);
        s->setBool(S_SAVE_NOW, true, 1);
        testing::internal::CaptureStdout();
        s->render(64);
        EXPECT_EQ("ERROR: couldn't save file to " + missing + " (its folder does not exist)\n",
                  testing::internal::GetCapturedStdout());
    }
}

TEST_F(SampleIo, LoaderKeepsItsOutputsWhenAFileCannotBeRead) {
    ASSERT_TRUE(write(dir / "good.wav", {noise(100, 1)}, 16, 44100));
    { std::ofstream(dir / "junk.wav") << "this is not a sound file"; }
    auto m = loader();
    load(*m, u"good.wav");
    for (const char16_t* name : {u"junk.wav", u"missing.wav", u""}) {
        sent.values.clear();
        load(*m, name);
        EXPECT_TRUE(sent.values.empty()) << std::string(utf16ToUtf8(name));
    }
}

TEST_F(SampleIo, LoaderRefusesMoreFramesThanABlobCanHold) {
    // An 8-bit mono WAV of 536,870,912 frames (a sparse file): its blob would
    // need 2^31 bytes. The header is checked before the samples are decoded.
    constexpr uint32_t FRAMES = 536870912u;
    ASSERT_TRUE(write(dir / "small.wav", {noise(100, 1)}, 8, 44100));
    Bytes header = readAll(dir / "small.wav");
    ASSERT_GE(header.size(), 44u);
    ASSERT_EQ(0, std::memcmp(header.data() + 36, "data", 4)) << "plain 44-byte header expected";
    header.resize(44);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) header[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put32(4, 36u + FRAMES);
    put32(40, FRAMES);
    const fs::path big = dir / "big.wav";
    {
        std::ofstream out(big, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), 44);
    }
    fs::resize_file(big, 44u + FRAMES);

    auto m = loader();
    load(*m, u"small.wav");
    sent.values.clear();
    testing::internal::CaptureStdout();
    load(*m, u"big.wav");
    EXPECT_EQ(
        "ERROR: this file has 536870912 frames, more than the 536870911 a sample can hold\n" + big.string() + "\n",
        testing::internal::GetCapturedStdout());
    EXPECT_TRUE(sent.values.empty()) << "no pin changes";
    fs::remove(big);
}

// A FIFO or a device under the loaded name is refused with the reason, never
// read and never waited on (a plain open of a FIFO blocks until a writer
// comes). Each load runs in a child process with a deadline.
TEST_F(SampleIo, LoaderRefusesFifosAndDevicesWithoutWaiting) {
    ASSERT_TRUE(makeFifo(dir / "fifo.wav"));
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    for (const std::u16string& name :
         {std::u16string(u"fifo.wav"), utf8ToUtf16(terminal.path), std::u16string(u"/dev/zero")}) {
        SCOPED_TRACE(utf16ToUtf8(name));
        const ChildRun run = runInChild([&] {
            auto m = loader();
            load(*m, name);
            return sent.values.empty() ? 0 : 1;
        });
        ASSERT_TRUE(run.finished) << "the load did not return";
        EXPECT_EQ(0, run.exitCode) << "pins changed";
        EXPECT_NE(std::string::npos, run.out.find("ERROR: this is not a regular file")) << run.out;
    }
    EXPECT_TRUE(isFifo(dir / "fifo.wav"));
}

// ---------------------------------------------------------------------------
// Saver

TEST_F(SampleIo, SaverShapesTheFileFromTheBlobs) {
    struct Case {
        size_t bytes0, bytes1;
        int32_t channels, frames;  // 0 channels: no file
    };
    const Case cases[] = {
        {400, 200, 2, 100}, {200, 400, 2, 100}, {0, 8, 1, 2}, {8, 0, 1, 2}, {12, 6, 1, 3}, {6, 0, 0, 0}, {0, 0, 0, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes0 << " and " << c.bytes1 << " bytes");
        const auto a = noise(static_cast<int32_t>(c.bytes0 / 4 + 1), 11);
        const auto b = noise(static_cast<int32_t>(c.bytes1 / 4 + 1), 12);
        Bytes blob0 = bytesOf(a), blob1 = bytesOf(b);
        blob0.resize(c.bytes0);
        blob1.resize(c.bytes1);
        const std::string name = "out" + std::to_string(index++) + ".wav";
        auto m = saver();
        m->setBlob(S_CH0, blob0);
        m->setBlob(S_CH1, blob1);
        m->setFloat(S_RATE, 44100.0f);
        m->setText(S_NAME, utf8ToUtf16((dir / name).string()));
        m->setBool(S_SAVE_NOW, true, 10);
        m->render(64);
        if (c.channels == 0) {
            EXPECT_FALSE(fs::exists(dir / name));
            continue;
        }
        SampleFile<float> f;
        ASSERT_TRUE(f.readFile((dir / name).string()));
        ASSERT_EQ(c.channels, f.channelCount());
        ASSERT_EQ(c.frames, f.frameCount());
        EXPECT_EQ(32, f.bitsPerSample());
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            const size_t given = (c.channels == 1 ? (c.bytes0 >= 4 && c.bytes0 % 4 == 0 ? c.bytes0 : c.bytes1)
                                                  : (ch == 0 ? c.bytes0 : c.bytes1)) /
                                 4;
            const auto& source = (c.channels == 1 ? (c.bytes0 >= 4 && c.bytes0 % 4 == 0) : ch == 0) ? a : b;
            for (int32_t i = 0; i < c.frames; ++i)
                ASSERT_EQ(static_cast<size_t>(i) < given ? source[i] : 0.0f, f.samples[ch][i]) << ch << " " << i;
        }
    }
}

TEST_F(SampleIo, SaverWritesALoopOnlyWhenBothPointsAreSet) {
    auto m = saver();
    m->setBlob(S_CH0, bytesOf(noise(100, 1)));
    m->setText(S_NAME, utf8ToUtf16((dir / "x.wav").string()));
    m->setInt(S_LOOP_START, 5, 0);
    m->setBool(S_SAVE_NOW, true, 1);
    m->render(64);
    Bytes file = readAll(dir / "x.wav");
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(containsTag(file, "smpl")) << "loop end never set";

    m->setInt(S_LOOP_START, 0, 64);
    m->setInt(S_LOOP_END, 99, 64);
    m->setBool(S_SAVE_NOW, true, 65);
    m->render(64);
    file = readAll(dir / "x.wav");
    EXPECT_TRUE(containsTag(file, "smpl"));
    SampleFile<float> f;
    ASSERT_TRUE(f.readFile((dir / "x.wav").string()));
    EXPECT_EQ(0, f.loopStart());
    EXPECT_EQ(99, f.loopEnd());

    m->setInt(S_LOOP_END, -1, 128);
    m->setBool(S_SAVE_NOW, true, 129);
    m->render(64);
    EXPECT_FALSE(containsTag(readAll(dir / "x.wav"), "smpl"));
}

// A rate from 1 Hz up is truncated toward zero; a rate below 1 Hz, NaN, or
// none at all saves at the host's rate (48 kHz here); a rate the header
// cannot hold (not finite, or a byte rate rate x 32 x channels / 8 whose
// 32-bit product would wrap) is refused with one ERROR line, and nothing is
// written.
TEST_F(SampleIo, SaverRateIsTruncatedHostRateBelowOneHzAndRefusedBeyondTheHeader) {
    const float inf = std::numeric_limits<float>::infinity();
    const float never = -2.0f;  // the rate pin is not set
    struct Case {
        float pin;
        int channels;
        uint32_t written;     // 0: refused
        const char* refusal;  // the reason, for a refused rate
    };
    const Case cases[] = {
        {44100.9f, 1, 44100u, ""},
        {1.0f, 1, 1u, ""},
        {never, 1, 48000u, ""},
        {0.0f, 1, 48000u, ""},
        {0.99f, 2, 48000u, ""},
        {-1.0f, 1, 48000u, ""},
        {std::nanf(""), 1, 48000u, ""},
        {-inf, 1, 48000u, ""},
        {-1e10f, 1, 48000u, ""},
        {134217720.0f, 1, 134217720u, ""},  // the highest float rate a mono header holds
        {67108860.0f, 2, 67108860u, ""},
        {inf, 1, 0, "the sample rate inf Hz is not finite"},
        {1e10f, 1, 0, "the sample rate 1e+10 Hz is more than a WAV header of 1 channel holds; at most 134217727 Hz"},
        {3e38f, 2, 0, "Hz is more than a WAV header of 2 channels holds; at most 67108863 Hz"},
        {2147483520.0f, 1, 0, "the sample rate 2.14748352e+09 Hz is more than a WAV header of 1 channel holds"},
        {134217728.0f, 1, 0, "; at most 134217727 Hz"},
        {67108864.0f, 2, 0, "the sample rate 67108864 Hz is more than a WAV header of 2 channels holds"},
    };
    const fs::path file = dir / "rate.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pin << " Hz, " << c.channels << " channels");
        const ChildRun run = runInChild([&] {
            auto m = saver();
            m->setBlob(S_CH0, bytesOf(noise(10, 1)));
            if (c.channels == 2) m->setBlob(S_CH1, bytesOf(noise(10, 2)));
            m->setText(S_NAME, utf8ToUtf16(file.string()));
            if (c.pin != never) m->setFloat(S_RATE, c.pin);
            m->setBool(S_SAVE_NOW, true, 1);
            m->render(64);
            return 0;
        });
        ASSERT_TRUE(run.finished);
        if (c.written == 0) {
            const std::string line = "ERROR: couldn't save file to " + file.string() + " (";
            EXPECT_EQ(0u, run.out.find(line)) << run.out;
            EXPECT_NE(std::string::npos, run.out.find(c.refusal)) << run.out;
            EXPECT_EQ(")\n", run.out.substr(run.out.size() - 2));
            EXPECT_EQ(1, std::count(run.out.begin(), run.out.end(), '\n')) << run.out;
            EXPECT_TRUE(fs::is_empty(dir)) << "a file was written";
            continue;
        }
        EXPECT_EQ("", run.out);
        const Bytes bytes = readAll(file);
        ASSERT_GE(bytes.size(), 44u);
        ASSERT_EQ(0, std::memcmp(bytes.data() + 12, "fmt ", 4));
        EXPECT_EQ(c.written, le32(bytes, 24));
        EXPECT_EQ(c.written * 4u * static_cast<uint32_t>(c.channels), le32(bytes, 28)) << "byte rate";
        fs::remove(file);
    }
}

// A save that gives no rate writes a file that another reader takes, at the
// host's rate: sox when it is installed.
TEST_F(SampleIo, SaverWithoutARateWritesAFileSoxReads) {
    auto m = saver();
    m->setBlob(S_CH0, bytesOf(noise(480, 1)));
    m->setText(S_NAME, utf8ToUtf16((dir / "plain.wav").string()));
    m->setBool(S_SAVE_NOW, true, 1);
    m->render(64);
    SampleFile<float> f;
    ASSERT_TRUE(f.readFile((dir / "plain.wav").string()));
    EXPECT_EQ(48000u, f.sampleRate());
    if (std::system("command -v sox > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
    // The rate sox reads from the header, then a whole read of the file.
    const std::string file = "'" + (dir / "plain.wav").string() + "'";
    const std::string command = "sox --i -V1 -r " + file + " 2>&1 && sox -V1 " + file + " -n 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string out;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    EXPECT_EQ(0, ::pclose(pipe)) << out;
    EXPECT_EQ("48000\n", out);
}

TEST_F(SampleIo, SaverSavesUnderThePreviousNameFirst) {
    const auto first = noise(10, 1), second = noise(20, 2);
    for (bool autoSave : {false, true}) {
        SCOPED_TRACE(autoSave);
        fs::remove(dir / "old.wav");
        fs::remove(dir / "new.wav");
        auto m = saver();
        m->setBlob(S_CH0, bytesOf(first));
        m->setText(S_NAME, utf8ToUtf16((dir / "old.wav").string()));
        m->setBool(S_AUTO_SAVE, autoSave);
        m->render(64);
        EXPECT_EQ(autoSave, fs::exists(dir / "old.wav")) << "auto-save writes under a new name";

        m->setBlob(S_CH0, bytesOf(second), 64);
        m->setText(S_NAME, utf8ToUtf16((dir / "new.wav").string()), 64);
        m->setBool(S_SAVE_NOW, true, 64);
        m->render(64);
        SampleFile<float> f;
        ASSERT_TRUE(f.readFile((dir / "old.wav").string()));
        EXPECT_EQ(20, f.frameCount()) << "the batch's blob, under the previous name";
        EXPECT_EQ(autoSave, fs::exists(dir / "new.wav"));
    }
}

TEST_F(SampleIo, SaverRefusesNamesWithNulOrUnpairedSurrogates) {
    const std::u16string base = utf8ToUtf16((dir / "s").string());
    for (const std::u16string& tail : {std::u16string(u".wav\0x", 6), std::u16string(u"\xD800.wav"),
                                       std::u16string(u"\xDFFF.wav"), std::u16string(u"\xDBFF")}) {
        std::u16string name = base;
        name.append(tail);
        auto m = saver();
        m->setBlob(S_CH0, bytesOf(noise(10, 1)));
        m->setText(S_NAME, name);
        m->setBool(S_SAVE_NOW, true, 1);
        m->render(64);
    }
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing written";
}

// A save whose target is a FIFO, a terminal or a device is refused with the
// reason: nothing is written into it (a FIFO's open would wait for a reader),
// it is not replaced, and no temporary file is left. Run in a child process
// with a deadline.
TEST_F(SampleIo, SaverRefusesFifosAndDevicesWithoutWaiting) {
    ASSERT_TRUE(makeFifo(dir / "fifo.wav"));
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    for (const std::string& target : {(dir / "fifo.wav").string(), terminal.path, std::string("/dev/null")}) {
        SCOPED_TRACE(target);
        const ChildRun run = runInChild([&] {
            auto m = saver();
            m->setBlob(S_CH0, bytesOf(noise(10, 1)));
            m->setText(S_NAME, utf8ToUtf16(target));
            m->setBool(S_SAVE_NOW, true, 1);
            m->render(64);
            return 0;
        });
        ASSERT_TRUE(run.finished) << "the save did not return";
        EXPECT_EQ("ERROR: couldn't save file to " + target +
                      "\nERROR: a folder, FIFO, device or socket of that name is there, and is neither written nor "
                      "replaced\n",
                  run.out);
        EXPECT_FALSE(terminal.hasInput()) << "bytes written to the terminal";
        EXPECT_TRUE(isFifo(dir / "fifo.wav"));
        EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator())) << "a file left behind";
    }
}

TEST_F(SampleIo, SaverWritesNonAsciiNamesAsUtf8) {
    auto m = saver();
    m->setBlob(S_CH0, bytesOf(noise(10, 1)));
    m->setText(S_NAME, utf8ToUtf16((dir).string()) + u"/\u00E9\u0141\U0001F3B5.wav");
    m->setBool(S_SAVE_NOW, true, 1);
    m->render(64);
    EXPECT_TRUE(fs::exists(dir / "\xC3\xA9\xC5\x81\xF0\x9F\x8E\xB5.wav"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A save that fails leaves the previous file as it was.
class SaverFailure : public SampleIo {
protected:
    void writeOld() { ASSERT_TRUE(write(dir / "keep.wav", {noise(50, 9)}, 16, 44100)); }
    void saveBig(const fs::path& path) {
        auto m = saver();
        m->setBlob(S_CH0, bytesOf(noise(100000, 1)));
        m->setText(S_NAME, utf8ToUtf16(path.string()));
        m->setBool(S_SAVE_NOW, true, 1);
        m->render(64);
    }
};

TEST_F(SaverFailure, ReadOnlyFolderKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    writeOld();
    const Bytes before = readAll(dir / "keep.wav");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    saveBig(dir / "keep.wav");
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(before, readAll(dir / "keep.wav"));
}

TEST_F(SaverFailure, FullDiskKeepsTheOldFile) {
    // A file size limit of 4 KiB in a child process stands for a full disk.
    writeOld();
    const Bytes before = readAll(dir / "keep.wav");
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        saveBig(dir / "keep.wav");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(before, readAll(dir / "keep.wav"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator())) << "no temporary file left";
}

// Every snapshot of dir: each file below it with its bytes.
std::map<std::string, Bytes> filesBelow(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[entry.path().string()] = entry.is_regular_file() ? readAll(entry.path()) : Bytes{};
    return files;
}

// A save that cannot be made prints one ERROR line naming the file and the
// reason, and changes no file: a missing folder, a name too long, a read-only
// folder or file (for root too: the save runs as "nobody"), a full disk (a
// file-size limit in the child), and a name of the form of a temporary file.
TEST_F(SaverFailure, EachFailurePrintsOneErrorLineWithTheReason) {
    fs::create_directories(dir / "ro");
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    ASSERT_TRUE(write(dir / "open" / "locked.wav", {noise(50, 9)}, 16, 44100));
    fs::permissions(dir / "open" / "locked.wav", fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_exec);
    const auto unprivileged = [] { return kvtest::dropRoot(); };
    const auto fileSizeLimit = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    const struct {
        fs::path target;
        std::string reason;
        std::function<bool()> prepare;  // in the child, before the save
    } cases[] = {
        {dir / "missing" / "x.wav", "its folder does not exist", {}},
        {dir / (std::string(300, 'n') + ".wav"), "File name too long", {}},
        {dir / "ro" / "x.wav", "Permission denied", unprivileged},
        {dir / "open" / "locked.wav", "Permission denied", unprivileged},
        {dir / "big.wav", "file too large for the file-size limit", fileSizeLimit},
        // Names of the form of temporary files, even over a user's file of that name.
        {dir / ".samplefile-5-5.tmp.wav", "a name of the form of the temporary files that saves and kvhost write", {}},
        {dir / ".kvhost-1-1.tmp", "a name of the form of the temporary files that saves and kvhost write", {}},
    };
    std::ofstream(dir / ".samplefile-5-5.tmp.wav") << "user data";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string().substr(0, 120));
        const auto before = filesBelow(dir);
        const ChildRun run = runInChild([&] {
            if (c.prepare && !c.prepare()) return 2;
            saveBig(c.target);
            return 0;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ("ERROR: couldn't save file to " + c.target.string() + " (" + c.reason + ")\n", run.out);
        EXPECT_EQ(before, filesBelow(dir)) << "a file changed or was left behind";
    }
}

// Save-now before any name is reported; a name that comes in the same batch
// is taken after that save (and saved under when auto-save is on).
TEST_F(SampleIo, SaverSaveNowWithoutANameSaysSo) {
    for (const bool autoSave : {false, true}) {
        SCOPED_TRACE(autoSave);
        const ChildRun run = runInChild([&] {
            auto m = saver();
            m->setBlob(S_CH0, bytesOf(noise(10, 1)));
            m->setBool(S_AUTO_SAVE, autoSave);
            m->setText(S_NAME, utf8ToUtf16((dir / "named.wav").string()), 1);
            m->setBool(S_SAVE_NOW, true, 1);
            m->render(64);
            return 0;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(
            "ERROR: couldn't save file: no file name (a name that comes with save-now is taken after that save)\n",
            run.out);
        EXPECT_EQ(autoSave, fs::exists(dir / "named.wav"));
        fs::remove(dir / "named.wav");
    }
}

// A save removes the temporary files that saves cut short (a crash, a
// signal) left in its folder, which carry a mark and whose lock is free, and
// never one that a live save holds locked, whatever process ID its name
// carries, nor a user's file that only has such a name. The files it writes
// carry no mark (renamed like a temporary file, they are still no leftover).
TEST_F(SampleIo, SaverRemovesLeftoversOfSavesCutShortButNotLiveOnes) {
    const int leftover = locked_temporary::createLocked((dir / ".samplefile-1-7.tmp").string(), 0644);
    ASSERT_GE(leftover, 0);
    if (!locked_temporary::marked(leftover)) GTEST_SKIP() << "the file system here keeps no extended attributes";
    ::close(leftover);
    const int live = locked_temporary::createLocked((dir / ".samplefile-999999999-8.tmp").string(), 0644);
    ASSERT_GE(live, 0);
    for (const char* name : {".samplefile-5-5.tmp", ".samplefile-6-6.tmp.wav"})
        std::ofstream(dir / name) << "user data";
    auto m = saver();
    m->setBlob(S_CH0, bytesOf(noise(10, 1)));
    m->setText(S_NAME, utf8ToUtf16((dir / "x.wav").string()));
    m->setBool(S_SAVE_NOW, true, 1);
    m->render(64);
    ::close(live);
    EXPECT_FALSE(fs::exists(dir / ".samplefile-1-7.tmp"));
    EXPECT_TRUE(fs::exists(dir / ".samplefile-999999999-8.tmp"));
    for (const char* name : {".samplefile-5-5.tmp", ".samplefile-6-6.tmp.wav"}) {
        const Bytes data = readAll(dir / name);
        EXPECT_EQ("user data", std::string(data.begin(), data.end())) << name;
    }
    // What the saver and SampleFile's own writer leave behind is unmarked.
    SampleFile<float> direct;
    direct.setSamples({noise(10, 2)});
    ASSERT_TRUE(direct.writeFile((dir / "direct.wav").string(), FORMAT_WAV));
    for (const char* name : {"x.wav", "direct.wav"}) {
        const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        EXPECT_FALSE(locked_temporary::marked(fd)) << name;
        ::close(fd);
    }
}

// ---------------------------------------------------------------------------
// Both

TEST_F(SampleIo, SavedFileReadsBackBitForBit) {
    std::vector<float> left = noise(5000, 21), right = noise(4000, 22);
    left[0] = -0.0f;
    left[1] = std::numeric_limits<float>::denorm_min();
    left[2] = 3.5f;  // beyond full scale
    left[3] = -std::numeric_limits<float>::max();
    right[0] = std::numeric_limits<float>::infinity();
    auto s = saver();
    s->setBlob(S_CH0, bytesOf(left));
    s->setBlob(S_CH1, bytesOf(right));
    s->setFloat(S_RATE, 48000.0f);
    s->setInt(S_LOOP_START, 123);
    s->setInt(S_LOOP_END, 4567);
    s->setText(S_NAME, utf8ToUtf16((dir / "trip.wav").string()));
    s->setBool(S_SAVE_NOW, true, 1);
    s->render(64);

    auto l = loader();
    load(*l, u"trip.wav");
    std::vector<float> paddedRight = right;
    paddedRight.resize(left.size(), 0.0f);
    EXPECT_EQ(bytesOf(left), sent.last(L_CH0)->bytes);
    EXPECT_EQ(bytesOf(paddedRight), sent.last(L_CH1)->bytes);
    EXPECT_EQ(48000.0f, valueOf<float>(sent.last(L_RATE)));
    EXPECT_EQ(5000, valueOf<int32_t>(sent.last(L_FRAMES)));
    EXPECT_EQ(123, valueOf<int32_t>(sent.last(L_LOOP_START)));
    EXPECT_EQ(4567, valueOf<int32_t>(sent.last(L_LOOP_END)));

#if SAMPLEIO_HAVE_SNDFILE
    SF_INFO info{};
    SNDFILE* sf = sf_open((dir / "trip.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, sf) << sf_strerror(nullptr);
    EXPECT_EQ(2, info.channels);
    EXPECT_EQ(48000, info.samplerate);
    EXPECT_EQ(SF_FORMAT_WAV | SF_FORMAT_FLOAT, info.format);
    ASSERT_EQ(5000, info.frames);
    std::vector<float> frames(10000);
    EXPECT_EQ(5000, sf_readf_float(sf, frames.data(), 5000));
    sf_close(sf);
    std::vector<float> l0(5000), r0(5000);
    for (size_t i = 0; i < 5000; ++i) l0[i] = frames[2 * i], r0[i] = frames[2 * i + 1];
    EXPECT_EQ(bytesOf(left), bytesOf(l0));
    EXPECT_EQ(bytesOf(paddedRight), bytesOf(r0));
#else
    GTEST_SKIP() << "libsndfile not found: the module round trip was checked, the oracle was not";
#endif
}

// A host patch: the loader's first channel and rate feed an AudioPlayer,
// which plays the file's samples unchanged at speed 1.0.
TEST_F(SampleIo, LoaderFeedsAPlayerThatPlaysTheFileAtSpeedOne) {
    const auto samples = noise(2000, 17);
    ASSERT_TRUE(write(dir / "take.wav", {samples}, 32, 48000));
    auto source = loader(64, false);
    source->setText(L_NAME, u"take.wav");
    source->setBool(L_LOAD_NOW, true);
    kvhost::InstanceOptions options;
    options.sampleRate = 48000.0f;
    options.world = world;
    auto player = sampler.create(u"AudioPlayer", options);
    constexpr int32_t GATE_AT = 128;  // after the blob has arrived
    std::vector<float> gate(GATE_AT + samples.size() + 256, 1.0f);
    std::fill(gate.begin(), gate.begin() + GATE_AT, 0.0f);
    player->setAudioSignal(player->pinIndex("Gate"), gate);
    player->setFloat(player->pinIndex("DataRateHz"), 24000.0f);  // half speed until the loader's rate arrives

    kvhost::Patch patch;
    patch.connect(*source, L_CH0, *player, 0);   // Samples
    patch.connect(*source, L_RATE, *player, 5);  // DataRateHz
    while (player->samplePosition() < static_cast<int64_t>(gate.size())) {
        source->renderBlock();
        patch.forward();
        player->renderBlock();
    }
    const auto& out = player->output(player->pinIndex("AudioOut"));
    ASSERT_GE(out.size(), GATE_AT + samples.size());
    for (int32_t i = 0; i < GATE_AT; ++i) ASSERT_EQ(out[i], 0.0f) << i;  // gate low
    for (size_t k = 0; k < samples.size(); ++k) ASSERT_EQ(out[GATE_AT + k], samples[k]) << k;
}

TEST_F(SampleIo, BlockProcessingAllocatesNothing) {
    ASSERT_TRUE(write(dir / "a.wav", {noise(1000, 1), noise(1000, 2)}, 24, 44100));
    auto l = loader();
    load(*l, u"a.wav");
    ASSERT_NE(nullptr, sent.last(L_CH1));
    EXPECT_EQ(4000u, sent.last(L_CH1)->bytes.size());
    EXPECT_EQ(0, processBlockAllocations(*l));
    auto s = saver();
    s->setBlob(S_CH0, bytesOf(noise(100, 1)));
    s->setText(S_NAME, utf8ToUtf16((dir / "b.wav").string()));
    s->setBool(S_SAVE_NOW, true, 1);
    s->render(64);
    ASSERT_TRUE(fs::exists(dir / "b.wav"));
    EXPECT_EQ(0, processBlockAllocations(*s));
}

TEST_F(SampleIo, SendsDoNotDependOnTheBlockSize) {
    ASSERT_TRUE(write(dir / "a.wav", {noise(300, 1)}, 16, 44100, FORMAT_WAV, 3, 30));
    ASSERT_TRUE(write(dir / "b.wav", {noise(200, 2), noise(200, 3)}, 24, 22050));
    // (absolute time, pin, bytes) of every value sent.
    auto run = [&](int32_t blockSize) {
        sent.values.clear();
        auto m = loader(blockSize, false);
        m->setText(L_NAME, u"a.wav", 5);
        m->setBool(L_LOAD_NOW, true, 77);
        m->setBool(L_AUTO_LOAD, true, 130);
        m->setText(L_NAME, u"b.wav", 200);
        m->setBool(L_LOAD_NOW, true, 311);
        m->render(512);
        std::vector<std::tuple<int64_t, int32_t, Bytes>> out;
        const auto calls = m->host().callsOf(kvhost::CallKind::PinValue);
        EXPECT_EQ(calls.size(), sent.values.size());
        for (size_t i = 0; i < calls.size() && i < sent.values.size(); ++i)
            out.emplace_back(calls[i].block * blockSize + calls[i].position, calls[i].pin, sent.values[i].bytes);
        return out;
    };
    const auto reference = run(512);
    // The initial value of each output, then three loads: a.wav (all six),
    // b.wav (rate, length and blobs; no loop) and b.wav again (blobs only).
    ASSERT_EQ(6u + 6u + 4u + 2u, reference.size());
    EXPECT_EQ(0, std::get<0>(reference.front()));
    EXPECT_EQ(77, std::get<0>(reference[6]));
    EXPECT_EQ(311, std::get<0>(reference.back()));
    for (int32_t blockSize : {1, 7, 64, 100}) EXPECT_EQ(reference, run(blockSize)) << "block size " << blockSize;
}

// A 60-second stereo file loaded inside pinsUpdated: the time is reported, and
// bounded loosely so that a pathological slowdown fails.
TEST_F(SampleIo, SixtySecondStereoLoadTime) {
    constexpr int32_t FRAMES = 60 * 48000;
    ASSERT_TRUE(write(dir / "long.wav", {noise(FRAMES, 1), noise(FRAMES, 2)}, 24, 48000));
    auto m = loader();
    const auto start = std::chrono::steady_clock::now();
    load(*m, u"long.wav");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(FRAMES, valueOf<int32_t>(sent.last(L_FRAMES)));
    RecordProperty("load_ms", std::to_string(ms));
    std::printf("60 s stereo 24-bit 48 kHz load in pinsUpdated: %.1f ms\n", ms);
    EXPECT_LT(ms, 20000.0);
}

}  // namespace
