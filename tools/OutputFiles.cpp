#include "tools/OutputFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "host/AudioStream.h"
#include "host/HostError.h"
#include "modules/sampling/fileio/LockedTemporary.h"

namespace kvhost::cli {

namespace {

// What tells one file from another: device and inode of a file that exists,
// else the resolved folder and the last name it would be created under.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string place;
};

bool existingIdentity(const fs::path& path, FileIdentity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return true;
}

FileIdentity identityOf(const fs::path& path) {
    FileIdentity id;
    if (existingIdentity(path, id)) return id;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        id.place = std::string(resolved) + "/" + path.filename().string();
        ::free(resolved);
        return id;
    }
    // A folder that does not exist (the writer refuses it later): the path
    // as written, with "missing/.." taken away.
    std::error_code ec;
    const fs::path normal = fs::absolute(path, ec).lexically_normal();
    if (!existingIdentity(normal, id)) id.place = normal.string();
    return id;
}

bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists != b.exists) return false;
    return a.exists ? a.device == b.device && a.inode == b.inode : a.place == b.place;
}

// A file the run writes: how messages name it ("--out x.wav") and its identity.
struct Written {
    std::string option;
    FileIdentity id;
};

std::vector<Written> writtenFiles(const RenderSettings& s) {
    std::vector<Written> written;
    for (const auto& text : s.outputs) {
        const std::string path = splitAssignment(text, "--out").second;
        if (!path.empty()) written.push_back({"--out " + displayName(path), identityOf(path)});
    }
    if (!s.png.empty()) written.push_back({"--png " + displayName(s.png.string()), identityOf(s.png)});
    return written;
}

// Refuses every written file that is `read` (an existing file), described as `what`.
void refuseOverwrite(const std::vector<Written>& written, const fs::path& read, const std::string& what) {
    const FileIdentity id = identityOf(read);
    if (!id.exists) return;
    for (const auto& w : written)
        if (sameIdentity(w.id, id))
            throw HostError(w.option + " would replace " + displayName(read.string()) + ", " + what);
}

// Refuses an output named as kvhost's and the savers' temporary files are:
// those names are kept for files a run may remove once their writer is gone.
void refuseTemporaryName(const std::string& option, const fs::path& path) {
    if (locked_temporary::isTemporaryName(path.filename().string()))
        throw HostError(option + " " + displayName(path.string()) +
                        ": the name has the form of a temporary file (.kvhost-N-N.tmp, .samplefile-N-N.tmp), "
                        "which no output takes");
}

}  // namespace

bool sameFile(const fs::path& a, const fs::path& b) { return sameIdentity(identityOf(a), identityOf(b)); }

void checkOutputFiles(const RenderSettings& s) {
    std::vector<std::pair<std::string, std::string>> inputs, outputs;
    for (const auto& text : s.inputs) inputs.push_back(splitAssignment(text, "--in"));
    for (const auto& text : s.outputs) outputs.push_back(splitAssignment(text, "--out"));
    for (size_t i = 0; i < outputs.size(); ++i) {
        const fs::path out = outputs[i].second;
        if (out.empty()) throw HostError("--out " + displayName(outputs[i].first) + "=: no file name");
        refuseTemporaryName("--out", out);
        for (const auto& [pin, in] : inputs)
            if (!in.empty() && sameFile(out, in))
                throw HostError("--out " + displayName(out.string()) + " is also the input of --in " +
                                displayName(pin) + "; writing it would destroy the input");
        for (size_t j = 0; j < i; ++j)
            if (sameFile(out, outputs[j].second))
                throw HostError("--out " + displayName(out.string()) + " is named by two outputs (" +
                                displayName(outputs[j].first) + " and " + displayName(outputs[i].first) + ")");
        if (sameFile(out, s.kvx)) throw HostError("--out " + displayName(out.string()) + " is the module file");
        if (!s.png.empty() && sameFile(out, s.png))
            throw HostError("--out " + displayName(out.string()) + " is also the --png file");
    }
    if (s.png.empty()) return;
    refuseTemporaryName("--png", s.png);
    for (const auto& [pin, in] : inputs)
        if (sameFile(s.png, in))
            throw HostError("--png " + displayName(s.png.string()) + " is also the input of --in " + displayName(pin));
    if (sameFile(s.png, s.kvx)) throw HostError("--png " + displayName(s.png.string()) + " is the module file");
}

void checkReadFilesSpared(const RenderSettings& s, const fs::path& descriptionFile) {
    const std::vector<Written> written = writtenFiles(s);
    if (written.empty()) return;
    refuseOverwrite(written, descriptionFile, "the module description the run reads");
    // The editor reads its style sheet and bitmap descriptions from the skin folder.
    std::error_code ec;
    if (s.skin.empty() || !fs::is_directory(s.skin, ec)) return;
    const std::string what = "a file of the skin folder " + displayName(s.skin.string()) + " the editor reads";
    for (fs::directory_iterator it(s.skin, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) refuseOverwrite(written, it->path(), what);
}

void checkLocatedFilesSpared(const RenderSettings& s, const std::vector<fs::path>& located) {
    const std::vector<Written> written = writtenFiles(s);
    for (const auto& file : located) refuseOverwrite(written, file, "a file the module located during the run to read");
}

}  // namespace kvhost::cli
