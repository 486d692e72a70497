// kvhost info: a module file's build info and its described modules.
#include <algorithm>
#include <array>
#include <cstdio>

#include "framework/processor/Ref.h"
#include "host/AudioStream.h"
#include "host/Utf.h"
#include "host/editor/EditorInstance.h"
#include "tools/Commands.h"

namespace kvhost::cli {
namespace {

// What an input pin takes, in short; VALUE_RULES gives the details.
std::string accepted(const PinDescription& pin) {
    // Output pins take no value, so their accepts column is left empty.
    if (pin.direction != mp::DIRECTION_IN) return "";
    switch (pin.datatype) {
        case mp::DATATYPE_FLOAT:
            return "number, inf, -inf, nan";
        case mp::DATATYPE_AUDIO:
            return "number, inf, -inf, nan; or --in FILE";
        case mp::DATATYPE_INT:
            return "whole number";
        case mp::DATATYPE_ENUM: {
            // An enum without named choices takes a whole number. Otherwise its choices are
            // joined, e.g. "0 = Constant time, 1 = Constant rate".
            if (pin.choices.empty()) return "whole number";
            std::string out;
            for (const auto& [value, name] : pin.choices)
                out += (out.empty() ? "" : ", ") + std::to_string(value) + " = " + name;
            return out;
        }
        case mp::DATATYPE_BOOL:
            return "true, false, on, off, 1, 0";
        case mp::DATATYPE_TEXT:
            return "UTF-8 text";
        case mp::DATATYPE_BLOB:
            return "hexadecimal bytes; or --in FILE";
        // Any other datatype, such as midi, leaves the column blank.
        default:
            return "";
    }
}

// The module's pins as a table: a repeated pin on one row, named as its
// copies are typed ("In[0..3]").
void printPins(const std::vector<PinDescription>& pins) {
    if (pins.empty()) {
        std::printf("  (no pins)\n");
        return;
    }
    using Row = std::array<std::string, 7>;
    // The header is the first row, so the column widths also fit the titles.
    std::vector<Row> rows = {{"id", "dir", "type", "name", "unit", "default", "accepts"}};
    for (const auto& pin : pins) {
        Row row{std::to_string(pin.id),     pin.direction == mp::DIRECTION_IN ? "in" : "out",
                datatypeName(pin.datatype), displayName(pin.name),
                terminalText(pin.unit),     terminalText(pin.defaultValue.value_or("")),
                terminalText(accepted(pin))};
        // A pin with n copies is shown on one row: for n = 0, "-" as the id and a hint about
        // --repeat; for n = 1, "[0]"; otherwise ids id to id + n − 1, e.g. 4 with four copies
        // gives "4..7" and "In[0..3]".
        if (pin.repeat) {
            const int32_t n = *pin.repeat;
            if (n == 0) {
                row[0] = "-";
                row[3] = pin.name + "[]  (no copies; --repeat N adds them)";
            } else if (n == 1) {
                row[3] = pin.name + "[0]";
            } else {
                row[0] += ".." + std::to_string(pin.id + n - 1);
                row[3] = pin.name + "[0.." + std::to_string(n - 1) + "]";
            }
        }
        rows.push_back(std::move(row));
    }
    // Each column's width is its longest cell.
    std::array<size_t, 7> width{};
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t c = 0; c < row.size(); ++c) {
            line += " " + row[c];
            // Padding of width − size + 1, plus the next cell's leading space, leaves at least two
            // spaces between columns. The last column is not padded, and trailing spaces left by
            // empty cells are trimmed below.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 1, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

// An editor part's pins as a pin table: what --set and --in give them.
std::vector<PinDescription> editorPinRows(const std::vector<EditorPinDescription>& editorPins) {
    std::vector<PinDescription> pins;
    for (const auto& pin : editorPins) {
        // The direction is then taken from the editor pin: out stays out, and every other
        // direction is shown as in.
        PinDescription row = asInputPin(pin);
        row.direction = pin.direction == mp::DIRECTION_OUT ? mp::DIRECTION_OUT : mp::DIRECTION_IN;
        pins.push_back(std::move(row));
    }
    return pins;
}

void printModule(const ModuleFile& file, const ModuleDescription& module,
                 const std::map<std::string, std::vector<EditorPinDescription>>& editorPins) {
    // A module is editor-only when it has no processor part and no processor pins, but the file
    // offers its editor part and the description lists editor pins for it. Only then does render
    // set its editor pins, and only those pins are printed.
    const bool processor = file.offersPart(module.id, mp::PART_PROCESSOR);
    const auto gui = editorPins.find(module.idUtf8);
    const bool hasEditorPins = gui != editorPins.end() && !gui->second.empty();
    const bool editorOnly =
        !processor && module.pins.empty() && gui != editorPins.end() && file.offersPart(module.id, mp::PART_EDITOR);
    const char* availability = editorOnly  ? "  (editor part only: render sets its editor pins)"
                               : processor ? ""
                                           : "  (no processor of this ID in the file)";
    std::printf("\nModule \"%s\": %s [%s]%s\n", displayName(module.idUtf8).c_str(), displayName(module.name).c_str(),
                displayName(module.category).c_str(), availability);
    if (editorOnly) {
        printPins(editorPinRows(gui->second));
        return;
    }
    printPins(module.pins);
    // Editor pins follow the processor pins only when the description lists some and the file
    // offers the editor part.
    if (!hasEditorPins || !file.offersPart(module.id, mp::PART_EDITOR)) return;
    std::printf("  Editor pins (--set gui:NAME=VALUE, or a plain NAME no processor pin has; no @SAMPLE):\n");
    printPins(editorPinRows(gui->second));
}

}  // namespace

int runInfo(const fs::path& kvx, const fs::path& descriptionsDir) {
    ModuleFile file(kvx);
    const BuildInfo build = file.buildInfo();
    // Build info is printed before any description is looked for, so it appears even when none is
    // found.
    std::printf("File: %s\nFramework version: %d\nBuild: %s\n", displayName(kvx.string()).c_str(), build.sdkVersion,
                displayName(kvhost::utf16ToUtf8(build.text)).c_str());
    const auto described = findDescriptions(file, descriptionsDir);
    if (!described) {
        std::printf("No module description at %s nor inside the file\n",
                    displayName(descriptionFileFor(kvx, descriptionsDir).string()).c_str());
        // A missing description is not an error for info: it reports where it looked and still
        // exits 0.
        return 0;
    }
    std::printf("Description: %s\n", displayName(described->source).c_str());
    // Editor pins are parsed from the same XML and looked up by each module's UTF-8 id.
    const auto editorPins = parseEditorPins(described->xml);
    for (const auto& module : described->modules) printModule(file, module, editorPins);
    // The value rules are printed once, after every module.
    std::printf("\nSet an input with render's --set NAME=VALUE[@SAMPLE].\n%s", VALUE_RULES);
    return 0;
}

}  // namespace kvhost::cli
