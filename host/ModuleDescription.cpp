/*
 * Parses the XML module description, a PluginList of Plugin elements with Pin children inside
 * Audio elements, into ModuleDescription and PinDescription values. It checks ids, names,
 * datatypes, defaults, repeat counts and choices, and throws HostError with a located message at
 * the first fault. instancePins expands repeated pins into numbered copies sorted by id, and
 * listedPins moves those copies after the fixed pins. pinValueBytes turns a user's text for a pin
 * into its datatype's bytes.
 */
#include "host/ModuleDescription.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include "framework/processor/MpInterfaces.h"
#include "host/HostError.h"
#include "host/Utf.h"

namespace kvhost {

namespace {

// The whole text must be one number of type T. from_chars takes no leading '+' or whitespace, and
// leftover characters, empty text or an out-of-range value all fail.
template <typename T>
bool parseInt(std::string_view text, T& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The ids id .. id+count-1 of a repeated pin, checked to fit int32.
void checkCopyIds(int32_t id, int64_t count, const std::string& where) {
    // The sum is widened to int64 so it cannot overflow. For example, id 2147483640 with 10 copies
    // ends at 2147483649 and is refused; a count of 0 never fails.
    if (static_cast<int64_t>(id) + count - 1 > std::numeric_limits<int32_t>::max())
        throw HostError(where + ": " + std::to_string(count) + " copies from id " + std::to_string(id) +
                        " pass the largest pin id " + std::to_string(std::numeric_limits<int32_t>::max()));
}

// choices="0=Off,1=On": VALUE=NAME items separated by commas.
std::vector<std::pair<int32_t, std::string>> parseChoices(std::string_view text, const std::string& where) {
    std::vector<std::pair<int32_t, std::string>> out;
    std::set<int32_t> values;
    // Items are split at commas. A trailing comma ends the list ("0=Off," is one item), but an
    // empty item elsewhere (",1=On") fails as not VALUE=NAME. Spaces around the value make it fail
    // as a number. The name must be non-empty.
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto eq = item.find('=');
        int32_t value = 0;
        if (eq == std::string_view::npos || eq + 1 == item.size() || !parseInt(item.substr(0, eq), value))
            throw HostError(where + ": choice \"" + std::string(item) + "\" is not VALUE=NAME");
        // Each value may appear only once; names are not checked and may repeat.
        if (!values.insert(value).second)
            throw HostError(where + ": choice value " + std::to_string(value) + " is listed twice");
        out.emplace_back(value, std::string(item.substr(eq + 1)));
    }
    if (out.empty()) throw HostError(where + ": choices is empty");
    return out;
}

int32_t datatypeCode(std::string_view datatype, bool audioRate, const std::string& where) {
    // An audio-rate pin must be float, and is coded as DATATYPE_AUDIO rather than DATATYPE_FLOAT.
    if (audioRate) {
        if (datatype != "float") throw HostError(where + ": rate \"audio\" needs datatype \"float\"");
        return mp::DATATYPE_AUDIO;
    }
    // The lookup is case-sensitive, and a missing datatype attribute reads as empty, which is
    // reported as unknown.
    static const std::map<std::string_view, int32_t> codes = {
        {"float", mp::DATATYPE_FLOAT}, {"enum", mp::DATATYPE_ENUM}, {"int", mp::DATATYPE_INT},
        {"bool", mp::DATATYPE_BOOL},   {"text", mp::DATATYPE_TEXT}, {"blob", mp::DATATYPE_BLOB},
        {"midi", mp::DATATYPE_MIDI},
    };
    auto it = codes.find(datatype);
    if (it == codes.end()) throw HostError(where + ": unknown datatype \"" + std::string(datatype) + "\"");
    return it->second;
}

// nextId is the id a pin without an id attribute takes: one past the highest id seen so far in the
// module. It is int64 so that it can reach 2^31 after a pin with id 2147483647.
PinDescription parsePin(const pugi::xml_node& node, int64_t nextId, const std::string& moduleWhere) {
    PinDescription pin;
    pin.name = node.attribute("name").as_string();
    const std::string where = moduleWhere + ", pin \"" + pin.name + "\"";
    // This message uses moduleWhere, since a nameless pin has nothing to show in where.
    if (pin.name.empty()) throw HostError(moduleWhere + ": a pin has no name");

    if (auto id = node.attribute("id")) {
        // pin.id is int32, so an id too large for it fails to parse, just like a negative one.
        if (!parseInt(id.value(), pin.id) || pin.id < 0)
            throw HostError(where + ": id \"" + std::string(id.value()) + "\" is not a non-negative integer");
    } else {
        if (nextId > std::numeric_limits<int32_t>::max())
            throw HostError(where + ": the pin before has the largest id, so this one needs an id");
        pin.id = static_cast<int32_t>(nextId);
    }

    const std::string_view direction = node.attribute("direction").as_string();
    if (direction == "in")
        pin.direction = mp::DIRECTION_IN;
    else if (direction == "out")
        pin.direction = mp::DIRECTION_OUT;
    else
        throw HostError(where + ": direction must be \"in\" or \"out\"");

    const std::string_view rate = node.attribute("rate").as_string();
    if (!rate.empty() && rate != "audio") throw HostError(where + ": unknown rate \"" + std::string(rate) + "\"");
    pin.datatype = datatypeCode(node.attribute("datatype").as_string(), rate == "audio", where);

    if (auto def = node.attribute("default")) {
        if (pin.datatype == mp::DATATYPE_BLOB || pin.datatype == mp::DATATYPE_MIDI)
            throw HostError(where + ": blob and MIDI pins take no default");
        pin.defaultValue = def.value();
    }
    if (auto repeat = node.attribute("repeat")) {
        int64_t n = 0;
        // The count must lie from 0 to MAX_PIN_REPEAT. The ids of its copies are checked to fit
        // int32 before the count is stored.
        if (!parseInt(std::string_view(repeat.value()), n) || n < 0 || n > MAX_PIN_REPEAT)
            throw HostError(where + ": repeat \"" + std::string(repeat.value()) + "\" is not a count from 0 to " +
                            std::to_string(MAX_PIN_REPEAT));
        checkCopyIds(pin.id, n, where);
        pin.repeat = static_cast<int32_t>(n);
    }
    pin.unit = node.attribute("unit").as_string();
    if (auto choices = node.attribute("choices")) {
        // Choices are only allowed on enum pins; the value text itself is parsed later in
        // intBytes.
        if (pin.datatype != mp::DATATYPE_ENUM) throw HostError(where + ": only enum pins take choices");
        pin.choices = parseChoices(choices.value(), where);
    }
    return pin;
}

}  // namespace

std::vector<ModuleDescription> parseDescriptions(std::string_view xml) {
    pugi::xml_document doc;
    const auto result = doc.load_buffer(xml.data(), xml.size());
    if (!result)
        throw HostError(std::string("module description is not valid XML: ") + result.description() + " at offset " +
                        std::to_string(result.offset));
    // Only the first PluginList element is read; Plugin elements anywhere else are ignored.
    const auto root = doc.child("PluginList");
    if (!root) throw HostError("module description has no PluginList element");

    std::vector<ModuleDescription> modules;
    std::set<std::string> ids;
    for (const auto& plugin : root.children("Plugin")) {
        ModuleDescription module;
        module.idUtf8 = plugin.attribute("id").as_string();
        if (module.idUtf8.empty()) throw HostError("module description: a Plugin has no id");
        // Plugin ids must be unique across the whole document, which findModule's first-match
        // search relies on.
        if (!ids.insert(module.idUtf8).second)
            throw HostError("module description: module \"" + module.idUtf8 + "\" is listed twice");
        module.id = utf8ToUtf16(module.idUtf8);
        module.name = plugin.attribute("name").as_string();
        module.category = plugin.attribute("category").as_string();
        const std::string where = "module \"" + module.idUtf8 + "\"";

        // Numbering restarts for each module. Ids 5 then 2 then none give the third pin id 6,
        // because nextId follows the highest id, not the last one.
        int64_t nextId = 0;
        std::set<int32_t> pinIds;
        std::set<std::string> pinNames;
        // Pins from several Audio elements are gathered into one list in document order.
        for (const auto& audio : plugin.children("Audio")) {
            for (const auto& node : audio.children("Pin")) {
                PinDescription pin = parsePin(node, nextId, where);
                // Only declared ids are compared here. A later pin that lands on a repeated pin's
                // copy id (pin 0 with repeat 4, then an unnumbered pin taking id 1) is caught by
                // instancePins.
                if (!pinIds.insert(pin.id).second)
                    throw HostError(where + ": pin id " + std::to_string(pin.id) + " is used twice");
                if (!pinNames.insert(pin.name).second)
                    throw HostError(where + ": pin name \"" + pin.name + "\" is used twice");
                nextId = std::max(nextId, static_cast<int64_t>(pin.id) + 1);
                module.pins.push_back(std::move(pin));
            }
        }
        modules.push_back(std::move(module));
    }
    return modules;
}

std::vector<ModuleDescription> loadDescriptions(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw HostError("cannot read module description " + file.string());
    std::ostringstream text;
    // The file is read whole, and parse errors are prefixed with its path; only HostError is
    // rewrapped.
    text << in.rdbuf();
    try {
        return parseDescriptions(text.str());
    } catch (const HostError& e) {
        throw HostError(file.string() + ": " + e.what());
    }
}

std::filesystem::path descriptionFileFor(const std::filesystem::path& kvxFile,
                                         const std::filesystem::path& descriptionsDir) {
    // Only the stem is kept: "/m/foo.kvx" maps to descriptionsDir/"foo.xml".
    return descriptionsDir / (kvxFile.stem().string() + ".xml");
}

// A linear search that returns the first module with that UTF-16 id, or null.
const ModuleDescription* findModule(const std::vector<ModuleDescription>& modules, std::u16string_view id) {
    for (const auto& m : modules)
        if (m.id == id) return &m;
    return nullptr;
}

std::vector<PinDescription> ModuleDescription::instancePins(int32_t repeatOverride) const {
    // A negative repeatOverride keeps each pin's own count; any other value replaces the count of
    // every repeated pin.
    if (repeatOverride > MAX_PIN_REPEAT)
        throw HostError("a repeat count of " + std::to_string(repeatOverride) + " is more than the " +
                        std::to_string(MAX_PIN_REPEAT) + " copies a pin may have");
    std::vector<PinDescription> out;
    for (const auto& pin : pins) {
        if (!pin.repeat) {
            out.push_back(pin);
            continue;
        }
        const int32_t n = repeatOverride >= 0 ? repeatOverride : *pin.repeat;
        checkCopyIds(pin.id, n, "module \"" + idUtf8 + "\", pin \"" + pin.name + "\"");
        // A pin with id 4, name "ch" and repeat 2 yields "ch[0]" with id 4 and "ch[1]" with id 5,
        // each without a repeat and with its copyIndex.
        for (int32_t k = 0; k < n; ++k) {
            PinDescription copy = pin;
            copy.id = pin.id + k;
            copy.name = pin.name + "[" + std::to_string(k) + "]";
            copy.repeat.reset();
            copy.copyIndex = k;
            out.push_back(std::move(copy));
        }
    }
    // After the stable sort by id, equal ids sit next to each other, so a single pass finds any
    // clash between a copy and another pin.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].id == out[i - 1].id)
            throw HostError("module \"" + idUtf8 + "\": pins \"" + out[i - 1].name + "\" and \"" + out[i].name +
                            "\" both have id " + std::to_string(out[i].id));
    return out;
}

std::vector<PinDescription> ModuleDescription::listedPins(int32_t repeatOverride) const {
    std::vector<PinDescription> all = instancePins(repeatOverride);
    std::vector<PinDescription> fixed, repeated;
    // Pins with copyIndex >= 0 are copies. The result is the fixed pins in id order, followed by
    // the copies in id order.
    for (auto& pin : all) (pin.copyIndex >= 0 ? repeated : fixed).push_back(std::move(pin));
    fixed.insert(fixed.end(), repeated.begin(), repeated.end());
    return fixed;
}

const char* datatypeName(int32_t datatype) {
    switch (datatype) {
        case mp::DATATYPE_ENUM:
            return "enum";
        case mp::DATATYPE_TEXT:
            return "text";
        case mp::DATATYPE_MIDI:
            return "midi";
        case mp::DATATYPE_BOOL:
            return "bool";
        case mp::DATATYPE_AUDIO:
            return "audio";
        case mp::DATATYPE_FLOAT:
            return "float";
        case mp::DATATYPE_INT:
            return "int";
        case mp::DATATYPE_BLOB:
            return "blob";
        default:
            return "unknown";
    }
}

namespace {
template <typename T>
std::vector<uint8_t> valueOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
}  // namespace

namespace {

// The message for text a pin does not take, with what it takes.
HostError badValue(const PinDescription& pin, std::string_view text, const std::string& accepted) {
    const std::string_view type = datatypeName(pin.datatype);
    // The article follows the first letter: "an int", "an enum", "a float", "an unknown".
    const bool vowel = type.find_first_of("aeiou") == 0;
    return HostError("\"" + std::string(text) + "\" is not " + (vowel ? "an " : "a ") + std::string(type) +
                     " value for pin \"" + pin.name + "\" (" + accepted + ")");
}

std::vector<uint8_t> boolBytes(const PinDescription& pin, std::string_view text) {
    // Only these exact lowercase spellings are accepted; "True" is refused.
    if (text == "true" || text == "1" || text == "on") return {1};
    if (text == "false" || text == "0" || text == "off") return {0};
    throw badValue(pin, text, "true, false, on, off, 1 or 0");
}

// What a 32-bit float holds: inf, -inf and nan as written, finite numbers up
// to the largest float; magnitudes below the smallest float round to zero.
std::vector<uint8_t> floatBytes(const PinDescription& pin, std::string_view text) {
    const char* const accepted = "a number from -3.4028235e38 to 3.4028235e38, inf, -inf or nan";
    const char* const end = text.data() + text.size();
    float value = 0.0f;
    // A leading '+' or a hexadecimal "0x" prefix leaves characters unread and is refused.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ptr != end) throw badValue(pin, text, accepted);
    // On out-of-range, strtod re-reads the text as a double to decide which case it was. Underflow
    // ("1e-50") gives signed zero, so "-1e-50" gives -0.0f. Overflow ("1e39") has a magnitude of
    // at least 1 and is refused.
    if (ec == std::errc::result_out_of_range) {
        const std::string copy(text);
        const double wide = std::strtod(copy.c_str(), nullptr);
        if (!(std::fabs(wide) < 1.0)) throw badValue(pin, text, accepted);
        value = std::signbit(wide) ? -0.0f : 0.0f;
    } else if (ec != std::errc()) {
        throw badValue(pin, text, accepted);
    }
    // The float's bytes are copied as is, so they are in the host's native byte order.
    return valueOf(value);
}

// A whole number; the message lists the pin's choices.
std::vector<uint8_t> intBytes(const PinDescription& pin, std::string_view text) {
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Enum pins use this path too. The choices only appear in the message; a value outside them is
    // still accepted.
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
        std::string accepted = "a whole number from -2147483648 to 2147483647";
        for (size_t i = 0; i < pin.choices.size(); ++i)
            accepted += (i == 0 ? "; " : ", ") + std::to_string(pin.choices[i].first) + " = " + pin.choices[i].second;
        throw badValue(pin, text, accepted);
    }
    return valueOf(value);
}

// UTF-8 text as UTF-16 code units.
std::vector<uint8_t> textBytes(std::string_view text) {
    // No terminator is added, and the code units are stored in native byte order; empty text gives
    // no bytes.
    const std::u16string wide = utf8ToUtf16(text);
    std::vector<uint8_t> bytes(wide.size() * sizeof(char16_t));
    if (!bytes.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
}

// Hexadecimal digits, two per byte.
std::vector<uint8_t> blobBytes(const PinDescription& pin, std::string_view text) {
    const char* const accepted = "hexadecimal digits, two per byte";
    // Text of odd length is refused. Each byte is read from two digits of either case, so "0aFF"
    // gives 0x0A, 0xFF; a sign such as '-' fails.
    if (text.size() % 2 != 0) throw badValue(pin, text, accepted);
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto [ptr, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
        if (ec != std::errc() || ptr != text.data() + 2 * i + 2) throw badValue(pin, text, accepted);
    }
    return bytes;
}

}  // namespace

// The values each datatype takes; kvhost's help states the same rules.
std::vector<uint8_t> pinValueBytes(const PinDescription& pin, std::string_view text) {
    // Audio pins take float text and enum pins take int text. MIDI and unknown datatypes have no
    // text form and throw.
    switch (pin.datatype) {
        case mp::DATATYPE_BOOL:
            return boolBytes(pin, text);
        case mp::DATATYPE_FLOAT:
        case mp::DATATYPE_AUDIO:
            return floatBytes(pin, text);
        case mp::DATATYPE_INT:
        case mp::DATATYPE_ENUM:
            return intBytes(pin, text);
        case mp::DATATYPE_TEXT:
            return textBytes(text);
        case mp::DATATYPE_BLOB:
            return blobBytes(pin, text);
        default:
            throw HostError("pin \"" + pin.name + "\" takes no value");
    }
}

}  // namespace kvhost
