// RetriggerModeChooser through its module file: the reset window with exact
// positions on both processing entries, and the description the file carries.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/ModuleFixture.h"

namespace {

// The chooser's pins, by their described names.
const int32_t VOICE_RESET = kvtest::describedPin("RetriggerModeChooser", "RetriggerModeChooser", "VoiceReset");
// MODE is the only output pin. The render helper expects every value sent to the host to go to it.
const int32_t GATE = kvtest::describedPin("RetriggerModeChooser", "RetriggerModeChooser", "Gate");
const int32_t MODE = kvtest::describedPin("RetriggerModeChooser", "RetriggerModeChooser", "ReTriggerMode");

// The file carries its own description; the fixture reads it from there.
const kvtest::ModuleSet chooserFile("RetriggerModeChooser");

using Sent = std::vector<std::pair<int64_t, int32_t>>;  // (absolute sample, mode)

// With the defaults, one run is 256 samples in blocks of 64 through processBlock, with no resets
// and a gate that does not stream.
struct Scenario {
    int32_t blockSize = 64;
    bool legacy = false;
    std::vector<std::pair<float, int64_t>> resets;  // (value, sample)
    bool gateStreams = false;
    int64_t samples = 256;
};

Sent render(const Scenario& run) {
    kvhost::InstanceOptions options;
    options.blockSize = run.blockSize;
    options.legacyProcess = run.legacy;
    auto chooser = chooserFile.create("RetriggerModeChooser", options);
    // A streaming gate gets a constant 0.5 for every rendered sample.
    if (run.gateStreams) chooser->setAudioSignal(GATE, std::vector<float>(static_cast<size_t>(run.samples), 0.5f));
    for (const auto& [value, at] : run.resets) chooser->setFloat(VOICE_RESET, value, at);
    chooser->render(run.samples);
    Sent sent;
    // Each value the module sent becomes an absolute sample and a mode. Block and in-block
    // position are combined: block 1, position 2 with blocks of 64 gives 66.
    for (const auto& call : chooser->host().callsOf(kvhost::CallKind::PinValue)) {
        EXPECT_EQ(MODE, call.pin);
        EXPECT_TRUE(call.accepted);
        int32_t v = -1;
        // Reads the first four bytes of the sent value as an int32_t mode.
        std::memcpy(&v, chooser->host().bytesOf(call).data(), 4);
        sent.emplace_back(call.block * run.blockSize + call.position, v);
    }
    return sent;
}

TEST(RetriggerModeChooser, ResetWindowPositions) {
    struct Case {
        const char* what;
        Scenario run;
        Sent expected;
    };
    // Every window lasts six samples. Mode 1 is sent at sample 0, then 0 at the reset, then 1
    // again six samples later: 10 to 16, 60 to 66, 1 to 7. A second reset at 13 restarts the
    // window, so it closes at 19. The 0.0 at 12 is ignored.
    const Case cases[] = {
        {"reset at 10", {64, false, {{1.0f, 10}}}, {{0, 1}, {10, 0}, {16, 1}}},
        {"reset at 60 crosses into the next block", {64, false, {{1.0f, 60}}}, {{0, 1}, {60, 0}, {66, 1}}},
        {"a second reset restarts the window",
         {64, false, {{1.0f, 10}, {0.0f, 12}, {1.0f, 13}}},
         {{0, 1}, {10, 0}, {19, 1}}},
        {"values other than 1 are ignored", {64, false, {{0.0f, 10}, {0.5f, 20}, {2.0f, 30}}}, {{0, 1}}},
        {"a streaming gate changes nothing", {64, false, {{1.0f, 10}}, true}, {{0, 1}, {10, 0}, {16, 1}}},
        {"blocks of 4 still close the window", {4, false, {{1.0f, 1}}}, {{0, 1}, {1, 0}, {7, 1}}},
        {"blocks of 1", {1, false, {{1.0f, 3}}}, {{0, 1}, {3, 0}, {9, 1}}},
        {"blocks of 6, reset at the last sample", {6, false, {{1.0f, 5}}}, {{0, 1}, {5, 0}, {11, 1}}},
    };
    for (const Case& c : cases) {
        // Each case runs through both processBlock and processBlockLegacy and must give the same
        // positions.
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (legacy ? " (processBlockLegacy)" : " (processBlock)"));
            Scenario run = c.run;
            run.legacy = legacy;
            EXPECT_EQ(c.expected, render(run));
        }
    }
}

TEST(RetriggerModeChooser, SleepsAfterTheWindowAndAllocatesNothing) {
    kvhost::InstanceOptions options;
    options.blockSize = 64;
    auto chooser = chooserFile.create("RetriggerModeChooser", options);
    // The 0.0 at 200 is not 1.0, so it opens no window.
    chooser->setFloat(VOICE_RESET, 1.0f, 70);
    chooser->setFloat(VOICE_RESET, 0.0f, 200);
    chooser->setFloat(VOICE_RESET, 1.0f, 300);
    EXPECT_EQ(0, kvtest::processBlockAllocations(*chooser, 8));
    chooser->render(256);
    EXPECT_TRUE(chooser->asleep());
}

// The description is found in the loaded file and holds exactly the document
// the host needs: elements and attributes in document order.
TEST(RetriggerModeChooser, EmbeddedDescriptionIsTheModuleDocument) {
    const auto text = chooserFile.file().embeddedDescription();
    ASSERT_TRUE(text.has_value());
    // rfind with start position 0 can only match at index 0, so this checks that the text begins
    // with the declaration.
    EXPECT_EQ(0u, text->rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0));

    pugi::xml_document doc;
    // Without parse_declaration, pugixml drops the declaration, and first_child would not find it.
    ASSERT_TRUE(doc.load_buffer(text->data(), text->size(), pugi::parse_default | pugi::parse_declaration));
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // Keeps attributes in document order, so the comparisons below check their order as well as
    // their values.
    auto attributes = [](const pugi::xml_node& node) {
        Attributes out;
        for (const auto& a : node.attributes()) out.emplace_back(a.name(), a.value());
        return out;
    };
    const pugi::xml_node declaration = doc.first_child();
    EXPECT_EQ(pugi::node_declaration, declaration.type());
    EXPECT_EQ((Attributes{{"version", "1.0"}, {"encoding", "utf-8"}}), attributes(declaration));

    const pugi::xml_node list = doc.document_element();
    EXPECT_STREQ("PluginList", list.name());
    EXPECT_TRUE(attributes(list).empty());
    const pugi::xml_node plugin = list.first_child();
    EXPECT_STREQ("Plugin", plugin.name());
    // The list holds exactly one Plugin, and the Plugin holds exactly one Audio element.
    EXPECT_FALSE(plugin.next_sibling());
    EXPECT_EQ((Attributes{{"id", "RetriggerModeChooser"},
                          {"name", "Retrigger Mode Chooser"},
                          {"category", "Special"},
                          {"helpUrl", "RetriggerModeChooser.htm"}}),
              attributes(plugin));
    const pugi::xml_node audio = plugin.first_child();
    EXPECT_STREQ("Audio", audio.name());
    EXPECT_FALSE(audio.next_sibling());
    EXPECT_TRUE(attributes(audio).empty());

    std::vector<Attributes> pins;
    for (const auto& pin : audio.children()) {
        EXPECT_STREQ("Pin", pin.name());
        // Every Pin must be empty: only its attributes are compared.
        EXPECT_FALSE(pin.first_child());
        pins.push_back(attributes(pin));
    }
    EXPECT_EQ((std::vector<Attributes>{
                  {{"id", "0"},
                   {"name", "VoiceReset"},
                   {"direction", "in"},
                   {"datatype", "float"},
                   {"hostConnect", "Voice/Active"},
                   {"isPolyphonic", "true"}},
                  {{"id", "1"}, {"name", "Gate"}, {"direction", "in"}, {"datatype", "float"}, {"rate", "audio"}},
                  {{"id", "2"}, {"name", "ReTriggerMode"}, {"direction", "out"}, {"datatype", "enum"}},
              }),
              pins);

    // The host reads the pins from it as it reads any description.
    const auto described = kvhost::parseDescriptions(*text);
    const auto* found = kvhost::findModule(described, u"RetriggerModeChooser");
    ASSERT_NE(nullptr, found);
    const auto& module = *found;
    ASSERT_EQ(3u, module.pins.size());
    // The "float" pin with rate "audio" becomes DATATYPE_AUDIO, while the plain "float" pin stays
    // DATATYPE_FLOAT.
    EXPECT_EQ(mp::DATATYPE_FLOAT, module.pins[0].datatype);
    EXPECT_EQ(mp::DATATYPE_AUDIO, module.pins[1].datatype);
    EXPECT_EQ(mp::DATATYPE_ENUM, module.pins[2].datatype);
    EXPECT_EQ(mp::DIRECTION_OUT, module.pins[2].direction);
}

TEST(RetriggerModeChooser, OtherModuleFilesCarryNoDescription) {
    // Opens the ADSR file directly rather than through a fixture. A file without an embedded
    // description gives an empty optional.
    kvhost::ModuleFile adsr(kvtest::kvxFile("ADSR"));
    EXPECT_FALSE(adsr.embeddedDescription().has_value());
}

}  // namespace
