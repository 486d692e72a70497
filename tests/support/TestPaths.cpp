/*
 * Finds the module and description folders from paths fixed when the tests are built, and keeps
 * each deliverable's loaded module file and its descriptions in function-local maps keyed by name.
 * Repeated lookups in one process therefore return the same objects. descriptions reads a
 * description file from disk when one exists. Otherwise it loads the module file and parses the
 * description that file carries. The returned references stay valid for the whole run, because
 * std::map never moves its existing nodes when new entries are inserted.
 */
#include "tests/support/TestPaths.h"

#include <map>
#include <memory>
#include <string>

namespace kvtest {

std::filesystem::path kvxDir() { return KV_TEST_KVX_DIR; }
std::filesystem::path testKvxDir() { return KV_TEST_TEST_KVX_DIR; }
std::filesystem::path descriptionsDir() { return KV_TEST_DESCRIPTIONS_DIR; }
std::filesystem::path kvxFile(std::string_view deliverable) { return kvxDir() / (std::string(deliverable) + ".kvx"); }
std::filesystem::path descriptionFile(std::string_view deliverable) {
    return descriptionsDir() / (std::string(deliverable) + ".xml");
}

// The loaded files are never unloaded: at process exit a module file's own
// exit routine deletes its factory, and a ModuleFile destroyed after that
// would release a deleted factory.
kvhost::ModuleFile& moduleFile(std::string_view deliverable) {
    // std::less<> lets find take the string_view directly, without building a std::string for each
    // lookup; a std::string is made only when a new entry is emplaced.
    static auto& loaded = *new std::map<std::string, std::unique_ptr<kvhost::ModuleFile>, std::less<>>();
    auto it = loaded.find(deliverable);
    if (it == loaded.end())
        it = loaded.emplace(std::string(deliverable), std::make_unique<kvhost::ModuleFile>(kvxFile(deliverable))).first;
    return *it->second;
}

const std::vector<kvhost::ModuleDescription>& descriptions(std::string_view deliverable) {
    static std::map<std::string, std::vector<kvhost::ModuleDescription>, std::less<>> read;
    auto it = read.find(deliverable);
    if (it == read.end()) {
        const auto file = descriptionFile(deliverable);
        // A description file on disk takes precedence. The module file is opened only when that
        // file is missing, and then it is cached by moduleFile like any other load.
        auto modules = std::filesystem::exists(file)
                           ? kvhost::loadDescriptions(file)
                           : kvhost::parseDescriptions(moduleFile(deliverable).embeddedDescription().value());
        it = read.emplace(std::string(deliverable), std::move(modules)).first;
    }
    return it->second;
}

}  // namespace kvtest
