// A module whose host-side description does not match the pins it registers
// is refused when the instance is made, before any buffer or block: one
// message naming the module and the first pin that differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "host/HostError.h"
#include "tests/support/ModuleFixture.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

kvhost::PinDescription pinOf(int32_t id, const char* name, int32_t direction, int32_t datatype) {
    kvhost::PinDescription pin;
    pin.id = id, pin.name = name, pin.direction = direction, pin.datatype = datatype;
    return pin;
}

kvhost::PinDescription& pinNamed(kvhost::ModuleDescription& d, const std::string& name) {
    return *std::find_if(d.pins.begin(), d.pins.end(), [&](const auto& p) { return p.name == name; });
}

// The error the instance throws for description d, or "" when it accepts it.
std::string refusal(const kvhost::ModuleDescription& d) {
    try {
        kvhost::ProcessorInstance instance(dspTools.file().factory(), d);
        instance.render(64);
    } catch (const kvhost::HostError& e) {
        return e.what();
    }
    return "";
}

// DC_Blocker registers In (0, audio in), Coefficient (1, float in) and Out (2, audio out).
TEST(DescriptionMismatch, EveryKindOfDifferenceIsRefusedNamingThePin) {
    struct Case {
        const char* name;
        std::function<void(kvhost::ModuleDescription&)> change;
        int32_t pin;           // -1: accepted
        std::string detail{};  // the difference in words, where the message gives it
    };
    const Case cases[] = {
        {"the description as shipped", [](auto&) {}, -1},
        {"missing pin", [](auto& d) { std::erase_if(d.pins, [](const auto& p) { return p.name == "Out"; }); }, 2},
        {"missing control pin",
         [](auto& d) { std::erase_if(d.pins, [](const auto& p) { return p.name == "Coefficient"; }); }, 1},
        {"extra pin", [](auto& d) { d.pins.push_back(pinOf(3, "Extra", mp::DIRECTION_IN, mp::DATATYPE_FLOAT)); }, 3},
        {"wrong direction", [](auto& d) { pinNamed(d, "Out").direction = mp::DIRECTION_IN; }, 2},
        {"wrong datatype (blob)", [](auto& d) { pinNamed(d, "Out").datatype = mp::DATATYPE_BLOB; }, 2},
        {"wrong datatype (int)", [](auto& d) { pinNamed(d, "Coefficient").datatype = mp::DATATYPE_INT; }, 1},
        {"wrong rate (audio as a control value)", [](auto& d) { pinNamed(d, "In").datatype = mp::DATATYPE_FLOAT; }, 0},
        {"wrong rate (a control value as audio)",
         [](auto& d) { pinNamed(d, "Coefficient").datatype = mp::DATATYPE_AUDIO; }, 1},
        {"two pins swapped", [](auto& d) { std::swap(pinNamed(d, "In").id, pinNamed(d, "Out").id); }, 0},
        {"two names swapped",
         [](auto& d) {
             pinNamed(d, "In").name = "Swapped";
             pinNamed(d, "Coefficient").name = "In";
             pinNamed(d, "Swapped").name = "Coefficient";
         },
         0, "described as \"Coefficient\" (in audio), registered as \"In\" (in audio)"},
        {"a name the module does not use", [](auto& d) { pinNamed(d, "Out").name = "Output"; }, 2,
         "described as \"Output\" (out audio), registered as \"Out\" (out audio)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvhost::ModuleDescription d = dspTools.description("DC_Blocker");
        c.change(d);
        EXPECT_EQ(c.pin < 0 ? ""
                            : "module \"DC_Blocker\", pin " + std::to_string(c.pin) +
                                  ": its description does not match the module" +
                                  (c.detail.empty() ? "" : " (" + c.detail + ")"),
                  refusal(d));
    }
}

// Many-input modules create an input per listed copy, so any count matches;
// a copy listed where the module has a pin of another kind does not.
TEST(DescriptionMismatch, RepeatedPinsMatchAtAnyCountAndNotOverAnotherPin) {
    for (const int32_t copies : {0, 1, 5}) {
        kvhost::InstanceOptions options;
        options.repeatOverride = copies;
        EXPECT_NO_THROW(kvhost::ProcessorInstance(dspTools.file().factory(), dspTools.description("Morph1D"), options))
            << copies;
    }
    kvhost::ModuleDescription d = dspTools.description("Morph1D");
    d.pins.push_back(pinOf(40, "Stray", mp::DIRECTION_OUT, mp::DATATYPE_AUDIO));
    EXPECT_EQ("module \"Morph1D\", pin 40: its description does not match the module", refusal(d));
}

}  // namespace
