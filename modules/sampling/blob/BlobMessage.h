// The record with which one part of a sampling module lends the bytes of a
// blob to the other part through the host's message channel: a byte count
// followed by the address of the bytes in the sender's memory. The receiver
// copies the bytes during its receiving call and keeps no pointer; the sender
// keeps them readable and unchanged until the host has delivered the message.
//
// Two count widths travel in it: the recorder writes all eight bytes as an
// unsigned 64-bit count, the bridge only bytes 0 to 3 as a signed 32-bit
// count (bytes 4 to 7 zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace sampling {

struct BlobMessage {
    uint64_t byteCount = 0;             // bytes at dataPointer (see the two widths above)
    const void* dataPointer = nullptr;  // null for an empty blob
};
static_assert(sizeof(void*) == 8, "the record carries a 64-bit address");
static_assert(sizeof(BlobMessage) == 16);
static_assert(offsetof(BlobMessage, byteCount) == 0);
static_assert(offsetof(BlobMessage, dataPointer) == 8);

constexpr int32_t BLOB_MESSAGE_ID = 0;
constexpr int32_t BLOB_MESSAGE_SIZE = 16;
// The largest count a receiver accepts: the bytes end up in a pin value,
// whose byte count is a signed 32-bit number.
constexpr uint64_t BLOB_MESSAGE_MAX_BYTES = 2147483647u;

enum class BlobCount : uint8_t {
    Signed32,    // bytes 0 to 3, signed (the bridge)
    Unsigned64,  // all eight bytes, unsigned (the recorder)
};

// The bytes a record lends.
struct LentBytes {
    int32_t size = 0;
    const void* data = nullptr;  // null only when size is 0
};

// The bridge's record: n in bytes 0 to 3, bytes 4 to 7 zero, null for n = 0.
inline BlobMessage bridgeMessage(int32_t n, const void* bytes) {
    BlobMessage record;
    uint32_t low = 0;
    std::memcpy(&low, &n, 4);
    record.byteCount = low;
    record.dataPointer = n != 0 ? bytes : nullptr;
    return record;
}

// The lent bytes of a received message, or nothing for a message that every
// receiver ignores: an id other than 0, fewer than 16 bytes (or none), a
// negative count or one above 2,147,483,647, and a non-zero count without
// an address.
inline std::optional<LentBytes> readBlobMessage(int32_t id, int32_t size, const void* data, BlobCount width) {
    if (id != BLOB_MESSAGE_ID || size < BLOB_MESSAGE_SIZE || data == nullptr) return std::nullopt;
    BlobMessage record;
    std::memcpy(&record, data, sizeof record);
    int64_t count = 0;
    if (width == BlobCount::Signed32) {
        int32_t low = 0;
        std::memcpy(&low, data, 4);
        count = low;
    } else {
        if (record.byteCount > BLOB_MESSAGE_MAX_BYTES) return std::nullopt;
        count = static_cast<int64_t>(record.byteCount);
    }
    if (count < 0) return std::nullopt;
    if (count != 0 && record.dataPointer == nullptr) return std::nullopt;
    return LentBytes{static_cast<int32_t>(count), count != 0 ? record.dataPointer : nullptr};
}

}  // namespace sampling
