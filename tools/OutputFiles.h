// The files a render writes, checked against each other and against every
// file the run reads before anything is rendered or written.
#pragma once

#include <filesystem>
#include <vector>

#include "tools/Commands.h"

namespace kvhost::cli {

// Whether two paths name one file: by device and inode where both exist, by
// their folder resolved through realpath and their last name where neither
// does, so "x.wav", "./x.wav" and "../here/x.wav" are one new file.
bool sameFile(const fs::path& a, const fs::path& b);

// Every --out names a file, no --out or --png file is named as a temporary
// file is (".kvhost-N-N.tmp", ".samplefile-N-N.tmp", with or without a further
// extension), and none is an --in file, the module file, another output or
// the --png file; throws HostError.
void checkOutputFiles(const RenderSettings& s);

// No --out or --png file is a file the run reads besides those: the module
// description descriptionFile (when it exists) and the files of the skin
// folder, which the editor reads. Throws HostError naming both.
void checkReadFilesSpared(const RenderSettings& s, const fs::path& descriptionFile);

// No --out or --png file is one of located, the files the modules had the
// host locate during the run (to read them). Throws HostError naming both.
void checkLocatedFilesSpared(const RenderSettings& s, const std::vector<fs::path>& located);

}  // namespace kvhost::cli
