// Module factory and export: registration, creation results, host attachment,
// build information, and independence of two loaded module files.
#include <cstdio>
#include <memory>
#include <string>

#include "tests/framework/processor/ProbeFixture.h"

using namespace probe;

namespace {

// Defaults to the IMpFactory2 of the probe module file; pass another file to reach its factory.
mp::IMpFactory2* factory(kvhost::ModuleFile& file = probeFile()) { return file.factory2(); }

// The value a single-pin "ProbeCount" publishes at graph start: the number of
// live probe instances in its module file, or -1000 from the impostor.
int32_t liveCountPublished(kvhost::ModuleFile& file, int32_t part = mp::PART_PROCESSOR) {
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, 16, {});
    void* object = nullptr;
    // The part argument lets a caller reach the editor-part registration of "ProbeCount", which
    // yields −1000.
    EXPECT_EQ(0, file.factory2()->createModule(u"ProbeCount", part, host.asUnknown(), &object));
    auto* plugin = static_cast<mp::IMpPlugin2*>(object);
    mp::MpTimedEvent start{};
    start.kind = mp::EVENT_GRAPH_START;
    // A single graph-start event at sample 0 in a 16-sample block makes the module publish its one
    // pin value inside beginBlock/endBlock.
    host.beginBlock(0, 16);
    plugin->processBlock(16, &start);
    host.endBlock();
    plugin->Release();
    const auto values = host.callsOf(kvhost::CallKind::PinValue);
    EXPECT_EQ(1u, values.size());
    int32_t v = 0;
    // The first 4 bytes of the single recorded pin value are read as the published int32.
    std::memcpy(&v, host.bytesOf(values.at(0)).data(), 4);
    return v;
}

}  // namespace

// All three identifiers yield the same pointer. Release and AddRef both return 1, so the factory's
// count never changes.
TEST(Factory, GetFactoryReturnsOneUncountedObjectForEveryFactoryIdentifier) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(0, probeFile().factory()->QueryInterface(&mp::IID_MP_UNKNOWN, &a));
    ASSERT_EQ(0, probeFile().factory()->QueryInterface(&mp::IID_MP_FACTORY, &b));
    EXPECT_EQ(a, b);
    ASSERT_EQ(0, probeFile().factory()->QueryInterface(&mp::IID_MP_FACTORY2, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, factory()->Release());
    EXPECT_EQ(1, factory()->AddRef());

    // none starts non-null so the check below proves that a failed QueryInterface writes null.
    void* none = &a;
    EXPECT_EQ(-2, factory()->QueryInterface(&mp::IID_MP_PLUGIN, &none));
    EXPECT_EQ(nullptr, none);
}

TEST(Factory, CreateModuleResults) {
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, 16, {});
    struct Case {
        const char16_t* id;
        int32_t part;
        int32_t result;
        bool object;
    };
    const Case cases[] = {
        {u"Probe2", mp::PART_PROCESSOR, 0, true},
        {u"Probe2", 1, -2, false},                   // no such part
        {u"Probe2", mp::PART_EDITOR, -2, false},     // registered for the processor only
        {u"probe2", mp::PART_PROCESSOR, -2, false},  // IDs are case-sensitive
        {u"Unknown", mp::PART_PROCESSOR, -2, false},
        {nullptr, mp::PART_PROCESSOR, -2, false},
        {u"ProbeNoCreator", mp::PART_PROCESSOR, -2, false},
        {u"ProbeNull", mp::PART_PROCESSOR, 0, false},  // a creator that returns null
        {u"ProbeThrowsInConstructor", mp::PART_PROCESSOR, -1, false},
        {u"ProbeThrowsInAttach", mp::PART_PROCESSOR, -1, false},
    };
    for (const Case& c : cases) {
        // Each case is tried through createModule with the host and through createModule2 without
        // one.
        for (bool withHost : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << (c.id ? std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)) : "null")
                         << " part " << c.part << (withHost ? " createModule" : " createModule2"));
            if (!withHost && c.id && std::u16string(c.id) == u"ProbeThrowsInAttach") continue;  // attaches nothing
            // Starting from a non-null pointer proves that every failing or null-creator call
            // writes null.
            void* object = reinterpret_cast<void*>(0x1);
            const int32_t result = withHost ? factory()->createModule(c.id, c.part, host.asUnknown(), &object)
                                            : factory()->createModule2(c.id, c.part, &object);
            EXPECT_EQ(c.result, result);
            EXPECT_EQ(c.object, object != nullptr);
            // Releasing every created object lets the final check require that the host's
            // reference count returns to 0.
            if (object) static_cast<mp::IMpUnknown*>(object)->Release();
        }
    }
    EXPECT_EQ(0, host.refCount()) << "every module released its host references";
}

TEST(Factory, AnAttachmentThatThrowsReleasesTheObject) {
    // The live-instance count taken before and after shows the failed creation left no probe
    // alive.
    const int32_t before = liveCountPublished(probeFile());
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, 16, {});
    void* object = nullptr;
    EXPECT_EQ(-1, factory()->createModule(u"ProbeThrowsInAttach", 0, host.asUnknown(), &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(before, liveCountPublished(probeFile()));
    EXPECT_EQ(0, host.refCount());
}

TEST(Factory, FirstRegistrationWinsAndPartsAreIndependent) {
    // The processor part reports the real count, 0 with no probe alive, while the editor part's
    // "ProbeCount" publishes the impostor's −1000.
    EXPECT_EQ(0, liveCountPublished(probeFile(), mp::PART_PROCESSOR));
    EXPECT_EQ(-1000, liveCountPublished(probeFile(), mp::PART_EDITOR));
}

TEST(Factory, CreateModuleAttachesTheHostAndCreateModule2DoesNot) {
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, 16, {});
    void* attached = nullptr;
    ASSERT_EQ(0, factory()->createModule(u"Probe2", 0, host.asUnknown(), &attached));
    // createModule takes two host references; createModule2 takes none, so the count stays at 2.
    EXPECT_EQ(2, host.refCount()) << "both host interfaces obtained";
    void* bare = nullptr;
    ASSERT_EQ(0, factory()->createModule2(u"Probe2", 0, &bare));
    EXPECT_EQ(2, host.refCount());

    // attachHost through IMpPlugin2: a second host replaces and releases the first;
    // a null host gives -2 and leaves the module without a host.
    auto* plugin = static_cast<mp::IMpPlugin2*>(attached);
    kvhost::ProcessorHost other(std::make_shared<kvhost::HostWorld>(), 48000.0f, 16, {});
    EXPECT_EQ(0, plugin->attachHost(other.asUnknown()));
    EXPECT_EQ(0, host.refCount());
    EXPECT_EQ(2, other.refCount());
    EXPECT_EQ(-2, plugin->attachHost(nullptr));
    EXPECT_EQ(0, other.refCount());

    // A module without a host sends nothing and does not crash.
    float in[8] = {}, out[8] = {};
    auto* hostless = static_cast<mp::IMpPlugin2*>(bare);
    EXPECT_EQ(0, hostless->bindBuffer(PIN_AUDIO_IN, in));
    EXPECT_EQ(0, hostless->bindBuffer(PIN_AUDIO_OUT, out));
    // Index 99 names no pin, so binding fails with −1.
    EXPECT_EQ(-1, hostless->bindBuffer(99, out));
    Events events;
    events.add(0, mp::EVENT_GRAPH_START, -1).command(0, COMMAND_STREAM_OFF).command(3, COMMAND_RESET_COUNTDOWN);
    // Both modules now lack a host: the bare one never had one, and plugin lost its host through
    // attachHost(nullptr). They run the same events without sending anything.
    for (auto* p : {plugin, hostless}) {
        EXPECT_EQ(0, p->prepare());
        p->bindBuffer(PIN_AUDIO_IN, in);
        p->bindBuffer(PIN_AUDIO_OUT, out);
        p->processBlock(8, events.list());
    }
    EXPECT_EQ(0, plugin->Release()) << "the last reference deletes the module";
    EXPECT_EQ(0, hostless->Release());
}

TEST(Factory, BuildInfoReportsVersionAndCompilerAndCutsToTheBuffer) {
    // The version number is major·10000 + minor·100 + patch, so GCC 12.2.0 gives 120200.
    const std::string expected =
        "GCC Compiler V" + std::to_string(__GNUC__ * 10000 + __GNUC_MINOR__ * 100 + __GNUC_PATCHLEVEL__) + " (Release)";
    for (auto* file : {&probeFile(), &twinFile()}) {
        const kvhost::BuildInfo info = file->buildInfo();
        EXPECT_EQ(30800, info.sdkVersion);
        EXPECT_EQ(std::u16string(expected.begin(), expected.end()), info.text);
    }

    char16_t text[8];
    std::fill(std::begin(text), std::end(text), u'#');
    int32_t version = 0;
    // With maxChars 5 the text is cut to the four characters "GCC " plus a terminator, and text[5]
    // keeps its filler.
    EXPECT_EQ(0, factory()->getBuildInfo(&version, 5, text));
    EXPECT_EQ(std::u16string(u"GCC "), std::u16string(text));
    EXPECT_EQ(u'#', text[5]) << "nothing written past maxChars";
    std::fill(std::begin(text), std::end(text), u'#');
    // maxChars 0 writes nothing at all, and a null buffer still returns 0.
    EXPECT_EQ(0, factory()->getBuildInfo(&version, 0, text));
    EXPECT_EQ(u'#', text[0]);
    EXPECT_EQ(0, factory()->getBuildInfo(&version, 8, nullptr));
}

TEST(Factory, TwoModuleFilesKeepSeparateFactoriesAndState) {
    EXPECT_NE(probeFile().factory(), twinFile().factory());
    auto a = create(u"Probe2");
    auto b = create(u"Probe2");
    // Two probes created from the probe file count 2 there and 0 in the twin file; destroying one
    // drops the probe file's count to 1.
    EXPECT_EQ(2, liveCountPublished(probeFile()));
    EXPECT_EQ(0, liveCountPublished(twinFile()));
    a.reset();
    EXPECT_EQ(1, liveCountPublished(probeFile()));
}

// Every module file exports MP_GetFactory and nothing else.
TEST(Factory, ModuleFilesExportOnlyTheFactoryFunction) {
    int checked = 0;
    std::vector<std::filesystem::directory_entry> files;
    for (const auto& dir : {kvxDir(), testKvxDir()})
        for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry);
    for (const auto& entry : files) {
        if (entry.path().extension() != ".kvx") continue;
        SCOPED_TRACE(entry.path().string());
        // nm -D --defined-only lists the dynamic symbols each file defines, one per line.
        const std::string command = "nm -D --defined-only '" + entry.path().string() + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::vector<std::string> symbols;
        char line[512];
        while (fgets(line, sizeof line, pipe.get())) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            // Line endings are stripped and only the text after the last space, the symbol name,
            // is kept.
            symbols.push_back(s.substr(s.rfind(' ') + 1));
        }
        EXPECT_EQ(std::vector<std::string>{"MP_GetFactory"}, symbols);
        ++checked;
    }
    EXPECT_GE(checked, 3) << "the probes and ADSR at least";
}
