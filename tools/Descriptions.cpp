// Where a module file's descriptions come from.
#include <fstream>
#include <iterator>

#include "host/HostError.h"
#include "tools/Commands.h"

namespace kvhost::cli {

namespace {

// The modules a description lists; a fault names where the description came from.
std::vector<ModuleDescription> parsed(const std::string& xml, const std::string& source) {
    try {
        return parseDescriptions(xml);
    } catch (const HostError& e) {
        throw HostError(source + ": " + e.what());
    }
}

}  // namespace

std::optional<Described> findDescriptions(const ModuleFile& file, const fs::path& dir) {
    const fs::path path = descriptionFileFor(file.path(), dir);
    if (fs::exists(path)) {
        std::ifstream in(path, std::ios::binary);
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto modules = parsed(xml, path.string());
        return Described{std::move(xml), path.string(), std::move(modules)};
    }
    if (auto embedded = file.embeddedDescription()) {
        const std::string source = "embedded in " + file.path().filename().string();
        auto modules = parsed(*embedded, "the description " + source);
        return Described{std::move(*embedded), source, std::move(modules)};
    }
    return std::nullopt;
}

Described descriptionsFor(const ModuleFile& file, const fs::path& dir) {
    auto found = findDescriptions(file, dir);
    if (!found)
        throw HostError("no module description for " + file.path().filename().string() + " (looked for " +
                        descriptionFileFor(file.path(), dir).string() +
                        " and inside the file; --descriptions DIR names another folder)");
    return std::move(*found);
}

}  // namespace kvhost::cli
