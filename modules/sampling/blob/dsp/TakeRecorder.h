// The take logic of the audio recorder, without pins or host: sample by
// sample it decides when a take starts and ends (by a gate's rising edge and
// level, or by whether the input streams) and records the input into one of
// two take buffers used in turn. A finished take stays untouched until the
// take after next starts, so the bytes lent to the editor part outlive the
// next take.
//
// Capacity arithmetic never wraps: a chunk and a take hold at most
// MAX_TAKE_SAMPLES samples (4 bytes each within a signed 32-bit byte count).
// Memory is obtained without throwing, only at a take start that needs more
// capacity than its buffer holds and at a growth step that passes its
// buffer's capacity (buffers grow geometrically, so such steps are rare); a
// take that cannot start is not started, a take that cannot grow ends with
// what it holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

namespace sampling {

// Obtains sample arrays without throwing (null when memory runs out).
struct NothrowSampleAllocator {
    float* allocate(uint32_t samples) { return new (std::nothrow) float[samples]; }
    void release(float* samples) { delete[] samples; }
};

// MaxTake: the most samples a take holds (a lower limit only in tests).
template <typename Allocator = NothrowSampleAllocator, uint32_t MaxTake = 536870911>
class TakeRecorder {
public:
    static constexpr uint32_t MIN_CHUNK = 100000;
    static constexpr uint32_t MAX_TAKE_SAMPLES = MaxTake;
    static_assert(MaxTake >= MIN_CHUNK && MaxTake <= 536870911);

    TakeRecorder() = default;
    TakeRecorder(const TakeRecorder&) = delete;
    TakeRecorder& operator=(const TakeRecorder&) = delete;
    ~TakeRecorder() {
        for (Buffer& b : buffers_) allocator_.release(b.samples);
    }

    // The chunk a requested size gives: 100000 and more, at most the take limit.
    static uint32_t chunkFor(int32_t requested) {
        if (requested < static_cast<int32_t>(MIN_CHUNK)) return MIN_CHUNK;
        const uint32_t r = static_cast<uint32_t>(requested);
        return r > MAX_TAKE_SAMPLES ? MAX_TAKE_SAMPLES : r;
    }

    // Record while the input streams (true) or while the gate is high (false).
    void setFollowStreaming(bool follow) { followStreaming_ = follow; }
    // Grow a full take by a chunk instead of ending it.
    void setExtend(bool extend) { extend_ = extend; }
    // The chunk size requested for the next take (read when a take starts).
    void setChunkRequest(int32_t requested) { chunkRequest_ = requested; }

    // One sample: s is the input, high whether the gate is above 0.0, and
    // streaming whether the input streams. True when a take ended at this
    // sample; lastTake() then holds it. The sample is not part of the ended
    // take; when the take ended full while the input still streams
    // (streaming mode), it is the first sample of the next take, so a stream
    // is cut into back-to-back takes without losing a sample.
    bool step(float s, bool high, bool streaming) {
        bool ended = false;
        if (recording_) {
            if (followStreaming_ ? streaming : high) {
                if (takeLength_ < takeCapacity_ || grow()) {
                    buffers_[current_].samples[takeLength_++] = s;
                } else {
                    ended = true;
                    finishTake();
                    if (followStreaming_) startTake(s);
                }
            } else {
                ended = true;
                finishTake();
            }
        } else if (followStreaming_ ? streaming : (high && !gateWasHigh_)) {
            startTake(s);
        }
        gateWasHigh_ = high;
        return ended;
    }

    bool recording() const { return recording_; }
    // Samples recorded in the current take, or in the last one while idle.
    uint32_t takeLength() const { return takeLength_; }
    uint32_t takeCapacity() const { return takeCapacity_; }
    uint32_t chunkSize() const { return chunkSize_; }
    // The last finished take; valid until the take after next starts.
    const float* lastTake() const { return buffers_[last_].samples; }
    uint32_t lastTakeLength() const { return lastLength_; }
    // Samples the buffer i (0 or 1) holds room for.
    uint32_t bufferCapacity(int i) const { return buffers_[i].capacity; }
    Allocator& allocator() { return allocator_; }

private:
    struct Buffer {
        float* samples = nullptr;
        uint32_t capacity = 0;
    };

    void startTake(float s) {
        const uint32_t chunk = chunkFor(chunkRequest_);
        const int slot = next_;
        Buffer& b = buffers_[slot];
        if (b.capacity < chunk) {
            float* fresh = allocator_.allocate(chunk);
            if (fresh == nullptr) return;  // no memory: no take
            allocator_.release(b.samples);
            b.samples = fresh;
            b.capacity = chunk;
        }
        current_ = slot;
        next_ = 1 - slot;
        chunkSize_ = chunk;
        takeCapacity_ = chunk;
        b.samples[0] = s;
        takeLength_ = 1;
        recording_ = true;
    }

    // The take is full: with extension, room for one more chunk (at most the
    // take limit). False when the take must end. The take's capacity grows by
    // a chunk; its buffer, when too small, at least doubles, so a long take
    // is copied a logarithmic number of times (each sample about once on
    // average) and its buffer never holds more than twice what the take needs.
    bool grow() {
        if (!extend_ || takeCapacity_ >= MAX_TAKE_SAMPLES) return false;
        const uint32_t room = MAX_TAKE_SAMPLES - takeCapacity_;
        const uint32_t grown = takeCapacity_ + (chunkSize_ < room ? chunkSize_ : room);
        Buffer& b = buffers_[current_];
        if (b.capacity < grown && !reallocate(b, grown)) return false;  // no memory: the take ends
        takeCapacity_ = grown;
        return true;
    }

    // Moves the take into a buffer of at least `needed` samples: twice the
    // old capacity (at most the take limit) when memory allows, else exactly
    // `needed`. False when neither can be obtained; the buffer is unchanged.
    bool reallocate(Buffer& b, uint32_t needed) {
        const uint32_t doubled = b.capacity > MAX_TAKE_SAMPLES / 2 ? MAX_TAKE_SAMPLES : 2 * b.capacity;
        uint32_t capacity = doubled > needed ? doubled : needed;
        float* fresh = allocator_.allocate(capacity);
        if (fresh == nullptr && capacity > needed) {
            capacity = needed;
            fresh = allocator_.allocate(capacity);
        }
        if (fresh == nullptr) return false;
        std::memcpy(fresh, b.samples, static_cast<size_t>(takeLength_) * sizeof(float));
        allocator_.release(b.samples);
        b.samples = fresh;
        b.capacity = capacity;
        return true;
    }

    void finishTake() {
        recording_ = false;
        last_ = current_;
        lastLength_ = takeLength_;
    }

    Allocator allocator_;
    Buffer buffers_[2];
    int current_ = 0;  // buffer of the take under way
    int next_ = 0;     // buffer of the next take
    int last_ = 0;     // buffer of the last finished take
    uint32_t lastLength_ = 0;
    uint32_t chunkSize_ = MIN_CHUNK;
    uint32_t takeCapacity_ = 0;
    uint32_t takeLength_ = 0;
    int32_t chunkRequest_ = 0;
    bool followStreaming_ = false;
    bool extend_ = false;
    bool recording_ = false;
    bool gateWasHigh_ = false;
};

}  // namespace sampling
