// Instances joined as a host patch joins them (processor and editor pins,
// audio), an editor run on its own with its pins set and read back, and
// locateFile as both host sides answer it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/Utf.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/Patch.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;

namespace {

std::vector<uint8_t> bytesOfFloat(float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Pin values a processor sent on one pin: (block, position, float value).
struct Sent {
    int64_t block;
    int32_t position;
    float value;
    bool operator==(const Sent&) const = default;
};
std::vector<Sent> sentFloats(ProcessorInstance& p, int32_t pin) {
    std::vector<Sent> out;
    for (const auto& call : p.host().callsOf(CallKind::PinValue)) {
        const auto bytes = p.host().bytesOf(call);
        if (call.pin != pin || bytes.size() != 4) continue;
        float v;
        std::memcpy(&v, bytes.data(), 4);
        out.push_back({call.block, call.position, v});
    }
    return out;
}

class PatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<ModuleFile>(kvtest::testKvxDir() / "EditorFixture.kvx");
        editorPins = loadEditorPins(KV_EDITOR_FIXTURE_DESCRIPTION);
        descriptions = loadDescriptions(KV_EDITOR_FIXTURE_DESCRIPTION);
    }
    std::unique_ptr<ProcessorInstance> processor() {
        return std::make_unique<ProcessorInstance>(file->factory(), *findModule(descriptions, u"KV Test Fixture"));
    }
    std::unique_ptr<EditorInstance> editor(const char* id) {
        return std::make_unique<EditorInstance>(file->factory(), kvhost::utf8ToUtf16(id), editorPins[id]);
    }
    std::unique_ptr<ModuleFile> file;
    std::map<std::string, std::vector<EditorPinDescription>> editorPins;
    std::vector<ModuleDescription> descriptions;
};

// Fixture processor: 0 Value in, 1 Doubled out (2 x Value), 2 Frame out (Value's bytes).
TEST_F(PatchTest, ProcessorOutputsReachTheirDestinationsAtTheSampleSent) {
    auto a = processor(), b = processor();
    auto view = editor("KV Test Invisible");  // pin 4: blob
    Patch patch;
    patch.connect(*a, 1, *b, 0);
    patch.connect(*a, 2, *view, 4);

    // Destination after its source: the same block, the same position (the
    // first block also carries the initial value, sent at 0).
    a->setFloat(0, 0.25f, 10);
    a->renderBlock();
    patch.forward();
    b->renderBlock();
    EXPECT_EQ(sentFloats(*b, 1), (std::vector<Sent>{{0, 0, 0.0f}, {0, 10, 1.0f}}));
    EXPECT_EQ(view->pinValue(4), bytesOfFloat(0.25f));

    // Destination before its source: the start of its next block.
    a->setFloat(0, 0.5f, 64 + 5);
    b->renderBlock();
    a->renderBlock();
    patch.forward();
    b->renderBlock();
    EXPECT_EQ(sentFloats(*b, 1), (std::vector<Sent>{{0, 0, 0.0f}, {0, 10, 1.0f}, {2, 0, 2.0f}}));
    EXPECT_EQ(view->pinValue(4), bytesOfFloat(0.5f));

    // Nothing sent: nothing forwarded again.
    patch.forward();
    b->renderBlock();
    EXPECT_EQ(sentFloats(*b, 1).size(), 3u);
}

TEST_F(PatchTest, EditorPinsFeedProcessorsAndEditors) {
    // Fixture editor: Level (0) sets Echo (5, out) to the same value.
    auto source = editor("KV Test Fixture");
    auto b = processor();
    // Invisible editor: D (3, text) sets Echo (7, out) to D + "!".
    auto first = editor("KV Test Invisible"), second = editor("KV Test Invisible");
    Patch patch;
    patch.connect(*source, 5, *b, 0);
    patch.connect(*first, 7, *second, 3);

    b->renderBlock();
    source->setFloat(0, 0.75f);
    first->setValueText("D", "ab");
    patch.forward();
    b->renderBlock();
    EXPECT_EQ(sentFloats(*b, 1), (std::vector<Sent>{{0, 0, 0.0f}, {1, 0, 1.5f}}));
    EXPECT_EQ(second->textValue(7), u"ab!!");

    // The same values are not forwarded twice.
    b->host().clearCalls();
    patch.forward();
    b->renderBlock();
    EXPECT_TRUE(sentFloats(*b, 1).empty());
}

// A patch forwards every value an editor sends, whether the editor's host
// records it or not.
TEST_F(PatchTest, EditorValuesTravelPastTheRecordLimit) {
    auto first = editor("KV Test Invisible"), second = editor("KV Test Invisible");
    first->host().setRecordLimit(1);
    Patch patch;
    patch.connect(*first, 7, *second, 3);
    for (const char* text : {"a", "bc", "def"}) {
        first->setValueText("D", text);
        patch.forward();
        EXPECT_EQ(second->textValue(7), kvhost::utf8ToUtf16(text) + u"!!") << text;
    }
    EXPECT_EQ(first->host().pinValues().size(), 1u);
}

TEST_F(PatchTest, WiresJoinOnlyPinsThatFit) {
    auto a = processor(), b = processor();
    auto view = editor("KV Test Invisible");
    Patch patch;
    EXPECT_THROW(patch.connect(*a, 0, *b, 0), HostError);      // an input as the source
    EXPECT_THROW(patch.connect(*a, 1, *b, 2), HostError);      // an output as the destination
    EXPECT_THROW(patch.connect(*a, 1, *view, 99), HostError);  // no such editor pin
    EXPECT_THROW(patch.connect(*view, 5, *b, 3), HostError);
}

TEST(PatchAudio, AnAudioOutputFeedsAnAudioInputBlockByBlock) {
    // Fake A: Out = In + the number of instances its file created.
    ModuleFile file(FAKE_A_KVX);
    const auto descriptions = loadDescriptions(FAKE_DESCRIPTION_A);
    const auto* d = findModule(descriptions, u"Fake A");
    ASSERT_NE(d, nullptr);
    InstanceOptions options;
    options.blockSize = 16;
    ProcessorInstance a(file.factory(), *d, options), b(file.factory(), *d, options);
    Patch patch;
    patch.connect(a, 1, b, 2);
    std::vector<float> signal(40);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(i) * 0.5f;
    a.setAudioSignal(2, signal);
    for (const int32_t count : {16, 16, 8}) {
        a.renderBlock(count);
        patch.forward();
        b.renderBlock(count);
    }
    ASSERT_EQ(a.output(1).size(), 40u);
    ASSERT_EQ(b.output(1).size(), 40u);
    const float added = a.output(1)[0] - signal[0];
    for (size_t i = 0; i < signal.size(); ++i) EXPECT_EQ(b.output(1)[i], a.output(1)[i] + added) << i;

    // forward() must follow every block of the source.
    a.renderBlock();
    a.renderBlock();
    EXPECT_THROW(patch.forward(), HostError);
    EXPECT_THROW(patch.connect(a, 1, b, 0), HostError);  // audio into a bool input
}

// A blob and a rate from two sources feed a player, as a loader feeds one:
// the oscilloscope (XY) sends a frame of 100 (x, y) points at 3000 Hz, the
// fixture sends its doubled input (1500) into the player's data rate. At half
// speed the player reproduces the blob's floats every other sample.
TEST_F(PatchTest, ABlobAndARateFeedAPlayer) {
    const kvtest::ModuleSet dsp("DspToolModules"), sampler("SamplerModules");
    InstanceOptions options;
    options.sampleRate = 3000.0f;
    auto scope = dsp.create("Oscilloscope", options);
    auto player = sampler.create("AudioPlayer", options);
    auto rate =
        std::make_unique<ProcessorInstance>(file->factory(), *findModule(descriptions, u"KV Test Fixture"), options);
    // The same 100 points over and over: every frame is alike, so the blob
    // playing is the one sent last, whichever that is.
    std::vector<float> x(400), y(400), gate(400, 0.0f);
    for (size_t i = 0; i < 400; ++i)
        x[i] = static_cast<float>(i % 100) * 0.01f, y[i] = -static_cast<float>(i % 100) * 0.02f;
    std::fill(gate.begin() + 200, gate.end(), 1.0f);
    scope->setInt(scope->pinIndex("Mode"), 1);
    scope->setAudioSignal(scope->pinIndex("X"), x);
    scope->setAudioSignal(scope->pinIndex("Y"), y);
    rate->setFloat(0, 750.0f);
    player->setAudioSignal(player->pinIndex("Gate"), gate);

    Patch patch;
    patch.connect(*scope, scope->pinIndex("Frame"), *player, player->pinIndex("Samples"));
    patch.connect(*rate, 1, *player, player->pinIndex("DataRateHz"));
    while (player->samplePosition() < 400) {
        scope->renderBlock();
        rate->renderBlock();
        patch.forward();
        player->renderBlock();
    }
    const auto& out = player->output(player->pinIndex("AudioOut"));
    ASSERT_GE(out.size(), 400u);
    for (size_t k = 0; k < 100; ++k) EXPECT_EQ(out[200 + 2 * k], k % 2 == 0 ? x[k / 2] : y[k / 2]) << k;
    EXPECT_EQ(out[199], 0.0f);  // the gate was low
}

// The invisible fixture editor on its own: A (0, float) counts into Count
// (5, out); D (3, text) echoes into Echo (7, out) with "!" added.
TEST_F(PatchTest, AnEditorRunsOnItsOwnAndItsPinsReadBack) {
    auto e = editor("KV Test Invisible");
    EXPECT_EQ(e->pinValue(0), std::nullopt);
    EXPECT_EQ(e->setValueText("A", "0.5"), 0);
    EXPECT_EQ(e->floatValue(0), 0.5f);
    EXPECT_EQ(e->intValue(5), 1);
    e->setValueText("0", "0.25");  // by index
    EXPECT_EQ(e->intValue(5), 2);

    e->setValueText("D", "h\xC3\xA9llo");
    EXPECT_EQ(e->textValue(7), u"h\u00e9llo!");
    e->setValueText("B", "true");
    EXPECT_EQ(e->boolValue(1), true);
    EXPECT_EQ(e->setInt(e->pinIndex("C"), -7), 0);
    EXPECT_EQ(e->intValue(2), -7);
    const std::vector<uint8_t> blob{1, 2, 3};
    e->setBlob(4, blob);
    EXPECT_EQ(e->pinValue(4), blob);
    EXPECT_EQ(e->floatValue(4), std::nullopt);  // wrong size for a float

    EXPECT_THROW(e->pinIndex("Nope"), HostError);
    EXPECT_THROW(e->pinIndex("99"), HostError);
    EXPECT_THROW(e->setValueText("B", "maybe"), HostError);
}

// locateFile on both host sides: the processor host (HostWorld folders) and
// the editor host (its own folders), reached as a module reaches them.
using Locate = std::function<int32_t(const std::vector<std::filesystem::path>&, const char16_t*, int32_t, char16_t*)>;

class LocateFileTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("kvhost-locate-both-" + std::to_string(::getpid()) + "-" + GetParam());
        std::filesystem::create_directories(dir / "second");
        std::ofstream(dir / "second" / "s\xC3\xA4mple \xE2\x99\xAA.wav") << "x";
        std::ofstream(dir / "second" / "plain.wav") << "x";
        if (std::string(GetParam()) == "processor") {
            locate = [](const auto& folders, const char16_t* name, int32_t max, char16_t* out) {
                auto world = std::make_shared<HostWorld>();
                for (const auto& f : folders) world->addSearchFolder(f);
                ProcessorHost host(world, 48000.0f, 16, {});
                return host.locateFile(name, max, out);
            };
        } else {
            locate = [](const auto& folders, const char16_t* name, int32_t max, char16_t* out) {
                EditorHost host;
                host.setSearchFolders(folders);
                void* p = nullptr;
                if (host.QueryInterface(&mp::IID_LEGACY_EDITOR_HOST, &p) != 0) return -99;
                auto* legacy = static_cast<mp::ILegacyEditorHost*>(p);
                const int32_t r = legacy->locateFile(name, max, out);
                legacy->Release();
                return r;
            };
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    Locate locate;
};

TEST_P(LocateFileTest, FindsNamesInTheSearchFoldersAsUtf8) {
    const std::vector<std::filesystem::path> folders{dir / "missing", dir / "second"};
    struct Case {
        std::u16string name;
        bool found;
        std::u16string expected;
    };
    const std::u16string nonAscii = u"s\u00e4mple \u266a.wav";
    const Case cases[] = {
        {u"plain.wav", true, kvhost::utf8ToUtf16((dir / "second" / "plain.wav").string())},
        {nonAscii, true, kvhost::utf8ToUtf16((dir / "second").string()) + u"/" + nonAscii},
        {u"missing.wav", false, u"missing.wav"},
        {kvhost::utf8ToUtf16((dir / "second" / "plain.wav").string()), true,
         kvhost::utf8ToUtf16((dir / "second" / "plain.wav").string())},
        {std::u16string{u'a', char16_t(0xD800)}, false, u""},  // an unpaired surrogate names no file
        {u"", false, u""},
    };
    for (const auto& c : cases) {
        char16_t out[500];
        std::fill(std::begin(out), std::end(out), u'#');
        const int32_t r = locate(folders, c.name.c_str(), 500, out);
        EXPECT_EQ(r == 0, c.found) << kvhost::utf16ToUtf8(c.name);
        const std::u16string text(out);
        EXPECT_EQ(text, c.expected) << kvhost::utf16ToUtf8(c.name);
        EXPECT_TRUE(std::all_of(out + text.size(), out + 500, [](char16_t u) { return u == 0; }));
    }

    // A path that does not fit is never cut: not found, an empty text, and
    // nothing written past maxChars.
    char16_t small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_NE(locate(folders, u"plain.wav", 6, small), 0);
    EXPECT_EQ(std::u16string(small, 6), std::u16string(6, u'\0'));
    EXPECT_EQ(small[6], u'#');
    EXPECT_NE(locate(folders, u"plain.wav", 0, small), 0);
}

INSTANTIATE_TEST_SUITE_P(BothSides, LocateFileTest, ::testing::Values("processor", "editor"));

}  // namespace
