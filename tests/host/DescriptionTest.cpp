/*
 * Checks how XML module descriptions become module and pin records: datatype codes, id assignment,
 * expansion of repeated pins, the errors for bad documents, units and enum choices, caps on repeat
 * overrides, and that the shipped description files agree with their modules. Most tests build a
 * one-plugin document with the helper below, parse it with parseDescriptions, and check the fields
 * or the HostError text. Error texts are matched as substrings, so a message may carry more words
 * around the expected ones.
 */
#include <gtest/gtest.h>

#include <limits>

#include "framework/processor/MpInterfaces.h"
#include "host/HostError.h"
#include "host/ModuleDescription.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;

namespace {

// Wraps the given Pin elements in a list with one plugin whose id, name and category are fixed;
// OmittedIdsFollowTheLargestSoFar checks those three values.
std::string plugin(const std::string& pins) {
    return "<PluginList><Plugin id='M' name='Module' category='Cat'><Audio>" + pins + "</Audio></Plugin></PluginList>";
}

}  // namespace

// Datatype and rate decide the code together: float with rate audio gives the audio code, float
// without a rate gives the float code.
TEST(ModuleDescription, DatatypesMapToCodes) {
    struct Case {
        const char* attributes;
        int32_t code;
    } cases[] = {
        {"datatype='float' rate='audio'", mp::DATATYPE_AUDIO},
        {"datatype='float'", mp::DATATYPE_FLOAT},
        {"datatype='enum'", mp::DATATYPE_ENUM},
        {"datatype='int'", mp::DATATYPE_INT},
        {"datatype='bool'", mp::DATATYPE_BOOL},
        {"datatype='text'", mp::DATATYPE_TEXT},
        {"datatype='blob'", mp::DATATYPE_BLOB},
        {"datatype='midi'", mp::DATATYPE_MIDI},
    };
    for (const auto& c : cases) {
        const auto modules =
            parseDescriptions(plugin(std::string("<Pin name='P' direction='out' ") + c.attributes + "/>"));
        ASSERT_EQ(modules.size(), 1u);
        ASSERT_EQ(modules[0].pins.size(), 1u);
        EXPECT_EQ(modules[0].pins[0].datatype, c.code) << c.attributes;
        EXPECT_EQ(modules[0].pins[0].direction, mp::DIRECTION_OUT);
    }
}

// Pin a has no id and nothing before it, so it gets 0; b sets 5; c has no id, so it gets the
// largest so far plus one, 6.
TEST(ModuleDescription, OmittedIdsFollowTheLargestSoFar) {
    const auto modules =
        parseDescriptions(plugin("<Pin name='a' direction='in' datatype='bool'/>"
                                 "<Pin id='5' name='b' direction='in' datatype='int' default='3'/>"
                                 "<Pin name='c' direction='out' datatype='float' rate='audio'/>"));
    ASSERT_EQ(modules.size(), 1u);
    const auto& m = modules[0];
    EXPECT_EQ(m.id, u"M");
    EXPECT_EQ(m.name, "Module");
    EXPECT_EQ(m.category, "Cat");
    ASSERT_EQ(m.pins.size(), 3u);
    EXPECT_EQ(m.pins[0].id, 0);
    EXPECT_EQ(m.pins[1].id, 5);
    EXPECT_EQ(m.pins[2].id, 6);
    EXPECT_EQ(m.pins[1].defaultValue, "3");
    // A pin without a default attribute leaves defaultValue empty rather than holding an empty
    // string.
    EXPECT_FALSE(m.pins[0].defaultValue);
}

// The pins are declared in the order 0, 3 (repeated three times), 1, 2; the checks below show the
// copies take ids 3, 4 and 5 and come after the fixed pins 0, 1 and 2.
TEST(ModuleDescription, RepeatedPinsExpandAndAreListedAfterFixedPins) {
    const auto modules =
        parseDescriptions(plugin("<Pin id='0' name='pos' direction='in' datatype='float' rate='audio'/>"
                                 "<Pin id='3' name='in' direction='in' datatype='float' rate='audio' repeat='3'/>"
                                 "<Pin id='1' name='mode' direction='in' datatype='enum'/>"
                                 "<Pin id='2' name='out' direction='out' datatype='float' rate='audio'/>"));
    ASSERT_EQ(modules.size(), 1u);
    const auto& m = modules[0];
    const auto pins = m.instancePins();
    ASSERT_EQ(pins.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pins[i].id, i);
    // The copy at id 4 is the second one, so its name carries index 1: copy k of a pin gets the
    // pin's id plus k and the name with [k].
    EXPECT_EQ(pins[4].name, "in[1]");

    const auto listed = m.listedPins();
    std::vector<int32_t> order;
    for (const auto& p : listed) order.push_back(p.id);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // An override replaces the declared count: 0 copies leaves the three fixed pins, and 5 copies
    // give 3 + 5 = 8 pins.
    EXPECT_EQ(m.instancePins(0).size(), 3u);
    EXPECT_EQ(m.instancePins(5).size(), 8u);
}

// The repeat cases show that a value that does not fit an int32, such as 99999999999, gets the
// same range message as 1025 or -1.
TEST(ModuleDescription, BadDocumentsGiveClearErrors) {
    struct Case {
        std::string xml;
        const char* expected;
    } cases[] = {
        {"<PluginList><Plugin", "not valid XML"},
        {"<Other/>", "no PluginList"},
        {plugin("<Pin name='p' direction='in' datatype='double'/>"), "unknown datatype \"double\""},
        {plugin("<Pin name='p' direction='sideways' datatype='bool'/>"), "direction"},
        {plugin("<Pin name='p' direction='in' datatype='int' rate='audio'/>"), "rate \"audio\" needs"},
        {plugin("<Pin id='1' name='p' direction='in' datatype='bool'/><Pin id='1' name='q' direction='in' "
                "datatype='bool'/>"),
         "pin id 1 is used twice"},
        {plugin("<Pin id='-1' name='p' direction='in' datatype='bool'/>"), "non-negative"},
        {plugin("<Pin name='p' direction='in' datatype='float' rate='audio' repeat='x'/>"), "repeat"},
        {plugin("<Pin name='p' direction='in' datatype='float' rate='audio' repeat='1025'/>"), "0 to 1024"},
        {plugin("<Pin name='p' direction='in' datatype='float' rate='audio' repeat='-1'/>"), "0 to 1024"},
        {plugin("<Pin name='p' direction='in' datatype='float' rate='audio' repeat='2147483647'/>"), "0 to 1024"},
        {plugin("<Pin name='p' direction='in' datatype='float' rate='audio' repeat='99999999999'/>"), "0 to 1024"},
        {plugin("<Pin id='2147483647' name='p' direction='in' datatype='float' rate='audio' repeat='2'/>"),
         "largest pin id"},
        {plugin("<Pin id='2147483647' name='p' direction='in' datatype='bool'/><Pin name='q' direction='in' "
                "datatype='bool'/>"),
         "needs an id"},
        {plugin("<Pin name='p' direction='in' datatype='int' choices='0=a'/>"), "only enum pins"},
        {plugin("<Pin name='p' direction='in' datatype='enum' choices='0=a,0=b'/>"), "listed twice"},
        {plugin("<Pin name='p' direction='in' datatype='enum' choices='zero=a'/>"), "VALUE=NAME"},
        {plugin("<Pin name='p' direction='in' datatype='enum' choices='0='/>"), "VALUE=NAME"},
        {plugin("<Pin name='p' direction='in' datatype='enum' choices=''/>"), "choices is empty"},
        {plugin("<Pin name='p' direction='in' datatype='blob' default='00'/>"), "no default"},
        {"<PluginList><Plugin name='x'/></PluginList>", "has no id"},
    };
    for (const auto& c : cases) {
        try {
            parseDescriptions(c.xml);
            // Reached only when parsing returns; an exception that is not a HostError escapes the
            // catch and fails the test as well.
            ADD_FAILURE() << "accepted: " << c.xml;
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // A file that cannot be read is refused with a HostError as well, not with a stream error.
    EXPECT_THROW(loadDescriptions("/nonexistent/X.xml"), HostError);
}

// Choices are read as comma-separated VALUE=NAME pairs in document order; values may be negative
// and names may hold spaces and parentheses.
TEST(ModuleDescription, UnitsAndChoicesAreRead) {
    const auto modules = parseDescriptions(
        plugin("<Pin name='t' direction='in' datatype='float' unit='ms'/>"
               "<Pin name='m' direction='in' datatype='enum' choices='0=Off,1=On (any other value too),-3=Back'/>"));
    ASSERT_EQ(modules.size(), 1u);
    const auto& pins = modules[0].pins;
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].unit, "ms");
    EXPECT_TRUE(pins[0].choices.empty());
    // A pin without a unit attribute gets an empty unit.
    EXPECT_EQ(pins[1].unit, "");
    using Choices = std::vector<std::pair<int32_t, std::string>>;
    EXPECT_EQ(pins[1].choices, (Choices{{0, "Off"}, {1, "On (any other value too)"}, {-3, "Back"}}));
}

// Every enum pin of the deliverables names its values.
TEST(ModuleDescription, EveryDescribedEnumPinHasChoices) {
    // Reads the description file each listed deliverable ships with.
    for (const char* deliverable : {"ADSR", "DspToolModules", "PipeFxModules", "SamplerModules"}) {
        for (const auto& module : loadDescriptions(kvtest::descriptionFile(deliverable))) {
            for (const auto& pin : module.pins) {
                if (pin.datatype == mp::DATATYPE_ENUM) {
                    EXPECT_FALSE(pin.choices.empty()) << module.idUtf8 << " " << pin.name;
                }
            }
        }
    }
}

// Overrides are capped like description counts, and expanded ids stay in int32.
TEST(ModuleDescription, RepeatOverridesAreCappedAndIdsCannotOverflow) {
    const auto modules =
        parseDescriptions(plugin("<Pin id='0' name='in' direction='in' datatype='float' rate='audio' repeat='2'/>"
                                 "<Pin id='2147483000' name='far' direction='in' datatype='float' rate='audio' "
                                 "repeat='1'/>"));
    ASSERT_EQ(modules.size(), 1u);
    const auto& m = modules[0];
    // An override of -1 keeps the declared counts: two copies of in plus one of far, 3 pins.
    EXPECT_EQ(m.instancePins(-1).size(), 3u);
    // With 424 copies of each pin, far's last id is 2147483000 + 423 = 2147483423, which still
    // fits an int32.
    EXPECT_EQ(m.instancePins(MAX_PIN_REPEAT - 600).size(), 2u * (MAX_PIN_REPEAT - 600));
    EXPECT_THROW(m.instancePins(MAX_PIN_REPEAT + 1), HostError);
    EXPECT_THROW(m.instancePins(std::numeric_limits<int32_t>::max()), HostError);
    try {
        m.instancePins(MAX_PIN_REPEAT);  // far[1023] would take id 2147484023
        ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
        // The overflow message names the pin whose copies run past the int32 range.
        EXPECT_NE(std::string(e.what()).find("pin \"far\""), std::string::npos) << e.what();
    }
}

// Two copies of in from id 0 take ids 0 and 1, and id 1 belongs to out; with one copy in takes
// only id 0 and nothing collides.
TEST(ModuleDescription, RepeatCollidingWithAFixedPinIsAnError) {
    const auto modules =
        parseDescriptions(plugin("<Pin id='0' name='in' direction='in' datatype='float' rate='audio' repeat='2'/>"
                                 "<Pin id='1' name='out' direction='out' datatype='float' rate='audio'/>"));
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_THROW(modules[0].instancePins(), HostError);
    EXPECT_NO_THROW(modules[0].instancePins(1));
}

TEST(ModuleDescription, AdsrDescriptionMatchesTheModulePins) {
    const auto modules = loadDescriptions(kvtest::descriptionFile("ADSR"));
    const auto* adsr = findModule(modules, u"KV ADSR4");
    ASSERT_NE(adsr, nullptr);
    struct Expected {
        const char* name;
        int32_t direction, datatype;
    } expected[] = {
        {"Trigger", 0, mp::DATATYPE_BOOL},       {"Gate", 0, mp::DATATYPE_BOOL},
        {"AttackTime", 0, mp::DATATYPE_AUDIO},   {"DecayTime", 0, mp::DATATYPE_AUDIO},
        {"SustainLevel", 0, mp::DATATYPE_AUDIO}, {"ReleaseTime", 0, mp::DATATYPE_AUDIO},
        {"AttackCurve", 0, mp::DATATYPE_AUDIO},  {"DecayCurve", 0, mp::DATATYPE_AUDIO},
        {"ReleaseCurve", 0, mp::DATATYPE_AUDIO}, {"EnvelopeOut", 1, mp::DATATYPE_AUDIO},
        {"VoiceReset", 0, mp::DATATYPE_FLOAT},
    };
    // The pins are checked by position, so the expanded ids must run 0 to 10 in the order of the
    // table; direction 0 marks an input and 1 an output.
    const auto pins = adsr->instancePins();
    ASSERT_EQ(pins.size(), std::size(expected));
    for (size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].id, static_cast<int32_t>(i));
        EXPECT_EQ(pins[i].name, expected[i].name);
        EXPECT_EQ(pins[i].direction, expected[i].direction) << pins[i].name;
        EXPECT_EQ(pins[i].datatype, expected[i].datatype) << pins[i].name;
    }
    // The description file's path takes the module file's stem, with .xml, in the given directory;
    // the module file's own directory plays no part.
    EXPECT_EQ(descriptionFileFor("/x/build/kvx/ADSR.kvx", "/d"), std::filesystem::path("/d/ADSR.xml"));
}
