/*
 * Serves the host calls a module instance makes and logs each one for later inspection. Each
 * service first asks record for a HostCall slot, fills it, and copies any payload into one shared
 * byte arena through keepBytes. Then it does the work: forwarding pin values to the event sink and
 * taps, handing out shared tables from the HostWorld, or locating files. beginBlock and endBlock
 * frame processBlock, and inside that frame the log never reallocates, so storage grows only in
 * beginBlock. HostPinIterator walks a copy of the listed pins and tells the host when its last
 * reference goes.
 */
#include "host/ProcessorHost.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

#include "host/LocateFile.h"
#include "host/Utf.h"

namespace kvhost {

// ---------------------------------------------------------------------------
// Shared tables

void* HostWorld::obtainTable(std::u16string_view key, float rate, int32_t byteSize, bool* created) {
    // Tables are matched on the rate's bit pattern, not its float value, so 0.0f and -0.0f get
    // separate tables.
    const uint32_t rateBits = std::bit_cast<uint32_t>(rate);
    // A byte size of zero or below is raised to 1, so every table has memory behind it.
    const size_t size = static_cast<size_t>(std::max<int32_t>(byteSize, 1));
    for (const auto& table : tables_) {
        // The first table with the same key and rate that is large enough is reused, even if it is
        // larger; smaller tables are passed over.
        if (table.rateBits == rateBits && table.key == key && table.size >= size) {
            *created = false;
            return table.memory.get();
        }
    }
    // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes round up to 128,
    // and 64 stays 64. The whole rounded block is zeroed.
    const size_t rounded = (size + 63) / 64 * 64;
    void* memory = std::aligned_alloc(64, rounded);
    if (!memory) throw std::bad_alloc();
    std::memset(memory, 0, rounded);
    // The requested size is stored, not the rounded one, so a 120-byte request after a 100-byte
    // table makes a new table even though 128 bytes were allocated.
    tables_.push_back(Table{std::u16string(key), rateBits, size, std::unique_ptr<void, FreeDeleter>(memory)});
    *created = true;
    return memory;
}

// ---------------------------------------------------------------------------
// Pin iterator over the listed pins

namespace {

// Created with one reference for its caller; it deletes itself when the count reaches zero.
class HostPinIterator final : public mp::IHostPinIterator {
public:
    HostPinIterator(ProcessorHost& host, const std::vector<ListedPin>& pins) : host_(host), pins_(pins) {}

    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        if (!out) return mp::MP_FAIL;
        *out = nullptr;
        // Only the base interface is answered; any other id, or a null one, leaves *out null.
        if (!iid || !(*iid == mp::IID_MP_UNKNOWN)) return mp::MP_NOSUPPORT;
        *out = static_cast<mp::IMpUnknown*>(this);
        AddRef();
        return mp::MP_OK;
    }
    int32_t AddRef() override { return ++refCount_; }
    int32_t Release() override {
        const int32_t left = --refCount_;
        if (left == 0) {
            // Notifies the host before deleting, so the host must outlive every iterator it handed
            // out; this keeps openIterators balanced.
            host_.iteratorClosed();
            delete this;
        }
        return left;
    }
    int32_t unusedIteratorSlot3() override { return host_.unexpected("IHostPinIterator", 3); }
    int32_t moveFirst() override {
        index_ = 0;
        return onPin() ? mp::MP_OK : mp::MP_FAIL;
    }
    int32_t moveNext() override {
        // Before moveFirst, index_ is kNotStarted, which is not below size, so moveNext fails and
        // stays unstarted. Past the end, index_ stays at size and every further call fails.
        if (index_ < pins_.size()) ++index_;
        return onPin() ? mp::MP_OK : mp::MP_FAIL;
    }
    int32_t readFirstProperty(int32_t* out) override { return read(out, &ListedPin::id); }
    int32_t readDirection(int32_t* out) override { return read(out, &ListedPin::direction); }
    int32_t readDatatype(int32_t* out) override { return read(out, &ListedPin::datatype); }

private:
    bool onPin() const { return started() && index_ < pins_.size(); }
    bool started() const { return index_ != kNotStarted; }
    // Off the list (before moveFirst or past the end) a read writes -1.
    int32_t read(int32_t* out, int32_t ListedPin::*field) {
        if (!out) return mp::MP_FAIL;
        if (!onPin()) {
            *out = -1;
            return mp::MP_FAIL;
        }
        *out = pins_[index_].*field;
        return mp::MP_OK;
    }

    // The largest size_t, which is never a valid index.
    static constexpr size_t kNotStarted = static_cast<size_t>(-1);
    ProcessorHost& host_;
    std::vector<ListedPin> pins_;
    size_t index_ = kNotStarted;
    int32_t refCount_ = 1;
};

}  // namespace

// ---------------------------------------------------------------------------
// ProcessorHost

ProcessorHost::ProcessorHost(std::shared_ptr<HostWorld> world, float sampleRate, int32_t blockSize,
                             std::vector<ListedPin> listedPins, size_t reservedCalls, size_t reservedBytes)
    : world_(world ? std::move(world) : std::make_shared<HostWorld>()),
      sampleRate_(sampleRate),
      blockSize_(blockSize),
      listedPins_(std::move(listedPins)),
      reservedCalls_(std::max<size_t>(reservedCalls, 16)),
      reservedBytes_(std::max<size_t>(reservedBytes, 256)) {
    // The floors of 16 and 256 keep both capacities above zero, so the doubling in beginBlock
    // always grows them. A null world is replaced by a fresh one of this instance's own.
    calls_.reserve(reservedCalls_);
    bytes_.reserve(reservedBytes_);
}

ProcessorHost::~ProcessorHost() = default;

int32_t ProcessorHost::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (!out) return mp::MP_FAIL;
    *out = nullptr;
    if (!iid) return mp::MP_NOSUPPORT;
    // Both the base id and the host id give the IMpProcessorHost base, the same pointer asUnknown
    // returns.
    if (*iid == mp::IID_MP_PROCESSOR_HOST || *iid == mp::IID_MP_UNKNOWN)
        *out = static_cast<mp::IMpProcessorHost*>(this);
    else if (*iid == mp::IID_MP_PROCESSOR_HOST_EXTRA)
        *out = static_cast<mp::IMpProcessorHostExtra*>(this);
    else
        return mp::MP_NOSUPPORT;
    AddRef();
    return mp::MP_OK;
}

int32_t ProcessorHost::AddRef() { return ++refCount_; }
// Release only counts down and never deletes; refCount exposes the balance.
int32_t ProcessorHost::Release() { return --refCount_; }

// Refusals are counted apart. Calls while recording is off are not counted at all. Calls over the
// per-kind limit go to notRecorded_: with a limit of 2, the third PinValue call is counted there
// while other kinds still record. Calls that find the log full inside a block go to dropped_.
HostCall* ProcessorHost::record(CallKind kind, int32_t position) {
    if (!recording_) return nullptr;
    const auto k = static_cast<size_t>(kind);
    if (recordLimit_ != 0 && recorded_[k] >= recordLimit_) {
        ++notRecorded_[k];
        return nullptr;
    }
    // Inside a block the record never allocates: storage was reserved between blocks.
    if (inBlock_ && calls_.size() == calls_.capacity()) {
        ++dropped_;
        return nullptr;
    }
    ++recorded_[k];
    // The returned pointer is valid only until the next record call, since an emplace_back between
    // blocks may reallocate calls_.
    HostCall& call = calls_.emplace_back();
    call.kind = kind;
    call.block = block_;
    call.position = position;
    call.inBlock = inBlock_;
    return &call;
}

// The call keeps an offset and a length, not a pointer, so its payload survives reallocation of
// the arena. Inside a block, a payload that does not fit the remaining capacity is dropped whole,
// and the call keeps length 0.
void ProcessorHost::keepBytes(HostCall* call, const void* data, size_t size) {
    if (!call || !data || size == 0) return;
    if (inBlock_ && bytes_.capacity() - bytes_.size() < size) {
        ++dropped_;
        return;
    }
    call->bytesOffset = static_cast<uint32_t>(bytes_.size());
    call->bytesLength = static_cast<uint32_t>(size);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

int32_t ProcessorHost::pushPinValue(int32_t blockPos, int32_t pinIndex, int32_t size, const void* data) {
    HostCall* call = record(CallKind::PinValue, blockPos);
    if (call) {
        call->pin = pinIndex;
        call->size = size;
        // With count 64, positions 0..63 are accepted inside a block, and position 64 is logged as
        // refused and reaches neither the sink nor the taps. The module gets MP_OK either way.
        call->accepted = !inBlock_ || (blockPos >= 0 && blockPos < count_);
        keepBytes(call, data, static_cast<size_t>(std::max<int32_t>(size, 0)));
    }
    const bool accepted = !inBlock_ || (blockPos >= 0 && blockPos < count_);
    if (sink_ && accepted) sink_->processorPinValue(pinIndex, size, data);
    if (accepted && !taps_.empty()) {
        // A non-positive size or null data gives taps an empty span, while the sink still gets the
        // raw size and pointer.
        const size_t n = size > 0 && data != nullptr ? static_cast<size_t>(size) : 0;
        const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), n);
        for (auto* tap : taps_) tap->valueSent(pinIndex, inBlock_ ? blockPos : -1, bytes);
    }
    return mp::MP_OK;
}

void ProcessorHost::addTap(SentValueTap* tap) {
    // Null and duplicate taps are ignored, so each tap sees a value once.
    if (tap != nullptr && std::find(taps_.begin(), taps_.end(), tap) == taps_.end()) taps_.push_back(tap);
}

void ProcessorHost::removeTap(SentValueTap* tap) { std::erase(taps_, tap); }

int32_t ProcessorHost::pushPinStreaming(int32_t blockPos, int32_t pinIndex, bool streaming) {
    HostCall* call = record(CallKind::PinStreaming, blockPos);
    if (call) {
        call->pin = pinIndex;
        call->value = streaming ? 1 : 0;
        // A stream change may also be reported at the block end.
        call->accepted = !inBlock_ || (blockPos >= 0 && blockPos <= count_);
    }
    return mp::MP_OK;
}

int32_t ProcessorHost::requestSleep() {
    HostCall* call = record(CallKind::Sleep, -1);
    // Only the first request inside a block is accepted. A second request in the same block, or
    // any request between blocks, is logged as refused and leaves the flag unchanged; beginBlock
    // clears it.
    const bool valid = inBlock_ && !sleepRequested_;
    if (call) call->accepted = valid;
    if (valid) sleepRequested_ = true;
    return mp::MP_OK;
}

int32_t ProcessorHost::postEditorMessage(int32_t id, int32_t size, const void* data) {
    HostCall* call = record(CallKind::EditorMessage, -1);
    if (call) {
        call->value = id;
        call->size = size;
        keepBytes(call, data, static_cast<size_t>(std::max<int32_t>(size, 0)));
    }
    // Delivered during the call: a message may point into the sender's memory.
    if (sink_) sink_->processorMessage(id, size, data);
    return mp::MP_OK;
}

int32_t ProcessorHost::queryBlockSize(int32_t* out) {
    // The query is logged before the null check, so a failed call still appears.
    record(CallKind::BlockSizeQuery, -1);
    if (!out) return mp::MP_FAIL;
    *out = blockSize_;
    return mp::MP_OK;
}

int32_t ProcessorHost::querySampleRate(float* out) {
    record(CallKind::SampleRateQuery, -1);
    if (!out) return mp::MP_FAIL;
    *out = sampleRate_;
    return mp::MP_OK;
}

int32_t ProcessorHost::openPinIterator(mp::IHostPinIterator** out) {
    record(CallKind::PinIteratorOpened, -1);
    if (!out) return mp::MP_FAIL;
    *out = new HostPinIterator(*this, listedPins_);
    ++openIterators_;
    return mp::MP_OK;
}

int32_t ProcessorHost::obtainSharedTable(const char16_t* key, void** memory, float sampleRate, int32_t byteSize,
                                         int32_t* needsInit) {
    // A null key counts as the empty key, so all null-key requests at one rate share tables.
    const std::u16string_view keyView = key ? std::u16string_view(key) : std::u16string_view();
    HostCall* call = record(CallKind::SharedTable, -1);
    if (call) {
        call->value = byteSize;
        keepBytes(call, keyView.data(), keyView.size() * sizeof(char16_t));
    }
    if (!memory) return mp::MP_FAIL;
    bool created = false;
    *memory = world_->obtainTable(keyView, sampleRate, byteSize, &created);
    // needsInit is 1 only for the request that made the zero-filled table, and 0 when the table
    // already existed.
    if (needsInit) *needsInit = created ? 1 : 0;
    return mp::MP_OK;
}

int32_t ProcessorHost::locateFile(const char16_t* name, int32_t maxChars, char16_t* out) {
    const std::u16string_view nameView = name ? std::u16string_view(name) : std::u16string_view();
    HostCall* call = record(CallKind::LocateFile, -1);
    if (call) {
        call->value = maxChars;
        keepBytes(call, nameView.data(), nameView.size() * sizeof(char16_t));
    }
    // Resolution, including a null name, is left to locateFileIn over the world's folders; what it
    // finds is noted in the world's LocatedFiles.
    return locateFileIn(world_->searchFolders(), name, maxChars, out, &world_->locatedFiles());
}

int32_t ProcessorHost::reportLatency(int32_t samples) {
    HostCall* call = record(CallKind::Latency, -1);
    if (call) {
        call->value = samples;
        call->accepted = samples >= 0;
    }
    // A negative latency is logged as refused and stored as 0 (-5 gives latency() 0); each report
    // replaces the last.
    latency_ = std::max(samples, 0);
    return mp::MP_OK;
}

int32_t ProcessorHost::unexpected(const char* iface, int32_t slot) {
    HostCall* call = record(CallKind::Unexpected, -1);
    if (call) {
        call->value = slot;
        // Only the pointer is kept, so iface must outlive the log; every caller in this code
        // passes a literal.
        call->iface = iface;
        call->accepted = false;
    }
    return mp::MP_NOSUPPORT;
}

void ProcessorHost::beginBlock(int64_t number, int32_t count) {
    // Grow the record between blocks, never inside one.
    if (calls_.capacity() - calls_.size() < reservedCalls_ / 2) calls_.reserve(calls_.capacity() * 2);
    if (bytes_.capacity() - bytes_.size() < reservedBytes_ / 2) bytes_.reserve(bytes_.capacity() * 2);
    block_ = number;
    count_ = count;
    inBlock_ = true;
    // The once-per-block sleep rule starts over with each block.
    sleepRequested_ = false;
}

void ProcessorHost::endBlock() {
    inBlock_ = false;
    ++block_;  // calls between blocks belong to the next block
}

std::span<const uint8_t> ProcessorHost::bytesOf(const HostCall& call) const {
    // Calls without a payload, or whose payload was dropped, give an empty span. The span points
    // into the arena, so later growth of the arena or clearCalls invalidates it.
    if (call.bytesLength == 0) return {};
    return {bytes_.data() + call.bytesOffset, call.bytesLength};
}

// Returns copies, so the result stays valid after further logging.
std::vector<HostCall> ProcessorHost::callsOf(CallKind kind) const {
    std::vector<HostCall> out;
    for (const auto& call : calls_)
        if (call.kind == kind) out.push_back(call);
    return out;
}

std::vector<std::string> ProcessorHost::unexpectedCalls() const {
    std::vector<std::string> out;
    for (const auto& call : calls_)
        if (call.kind == CallKind::Unexpected)
            out.push_back("unexpected slot " + std::to_string(call.value) + " of " + call.iface);
    return out;
}

// Resets the counters as well as the contents. clear keeps the capacity, so the next block still
// logs without allocating; block numbers and reference counts are left as they are.
void ProcessorHost::clearCalls() {
    calls_.clear();
    bytes_.clear();
    dropped_ = 0;
    recorded_ = {};
    notRecorded_ = {};
}

}  // namespace kvhost
