// Host-side module descriptions: which modules a module file offers and the
// pins of each (name, direction, datatype, default), read from the XML form
//   <PluginList><Plugin id=".." name=".." category="..">
//     <Audio><Pin id="0" name="Gate" direction="in" datatype="bool" default="false"/>...
// Pin ids may be omitted: an omitted id is the largest id so far plus 1 (0 first).
// `repeat="N"` lists the pin N times (0 to MAX_PIN_REPEAT); the copies take the
// ids id .. id+N-1, which must stay within int32.
// Optional attributes that only inform the user (kvhost info):
//   unit="s"                              the unit of the pin's value
//   choices="0=Constant time,1=Constant rate"
//                                         an enum pin's values by name: comma-separated
//                                         VALUE=NAME items, each value an int32 once
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvhost {

// The most copies a repeatable pin may have, in a description or as an override.
inline constexpr int32_t MAX_PIN_REPEAT = 1024;

struct PinDescription {
    int32_t id = 0;
    std::string name;
    int32_t direction = 0;                    // mp::DIRECTION_*
    int32_t datatype = 0;                     // mp::DATATYPE_*; float pins with rate "audio" are DATATYPE_AUDIO
    std::optional<std::string> defaultValue;  // text as written in the description
    std::optional<int32_t> repeat;            // set for repeatable pins
    int32_t copyIndex = -1;                   // in instancePins: which copy of a repeatable pin
    std::string unit;                         // empty when none is given
    std::vector<std::pair<int32_t, std::string>> choices;  // enum pins: value and name, in document order
};

struct ModuleDescription {
    std::u16string id;  // module ID as the factory knows it
    std::string idUtf8;
    std::string name;
    std::string category;
    std::vector<PinDescription> pins;  // document order

    // The pins as one instance has them: repeatable pins expanded into their
    // copies ("Name[0]", "Name[1]", ... with consecutive ids), sorted by id.
    // repeatOverride >= 0 replaces every repeat count. Throws HostError when
    // the override exceeds MAX_PIN_REPEAT, an expanded id passes the int32
    // range or collides with another pin.
    std::vector<PinDescription> instancePins(int32_t repeatOverride = -1) const;

    // The order in which the host lists the pins to the module: fixed pins in
    // id order, then every copy of each repeatable pin.
    std::vector<PinDescription> listedPins(int32_t repeatOverride = -1) const;
};

// Parses a description document; throws HostError with a clear message.
std::vector<ModuleDescription> parseDescriptions(std::string_view xml);
std::vector<ModuleDescription> loadDescriptions(const std::filesystem::path& file);

// The description file of a module file: <descriptionsDir>/<stem of kvxFile>.xml.
std::filesystem::path descriptionFileFor(const std::filesystem::path& kvxFile,
                                         const std::filesystem::path& descriptionsDir);

// The module with this ID, or null.
const ModuleDescription* findModule(const std::vector<ModuleDescription>& modules, std::u16string_view id);

// Name of a datatype code ("float", "audio", ...).
const char* datatypeName(int32_t datatype);

// The bytes of a value written as text for an input pin, by its datatype:
// numbers a 32-bit float holds (and inf, -inf, nan), whole int32 numbers,
// true/false/on/off/1/0, UTF-8 text (sent as UTF-16), hexadecimal bytes for
// blobs. Throws HostError naming the value, the pin and what it accepts.
std::vector<uint8_t> pinValueBytes(const PinDescription& pin, std::string_view text);

}  // namespace kvhost
