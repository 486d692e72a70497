// Where the build puts module files and where module descriptions live, and
// the deliverables themselves, loaded once per test process.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"

namespace kvtest {

std::filesystem::path kvxDir();                                       // the deliverables' .kvx files
std::filesystem::path testKvxDir();                                   // test-only .kvx files (fixtures, probes)
std::filesystem::path descriptionsDir();                              // host/descriptions in the source tree
std::filesystem::path kvxFile(std::string_view deliverable);          // kvxDir()/<deliverable>.kvx
std::filesystem::path descriptionFile(std::string_view deliverable);  // descriptionsDir()/<deliverable>.xml

// A deliverable's built module file, loaded once per process and kept loaded.
kvhost::ModuleFile& moduleFile(std::string_view deliverable);
// Its module descriptions, read once per process: descriptionFile(deliverable),
// or the description the module file carries when there is no such file.
const std::vector<kvhost::ModuleDescription>& descriptions(std::string_view deliverable);

}  // namespace kvtest
