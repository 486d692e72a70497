/*
 * Owns a heap byte array and its length; copies and comparisons go by content. assign and resize
 * are the only places that reallocate.
 */
#include "framework/processor/MpBlob.h"

#include <cstring>

MpBlob::MpBlob(const MpBlob& other) { assign(other.size_, other.data_); }

MpBlob& MpBlob::operator=(const MpBlob& other) {
    if (this != &other) assign(other.size_, other.data_);
    return *this;
}

MpBlob::~MpBlob() { delete[] data_; }

void MpBlob::assign(int64_t size, const void* bytes) {
    if (size < 0) size = 0;
    if (size != size_ || data_ == nullptr) {
        // The new array is allocated before the old one is freed, so std::bad_alloc leaves the
        // blob unchanged.
        uint8_t* fresh = new uint8_t[static_cast<size_t>(size)];
        delete[] data_;
        data_ = fresh;
        size_ = size;
    }
    if (size > 0 && bytes != nullptr) std::memcpy(data_, bytes, static_cast<size_t>(size));
}

void MpBlob::resize(int32_t size) {
    if (size < 0) size = 0;
    // Example: resizing 100 to 40 keeps the array, but then 40 to 80 allocates anew, because only
    // size_ is compared.
    if (size > size_ || data_ == nullptr) {
        uint8_t* fresh = new uint8_t[static_cast<size_t>(size)];
        delete[] data_;
        data_ = fresh;
    }
    size_ = size;
}

bool MpBlob::equals(const void* bytes, int32_t size) const {
    if (size < 0) size = 0;
    if (size != size_) return false;
    if (size == 0) return true;
    return bytes != nullptr && std::memcmp(data_, bytes, static_cast<size_t>(size)) == 0;
}

bool MpBlob::operator==(const MpBlob& other) const {
    if (size_ != other.size_) return false;
    // Two empty blobs are equal even when one has no array.
    if (size_ == 0) return true;
    return std::memcmp(data_, other.data_, static_cast<size_t>(size_)) == 0;
}
