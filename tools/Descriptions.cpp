// Where a module file's descriptions come from.
#include <fstream>
#include <iterator>

#include "host/HostError.h"
#include "tools/Commands.h"

namespace kvhost::cli {

std::optional<Described> findDescriptions(const ModuleFile& file, const fs::path& dir) {
    const fs::path path = descriptionFileFor(file.path(), dir);
    if (fs::exists(path)) {
        std::ifstream in(path, std::ios::binary);
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto modules = parseDescriptions(xml);
        return Described{std::move(xml), path.string(), std::move(modules)};
    }
    if (auto embedded = file.embeddedDescription()) {
        auto modules = parseDescriptions(*embedded);
        return Described{std::move(*embedded), "embedded in " + file.path().filename().string(), std::move(modules)};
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
