// The binary contract between a module file and its host: interface identifiers,
// the timed-event record, datatype and event codes, and the processor-side
// interfaces in slot order.
//
// Layout rules: every interface is an abstract class whose virtual operations
// appear in the exact slot order given here; none declares a virtual destructor
// (it would shift the slots). Wide text is UTF-16 (char16_t) on every platform.
// All operations return an int32 result: 0 success, -1 failure, -2 not supported
// or not found, except where the result is documented as unused. No operation
// of a module lets a C++ exception out: what the module's code throws gives -1
// (an operation without a result leaves the module safe instead).
//
// Each operation below says which side calls it and on which thread: the
// processing thread (the one that runs processBlock, and the module's pin
// handlers and host calls within it), the host's main thread (creation,
// attachment and teardown, never while a block runs), or any. Pointers passed
// in are valid only during the call unless said otherwise. An interface pointer
// returned through an out-parameter carries one reference: the caller releases
// it (hold it in mp::Ref).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp {

// A 16-byte interface identifier, compared field by field.
struct InterfaceId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend constexpr bool operator==(const InterfaceId& a, const InterfaceId& b) {
        if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.data4[i] != b.data4[i]) return false;
        return true;
    }
};
static_assert(sizeof(InterfaceId) == 16);

// Result codes.
constexpr int32_t MP_OK = 0;
constexpr int32_t MP_FAIL = -1;
constexpr int32_t MP_NOSUPPORT = -2;

// Factory registration parts.
constexpr int32_t PART_PROCESSOR = 0;
constexpr int32_t PART_EDITOR = 2;

// Pin datatypes.
constexpr int32_t DATATYPE_ENUM = 0;
constexpr int32_t DATATYPE_TEXT = 1;
constexpr int32_t DATATYPE_MIDI = 2;
constexpr int32_t DATATYPE_BOOL = 4;
constexpr int32_t DATATYPE_AUDIO = 5;
constexpr int32_t DATATYPE_FLOAT = 6;
constexpr int32_t DATATYPE_INT = 8;
constexpr int32_t DATATYPE_BLOB = 10;

// Pin directions.
constexpr int32_t DIRECTION_IN = 0;
constexpr int32_t DIRECTION_OUT = 1;

// Timed-event kinds.
constexpr int32_t EVENT_PIN_VALUE = 100;
constexpr int32_t EVENT_STREAM_START = 101;
constexpr int32_t EVENT_STREAM_STOP = 102;
constexpr int32_t EVENT_MIDI = 103;
constexpr int32_t EVENT_GRAPH_START = 104;

// One timed event of a block. The host links a block's events through `next`
// in time order; a null list means no events. A pin value's bytes are at
// `data`, or in `inlineData` when `data` is null (sizes up to 8 only).
struct MpTimedEvent {
    int32_t time;  // sample offset in the block
    int32_t kind;  // EVENT_*
    int32_t pinIndex;
    int32_t size;  // byte count of the value
    char inlineData[8];
    const void* data;
    const MpTimedEvent* next;
};
static_assert(sizeof(MpTimedEvent) == 40);
static_assert(offsetof(MpTimedEvent, time) == 0);
static_assert(offsetof(MpTimedEvent, kind) == 4);
static_assert(offsetof(MpTimedEvent, pinIndex) == 8);
static_assert(offsetof(MpTimedEvent, size) == 12);
static_assert(offsetof(MpTimedEvent, inlineData) == 16);
static_assert(offsetof(MpTimedEvent, data) == 24);
static_assert(offsetof(MpTimedEvent, next) == 32);

// ---------------------------------------------------------------------------
// Root interface

constexpr InterfaceId IID_MP_UNKNOWN = {0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IMpUnknown {
public:
    // Either side, any thread. Sets *out to the requested side of the object
    // and adds a reference the caller releases (0), or sets *out to null (-2)
    // when the object does not implement iid. iid is read during the call only.
    virtual int32_t QueryInterface(const InterfaceId* iid, void** out) = 0;
    // Either side, any thread. Adds a reference; the result is the new count
    // (objects that do not count references, like the factory, return 1).
    virtual int32_t AddRef() = 0;
    // Either side, any thread. Drops a reference; a counted object deletes
    // itself at 0. The result is the new count (1 from uncounted objects, and
    // hosts keep their own objects alive whatever the count).
    virtual int32_t Release() = 0;
};

// ---------------------------------------------------------------------------
// Factory, returned by MP_GetFactory

constexpr InterfaceId IID_MP_FACTORY = {0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};
constexpr InterfaceId IID_MP_FACTORY2 = {0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};

// The factory lives as long as its module file is loaded; it does not count
// references.
class IMpFactory : public IMpUnknown {
public:
    // Host calls, main thread. Creates module moduleId (zero terminated, read
    // during the call) for part (PART_PROCESSOR or PART_EDITOR) and attaches
    // host when the object takes IMpLegacyInitialization; the module AddRefs
    // the host sides it keeps. The caller releases the one reference in *out.
    // 0 success, -2 nothing registered under (part, moduleId), -1 creation or
    // attachment threw (or out is null); *out is null unless 0.
    virtual int32_t createModule(const char16_t* moduleId, int32_t part, IMpUnknown* host, void** out) = 0;
    // Host calls, any thread. Writes the framework version to *sdkVersion and
    // the build text, zero terminated and cut to maxChars units, to text
    // (either may be null; maxChars <= 0 leaves text alone). Always 0.
    virtual int32_t getBuildInfo(int32_t* sdkVersion, int32_t maxChars, char16_t* text) = 0;
};

class IMpFactory2 : public IMpFactory {
public:
    // Host calls, main thread. As createModule, without attaching a host: the
    // host attaches itself afterwards through IMpPlugin2::attachHost or the
    // editor's attachHost. Same results and ownership.
    virtual int32_t createModule2(const char16_t* moduleId, int32_t part, void** out) = 0;
};

// ---------------------------------------------------------------------------
// Host pin iterator (reached through its table of operations, no QueryInterface)

// Walks the pins listed for one module instance. Module calls, on the thread
// that opened it; the module releases it when done.
class IHostPinIterator : public IMpUnknown {
public:
    // Never called; -2.
    virtual int32_t unusedIteratorSlot3() = 0;
    // Moves to the first listed pin: 0 when the iterator stands on a pin,
    // -1 when the list is empty.
    virtual int32_t moveFirst() = 0;
    // Moves to the next pin: 0 on a pin, -1 past the end (and stays there).
    virtual int32_t moveNext() = 0;
    // The current pin's index into *out (0), or -1 into *out and -1 off the list.
    virtual int32_t readFirstProperty(int32_t* out) = 0;
    // The current pin's DIRECTION_* into *out; results as readFirstProperty.
    virtual int32_t readDirection(int32_t* out) = 0;
    // The current pin's DATATYPE_* into *out; results as readFirstProperty.
    virtual int32_t readDatatype(int32_t* out) = 0;
};

constexpr InterfaceId IID_MP_PIN_LIST = {0x6C1A9E53, 0x0D27, 0x4B8E, {0x9F, 0x41, 0x2E, 0x7B, 0xC5, 0x60, 0x13, 0xD8}};

// Offered by the processor and editor parts of this framework (a further side
// of the same object): the pins the module registered, so that a host can
// hold its description against them, names included.
class IMpPinList : public IMpUnknown {
public:
    // Host calls, main thread, after prepare (processor part) or once the
    // editor part is created. The registered pin at position (0, 1, ... in
    // index order): its index, DIRECTION_* (-1 for editor pins) and DATATYPE_*
    // into the pointers that are not null, and its name (UTF-8, zero
    // terminated, valid while the module lives; null for a pin registered
    // without one) into *name when name is not null. 0, or -1 for a position
    // outside 0 .. pins - 1.
    virtual int32_t readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                            const char** name) = 0;
};

// ---------------------------------------------------------------------------
// Host services for processor parts

constexpr InterfaceId IID_MP_PROCESSOR_HOST = {
    0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
constexpr InterfaceId IID_MP_PROCESSOR_HOST_EXTRA = {
    0x87CCD426, 0x71D7, 0x414E, {0xA9, 0xA6, 0x5A, 0xDC, 0xA8, 0x1C, 0x74, 0x20}};

// What a processor part may ask of its host. The module obtains it through
// attachHost (QueryInterface, so it holds a reference it releases when it
// goes) and calls it on the processing thread, or on the main thread while it
// is created and attached.
class IMpProcessorHost : public IMpUnknown {
public:
    // An output pin's value from sample blockPos of the current block on;
    // data (size bytes) is read during the call only. 0; a value at a position
    // outside the block is dropped.
    virtual int32_t pushPinValue(int32_t blockPos, int32_t pinIndex, int32_t size, const void* data) = 0;
    // An output's streaming state from sample blockPos on (the block end is
    // allowed). 0.
    virtual int32_t pushPinStreaming(int32_t blockPos, int32_t pinIndex, bool streaming) = 0;
    // The module may sleep: the host may stop calling processBlock until an
    // event arrives for it. Asked at most once per block, at its end; the host
    // ignores other calls. 0.
    virtual int32_t requestSleep() = 0;
    // A message for the module's editor part, delivered during the call; data
    // is read during the call only. 0.
    virtual int32_t postEditorMessage(int32_t id, int32_t size, const void* data) = 0;
    // The largest block count processBlock is given into *out (positive); 0,
    // or -1 when out is null.
    virtual int32_t queryBlockSize(int32_t* out) = 0;
    // The sample rate in Hz into *out (positive); 0, or -1 when out is null.
    virtual int32_t querySampleRate(float* out) = 0;
    // Slots 9 to 12, 14 and 15 are never called by modules; -2.
    virtual int32_t unusedHostSlot9() = 0;
    virtual int32_t unusedHostSlot10() = 0;
    virtual int32_t unusedHostSlot11() = 0;
    virtual int32_t unusedHostSlot12() = 0;
    // A new iterator over this module's listed pins into *out; the caller
    // releases it. 0, or -1 when out is null.
    virtual int32_t openPinIterator(IHostPinIterator** out) = 0;
    virtual int32_t unusedHostSlot14() = 0;
    virtual int32_t unusedHostSlot15() = 0;
    // At least byteSize zeroed bytes shared by every instance under (key,
    // sampleRate) into *memory; a rate of -1 means any rate. The host owns the
    // memory for its own life (never freed by the module). *needsInit
    // non-zero: this caller created it and fills it. 0, or -1 when memory is
    // null. Main thread: called while the module prepares its tables.
    virtual int32_t obtainSharedTable(const char16_t* key, void** memory, float sampleRate, int32_t byteSize,
                                      int32_t* needsInit) = 0;
    // The full path for name (zero terminated, read during the call) into out,
    // zero terminated and cut to maxChars units: 0 when found, -1 when not
    // (out then holds name unchanged) or when out is null or maxChars <= 0.
    virtual int32_t locateFile(const char16_t* name, int32_t maxChars, char16_t* out) = 0;
};

// Further host services, asked for next to IMpProcessorHost by attachHost; a
// host may lack it.
class IMpProcessorHostExtra : public IMpUnknown {
public:
    // Never called by modules; -2.
    virtual int32_t unusedExtraSlot3() = 0;
    virtual int32_t unusedExtraSlot4() = 0;
    // Module calls, processing thread (or main thread while it is set up): the
    // module's processing latency in samples (negative counts as 0). 0.
    virtual int32_t reportLatency(int32_t samples) = 0;
};

// ---------------------------------------------------------------------------
// Processor-part interfaces

constexpr InterfaceId IID_MP_PLUGIN = {0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
constexpr InterfaceId IID_MP_PLUGIN2 = {0x1E07E3E8, 0x8118, 0x457F, {0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19}};
constexpr InterfaceId IID_MP_LEGACY_INITIALIZATION = {
    0x0B471002, 0x5627, 0x4D46, {0x98, 0x4E, 0xC0, 0xDC, 0x79, 0xD0, 0xAD, 0x35}};

// The older processor interface (also the primary side of every processor).
// A host that has IMpPlugin2 uses it instead, except for the older host's
// legacy processing mode.
class IMpPlugin : public IMpUnknown {
public:
    // Host calls, main thread, once after attachment and before any buffer
    // is bound; the module sets itself up (shared tables, for one). 0 when
    // ready; the host records any other result.
    virtual int32_t prepare() = 0;
    // Host calls, main thread, after prepare: the audio buffer of pin
    // pinIndex, block size floats that the host owns and keeps until it binds
    // another (the module keeps the pointer and never frees it). 0, or -1 when
    // no pin has pinIndex.
    virtual int32_t bindBuffer(int32_t pinIndex, float* buffer) = 0;
    // Host calls, processing thread: as IMpPlugin2::processBlock.
    virtual void processBlockLegacy(int32_t count, const MpTimedEvent* events) = 0;
    // Host calls, processing thread, between blocks: as
    // IMpPlugin2::receiveEditorMessage.
    virtual int32_t receiveEditorMessageLegacy(int32_t id, int32_t size, const void* data) = 0;
};

class IMpPlugin2 : public IMpUnknown {
public:
    // Host calls, main thread, before prepare (not needed after createModule,
    // which attaches). Asks host for IMpProcessorHostExtra, then
    // IMpProcessorHost, and keeps the references it gets (released when the
    // module goes, or by the next attachHost); returns the second query's
    // result, -2 for a null host.
    virtual int32_t attachHost(IMpUnknown* host) = 0;
    // As IMpPlugin::prepare.
    virtual int32_t prepare() = 0;
    // As IMpPlugin::bindBuffer.
    virtual int32_t bindBuffer(int32_t pinIndex, float* buffer) = 0;
    // Host calls, processing thread: renders count samples (at most the block
    // size) into the bound output buffers. events is a list ordered by time
    // within 0 .. count-1, or null; it and the bytes it points at are valid
    // during the call only. Must not allocate or block. A module with an audio
    // pin left without a buffer, one that refused its pins or failed to
    // prepare, and one whose block threw write silence to their bound outputs
    // and run nothing else.
    virtual void processBlock(int32_t count, const MpTimedEvent* events) = 0;
    // Host calls, processing thread, between blocks: a message from the
    // module's editor part; data (size bytes) is valid during the call only.
    // The module's answer; 0 from a module that takes no messages.
    virtual int32_t receiveEditorMessage(int32_t id, int32_t size, const void* data) = 0;
};

// Host attachment without identifier or reference counting; never handed out.
class IoldSchoolInitialisation {
public:
    // As IMpPlugin2::attachHost.
    virtual int32_t attachHost(IMpUnknown* host) = 0;
};

// Host attachment performed by the factory's createModule.
class IMpLegacyInitialization : public IMpUnknown {
public:
    // The factory calls it inside createModule, main thread; as
    // IMpPlugin2::attachHost.
    virtual int32_t attachHost(IMpUnknown* host) = 0;
};

constexpr InterfaceId IID_MP_PIN_CHECK = {0x52D82444, 0x82DC, 0x428D, {0xBA, 0xE9, 0xA5, 0xB3, 0xF8, 0x94, 0x53, 0x41}};
// The same side, with processingState: module files built before that
// operation existed answer IID_MP_PIN_CHECK only, and a host calls nothing
// past checkPins on a side it obtained under that identifier.
constexpr InterfaceId IID_MP_PIN_CHECK2 = {
    0x78EF153D, 0xBA44, 0x4350, {0x88, 0x9C, 0x7B, 0x80, 0x56, 0x23, 0xC0, 0x47}};

// Processing states (IMpPinCheck::processingState).
constexpr int32_t PROCESSING_ON = 0;             // the module processes
constexpr int32_t PROCESSING_REFUSED_FAULT = 1;  // refused after its code threw (prepare, a block, the pin check)
constexpr int32_t PROCESSING_REFUSED_PINS = 2;   // refused after checkPins found a difference

// Offered by the processor parts of this framework (a further side of the
// same object): a host that lists the module's pins (openPinIterator, each
// listed pin's first property being its index) asks whether its description
// matches the pins the module registered, before it binds any buffer.
class IMpPinCheck : public IMpUnknown {
public:
    // Host calls, main thread, after prepare. 0 when every listed pin is a pin
    // of the module with the same direction and datatype, listed once, and
    // every pin of the module is listed (a host without a list lists none),
    // and the module registered no two pins under one index. Otherwise -1,
    // *pinIndex (when not null) the first pin that differs: an index the
    // module registered twice, else the listed pins in list order, then the
    // module's unlisted pins in index order; the module then refuses to
    // process (processBlock writes silence).
    virtual int32_t checkPins(int32_t* pinIndex) = 0;
    // Host calls, main thread, or the processing thread between blocks (once
    // after each block is enough: the state changes only inside a call). Into
    // *state: PROCESSING_ON, or why the module refused processing; a module
    // that refused never processes again and writes silence to its bound
    // outputs from the block in which it refused on. 0; -1 when state is null.
    virtual int32_t processingState(int32_t* state) = 0;
};

// ---------------------------------------------------------------------------
// Text returned by a host operation

constexpr InterfaceId IID_MP_STRING = {0xAB8FFB21, 0x44FF, 0x42B7, {0x88, 0x85, 0x29, 0x43, 0x13, 0x99, 0xE7, 0xE4}};

// A text the caller owns and passes in; the callee fills it. Not counted: it
// lives as long as its owner keeps it.
class IString : public IMpUnknown {
public:
    // Callee calls, during the operation it was passed to: size <= 0 (or null
    // data) empties the text; otherwise the text becomes the size bytes at data,
    // copied during the call. 0, or -1 (the text unchanged) when the copy
    // cannot be made.
    virtual int32_t assignText(const char* data, int32_t size) = 0;
    // The text's length in bytes.
    virtual int32_t textSize() = 0;
    // The text, zero terminated; valid until the next assignText.
    virtual const char* textData() = 0;
};

}  // namespace mp

// The single export of every module file. Host calls, main thread, after
// loading the file: *out receives the factory's IMpUnknown side (0). The
// factory is not counted; it lives until the file is unloaded.
extern "C" int32_t MP_GetFactory(void** out);
