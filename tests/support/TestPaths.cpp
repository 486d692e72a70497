#include "tests/support/TestPaths.h"

#include <string>

namespace kvtest {

std::filesystem::path kvxDir() { return KV_TEST_KVX_DIR; }
std::filesystem::path descriptionsDir() { return KV_TEST_DESCRIPTIONS_DIR; }
std::filesystem::path kvxFile(std::string_view deliverable) { return kvxDir() / (std::string(deliverable) + ".kvx"); }
std::filesystem::path descriptionFile(std::string_view deliverable) {
    return descriptionsDir() / (std::string(deliverable) + ".xml");
}

}  // namespace kvtest
