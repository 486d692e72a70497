// Where a module file's descriptions come from.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/AudioStream.h"
#include "host/HostError.h"
#include "tools/Commands.h"

namespace kvhost::cli {

namespace {

// The modules a description lists; a fault names where the description came from.
std::vector<ModuleDescription> parsed(const std::string& xml, const std::string& source) {
    // A parse fault is rethrown with the source in front, e.g. "x.xml: <fault>", so the user knows
    // which description is broken.
    try {
        return parseDescriptions(xml);
    } catch (const HostError& e) {
        throw HostError(source + ": " + e.what());
    }
}

// A description file's text; throws HostError naming what is wrong with the path.
std::string readDescription(const fs::path& path) {
    const std::string shown = displayName(path.string());
    std::error_code ec;
    // The folder check comes first so that a folder gets its own message rather than "not a
    // regular file"; with ec, a failed check reads as false instead of throwing.
    if (fs::is_directory(path, ec)) throw HostError("module description " + shown + ": is a folder, not a file");
    if (!fs::is_regular_file(path, ec)) throw HostError("module description " + shown + ": is not a regular file");
    std::ifstream in(path, std::ios::binary);
    // errno from the failed open supplies the reason shown in parentheses.
    if (!in) throw HostError("module description " + shown + ": cannot be opened (" + std::strerror(errno) + ")");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() catches a read error; reaching end of file is not one.
    if (in.bad()) throw HostError("module description " + shown + ": cannot be read");
    return xml;
}

}  // namespace

// A description file in dir takes precedence over one embedded in the module file. The embedded
// one is used only when fs::exists reports no file, which includes an error during the check.
std::optional<Described> findDescriptions(const ModuleFile& file, const fs::path& dir) {
    const fs::path path = descriptionFileFor(file.path(), dir);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::string xml = readDescription(path);
        auto modules = parsed(xml, displayName(path.string()));
        return Described{std::move(xml), path.string(), std::move(modules)};
    }
    if (auto embedded = file.embeddedDescription()) {
        const std::string source = "embedded in " + file.path().filename().string();
        // Faults name "the description embedded in X.kvx", while Described.source keeps the
        // shorter "embedded in X.kvx" that info prints.
        auto modules = parsed(*embedded, "the description " + source);
        return Described{std::move(*embedded), source, std::move(modules)};
    }
    return std::nullopt;
}

Described descriptionsFor(const ModuleFile& file, const fs::path& dir) {
    auto found = findDescriptions(file, dir);
    // The message names both places that were searched and points to --descriptions.
    if (!found)
        throw HostError("no module description for " + displayName(file.path().filename().string()) + " (looked for " +
                        displayName(descriptionFileFor(file.path(), dir).string()) +
                        " and inside the file; --descriptions DIR names another folder)");
    return std::move(*found);
}

}  // namespace kvhost::cli
