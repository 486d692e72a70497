// A long stretch of readable zero bytes that costs address space only: pages
// are mapped without reserve and never touched unless read, so a test can
// hand 2 GiB to code that must refuse it before copying.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace kvtest {

class UntouchedBytes {
public:
    explicit UntouchedBytes(size_t size) : size_(size) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = mapped == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(mapped);
    }
    ~UntouchedBytes() {
        if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    UntouchedBytes(const UntouchedBytes&) = delete;
    UntouchedBytes& operator=(const UntouchedBytes&) = delete;

    bool mapped() const { return data_ != nullptr; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_;
};

}  // namespace kvtest
