// The host side of one processor instance: the services a module calls
// (IMpProcessorHost, IMpProcessorHostExtra), the pin list behind
// openPinIterator, and a record of every call for tests and tools.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/LocateFile.h"

namespace kvhost {

// What all instances of one host share: the shared tables and the folders
// that locateFile searches. Keep it alive while its instances live.
class HostWorld {
public:
    HostWorld() = default;
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;

    void addSearchFolder(std::filesystem::path folder) { searchFolders_.push_back(std::move(folder)); }
    const std::vector<std::filesystem::path>& searchFolders() const { return searchFolders_; }
    // The files locateFile named for the instances.
    const LocatedFiles& locatedFiles() const { return located_; }
    LocatedFiles& locatedFiles() { return located_; }

    // A zero-filled table of at least byteSize bytes (at least 1, 64-byte
    // aligned) under (key, bit pattern of rate); never null. *created is true
    // only for the caller that made it. A request for more bytes than an
    // existing table holds gets a new, larger table: earlier callers keep theirs.
    void* obtainTable(std::u16string_view key, float rate, int32_t byteSize, bool* created);
    size_t tableCount() const { return tables_.size(); }

private:
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    struct Table {
        std::u16string key;
        uint32_t rateBits;
        size_t size;
        std::unique_ptr<void, FreeDeleter> memory;
    };
    std::vector<Table> tables_;
    std::vector<std::filesystem::path> searchFolders_;
    LocatedFiles located_;
};

enum class CallKind : uint8_t {
    PinValue,      // pin, position, bytes
    PinStreaming,  // pin, position, value 0/1
    Sleep,
    EditorMessage,  // value = message id, bytes
    Latency,        // value = samples
    BlockSizeQuery,
    SampleRateQuery,
    PinIteratorOpened,
    SharedTable,  // value = byte size requested, bytes = key (UTF-16)
    LocateFile,   // value = maxChars, bytes = name (UTF-16)
    Unexpected,   // value = vtable slot, iface = which interface
};
inline constexpr size_t kCallKinds = static_cast<size_t>(CallKind::Unexpected) + 1;

struct HostCall {
    CallKind kind;
    int64_t block = 0;      // number of the block it belongs to (the next one for calls between blocks)
    int32_t position = -1;  // block position the module gave; -1 for calls without one
    bool inBlock = false;   // made during processBlock
    bool accepted = true;   // position (and once-per-block rule) as the host accepts them
    int32_t pin = -1;
    int32_t value = 0;
    int32_t size = 0;          // byte count the module passed
    uint32_t bytesOffset = 0;  // copy of the bytes in the record arena
    uint32_t bytesLength = 0;
    const char* iface = "";  // interface name, for Unexpected
};

// What the processor side calls while its module runs: a pin value the
// module pushed and a message it posted for the editor. Bytes are valid
// during the call only.
class ProcessorEventSink {
public:
    virtual ~ProcessorEventSink() = default;
    virtual void processorPinValue(int32_t pin, int32_t size, const void* data) = 0;
    virtual void processorMessage(int32_t id, int32_t size, const void* data) = 0;
};

// Sees every pin value a module sends that the host accepts (its position
// inside the block, or -1 between blocks), inside the module's call: a host
// patch reads a processor's outputs through it. Bytes are valid during the
// call only.
class SentValueTap {
public:
    virtual ~SentValueTap() = default;
    virtual void valueSent(int32_t pin, int32_t position, std::span<const uint8_t> bytes) = 0;
};

struct ListedPin {
    int32_t id;
    int32_t direction;
    int32_t datatype;
};

class ProcessorHost final : public mp::IMpProcessorHost, public mp::IMpProcessorHostExtra {
public:
    ProcessorHost(std::shared_ptr<HostWorld> world, float sampleRate, int32_t blockSize,
                  std::vector<ListedPin> listedPins, size_t reservedCalls = 4096, size_t reservedBytes = 1 << 16);
    ~ProcessorHost();
    ProcessorHost(const ProcessorHost&) = delete;
    ProcessorHost& operator=(const ProcessorHost&) = delete;

    // The pointer to hand to createModule / attachHost.
    mp::IMpUnknown* asUnknown() { return static_cast<mp::IMpProcessorHost*>(this); }

    // IMpUnknown (shared by both sides; counted, but the owner deletes the object)
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;

    // IMpProcessorHost
    int32_t pushPinValue(int32_t blockPos, int32_t pinIndex, int32_t size, const void* data) override;
    int32_t pushPinStreaming(int32_t blockPos, int32_t pinIndex, bool streaming) override;
    int32_t requestSleep() override;
    int32_t postEditorMessage(int32_t id, int32_t size, const void* data) override;
    int32_t queryBlockSize(int32_t* out) override;
    int32_t querySampleRate(float* out) override;
    int32_t unusedHostSlot9() override { return unexpected("IMpProcessorHost", 9); }
    int32_t unusedHostSlot10() override { return unexpected("IMpProcessorHost", 10); }
    int32_t unusedHostSlot11() override { return unexpected("IMpProcessorHost", 11); }
    int32_t unusedHostSlot12() override { return unexpected("IMpProcessorHost", 12); }
    int32_t openPinIterator(mp::IHostPinIterator** out) override;
    int32_t unusedHostSlot14() override { return unexpected("IMpProcessorHost", 14); }
    int32_t unusedHostSlot15() override { return unexpected("IMpProcessorHost", 15); }
    int32_t obtainSharedTable(const char16_t* key, void** memory, float sampleRate, int32_t byteSize,
                              int32_t* needsInit) override;
    int32_t locateFile(const char16_t* name, int32_t maxChars, char16_t* out) override;

    // IMpProcessorHostExtra
    int32_t unusedExtraSlot3() override { return unexpected("IMpProcessorHostExtra", 3); }
    int32_t unusedExtraSlot4() override { return unexpected("IMpProcessorHostExtra", 4); }
    int32_t reportLatency(int32_t samples) override;

    // Block bookkeeping, driven by the instance runner.
    void beginBlock(int64_t number, int32_t count);
    void endBlock();
    // A block in which the module is not called.
    void skipBlock() { ++block_; }
    bool sleepRequested() const { return sleepRequested_; }
    int64_t blockNumber() const { return block_; }

    float sampleRate() const { return sampleRate_; }
    int32_t blockSize() const { return blockSize_; }
    HostWorld& world() { return *world_; }
    int32_t refCount() const { return refCount_; }
    int32_t openIterators() const { return openIterators_; }
    int32_t latency() const { return latency_; }

    // The record.
    const std::vector<HostCall>& calls() const { return calls_; }
    std::span<const uint8_t> bytesOf(const HostCall& call) const;
    std::vector<HostCall> callsOf(CallKind kind) const;
    // "unexpected slot N of IFACE" for every call of an unused slot.
    std::vector<std::string> unexpectedCalls() const;
    size_t droppedCalls() const { return dropped_; }
    void clearCalls();
    void setRecording(bool on) { recording_ = on; }
    // Keeps at most perKind calls of each kind in the record (0: every call)
    // and counts the others, so that a long run keeps a bounded record.
    void setRecordLimit(size_t perKind) { recordLimit_ = perKind; }
    // Calls of a kind left out of the record by the limit.
    size_t notRecorded(CallKind kind) const { return notRecorded_[static_cast<size_t>(kind)]; }
    // Receives pin values and editor messages inside the module's call (the
    // editor part of the same module instance); null for none.
    void setEventSink(ProcessorEventSink* sink) { sink_ = sink; }
    // Taps beside the sink (patches); each is added once, removed by its owner.
    void addTap(SentValueTap* tap);
    void removeTap(SentValueTap* tap);
    // Whether the module is inside processBlock now.
    bool inBlock() const { return inBlock_; }

    // Called by pin iterators.
    int32_t unexpected(const char* iface, int32_t slot);
    void iteratorClosed() { --openIterators_; }

private:
    HostCall* record(CallKind kind, int32_t position);
    void keepBytes(HostCall* call, const void* data, size_t size);

    std::shared_ptr<HostWorld> world_;
    float sampleRate_;
    int32_t blockSize_;
    std::vector<ListedPin> listedPins_;
    int32_t refCount_ = 0;
    int32_t openIterators_ = 0;
    int32_t latency_ = 0;

    int64_t block_ = 0;
    int32_t count_ = 0;
    bool inBlock_ = false;
    bool sleepRequested_ = false;

    ProcessorEventSink* sink_ = nullptr;
    std::vector<SentValueTap*> taps_;
    bool recording_ = true;
    size_t reservedCalls_;
    size_t reservedBytes_;
    std::vector<HostCall> calls_;
    std::vector<uint8_t> bytes_;
    size_t dropped_ = 0;
    size_t recordLimit_ = 0;
    std::array<size_t, kCallKinds> recorded_{};
    std::array<size_t, kCallKinds> notRecorded_{};
};

}  // namespace kvhost
