// The answer both host sides give to locateFile: a file name the module asks
// for, looked up in the host's search folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvhost {

// The distinct files a host's locateFile answers named: existing files, by
// the full path the module was given, in the order first named. A host that
// writes files of its own keeps them off these, since its modules read them.
class LocatedFiles {
public:
    void add(const std::filesystem::path& path);
    const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
    std::vector<std::filesystem::path> paths_;
};

// Fills out (maxChars 16-bit units) with zeros, then writes the full path of
// name: the first search folder that holds it (a relative name), else the
// name itself made absolute when it exists. Not found: the name unchanged,
// and the result is MP_FAIL. The text is always terminated within maxChars;
// a text that does not fit (maxChars - 1 units at most) is never cut: out
// stays empty and the result is MP_FAIL, since a cut path names another
// file. Names go to the file system as UTF-8; a name that is empty or holds
// an unpaired surrogate names no file (MP_FAIL, an empty text). A path
// given for an existing file is added to located, when there is one.
int32_t locateFileIn(const std::vector<std::filesystem::path>& folders, const char16_t* name, int32_t maxChars,
                     char16_t* out, LocatedFiles* located = nullptr);

// Told of each answer that does not fit the caller's buffer: the name asked
// for, the path it stands for (found or not) and the buffer's capacity in
// 16-bit units, so that a host can say why nothing was located. One listener
// for the process (null: none), set before modules run.
using UnfitPathListener = void (*)(std::u16string_view name, std::u16string_view path, int32_t maxChars);
void setUnfitPathListener(UnfitPathListener listener);

}  // namespace kvhost
