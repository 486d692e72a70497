// The editor parts "WavSampleLoader" and "WavSampleSaver" of SamplerModules.kvx,
// driven through the host layer's EditorInstance as a host drives them (pin
// values with receivePinValue + raisePinEvent; what the loader sends is read
// from the EditorHost's record). Every file is made at test time with
// SampleFile in a fresh folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/GuiHostInterfaces.h"
#include "framework/editor/MpGuiInterfaces.h"
#include "framework/processor/Ref.h"
#include "host/editor/EditorInstance.h"
#include "modules/sampling/samplefile/SampleFile.h"
#include "tests/modules/sampling/fileio/ChildRun.h"
#include "tests/support/EditorPins.h"
#include "tests/support/TestPaths.h"

#if SAMPLING_EDITOR_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

namespace fs = std::filesystem;
using kvhost::EditorInstance;

// Loader pins.
const int32_t L_CH0 = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "Channel0");
const int32_t L_CH1 = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "Channel1");
const int32_t L_NAME = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "FileName");
const int32_t L_RATE = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "SampleRate");
const int32_t L_FRAMES = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "FrameCount");
const int32_t L_LOOP_START = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "LoopStart");
const int32_t L_LOOP_END = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "LoopEnd");
const int32_t L_LOAD_NOW = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "LoadNow");
const int32_t L_AUTO = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "AutoLoad");
const int32_t L_NAME2 = kvtest::describedEditorPin("SamplerModules", "WavSampleLoader", "FileName2");
// Saver pins.
const int32_t S_CH0 = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "Channel0");
const int32_t S_CH1 = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "Channel1");
const int32_t S_NAME = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "FileName");
const int32_t S_RATE = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "SampleRate");
const int32_t S_LOOP_START = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "LoopStart");
const int32_t S_LOOP_END = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "LoopEnd");
const int32_t S_SAVE_NOW = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "SaveNow");
const int32_t S_AUTO = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "AutoSave");
const int32_t S_NAME2 = kvtest::describedEditorPin("SamplerModules", "WavSampleSaver", "FileName2");

std::vector<uint8_t> bytesOf(const std::vector<float>& v) {
    std::vector<uint8_t> b(v.size() * 4);
    if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}
std::vector<uint8_t> bytesOfFloat(float f) { return bytesOf({f}); }
std::vector<uint8_t> bytesOfInt(int32_t i) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &i, 4);
    return b;
}
std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::u16string wide(const fs::path& p) { return p.u16string(); }

// Samples k / 128 (k in -100..99): exact at every bit depth down to 8 bits.
std::vector<float> testSignal(int32_t frames, int32_t seed) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>((i * 37 + seed * 11) % 200 - 100) / 128.0f;
    return v;
}

// A file the loader tests write: its shape, format, loop and signal seed.
struct FileParams {
    int32_t channels = 1;
    int32_t frames = 100;
    uint32_t rate = 44100;
    int32_t bits = 16;
    SampleFileFormat format = FORMAT_WAV;
    int32_t loopStart = NO_LOOP_POINT;
    int32_t loopEnd = NO_LOOP_POINT;
    int32_t seed = 1;  // channel c holds testSignal(frames, seed + c)
};

// Writes the file; returns its channels as SampleFile reads them back, after
// checking that they are the written samples within the bit depth's step.
std::vector<std::vector<float>> makeFile(const fs::path& path, const FileParams& s) {
    SampleFile<float> f;
    std::vector<std::vector<float>> channels;
    for (int32_t c = 0; c < s.channels; ++c) channels.push_back(testSignal(s.frames, s.seed + c));
    EXPECT_TRUE(f.setSamples(channels));
    f.setRate(s.rate);
    f.setBitsPerSample(s.bits);
    f.setLoopStart(s.loopStart);
    f.setLoopEnd(s.loopEnd);
    EXPECT_TRUE(f.writeFile(path.string(), s.format)) << path;
    SampleFile<float> back;
    EXPECT_TRUE(back.readFile(path.string())) << path;
    EXPECT_EQ(s.channels, back.channelCount());
    EXPECT_EQ(s.frames, back.frameCount());
    const float step = std::ldexp(1.0f, 1 - s.bits);
    float worst = 0.0f;
    for (int32_t c = 0; c < s.channels && c < back.channelCount(); ++c)
        for (int32_t i = 0; i < s.frames && i < back.frameCount(); ++i)
            worst = std::max(worst, std::fabs(channels[c][i] - back.samples[c][i]));
    EXPECT_LE(worst, step) << path;
    return back.samples;
}

class SamplingEditorTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kv-sampling-editor-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    static std::unique_ptr<EditorInstance> create(const char16_t* id) {
        return std::make_unique<EditorInstance>(kvtest::moduleFile("SamplerModules").factory(), id);
    }
    static std::vector<int32_t> sentPins(EditorInstance& e) {
        std::vector<int32_t> pins;
        for (const auto& v : e.host().pinValues()) pins.push_back(v.pin);
        return pins;
    }
    // The last value sent on pin (empty when none).
    static std::vector<uint8_t> lastSent(EditorInstance& e, int32_t pin) {
        std::vector<uint8_t> found;
        for (const auto& v : e.host().pinValues())
            if (v.pin == pin) found = v.bytes;
        return found;
    }

    fs::path dir;
};

// ---- loader -------------------------------------------------------------------

struct FormatCase {
    const char* name;
    FileParams spec;
};

class LoaderFormats : public SamplingEditorTest, public testing::WithParamInterface<FormatCase> {};

// Every readable format: rate, frame count, then channel 0 and channel 1 (channel
// 0 again for a mono file), the samples exact, no loop pins for a file without loop.
TEST_P(LoaderFormats, AutoLoadPublishesTheFileInOrder) {
    const FileParams& spec = GetParam().spec;
    const fs::path file = dir / (std::string(GetParam().name) + (spec.format == FORMAT_AIFF ? ".aif" : ".wav"));
    const auto channels = makeFile(file, spec);
    auto loader = create(u"WavSampleLoader");
    loader->setBool(L_AUTO, true);
    ASSERT_TRUE(loader->host().pinValues().empty());  // no name yet: nothing to load
    loader->setText(L_NAME, wide(file));

    EXPECT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_CH0, L_CH1}), sentPins(*loader));
    EXPECT_EQ(bytesOfFloat(static_cast<float>(spec.rate)), lastSent(*loader, L_RATE));
    EXPECT_EQ(bytesOfInt(spec.frames), lastSent(*loader, L_FRAMES));
    EXPECT_EQ(bytesOf(channels[0]), lastSent(*loader, L_CH0));
    EXPECT_EQ(bytesOf(channels[spec.channels - 1]), lastSent(*loader, L_CH1));
    for (const auto& v : loader->host().pinValues()) EXPECT_EQ(0, v.voice);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoaderFormats,
    testing::Values(FormatCase{"Mono8", {1, 300, 22050, 8}}, FormatCase{"Stereo8", {2, 300, 22050, 8}},
                    FormatCase{"Mono16", {1, 257, 44100, 16}}, FormatCase{"Stereo16", {2, 257, 44100, 16}},
                    FormatCase{"Mono24", {1, 1000, 48000, 24}}, FormatCase{"Stereo24", {2, 1000, 48000, 24}},
                    FormatCase{"Mono32", {1, 99, 96000, 32}}, FormatCase{"Stereo32", {2, 99, 96000, 32}},
                    FormatCase{"AiffMono16", {1, 500, 44100, 16, FORMAT_AIFF}},
                    FormatCase{"AiffStereo24", {2, 500, 48000, 24, FORMAT_AIFF}},
                    FormatCase{"AiffStereo8", {2, 64, 8000, 8, FORMAT_AIFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// Loop points go out between the frame count and the blobs; a file with another
// loop changes them, a file without loop (WAV or AIFF) leaves them alone.
TEST_F(SamplingEditorTest, LoaderLoopPointsChangeOnlyWithALoop) {
    makeFile(dir / "a.wav", {1, 3000, 44100, 16, FORMAT_WAV, 10, 20});
    makeFile(dir / "b.wav", {2, 3000, 44100, 16, FORMAT_WAV, 100, 2000, 2});
    makeFile(dir / "c.wav", {1, 3000, 44100, 16, FORMAT_WAV, NO_LOOP_POINT, NO_LOOP_POINT, 4});
    makeFile(dir / "d.aif", {1, 2999, 44100, 16, FORMAT_AIFF, NO_LOOP_POINT, NO_LOOP_POINT, 5});
    auto loader = create(u"WavSampleLoader");
    loader->setBool(L_AUTO, true);

    loader->setText(L_NAME, wide(dir / "a.wav"));
    EXPECT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_LOOP_START, L_LOOP_END, L_CH0, L_CH1}), sentPins(*loader));
    EXPECT_EQ(bytesOfInt(10), lastSent(*loader, L_LOOP_START));
    EXPECT_EQ(bytesOfInt(20), lastSent(*loader, L_LOOP_END));

    loader->host().clearRecord();
    loader->setText(L_NAME, wide(dir / "b.wav"));  // same rate and length: only loop and blobs
    EXPECT_EQ((std::vector<int32_t>{L_LOOP_START, L_LOOP_END, L_CH0, L_CH1}), sentPins(*loader));
    EXPECT_EQ(bytesOfInt(100), lastSent(*loader, L_LOOP_START));
    EXPECT_EQ(bytesOfInt(2000), lastSent(*loader, L_LOOP_END));

    loader->host().clearRecord();
    loader->setText(L_NAME, wide(dir / "c.wav"));
    EXPECT_EQ((std::vector<int32_t>{L_CH0, L_CH1}), sentPins(*loader));

    loader->host().clearRecord();
    loader->setText(L_NAME, wide(dir / "d.aif"));
    EXPECT_EQ((std::vector<int32_t>{L_FRAMES, L_CH0, L_CH1}), sentPins(*loader));

    // The loop pins still hold 100 and 2000: a file with exactly that loop sends none.
    makeFile(dir / "e.wav", {1, 2999, 44100, 16, FORMAT_WAV, 100, 2000, 6});
    loader->host().clearRecord();
    loader->setText(L_NAME, wide(dir / "e.wav"));
    EXPECT_EQ((std::vector<int32_t>{L_CH0, L_CH1}), sentPins(*loader));
}

// Without auto-load a name is only resolved; load-now and switching auto-load
// on load it; loading the same file again sends nothing; the name that changed
// last (FileName or FileName2) is the one loaded.
TEST_F(SamplingEditorTest, LoaderLoadNowAndAutoLoad) {
    makeFile(dir / "one.wav", {1, 50, 44100, 16});
    makeFile(dir / "two.wav", {2, 60, 32000, 24});
    auto loader = create(u"WavSampleLoader");

    loader->setText(L_NAME, wide(dir / "one.wav"));
    EXPECT_TRUE(loader->host().pinValues().empty());
    loader->setBool(L_LOAD_NOW, true);
    EXPECT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_CH0, L_CH1}), sentPins(*loader));

    loader->host().clearRecord();
    loader->setBool(L_LOAD_NOW, false);
    loader->setBool(L_LOAD_NOW, true);  // the same file again: nothing differs
    EXPECT_TRUE(loader->host().pinValues().empty());

    loader->setText(L_NAME2, wide(dir / "two.wav"));  // resolved only
    EXPECT_TRUE(loader->host().pinValues().empty());
    loader->setBool(L_AUTO, true);  // loads what was named last
    EXPECT_EQ(bytesOfInt(60), lastSent(*loader, L_FRAMES));
    EXPECT_EQ(bytesOfFloat(32000.0f), lastSent(*loader, L_RATE));

    loader->host().clearRecord();
    loader->setText(L_NAME, wide(dir / "one.wav"));  // auto-load on: loads at once
    EXPECT_EQ(bytesOfInt(50), lastSent(*loader, L_FRAMES));

    loader->host().clearRecord();
    loader->setBool(L_AUTO, false);
    loader->setText(L_NAME, wide(dir / "two.wav"));
    EXPECT_TRUE(loader->host().pinValues().empty());
}

// Missing, empty and unreadable files change no pin.
TEST_F(SamplingEditorTest, LoaderFailuresChangeNothing) {
    makeFile(dir / "good.wav", {1, 40, 44100, 16});
    std::ofstream(dir / "junk.wav") << "not audio at all";
    auto loader = create(u"WavSampleLoader");
    loader->setBool(L_AUTO, true);
    loader->setText(L_NAME, wide(dir / "good.wav"));
    loader->host().clearRecord();
    for (const fs::path& p : {dir / "missing.wav", dir / "junk.wav", dir}) {
        loader->setText(L_NAME, wide(p));
        EXPECT_TRUE(loader->host().pinValues().empty()) << p;
    }
    loader->setText(L_NAME, u"");
    loader->setBool(L_LOAD_NOW, true);
    EXPECT_TRUE(loader->host().pinValues().empty());
}

// A FIFO, a terminal or a device under the name is refused with the reason,
// never read and never waited on; each load runs in a child process with a
// deadline.
TEST_F(SamplingEditorTest, LoaderRefusesFifosAndDevicesWithoutWaiting) {
    ASSERT_TRUE(kvtest::makeFifo(dir / "fifo.wav"));
    kvtest::PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    auto loader = create(u"WavSampleLoader");
    loader->setBool(L_AUTO, true);
    for (const fs::path& p : {dir / "fifo.wav", fs::path(terminal.path), fs::path("/dev/zero")}) {
        const kvtest::ChildRun run = kvtest::runInChild([&] {
            loader->setText(L_NAME, wide(p));
            return loader->host().pinValues().empty() ? 0 : 1;
        });
        ASSERT_TRUE(run.finished) << p << ": the load did not return";
        EXPECT_EQ(0, run.exitCode) << p << ": pins changed";
        EXPECT_NE(std::string::npos, run.out.find("ERROR: this is not a regular file")) << p << run.out;
    }
}

// A file of 536,870,912 frames (one more than a blob of 4-byte samples can
// hold; a sparse file, so it costs no disk) is refused from its header with
// the reason, before any sample is read: the load runs in a child process that
// must return within its deadline and stay far below the file's 512 MiB.
TEST_F(SamplingEditorTest, LoaderRefusesFilesTooLongForABlob) {
    constexpr uint32_t frames = 536870912u;  // 8-bit mono: one byte each
    std::vector<uint8_t> header;
    const auto put = [&](const void* p, size_t n) {
        header.insert(header.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const auto u32 = [&](uint32_t v) { put(&v, 4); };
    const auto u16 = [&](uint16_t v) { put(&v, 2); };
    put("RIFF", 4), u32(36 + frames), put("WAVE", 4), put("fmt ", 4), u32(16), u16(1), u16(1), u32(8000), u32(8000),
        u16(1), u16(8), put("data", 4), u32(frames);
    const fs::path big = dir / "big.wav";
    {
        std::ofstream out(big, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    fs::resize_file(big, header.size() + frames);
    makeFile(dir / "small.wav", {1, 10, 44100, 16});

    auto loader = create(u"WavSampleLoader");
    loader->setBool(L_AUTO, true);
    loader->setText(L_NAME, wide(dir / "small.wav"));
    loader->host().clearRecord();
    const kvtest::ChildRun run = kvtest::runInChild([&] {
        loader->setText(L_NAME, wide(big));
        return loader->host().pinValues().empty() ? 0 : 1;
    });
    ASSERT_TRUE(run.finished) << "the refusal did not come within the deadline";
    EXPECT_EQ(0, run.exitCode) << "pins changed";
    EXPECT_EQ(
        "ERROR: this file has 536870912 frames, more than the 536870911 a sample can hold\n" + big.string() + "\n",
        run.out);
    EXPECT_LT(run.peakKiB, 256 * 1024) << "the samples were read";
}

// A relative non-ASCII name is found in the host's search folder, and the file
// system sees it as UTF-8 (an 8-bit narrowing would open another file).
TEST_F(SamplingEditorTest, LoaderFindsANonAsciiNameInASearchFolder) {
    const std::u16string name = u"\u00E9t\u00E9 \u0141\u00F3d\u017A \U0001F3B5.wav";
    makeFile(dir / fs::path(name), {1, 77, 44100, 16});
    // What an 8-bit narrowing of the name would open.
    std::string narrowed;
    for (char16_t c : name) narrowed.push_back(static_cast<char>(c & 0xFF));
    makeFile(dir / narrowed, {1, 12, 44100, 16});

    auto loader = create(u"WavSampleLoader");
    loader->host().addSearchFolder(dir);
    loader->setBool(L_AUTO, true);
    loader->setText(L_NAME, name);
    EXPECT_EQ(bytesOfInt(77), lastSent(*loader, L_FRAMES));
}

// Names with NUL or an unpaired surrogate are refused even where a shortened
// or repaired name would open a file.
TEST_F(SamplingEditorTest, LoaderRefusesNamesTheFileSystemWouldMisread) {
    makeFile(dir / "a.wav", {1, 10, 44100, 16});
    makeFile(dir / "\xEF\xBF\xBD.wav", {1, 11, 44100, 16});  // U+FFFD: an unpaired surrogate repaired
    auto loader = create(u"WavSampleLoader");
    loader->host().addSearchFolder(dir);
    loader->setBool(L_AUTO, true);
    const std::u16string absolute = wide(dir / "a.wav");
    const std::u16string refused[] = {
        absolute + u'\0' + u"x",
        std::u16string(u"a.wav\0", 6),
        std::u16string(1, char16_t(0xD800)) + u".wav",
        wide(dir) + u"/" + char16_t(0xDC00) + u".wav",
        wide(dir) + u"/" + char16_t(0xDBFF),
    };
    for (const auto& name : refused) {
        loader->setText(L_NAME, name);
        loader->setBool(L_LOAD_NOW, false);
        loader->setBool(L_LOAD_NOW, true);
        EXPECT_TRUE(loader->host().pinValues().empty()) << testing::PrintToString(name);
    }
    loader->setText(L_NAME, absolute);  // the same name without the tail loads
    EXPECT_EQ(bytesOfInt(10), lastSent(*loader, L_FRAMES));
}

// An editor host of the test's own: it locates nothing (no ILegacyEditorHost)
// or fills all 500 units of the buffer with a fixed answer and no terminator.
class OwnEditorHost final : public mp::IEditorHost, public mp::ILegacyEditorHost {
public:
    explicit OwnEditorHost(bool legacy) : legacy_(legacy) {}
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (std::memcmp(iid, &mp::IID_EDITOR_HOST, sizeof *iid) == 0 ||
            std::memcmp(iid, &mp::IID_MP_UNKNOWN, sizeof *iid) == 0) {
            *out = static_cast<mp::IEditorHost*>(this);
        } else if (legacy_ && std::memcmp(iid, &mp::IID_LEGACY_EDITOR_HOST, sizeof *iid) == 0) {
            *out = static_cast<mp::ILegacyEditorHost*>(this);
        } else {
            return -2;
        }
        ++refs;
        return 0;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t acceptPinValue(int32_t pin, int32_t, const void*, int32_t) override {
        sent.push_back(pin);
        return 0;
    }
    int32_t sendToProcessor(int32_t, int32_t, const void*) override { return 0; }
    int32_t findResource(const char*, const char*, mp::IString*) override { return -1; }
    int32_t openResource(const char*, mp::IResourceStream** out) override {
        *out = nullptr;
        return -1;
    }
    int32_t locateFile(const char16_t*, int32_t maxChars, char16_t* out) override {
        capacity = maxChars;
        std::copy(answer.begin(), answer.end(), out);  // no terminator
        return 0;
    }

    bool legacy_;
    int32_t refs = 0;
    int32_t capacity = 0;
    std::u16string answer;
    std::vector<int32_t> sent;
};

struct OwnHostedEditor {
    OwnHostedEditor(const char16_t* id, bool legacy) : host(legacy) {
        void* made = nullptr;
        EXPECT_EQ(0, kvtest::moduleFile("SamplerModules").factory()->createModule(id, mp::PART_EDITOR, nullptr, &made));
        auto* unknown = static_cast<mp::IMpUnknown*>(made);
        void* ui = nullptr;
        EXPECT_EQ(0, unknown->QueryInterface(&mp::IID_MP_USER_INTERFACE2, &ui));
        unknown->Release();
        editor = static_cast<mp::IMpUserInterface2*>(ui);
        EXPECT_EQ(0, editor->attachHost(static_cast<mp::IEditorHost*>(&host)));
    }
    ~OwnHostedEditor() { editor->Release(); }
    void set(int32_t pin, const void* data, size_t size) {
        editor->receivePinValue(pin, 0, static_cast<int32_t>(size), data);
        editor->raisePinEvent(pin, 0);
    }
    OwnEditorHost host;
    mp::IMpUserInterface2* editor = nullptr;
};

// A host without ILegacyEditorHost: the name is opened as typed.
TEST_F(SamplingEditorTest, LoaderOpensTheNameAsTypedWithoutLocatingHost) {
    makeFile(dir / "typed.wav", {1, 33, 44100, 16});
    OwnHostedEditor loader(u"WavSampleLoader", false);
    const bool on = true;
    loader.set(L_AUTO, &on, 1);
    const std::u16string name = wide(dir / "typed.wav");
    loader.set(L_NAME, name.data(), name.size() * 2);
    EXPECT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_CH0, L_CH1}), loader.host.sent);
}

// A located name that fills all 500 units without terminator is used whole; a
// shorter one ends at the zero the buffer was filled with.
TEST_F(SamplingEditorTest, LoaderUsesTheWholeLocateBuffer) {
    // Folders of at most 200 bytes each until the leaf fits in one name.
    fs::path folder = dir;
    while (500 - wide(folder).size() - 1 - 4 > 200) {
        folder /= std::string(std::min<size_t>(200, 500 - wide(folder).size() - 1 - 4 - 20), 'y');
        fs::create_directory(folder);
    }
    const std::u16string leaf(500 - wide(folder).size() - 1 - 4, u'x');  // with ".wav": exactly 500 units
    const fs::path file = folder / fs::path(leaf + u".wav");
    ASSERT_EQ(500u, wide(file).size());
    makeFile(file, {1, 21, 44100, 16});
    makeFile(dir / "short.wav", {1, 22, 44100, 16});

    OwnHostedEditor loader(u"WavSampleLoader", true);
    const bool on = true;
    loader.set(L_AUTO, &on, 1);
    const std::u16string typed = u"anything";
    loader.host.answer = wide(file);
    loader.set(L_NAME, typed.data(), typed.size() * 2);
    EXPECT_EQ(500, loader.host.capacity);
    EXPECT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_CH0, L_CH1}), loader.host.sent);

    loader.host.sent.clear();
    loader.host.answer = wide(dir / "short.wav");
    loader.set(L_NAME2, typed.data(), typed.size() * 2);
    EXPECT_EQ((std::vector<int32_t>{L_FRAMES, L_CH0, L_CH1}), loader.host.sent);
    EXPECT_EQ(1, loader.host.refs);  // only attachHost's reference is kept: each located name released its own
}

// ---- saver --------------------------------------------------------------------

// A saver editor and the two pin sequences the tests repeat.
struct Saver {
    void blobs(const std::vector<float>& c0, const std::vector<float>& c1) {
        editor->setPin(S_CH0, bytesOf(c0));
        editor->setPin(S_CH1, bytesOf(c1));
    }
    void saveAs(const fs::path& p) {
        editor->setText(S_NAME, wide(p));
        editor->setBool(S_SAVE_NOW, false);
        editor->setBool(S_SAVE_NOW, true);
    }
    std::unique_ptr<EditorInstance> editor =
        std::make_unique<EditorInstance>(kvtest::moduleFile("SamplerModules").factory(), u"WavSampleSaver");
};

SampleFile<float> readBack(const fs::path& p) {
    SampleFile<float> f;
    EXPECT_TRUE(f.readFile(p.string())) << p;
    return f;
}

// The channel layout of the file: padding of the shorter channel, mono from
// whichever blob has samples, no file for blobs without whole samples.
TEST_F(SamplingEditorTest, SaverChannelsAndPadding) {
    Saver saver;
    saver.editor->setFloat(S_RATE, 44100.0f);
    const auto a = testSignal(100, 1), b = testSignal(50, 2);
    saver.blobs(a, b);
    saver.saveAs(dir / "stereo.wav");
    auto f = readBack(dir / "stereo.wav");
    ASSERT_EQ(2, f.channelCount());
    EXPECT_EQ(100, f.frameCount());
    EXPECT_EQ(32, f.bitsPerSample());
    EXPECT_EQ(a, f.samples[0]);
    auto padded = b;
    padded.resize(100, 0.0f);
    EXPECT_EQ(padded, f.samples[1]);

    const std::vector<float> two{0.25f, -0.5f};
    saver.blobs({}, two);
    saver.saveAs(dir / "mono.wav");
    f = readBack(dir / "mono.wav");
    ASSERT_EQ(1, f.channelCount());
    EXPECT_EQ(two, f.samples[0]);

    saver.blobs(testSignal(30, 3), {});
    saver.saveAs(dir / "mono0.wav");
    f = readBack(dir / "mono0.wav");
    ASSERT_EQ(1, f.channelCount());
    EXPECT_EQ(testSignal(30, 3), f.samples[0]);

    saver.editor->setPin(S_CH0, std::vector<uint8_t>(6, 1));
    saver.editor->setPin(S_CH1, std::vector<uint8_t>{});
    saver.saveAs(dir / "none.wav");
    saver.editor->setPin(S_CH1, std::vector<uint8_t>(7, 1));
    saver.saveAs(dir / "none.wav");
    EXPECT_FALSE(fs::exists(dir / "none.wav"));

    // A fresh shorter save leaves nothing of the earlier, longer one.
    saver.blobs({0.5f, 0.5f, 0.5f}, {});
    saver.saveAs(dir / "short.wav");
    f = readBack(dir / "short.wav");
    ASSERT_EQ(1, f.channelCount());
    EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0.5f}), f.samples[0]);
}

bool hasSmplChunk(const fs::path& p) {
    const auto bytes = fileBytes(p);
    const std::string text(bytes.begin(), bytes.end());
    return text.find("smpl") != std::string::npos;
}

// The "smpl" chunk exists only when both loop points are set.
TEST_F(SamplingEditorTest, SaverWritesTheLoopOnlyWhenBothPointsAreSet) {
    Saver saver;
    saver.editor->setFloat(S_RATE, 48000.0f);
    saver.blobs(testSignal(100, 1), {});
    saver.saveAs(dir / "none.wav");
    EXPECT_FALSE(hasSmplChunk(dir / "none.wav"));
    saver.editor->setInt(S_LOOP_START, 5);
    saver.saveAs(dir / "start.wav");
    EXPECT_FALSE(hasSmplChunk(dir / "start.wav"));
    EXPECT_FALSE(readBack(dir / "start.wav").hasLoop());
    saver.editor->setInt(S_LOOP_START, 0);
    saver.editor->setInt(S_LOOP_END, 99);
    saver.saveAs(dir / "both.wav");
    EXPECT_TRUE(hasSmplChunk(dir / "both.wav"));
    const auto f = readBack(dir / "both.wav");
    EXPECT_EQ(0, f.loopStart());
    EXPECT_EQ(99, f.loopEnd());
    saver.editor->setInt(S_LOOP_START, -1);  // unset again
    saver.saveAs(dir / "unset.wav");
    EXPECT_FALSE(hasSmplChunk(dir / "unset.wav"));
}

// The rate pin truncated toward zero; with no host rate to fall back on, a
// rate below 1 Hz (none set included) is refused, as is one that is not
// finite or whose byte rate (rate x 32 x channels / 8, a 32-bit product)
// would wrap: one ERROR line with the reason, and no file.
TEST_F(SamplingEditorTest, SaverRateTruncationAndRefusals) {
    const float inf = std::numeric_limits<float>::infinity();
    const float never = -2.0f;  // the rate pin is not set
    const struct {
        float pin;
        int channels;
        uint32_t written;     // 0: refused
        const char* refusal;  // the reason, for a refused rate
    } cases[] = {
        {44100.9f, 1, 44100u, ""},
        {1.0f, 2, 1u, ""},
        {134217720.0f, 1, 134217720u, ""},
        {67108860.0f, 2, 67108860u, ""},
        {never, 1, 0, "the sample rate 0 Hz is below 1 Hz"},
        {0.99f, 1, 0, "the sample rate 0.99000001 Hz is below 1 Hz"},
        {-1.0f, 1, 0, "the sample rate -1 Hz is below 1 Hz"},
        {-1e9f, 2, 0, "the sample rate -1e+09 Hz is below 1 Hz"},
        {std::numeric_limits<float>::quiet_NaN(), 1, 0, "the sample rate is not a number"},
        {-inf, 1, 0, "the sample rate -inf Hz is not finite"},
        {inf, 1, 0, "the sample rate inf Hz is not finite"},
        {3.0e9f, 1, 0, "the sample rate 3e+09 Hz is more than a WAV header of 1 channel holds; at most 134217727 Hz"},
        {67108864.0f, 2, 0,
         "the sample rate 67108864 Hz is more than a WAV header of 2 channels holds; at most 67108863 Hz"},
    };
    const fs::path p = dir / "rate.wav";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pin << " Hz, " << c.channels << " channels");
        const kvtest::ChildRun run = kvtest::runInChild([&] {
            Saver saver;
            if (c.pin != never) saver.editor->setFloat(S_RATE, c.pin);
            saver.blobs({0.1f, 0.2f}, c.channels == 2 ? std::vector<float>{0.3f} : std::vector<float>{});
            saver.saveAs(p);
            return 0;
        });
        ASSERT_TRUE(run.finished);
        if (c.written == 0) {
            EXPECT_EQ("ERROR: couldn't save file to " + p.string() + " (" + c.refusal + ")\n", run.out);
            EXPECT_TRUE(fs::is_empty(dir)) << "a file was written";
            continue;
        }
        EXPECT_EQ("", run.out);
        const auto bytes = fileBytes(p);
        ASSERT_GE(bytes.size(), 44u);
        ASSERT_EQ(0, std::memcmp(bytes.data() + 12, "fmt ", 4));
        uint32_t rate, byteRate;
        std::memcpy(&rate, bytes.data() + 24, 4);
        std::memcpy(&byteRate, bytes.data() + 28, 4);
        EXPECT_EQ(c.written, rate);
        EXPECT_EQ(c.written * 4u * static_cast<uint32_t>(c.channels), byteRate);
        fs::remove(p);
    }
}

// Auto-save writes nothing by itself, then on every new name (FileName or FileName2);
// save-now false writes nothing.
TEST_F(SamplingEditorTest, SaverAutoSaveAndSaveNow) {
    Saver saver;
    saver.editor->setFloat(S_RATE, 44100.0f);
    saver.blobs(testSignal(10, 1), {});
    saver.editor->setText(S_NAME, wide(dir / "first.wav"));
    saver.editor->setBool(S_SAVE_NOW, false);
    saver.editor->setBool(S_AUTO, true);
    EXPECT_TRUE(fs::is_empty(dir));
    saver.editor->setText(S_NAME2, wide(dir / "second.wav"));
    EXPECT_TRUE(fs::exists(dir / "second.wav"));
    EXPECT_FALSE(fs::exists(dir / "first.wav"));
    saver.editor->setText(S_NAME, wide(dir / "third.wav"));
    EXPECT_TRUE(fs::exists(dir / "third.wav"));
    saver.editor->setBool(S_AUTO, false);
    saver.editor->setText(S_NAME, wide(dir / "fourth.wav"));
    EXPECT_FALSE(fs::exists(dir / "fourth.wav"));
    saver.editor->setBool(S_SAVE_NOW, true);
    EXPECT_TRUE(fs::exists(dir / "fourth.wav"));
    EXPECT_TRUE(saver.editor->host().pinValues().empty());  // the saver sends nothing
}

// Refused names write nothing at all, not even under a shortened name.
TEST_F(SamplingEditorTest, SaverRefusesNamesTheFileSystemWouldMisread) {
    Saver saver;
    saver.editor->setFloat(S_RATE, 44100.0f);
    saver.blobs(testSignal(10, 1), {});
    const std::u16string base = wide(dir / "x.wav");
    for (const std::u16string& name : {base + u'\0' + u"tail", wide(dir) + u"/" + char16_t(0xD83C) + u".wav",
                                       wide(dir) + u"/a" + char16_t(0xDFB5)}) {
        saver.editor->setText(S_NAME, name);
        saver.editor->setBool(S_SAVE_NOW, false);
        saver.editor->setBool(S_SAVE_NOW, true);
    }
    EXPECT_TRUE(fs::is_empty(dir));
    // A well-formed pair in the same place is a proper name, written as UTF-8.
    saver.saveAs(dir / fs::path(u"\U0001F3B5.wav"));
    EXPECT_TRUE(fs::exists(dir / "\xF0\x9F\x8E\xB5.wav"));
}

// A FIFO, a terminal or a device as the save target is refused with the
// reason: nothing is written into it, it is not replaced, no temporary file is
// left. Each save runs in a child process with a deadline.
TEST_F(SamplingEditorTest, SaverRefusesFifosAndDevicesWithoutWaiting) {
    ASSERT_TRUE(kvtest::makeFifo(dir / "fifo.wav"));
    kvtest::PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    Saver saver;
    saver.editor->setFloat(S_RATE, 44100.0f);
    saver.blobs(testSignal(10, 1), {});
    for (const fs::path& p : {dir / "fifo.wav", fs::path(terminal.path), fs::path("/dev/null")}) {
        const kvtest::ChildRun run = kvtest::runInChild([&] {
            saver.saveAs(p);
            return 0;
        });
        ASSERT_TRUE(run.finished) << p << ": the save did not return";
        EXPECT_EQ("ERROR: couldn't save file to " + p.string() +
                      "\nERROR: a folder, FIFO, device or socket of that name is there, and is neither written nor "
                      "replaced\n",
                  run.out);
        EXPECT_FALSE(terminal.hasInput()) << "bytes written to the terminal";
        EXPECT_TRUE(kvtest::isFifo(dir / "fifo.wav"));
        EXPECT_EQ(1u, static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())));
    }
}

// A save that cannot complete leaves the earlier file as it was.
TEST_F(SamplingEditorTest, FailedSaveKeepsThePreviousFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    Saver saver;
    saver.editor->setFloat(S_RATE, 44100.0f);
    saver.blobs(testSignal(64, 1), {});
    const fs::path file = dir / "keep.wav";
    saver.saveAs(file);
    const auto before = fileBytes(file);
    ASSERT_FALSE(before.empty());

    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    saver.blobs(testSignal(500, 2), testSignal(500, 3));
    saver.saveAs(file);
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(before, fileBytes(file));
    EXPECT_EQ(1u, static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())));
}

std::map<std::string, std::vector<uint8_t>> filesBelow(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[entry.path().string()] = entry.is_regular_file() ? fileBytes(entry.path()) : std::vector<uint8_t>{};
    return files;
}

// A save that cannot be made prints one ERROR line naming the file and the
// reason, and changes no file: a missing folder, a name too long, a read-only
// folder or file (for root too: the save runs as "nobody"), a full disk (a
// file-size limit in the child), save-now before any name, and a name of the
// form of a temporary file.
TEST_F(SamplingEditorTest, EachFailedSavePrintsOneErrorLineWithTheReason) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(dir / "ro");
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    makeFile(dir / "open" / "locked.wav", {});
    fs::permissions(dir / "open" / "locked.wav", fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_exec);
    const auto unprivileged = [] { return kvtest::dropRoot(); };
    const auto fileSizeLimit = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    const std::string saveTo = "ERROR: couldn't save file to ";
    const std::string temporaryForm = " (a name of the form of the temporary files that saves and kvhost write)";
    const struct {
        fs::path target;  // empty: save-now with no name
        std::string line;
        std::function<bool()> prepare;  // in the child, before the save
    } cases[] = {
        {dir / "missing" / "x.wav", saveTo + (dir / "missing" / "x.wav").string() + " (its folder does not exist)", {}},
        {dir / std::string(300, 'n'), saveTo + (dir / std::string(300, 'n')).string() + " (File name too long)", {}},
        {dir / "ro" / "x.wav", saveTo + (dir / "ro" / "x.wav").string() + " (Permission denied)", unprivileged},
        {dir / "open" / "locked.wav", saveTo + (dir / "open" / "locked.wav").string() + " (Permission denied)",
         unprivileged},
        {dir / "big.wav", saveTo + (dir / "big.wav").string() + " (file too large for the file-size limit)",
         fileSizeLimit},
        {{}, "ERROR: couldn't save file: no file name (a name that comes with save-now is taken after that save)", {}},
        // Names of the form of temporary files, even over a user's file of that name.
        {dir / ".samplefile-5-5.tmp.wav", saveTo + (dir / ".samplefile-5-5.tmp.wav").string() + temporaryForm, {}},
        {dir / ".kvhost-12-3.tmp", saveTo + (dir / ".kvhost-12-3.tmp").string() + temporaryForm, {}},
    };
    std::ofstream(dir / ".samplefile-5-5.tmp.wav") << "user data";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 120));
        const auto before = filesBelow(dir);
        const kvtest::ChildRun run = kvtest::runInChild([&] {
            if (c.prepare && !c.prepare()) return 2;
            Saver saver;
            saver.editor->setFloat(S_RATE, 44100.0f);
            saver.blobs(testSignal(4096, 2), testSignal(4096, 3));
            if (!c.target.empty()) saver.editor->setText(S_NAME, wide(c.target));
            saver.editor->setBool(S_SAVE_NOW, true);
            return 0;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(c.line + "\n", run.out);
        EXPECT_EQ(before, filesBelow(dir)) << "a file changed or was left behind";
    }
}

// A save that runs out of room (a full disk, simulated by a small file size
// limit in a child process) leaves the earlier file as it was.
TEST_F(SamplingEditorTest, SaveOnAFullDiskKeepsThePreviousFile) {
    Saver saver;
    saver.editor->setFloat(S_RATE, 44100.0f);
    saver.blobs(testSignal(64, 1), {});
    const fs::path file = dir / "keep.wav";
    saver.saveAs(file);
    const auto before = fileBytes(file);
    ASSERT_FALSE(before.empty());
    saver.blobs(testSignal(4096, 2), testSignal(4096, 3));  // 32 KiB of samples
    saver.editor->setText(S_NAME, wide(file));
    saver.editor->setBool(S_SAVE_NOW, false);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{4096, 4096};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        saver.editor->setBool(S_SAVE_NOW, true);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(before, fileBytes(file));
    EXPECT_EQ(1u, static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())));

    saver.editor->setBool(S_SAVE_NOW, true);  // without the limit the same save succeeds
    EXPECT_EQ(4096, readBack(file).frameCount());
}

// What the saver writes, the loader reads back bit for bit (signed zeros,
// subnormals, extremes included), with rate and loop points; and libsndfile
// reads the same samples.
TEST_F(SamplingEditorTest, SaverToLoaderRoundTripIsBitExact) {
    std::vector<float> left = testSignal(1000, 4), right = testSignal(1000, 5);
    left[0] = -0.0f;
    left[1] = std::numeric_limits<float>::denorm_min();
    left[2] = std::numeric_limits<float>::max();
    left[3] = -std::numeric_limits<float>::min();
    right[7] = 1.0e-3f / 3.0f;
    right[8] = -1.5f;
    Saver saver;
    saver.editor->setFloat(S_RATE, 96000.0f);
    saver.editor->setInt(S_LOOP_START, 123);
    saver.editor->setInt(S_LOOP_END, 987);
    saver.blobs(left, right);
    const fs::path file = dir / fs::path(u"r\u00F8und tr\u00EDp.wav");
    saver.saveAs(file);

    auto loader = create(u"WavSampleLoader");
    loader->setText(L_NAME, wide(file));
    loader->setBool(L_AUTO, true);
    EXPECT_EQ((std::vector<int32_t>{L_RATE, L_FRAMES, L_LOOP_START, L_LOOP_END, L_CH0, L_CH1}), sentPins(*loader));
    EXPECT_EQ(bytesOfFloat(96000.0f), lastSent(*loader, L_RATE));
    EXPECT_EQ(bytesOfInt(1000), lastSent(*loader, L_FRAMES));
    EXPECT_EQ(bytesOfInt(123), lastSent(*loader, L_LOOP_START));
    EXPECT_EQ(bytesOfInt(987), lastSent(*loader, L_LOOP_END));
    EXPECT_EQ(bytesOf(left), lastSent(*loader, L_CH0));
    EXPECT_EQ(bytesOf(right), lastSent(*loader, L_CH1));

#if SAMPLING_EDITOR_HAVE_SNDFILE
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, sf) << sf_strerror(nullptr);
    EXPECT_EQ(2, info.channels);
    EXPECT_EQ(96000, info.samplerate);
    EXPECT_EQ(SF_FORMAT_WAV | SF_FORMAT_FLOAT, info.format);
    std::vector<float> frames(2000);
    EXPECT_EQ(1000, sf_readf_float(sf, frames.data(), 1000));
    sf_close(sf);
    std::vector<float> l(1000), r(1000);
    for (size_t i = 0; i < 1000; ++i) l[i] = frames[2 * i], r[i] = frames[2 * i + 1];
    EXPECT_EQ(bytesOf(left), bytesOf(l));
    EXPECT_EQ(bytesOf(right), bytesOf(r));
#endif
}

// The host-side descriptions of both editors: their pins drive the editors
// (defaults applied at creation: the loader auto-loads).
TEST_F(SamplingEditorTest, DescribedEditorPinsDriveTheEditors) {
    const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
    ASSERT_EQ(1u, pins.count("WavSampleLoader"));
    ASSERT_EQ(1u, pins.count("WavSampleSaver"));
    EXPECT_EQ(10u, pins.at("WavSampleLoader").size());
    EXPECT_EQ(9u, pins.at("WavSampleSaver").size());

    auto* factory = kvtest::moduleFile("SamplerModules").factory();
    EditorInstance saver(factory, u"WavSampleSaver", pins.at("WavSampleSaver"));
    saver.setPin(S_CH0, bytesOf(testSignal(20, 1)));
    saver.setText(S_NAME, wide(dir / "described.wav"));
    saver.setBool(S_SAVE_NOW, true);
    const auto f = readBack(dir / "described.wav");
    EXPECT_EQ(44100u, f.sampleRate());  // the described default rate
    EXPECT_FALSE(f.hasLoop());

    EditorInstance loader(factory, u"WavSampleLoader", pins.at("WavSampleLoader"));
    loader.setText(L_NAME, wide(dir / "described.wav"));
    EXPECT_EQ(bytesOf(testSignal(20, 1)), lastSent(loader, L_CH0));
}

}  // namespace
