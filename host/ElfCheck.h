// Checks run on a module file before this process loads it. The dynamic
// loader maps the loadable segments straight from the file and then trusts
// what it finds: header ranges past the end of the file, a damaged dynamic
// section, or tables it points to that lie elsewhere, make it read or write
// wild addresses, and the process dies inside it (an interrupted download into
// a preallocated file is such a file: full length, zeros after some point).
// elfLoadProblem reads what the loader will read, within bounds, and says what
// is wrong. The file is read into memory, never mapped: a file rewritten while
// it is checked is refused, where a mapping would end the process with SIGBUS.
// What no check of the bytes can see is left to the trial load
// (host/ModuleProbe.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kvhost {

// Why `image`, the whole content of a file, is not a shared object that this
// process could load safely: not ELF, built for another machine (class, byte
// order, e_machine), not a shared object (a program included), cut short (the
// program header table, a segment's file bytes or the section header table
// end past the end of the image), damaged program headers (loadable segments
// out of order, overlapping or misaligned; the dynamic, TLS, RELRO, PHDR,
// interpreter, unwind or property segments where the loader cannot read them),
// a damaged dynamic section (no end; missing partner tags; the string,
// symbol, hash, version and relocation tables and the start-up and shutdown
// functions outside the loaded bytes or misaligned; references past those
// tables; relocations that write outside the writable segments; relative
// relocations that point outside the loaded image, from the lowest loadable
// address to the end of the highest segment; unrelocated start-up
// functions), or an empty last section header (a copy that ends in
// zeros). The reason is a clause about the file, e.g. "it is cut short: its
// segment 2 ends at byte 47132 of a 38028-byte file" or "its dynamic section
// is damaged (it is empty)". nullopt when the file passes.
std::optional<std::string> elfLoadProblem(std::span<const std::byte> image);

// The largest module file the check reads (module files are a few MB).
inline constexpr uint64_t MAX_MODULE_FILE_BYTES = uint64_t{256} << 20;

// An open descriptor, closed with this object.
class FileDescriptor {
public:
    FileDescriptor() = default;
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens `file` read-only, close-on-exec and without blocking (a FIFO put in
// place of the file must not stall the open), into `fd`, with its fstat in
// `status`. nullopt when it is a regular file; otherwise why not ("it does not
// exist", "it is a folder, not a module file", "it is not a regular file",
// ...), and `fd` stays closed.
std::optional<std::string> openModuleFile(const std::filesystem::path& file, FileDescriptor& fd, struct stat& status);

// A file's bytes as read into memory.
struct FileImage {
    std::unique_ptr<std::byte[]> data;
    size_t size = 0;
    std::span<const std::byte> bytes() const { return {data.get(), size}; }
};

// Reads the file open on `fd`, whose fstat gave `status`, whole into `image`
// with pread, up to MAX_MODULE_FILE_BYTES. A file that is larger, or that
// changes while it is read (a short read, or another size or modification
// time afterwards), is refused with the reason.
std::optional<std::string> readModuleFile(int fd, const struct stat& status, FileImage& image);

// A hash of a file's bytes (64-bit FNV-1a over 8-byte words, each product
// folded): tells apart the contents of one file at two moments; not made to
// resist forgery.
class ContentHash {
public:
    // The next bytes; every piece but the last is a whole number of 8-byte words.
    void add(std::span<const std::byte> bytes);
    uint64_t value() const;

private:
    uint64_t hash_ = 0xcbf29ce484222325u;
    uint64_t size_ = 0;
};

// readModuleFile's reading and refusals without keeping the bytes: it reads
// them in pieces and gives their ContentHash in `hash`.
std::optional<std::string> hashModuleFile(int fd, const struct stat& status, uint64_t& hash);

// elfLoadProblem of what readModuleFile reads, or its refusal.
std::optional<std::string> openedFileProblem(int fd, const struct stat& status);

// Both, for a file on disk.
std::optional<std::string> moduleFileProblem(const std::filesystem::path& file);

}  // namespace kvhost
