// Every module the five module files offer against its description: the
// file creates each described module ID, and the pins the module registers
// match the described pins in index, name, direction and datatype, both ways;
// the same for every described editor part and its editor pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/ModuleFile.h"
#include "host/Utf.h"
#include "tests/deliverables/EditorOnly.h"
#include "tests/deliverables/PinCheck.h"
#include "tests/support/TestNames.h"
#include "tests/support/TestPaths.h"

namespace {

// One parameter of the processor pin check per described module that has a processor part. When a
// module file's descriptions cannot be read, a single entry carries loadError and an empty
// moduleId, so the failure shows up as a failing test instead of as a suite with no tests.
struct DescribedModule {
    std::string deliverable;
    std::string moduleId;
    std::string name;
    std::string loadError;  // set when the descriptions could not be read

    // gtest prints a parameter through this, so a failure names the module file and the module ID,
    // as in ADSR.kvx "id", rather than dumping bytes.
    friend void PrintTo(const DescribedModule& m, std::ostream* os) {
        *os << m.deliverable << ".kvx \"" << m.moduleId << "\"";
    }
};

// Builds the parameters from the descriptions of the five module files. Editor-only modules are
// left out because they have no processor part to create. Each entry's name is the file name and
// the module ID joined by "_".
std::vector<DescribedModule> describedModules() {
    std::vector<DescribedModule> all;
    for (const char* deliverable :
         {"ADSR", "DspToolModules", "PipeFxModules", "RetriggerModeChooser", "SamplerModules"}) {
        try {
            for (const auto& d : kvtest::descriptions(deliverable))
                if (!kvtest::isEditorOnly(kvtest::moduleFile(deliverable).factory(), d))
                    all.push_back({deliverable, d.idUtf8, std::string(deliverable) + "_" + d.idUtf8, {}});
        } catch (const std::exception& e) {
            all.push_back({deliverable, {}, std::string(deliverable) + "_descriptions", e.what()});
        }
    }
    return all;
}

// Puts each mismatch on its own line, indented under the failure message's header. An empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

class PinDescription : public testing::TestWithParam<DescribedModule> {};

// The parameter holds only strings, so the description is looked up again by its UTF-8 ID. An
// entry that carries a load error fails here before any module is created.
TEST_P(PinDescription, PinsMatch) {
    const DescribedModule& m = GetParam();
    ASSERT_EQ("", m.loadError);
    const auto& modules = kvtest::descriptions(m.deliverable);
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& d) { return d.idUtf8 == m.moduleId; });
    ASSERT_NE(modules.end(), it);
    // pinMismatches creates and prepares the module through the host layer. It returns one line
    // per difference, or one line with the refusal reason if the factory refuses the module.
    const auto mismatches = kvtest::pinMismatches(kvtest::moduleFile(m.deliverable).factory(), *it);
    EXPECT_TRUE(mismatches.empty()) << m.deliverable << ".kvx, module \"" << m.moduleId << "\":" << joined(mismatches);
}

// The parameter list is evaluated when gtest registers the tests, so every description file is
// read and every module file is loaded before the first test runs.
INSTANTIATE_TEST_SUITE_P(Deliverables, PinDescription, testing::ValuesIn(describedModules()), kvtest::NameMember{});

// The described editor parts: every module whose description has a GUI element.
struct DescribedEditor {
    // The file and ID are kept as UTF-8. The described editor pins are held by value, because the
    // test compares against them directly without looking the description up again.
    std::string deliverable;
    std::string moduleId;
    std::vector<kvhost::EditorPinDescription> pins;
    std::string name;
    std::string loadError;

    friend void PrintTo(const DescribedEditor& m, std::ostream* os) {
        *os << m.deliverable << ".kvx \"" << m.moduleId << "\" (editor)";
    }
};

// Reads the editor pins of each described GUI element through loadEditorPins. RetriggerModeChooser
// is not in this list. Editor-only modules are included here, because their editor part is what
// gets checked.
std::vector<DescribedEditor> describedEditors() {
    std::vector<DescribedEditor> all;
    for (const char* deliverable : {"ADSR", "DspToolModules", "PipeFxModules", "SamplerModules"}) {
        try {
            for (const auto& [id, pins] : kvhost::loadEditorPins(kvtest::descriptionFile(deliverable)))
                all.push_back({deliverable, id, pins, std::string(deliverable) + "_" + id, {}});
        } catch (const std::exception& e) {
            all.push_back({deliverable, {}, {}, std::string(deliverable) + "_editor_descriptions", e.what()});
        }
    }
    return all;
}

class EditorPinDescription : public testing::TestWithParam<DescribedEditor> {};

// The factory takes UTF-16 module IDs, so the stored UTF-8 ID is converted before the editor part
// is created.
TEST_P(EditorPinDescription, PinsMatch) {
    const DescribedEditor& m = GetParam();
    ASSERT_EQ("", m.loadError);
    const auto mismatches = kvtest::editorPinMismatches(kvtest::moduleFile(m.deliverable).factory(),
                                                        kvhost::utf8ToUtf16(m.moduleId), m.pins);
    EXPECT_TRUE(mismatches.empty()) << m.deliverable << ".kvx, editor of \"" << m.moduleId
                                    << "\":" << joined(mismatches);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, EditorPinDescription, testing::ValuesIn(describedEditors()),
                         kvtest::NameMember{});

// The check itself: a description that differs from the module in one way
// is reported, naming the pin and both sides.
kvhost::ModuleDescription described(std::u16string_view id) {
    // Returns a copy of the cached description, so each test below can change pins without
    // affecting the other tests.
    return *kvhost::findModule(kvtest::descriptions("DspToolModules"), id);
}

// Returns a reference into d.pins, so the caller edits that copy in place. It finds the first pin
// with that name.
kvhost::PinDescription& pinNamed(kvhost::ModuleDescription& d, const std::string& name) {
    return *std::find_if(d.pins.begin(), d.pins.end(), [&](const auto& p) { return p.name == name; });
}

// All the mutation tests run against DspToolModules, whose modules register the pins shown in the
// expected lines.
std::vector<std::string> check(const kvhost::ModuleDescription& d) {
    return kvtest::pinMismatches(kvtest::moduleFile("DspToolModules").factory(), d);
}

// Baseline: the unchanged description produces no lines, so each test below differs from a
// matching module only by its one edit.
TEST(PinCheck, TheRealDescriptionMatches) { EXPECT_EQ(std::vector<std::string>{}, check(described(u"DC_Blocker"))); }

TEST(PinCheck, ReportsTwoSwappedPins) {
    auto d = described(u"DC_Blocker");
    // DC_Blocker registers In at 0 and Out at 2. After the IDs are swapped, the description has
    // Out at 0 and In at 2, so both indices differ in name and direction. The lines come in index
    // order because compare walks a std::map.
    std::swap(pinNamed(d, "In").id, pinNamed(d, "Out").id);
    EXPECT_EQ((std::vector<std::string>{
                  "pin 0 is described as \"Out\" (out audio) but registered as \"In\" (in audio)",
                  "pin 2 is described as \"In\" (in audio) but registered as \"Out\" (out audio)",
              }),
              check(d));
}

// Two pins of one kind whose names trade places: only the names tell them apart.
TEST(PinCheck, ReportsTwoSwappedNames) {
    auto d = described(u"RngClp");
    // Low (index 1) and High (index 2) are both audio inputs. Swapping only their names leaves
    // index, direction and datatype equal, so only the name comparison can report them.
    std::swap(pinNamed(d, "Low").name, pinNamed(d, "High").name);
    EXPECT_EQ((std::vector<std::string>{
                  "pin 1 is described as \"High\" (in audio) but registered as \"Low\" (in audio)",
                  "pin 2 is described as \"Low\" (in audio) but registered as \"High\" (in audio)",
              }),
              check(d));
}

TEST(PinCheck, ReportsAWrongDatatypeOrRate) {
    auto d = described(u"DC_Blocker");
    pinNamed(d, "Coefficient").datatype = mp::DATATYPE_INT;
    // The two edits are made in the opposite order to the expected lines. Lines always follow pin
    // index, so index 0 (In) comes before index 1 (Coefficient).
    pinNamed(d, "In").datatype = mp::DATATYPE_FLOAT;  // an audio pin described without rate="audio"
    EXPECT_EQ((std::vector<std::string>{
                  "pin 0 is described as \"In\" (in float) but registered as \"In\" (in audio)",
                  "pin 1 is described as \"Coefficient\" (in int) but registered as \"Coefficient\" (in float)",
              }),
              check(d));
}

TEST(PinCheck, ReportsAnUndescribedPin) {
    auto d = described(u"DC_Blocker");
    // The module still registers Coefficient at index 1. Nothing described matches it, so it
    // survives the first loop of compare and is reported by the second loop as registered but not
    // described.
    std::erase_if(d.pins, [](const auto& p) { return p.name == "Coefficient"; });
    EXPECT_EQ(std::vector<std::string>{"pin 1 \"Coefficient\" (in float) is registered but not described"}, check(d));
}

TEST(PinCheck, ReportsADescribedPinTheModuleLacks) {
    auto d = described(u"DC_Blocker");
    kvhost::PinDescription extra;
    extra.id = 3;
    extra.name = "Extra";
    extra.direction = mp::DIRECTION_IN;
    extra.datatype = mp::DATATYPE_FLOAT;
    d.pins.push_back(extra);
    // DC_Blocker registers only indices 0 to 2. The added index 3 is found in the described map
    // but not in the registered one, which gives the single "described but not registered" line.
    EXPECT_EQ(std::vector<std::string>{"pin 3 \"Extra\" (in float) is described but not registered"}, check(d));
}

TEST(PinCheck, ReportsAModuleIdTheFileDoesNotCreate) {
    auto d = described(u"DC_Blocker");
    // Both the UTF-16 and the UTF-8 ID are changed: the factory is asked for the UTF-16 one, and
    // error text is built from the UTF-8 one.
    d.id = u"DC_Blocker_Missing";
    d.idUtf8 = "DC_Blocker_Missing";
    const auto mismatches = check(d);
    ASSERT_EQ(1u, mismatches.size());
    // Only the presence of the ID is checked, because the rest of the line depends on the
    // factory's result code and on anything the module file wrote to standard error.
    EXPECT_NE(std::string::npos, mismatches[0].find("DC_Blocker_Missing")) << mismatches[0];
}

// Repeated pins: the module makes one input per listed copy, named as the
// repeatable pin, so a count other than the description's is still matched
// pin for pin, and a copy under another name is reported.
TEST(PinCheck, FollowsTheListedCopiesOfARepeatedPin) {
    auto d = described(u"Morph1D");
    // Only pins with a nonzero repeat count are changed. Each gets seven listed copies, and the
    // module makes one input per listed copy, so the check still matches pin for pin.
    for (auto& p : d.pins)
        if (p.repeat) p.repeat = 7;
    EXPECT_EQ(std::vector<std::string>{}, check(d));
    pinNamed(d, "In").name = "Input";
    // Renaming the repeatable pin renames every copy, because describedPins strips the "[k]"
    // suffix. That gives seven lines, one per copy, and the first is at index 3, the lowest copy
    // index.
    const auto mismatches = check(d);
    ASSERT_EQ(7u, mismatches.size());
    EXPECT_EQ("pin 3 is described as \"Input\" (in audio) but registered as \"In\" (in audio)", mismatches[0]);
}

// Editor parts: two editor pins that trade places, and names that do.
std::vector<kvhost::EditorPinDescription> describedEditorPins(const std::string& id) {
    // at() throws std::out_of_range if the description file has no editor pins for this ID, which
    // fails the calling test.
    return kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules")).at(id);
}

kvhost::EditorPinDescription& editorPinNamed(std::vector<kvhost::EditorPinDescription>& pins, const std::string& name) {
    return *std::find_if(pins.begin(), pins.end(), [&](const auto& p) { return p.name == name; });
}

std::vector<std::string> checkEditor(const std::vector<kvhost::EditorPinDescription>& pins) {
    return kvtest::editorPinMismatches(kvtest::moduleFile("SamplerModules").factory(), u"WavDisp", pins);
}

TEST(PinCheck, ReportsSwappedEditorPins) {
    auto pins = describedEditorPins("WavDisp");
    EXPECT_EQ(std::vector<std::string>{}, checkEditor(pins));
    // In WavDisp, Range is registered at 1 and SelectionAllowed at 2, with different datatypes.
    // After the IDs are swapped, both lines report a name and a datatype difference.
    std::swap(editorPinNamed(pins, "Range").id, editorPinNamed(pins, "SelectionAllowed").id);
    // The vector is re-sorted by ID after the swap. The check builds a map keyed by ID either way,
    // so the report comes in index order.
    std::sort(pins.begin(), pins.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ((std::vector<std::string>{
                  "editor pin 1 is described as \"SelectionAllowed\" (bool) but registered as \"Range\" (float)",
                  "editor pin 2 is described as \"Range\" (float) but registered as \"SelectionAllowed\" (bool)",
              }),
              checkEditor(pins));
}

TEST(PinCheck, ReportsSwappedEditorPinNamesAndMissingEditorPins) {
    auto pins = describedEditorPins("WavDisp");
    // ViewStart (4) and ViewLength (5) are both int pins, so the swapped names are the only
    // difference between them.
    std::swap(editorPinNamed(pins, "ViewStart").name, editorPinNamed(pins, "ViewLength").name);
    // Drops the last described editor pin, which the expected report shows is Selection at index
    // 15. It then appears only on the registered side.
    pins.pop_back();
    EXPECT_EQ((std::vector<std::string>{
                  "editor pin 4 is described as \"ViewLength\" (int) but registered as \"ViewStart\" (int)",
                  "editor pin 5 is described as \"ViewStart\" (int) but registered as \"ViewLength\" (int)",
                  "editor pin 15 \"Selection\" (text) is registered but not described",
              }),
              checkEditor(pins));
}

// Registration faults: the module file refuses the module (-1), and the check
// reports the reason it wrote, naming the pins. A build with assertions on
// stops at the fault instead (FaultyPinsAsserting.kvx is built so in every
// build type).
const char* const FAULTY_DESCRIPTIONS = R"(<PluginList>
  <Plugin id="TwoPinsOnOneIndex"><Audio>
    <Pin id="0" name="In" direction="in" datatype="float" rate="audio"/>
    <Pin id="1" name="Gain" direction="in" datatype="float"/>
    <Pin id="2" name="Out" direction="out" datatype="float" rate="audio"/>
  </Audio></Plugin>
  <Plugin id="PinPastTheCount"><Audio>
    <Pin id="0" name="In" direction="in" datatype="float" rate="audio"/>
    <Pin id="2" name="Out" direction="out" datatype="float" rate="audio"/>
  </Audio></Plugin>
  <Plugin id="TwoEditorPinsOnOneIndex"><GUI>
    <Pin id="0" name="Range" datatype="float"/>
    <Pin id="1" name="SelectionAllowed" datatype="bool"/>
  </GUI></Plugin>
</PluginList>)";

// A function-local static loads the module file once, on first use, and keeps it loaded for the
// rest of the process.
kvhost::ModuleFile& faultyFile() {
    static kvhost::ModuleFile file(kvtest::testKvxDir() / "FaultyPins.kvx");
    return file;
}

// Loaded separately from FaultyPins.kvx: its registration faults stop the process, so only the
// death test uses it.
kvhost::ModuleFile& assertingFaultyFile() {
    static kvhost::ModuleFile file(kvtest::testKvxDir() / "FaultyPinsAsserting.kvx");
    return file;
}

// The descriptions are parsed from the text above, not from a file. The module file creates these
// IDs with deliberately faulty pin registrations.
std::vector<std::string> checkFaulty(const char16_t* id) {
    const auto modules = kvhost::parseDescriptions(FAULTY_DESCRIPTIONS);
    return kvtest::pinMismatches(faultyFile().factory(), *kvhost::findModule(modules, id));
}

// Joins the report into one newline-terminated text, so find() can look for a phrase anywhere in
// it regardless of how the lines are split.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

#ifdef NDEBUG
// The module registers Gain under index 0, which In already holds. The factory refuses the module
// with -1. The captured standard error names both the double registration and the empty index 1 in
// the range 0 to 2.
TEST(PinCheck, ReportsAPinRegisteredUnderAnIndexAnotherHolds) {
    const std::string report = joinedLines(checkFaulty(u"TwoPinsOnOneIndex"));
    EXPECT_NE(std::string::npos, report.find("failed (-1)")) << report;
    EXPECT_NE(std::string::npos,
              report.find("pin \"Gain\" is registered under index 0, which pin \"In\" already holds"))
        << report;
    EXPECT_NE(std::string::npos, report.find("no pin is registered under index 1 of 0 to 2")) << report;
}

TEST(PinCheck, ReportsAPinRegisteredPastTheCount) {
    const std::string report = joinedLines(checkFaulty(u"PinPastTheCount"));
    // The description has pins 0 and 2. The module file reports Out at index 2 as outside the
    // range "0 to 0", and that text is checked verbatim.
    EXPECT_NE(std::string::npos, report.find("pin \"Out\" is registered under index 2, outside 0 to 0")) << report;
}

TEST(PinCheck, ReportsAnEditorPinRegisteredUnderAnIndexAnotherHolds) {
    // The editor variant of the double registration. Its reason is taken from standard error,
    // after the result code -1 that the editor check reports.
    const auto pins = kvhost::parseEditorPins(FAULTY_DESCRIPTIONS).at("TwoEditorPinsOnOneIndex");
    const std::string report =
        joinedLines(kvtest::editorPinMismatches(faultyFile().factory(), u"TwoEditorPinsOnOneIndex", pins));
    EXPECT_NE(std::string::npos, report.find("(result -1)")) << report;
    EXPECT_NE(std::string::npos,
              report.find("pin \"SelectionAllowed\" is registered under index 0, which pin \"Range\" already holds"))
        << report;
}
#endif

TEST(PinCheckDeathTest, StopsABuildWithAssertionsAtARegistrationFault) {
    mp::IMpFactory* factory = assertingFaultyFile().factory();  // loaded here, not in the dying child
    ASSERT_NE(factory, nullptr);
    // EXPECT_DEATH runs this in a child process. The result and the made pointer are never read,
    // because the assertion is expected to end the child inside createModule.
    const auto create = [factory] {
        void* made = nullptr;
        factory->createModule(u"TwoPinsOnOneIndex", mp::PART_PROCESSOR, nullptr, &made);
    };
    // The second argument is a regular expression matched against the child's standard error. It
    // matches the same fault message that the non-asserting build writes before refusing.
    EXPECT_DEATH(create(), "pin \"Gain\" is registered under index 0");
}

}  // namespace
