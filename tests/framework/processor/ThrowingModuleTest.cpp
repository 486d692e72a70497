// Modules whose code throws, driven through the host layer: no exception
// leaves the module file. An operation with a result answers -1; a block that
// throws leaves the module writing silence; later calls are safe.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/HostError.h"
#include "tests/framework/processor/ProbeFixture.h"

using namespace probe;

namespace {

// Samples per block. runningProbe renders two blocks, and lastBlock takes the final one.
constexpr int32_t BLOCK = 16;

// Level 0.5 through routine B (output = Level), awake from sample 1 on; two
// blocks rendered, the second all 0.5.
std::unique_ptr<kvhost::ProcessorInstance> runningProbe(const char16_t* id, bool legacy) {
    kvhost::InstanceOptions options(48000.0f, BLOCK);
    options.legacyProcess = legacy;
    auto instance = create(id, options);
    instance->setFloat(PIN_LEVEL, 0.5f);
    instance->setInt(PIN_COMMAND, COMMAND_ROUTINE_B);
    // Streaming starts at sample 1, so only the second rendered block is 0.5 throughout.
    instance->setInt(PIN_COMMAND, COMMAND_STREAM_ON, 1);
    instance->render(2 * BLOCK);
    return instance;
}

// The final BLOCK samples of a rendered output; the output must hold at least BLOCK samples.
std::vector<float> lastBlock(const std::vector<float>& samples) { return {samples.end() - BLOCK, samples.end()}; }

TEST(ThrowingModule, ABlockThatThrowsLeavesTheModuleSilentAndCallable) {
    struct Site {
        const char* name;
        int32_t command;  // -1: a MIDI event instead
    };
    // Three places to throw: from pinsUpdated through a command, from a block routine, and from
    // MIDI handling, where command -1 selects a MIDI event.
    const Site sites[] = {{"pinsUpdated", COMMAND_THROW}, {"block routine", COMMAND_THROWING_ROUTINE}, {"MIDI", -1}};
    for (const bool legacy : {false, true}) {
        for (const Site& site : sites) {
            SCOPED_TRACE(std::string(site.name) + (legacy ? ", older base" : ", current base"));
            auto instance = runningProbe(legacy ? u"ProbeThrowsLegacy" : u"ProbeThrows", legacy);
            ASSERT_EQ(std::vector<float>(BLOCK, 0.5f), lastBlock(instance->output(PIN_AUDIO_OUT)));
            EXPECT_EQ(std::nullopt, instance->silentFrom()) << "the module processes";
            EXPECT_EQ(mp::PROCESSING_ON, instance->silenceReason());
            // The position before the faulty block is that block's start, which silentFrom must
            // report.
            const int64_t faultyBlock = instance->samplePosition();
            if (site.command >= 0) {
                // The throw comes at sample 5, yet the whole block, including samples 0 to 4, must
                // come out as silence.
                instance->setInt(PIN_COMMAND, site.command, instance->samplePosition() + 5);
                instance->render(BLOCK);
                EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), lastBlock(instance->output(PIN_AUDIO_OUT)))
                    << "the block that threw is silence";
            } else {
                const uint8_t noteOn[3] = {0x90, 60, 100};
                Events e;
                e.add(5, mp::EVENT_MIDI, PIN_MIDI_IN, noteOn, 3);
                instance->processRaw(BLOCK, e.list());
                // processRaw renders no output history, so the bound buffer is read directly.
                const auto out = instance->buffer(PIN_AUDIO_OUT);
                EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), std::vector<float>(out.begin(), out.end()))
                    << "the block that threw is silence";
            }
            EXPECT_EQ(faultyBlock, instance->silentFrom()) << "the host layer hears of it from the block that threw";
            EXPECT_EQ(mp::PROCESSING_REFUSED_FAULT, instance->silenceReason());
            const size_t runs = reports(instance->host(), REPORT_ROUTINE).size();
            // A new level is given so that a module still processing would show it; the routine
            // count and the silence both show it is ignored.
            instance->setFloat(PIN_LEVEL, 0.75f, instance->samplePosition());
            instance->render(2 * BLOCK);
            EXPECT_EQ(runs, reports(instance->host(), REPORT_ROUTINE).size()) << "no routine runs any more";
            EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), lastBlock(instance->output(PIN_AUDIO_OUT)));
            EXPECT_EQ(faultyBlock, instance->silentFrom()) << "the first silent block stays";
            const int32_t payload = 1;
            EXPECT_EQ(7, instance->plugin2()->receiveEditorMessage(3, 4, &payload)) << "other calls still answer";
        }
    }
}

TEST(ThrowingModule, AMessageThatThrowsIsAnsweredWithFailureAndTheNextOneArrives) {
    auto instance = runningProbe(u"ProbeThrows", false);
    const int32_t payload = 1;
    // A message that throws answers -1 through either entry point.
    EXPECT_EQ(-1, instance->plugin2()->receiveEditorMessage(MESSAGE_THROW, 4, &payload));
    EXPECT_EQ(-1, instance->plugin()->receiveEditorMessageLegacy(MESSAGE_THROW, 4, &payload));
    EXPECT_EQ(7, instance->plugin()->receiveEditorMessageLegacy(3, 4, &payload)) << "the re-entry guard was reset";
    // Only the message that did not throw is reported, with receiver 1.
    EXPECT_EQ((std::vector<ProbeRecord>{{3, 4, 1}}), reports(instance->host(), REPORT_EDITOR_MESSAGE));
    instance->render(BLOCK);
    EXPECT_EQ(std::vector<float>(BLOCK, 0.5f), lastBlock(instance->output(PIN_AUDIO_OUT)))
        << "a failed message does not stop the module";
    EXPECT_EQ(std::nullopt, instance->silentFrom());
}

TEST(ThrowingModule, PrepareAttachmentAndBindingThatThrowAnswerFailure) {
    try {
        create(u"ProbeThrowsInPrepare");
        ADD_FAILURE() << "the instance accepted a module whose prepare failed";
    } catch (const kvhost::HostError& e) {
        EXPECT_STREQ("preparing module \"ProbeThrowsInPrepare\" failed (-1)", e.what());
    }

    // A bare host with an empty pin list, so the module can be created and prepared without the
    // host layer's checks.
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, BLOCK, {});
    void* created = nullptr;
    ASSERT_EQ(0, probeFile().factory()->createModule(u"ProbeThrowsInPrepare", mp::PART_PROCESSOR, host.asUnknown(),
                                                     &created));
    auto* plugin = static_cast<mp::IMpPlugin2*>(created);
    EXPECT_EQ(-1, plugin->prepare());
    {
        const auto state = mp::queryInterface<mp::IMpPinCheck>(plugin, mp::IID_MP_PIN_CHECK2);
        ASSERT_TRUE(state);
        int32_t refusal = -5;
        EXPECT_EQ(0, state->processingState(&refusal));
        EXPECT_EQ(mp::PROCESSING_REFUSED_FAULT, refusal) << "a prepare that threw";
        // With a null out pointer, processingState answers -1.
        EXPECT_EQ(-1, state->processingState(nullptr));
    }
    // The output starts at -1, so a write of silence is visible.
    std::vector<float> in(BLOCK, 1.0f), out(BLOCK, -1.0f);
    EXPECT_EQ(0, plugin->bindBuffer(PIN_AUDIO_IN, in.data()));
    EXPECT_EQ(0, plugin->bindBuffer(PIN_AUDIO_OUT, out.data()));
    Events e;
    // Commands that would run routine A if the module had prepared.
    e.command(0, COMMAND_ROUTINE_A).command(0, COMMAND_STREAM_ON);
    plugin->processBlock(BLOCK, e.list());
    EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), out) << "a module that failed to prepare runs nothing";
    EXPECT_TRUE(reports(host, REPORT_ROUTINE).empty());
    // Release answers 0, so no other reference to the module remains.
    EXPECT_EQ(0, plugin->Release());

    // Attached through the interface a host calls (not the factory's, which
    // refuses the object): -1 instead of the exception.
    ASSERT_EQ(0, probeFile().factory2()->createModule2(u"ProbeThrowsInAttach", mp::PART_PROCESSOR, &created));
    plugin = static_cast<mp::IMpPlugin2*>(created);
    // An attachHost that throws answers -1, and so does a null host.
    EXPECT_EQ(-1, plugin->attachHost(host.asUnknown()));
    EXPECT_EQ(-1, static_cast<mp::IMpPlugin2*>(created)->attachHost(nullptr));
    EXPECT_EQ(0, plugin->Release());

    auto instance = create(u"ProbeThrows");
    // Binding null to the fragile pin throws inside the module and answers -1; a real buffer then
    // binds with 0.
    EXPECT_EQ(-1, instance->plugin2()->bindBuffer(PIN_FRAGILE, nullptr));
    EXPECT_EQ(0, instance->plugin2()->bindBuffer(PIN_FRAGILE, instance->buffer(PIN_FRAGILE).data()));
    instance->setFloat(PIN_LEVEL, 0.5f);
    instance->setInt(PIN_COMMAND, COMMAND_ROUTINE_B);
    instance->render(BLOCK);
    EXPECT_EQ(1u, reports(instance->host(), REPORT_ROUTINE).size()) << "the module still runs";
}

}  // namespace
