// Every module the five module files offer against its description: the
// file creates each described module ID, and the pins the module registers
// match the described pins in index, direction and datatype, both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "tests/deliverables/EditorOnly.h"
#include "tests/deliverables/PinCheck.h"
#include "tests/support/TestNames.h"
#include "tests/support/TestPaths.h"

namespace {

struct DescribedModule {
    std::string deliverable;
    std::string moduleId;
    std::string name;
    std::string loadError;  // set when the descriptions could not be read

    friend void PrintTo(const DescribedModule& m, std::ostream* os) {
        *os << m.deliverable << ".kvx \"" << m.moduleId << "\"";
    }
};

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

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

class PinDescription : public testing::TestWithParam<DescribedModule> {};

TEST_P(PinDescription, PinsMatch) {
    const DescribedModule& m = GetParam();
    ASSERT_EQ("", m.loadError);
    const auto& modules = kvtest::descriptions(m.deliverable);
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& d) { return d.idUtf8 == m.moduleId; });
    ASSERT_NE(modules.end(), it);
    const auto mismatches = kvtest::pinMismatches(kvtest::moduleFile(m.deliverable).factory(), *it);
    EXPECT_TRUE(mismatches.empty()) << m.deliverable << ".kvx, module \"" << m.moduleId << "\":" << joined(mismatches);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, PinDescription, testing::ValuesIn(describedModules()), kvtest::NameMember{});

// The check itself: a description that differs from the module in one way
// is reported, naming the pin.
kvhost::ModuleDescription dcBlocker() {
    return *kvhost::findModule(kvtest::descriptions("DspToolModules"), u"DC_Blocker");
}

kvhost::PinDescription& pinNamed(kvhost::ModuleDescription& d, const std::string& name) {
    return *std::find_if(d.pins.begin(), d.pins.end(), [&](const auto& p) { return p.name == name; });
}

std::vector<std::string> check(const kvhost::ModuleDescription& d) {
    return kvtest::pinMismatches(kvtest::moduleFile("DspToolModules").factory(), d);
}

TEST(PinCheck, TheRealDescriptionMatches) { EXPECT_EQ(std::vector<std::string>{}, check(dcBlocker())); }

TEST(PinCheck, ReportsTwoSwappedPins) {
    auto d = dcBlocker();
    std::swap(pinNamed(d, "In").id, pinNamed(d, "Out").id);
    EXPECT_EQ((std::vector<std::string>{
                  "pin 0 \"Out\" is described as out audio but registered as in audio",
                  "pin 2 \"In\" is described as in audio but registered as out audio",
              }),
              check(d));
}

TEST(PinCheck, ReportsAWrongDatatype) {
    auto d = dcBlocker();
    pinNamed(d, "Coefficient").datatype = mp::DATATYPE_INT;
    EXPECT_EQ(std::vector<std::string>{"pin 1 \"Coefficient\" is described as in int but registered as in float"},
              check(d));
}

TEST(PinCheck, ReportsAnUndescribedPin) {
    auto d = dcBlocker();
    std::erase_if(d.pins, [](const auto& p) { return p.name == "Coefficient"; });
    EXPECT_EQ(std::vector<std::string>{"pin 1 (in float) is registered but not described"}, check(d));
}

TEST(PinCheck, ReportsADescribedPinTheModuleLacks) {
    auto d = dcBlocker();
    d.pins.push_back({3, "Extra", mp::DIRECTION_IN, mp::DATATYPE_FLOAT, {}, {}, -1});
    EXPECT_EQ(std::vector<std::string>{"pin 3 \"Extra\" (in float) is described but not registered"}, check(d));
}

TEST(PinCheck, ReportsAModuleIdTheFileDoesNotCreate) {
    auto d = dcBlocker();
    d.id = u"DC_Blocker_Missing";
    d.idUtf8 = "DC_Blocker_Missing";
    const auto mismatches = check(d);
    ASSERT_EQ(1u, mismatches.size());
    EXPECT_NE(std::string::npos, mismatches[0].find("DC_Blocker_Missing")) << mismatches[0];
}

// Repeated pins: the module makes one input per listed copy, so a count
// other than the description's is still matched pin for pin.
TEST(PinCheck, FollowsTheListedCopiesOfARepeatedPin) {
    const auto* morph = kvhost::findModule(kvtest::descriptions("DspToolModules"), u"Morph1D");
    ASSERT_NE(nullptr, morph);
    auto d = *morph;
    for (auto& p : d.pins)
        if (p.repeat) p.repeat = 7;
    EXPECT_EQ(std::vector<std::string>{}, check(d));
}

}  // namespace
