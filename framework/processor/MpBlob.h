// MpBlob: the byte-array value of blob pins, copied and compared by content.
#pragma once

#include <cstdint>

class MpBlob {
public:
    MpBlob() = default;
    MpBlob(const MpBlob& other);
    MpBlob& operator=(const MpBlob& other);
    ~MpBlob();

    // Copies size bytes from bytes. A new array is allocated when the size
    // changes or no array exists yet (also for 0 bytes, giving an empty array);
    // otherwise the array is reused. A negative size counts as 0.
    // Allocation failure passes on as std::bad_alloc.
    void assign(int64_t size, const void* bytes);
    // Sets the byte count. Growing allocates a new array whose contents are
    // unspecified; shrinking keeps the array. Sizes below 0 count as 0.
    void resize(int32_t size);

    int64_t size() const { return size_; }
    uint8_t* data() const { return data_; }

    bool equals(const void* bytes, int32_t size) const;
    bool operator==(const MpBlob& other) const;
    bool operator!=(const MpBlob& other) const { return !(*this == other); }

private:
    int64_t size_ = 0;
    uint8_t* data_ = nullptr;  // owned; holds at least size_ bytes when not null
};
