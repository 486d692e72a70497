// Where the build puts module files and where module descriptions live.
#pragma once

#include <filesystem>
#include <string_view>

namespace kvtest {

std::filesystem::path kvxDir();           // every built .kvx lands here
std::filesystem::path descriptionsDir();  // host/descriptions in the source tree
std::filesystem::path kvxFile(std::string_view deliverable);          // kvxDir()/<deliverable>.kvx
std::filesystem::path descriptionFile(std::string_view deliverable);  // descriptionsDir()/<deliverable>.xml

}  // namespace kvtest
