/*
 * Tests ProcessorHost, the object a loaded module calls back into, by calling its interface tables
 * directly and by driving its block bookkeeping. Slots are reached by raw table index, so the
 * tests fix which index carries which operation and check that the other listed indexes return
 * MP_NOSUPPORT and log an unexpected-slot entry. Calls are recorded with their block number,
 * sample position and an accepted flag. beginBlock and endBlock bound a block, and calls made
 * between blocks count toward the next one. Further tests cover reference counting across both
 * interfaces, shared tables kept in a HostWorld, file lookup in the world's search folders, and
 * the pin iterator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "host/ProcessorHost.h"

using namespace kvhost;

namespace {

// Calls vtable slot `slot` of an interface pointer with no arguments besides `this`.
int32_t callSlot(void* iface, int slot) {
    // The object's first pointer-sized word is read as its table pointer, the layout the interface
    // casts in these tests rely on.
    auto** table = *reinterpret_cast<void***>(iface);
    // The slot is called as a function taking only the interface pointer, with no further
    // argument.
    return reinterpret_cast<int32_t (*)(void*)>(table[slot])(iface);
}

// Three pins with ids 0 to 2, one output and two inputs; the iterator test expects them back in
// this order.
std::vector<ListedPin> somePins() {
    return {{0, mp::DIRECTION_OUT, mp::DATATYPE_AUDIO},
            {1, mp::DIRECTION_IN, mp::DATATYPE_ENUM},
            {2, mp::DIRECTION_IN, mp::DATATYPE_AUDIO}};
}

}  // namespace

TEST(ProcessorHost, UnusedSlotsRecordTheirSlotNumber) {
    ProcessorHost host(nullptr, 48000.0f, 32, {});
    void* main = static_cast<mp::IMpProcessorHost*>(&host);
    void* extra = static_cast<mp::IMpProcessorHostExtra*>(&host);
    // Slots 5, 7 and 8 are left out here because the next test exercises them.
    for (int slot : {9, 10, 11, 12, 14, 15}) EXPECT_EQ(callSlot(main, slot), mp::MP_NOSUPPORT);
    for (int slot : {3, 4}) EXPECT_EQ(callSlot(extra, slot), mp::MP_NOSUPPORT);
    // Entries keep call order and name both the slot index and the interface, so the
    // main-interface slots come first.
    EXPECT_EQ(host.unexpectedCalls(),
              (std::vector<std::string>{
                  "unexpected slot 9 of IMpProcessorHost", "unexpected slot 10 of IMpProcessorHost",
                  "unexpected slot 11 of IMpProcessorHost", "unexpected slot 12 of IMpProcessorHost",
                  "unexpected slot 14 of IMpProcessorHost", "unexpected slot 15 of IMpProcessorHost",
                  "unexpected slot 3 of IMpProcessorHostExtra", "unexpected slot 4 of IMpProcessorHostExtra"}));
}

TEST(ProcessorHost, UsedOperationsSitInTheirSlots) {
    ProcessorHost host(nullptr, 44100.0f, 32, {});
    void* main = static_cast<mp::IMpProcessorHost*>(&host);
    auto** table = *reinterpret_cast<void***>(main);
    int32_t blockSize = 0;
    // Slot 7 writes the block size and slot 8 the sample rate through the pointer argument; the
    // checks below expect the constructor's 32 and 44100.
    reinterpret_cast<int32_t (*)(void*, int32_t*)>(table[7])(main, &blockSize);
    float rate = 0;
    reinterpret_cast<int32_t (*)(void*, float*)>(table[8])(main, &rate);
    EXPECT_EQ(blockSize, 32);
    EXPECT_EQ(rate, 44100.0f);
    callSlot(main, 5);  // requestSleep (outside a block: recorded, not accepted)
    void* extra = static_cast<mp::IMpProcessorHostExtra*>(&host);
    // Slot 5 of the extra interface takes the latency as a plain integer; 12 is read back through
    // latency().
    reinterpret_cast<int32_t (*)(void*, int32_t)>((*reinterpret_cast<void***>(extra))[5])(extra, 12);
    EXPECT_EQ(host.latency(), 12);
    const auto& calls = host.calls();
    // Exactly four records in call order (both queries, the refused sleep and the latency), and
    // none of these slots is logged as unexpected.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, CallKind::BlockSizeQuery);
    EXPECT_EQ(calls[1].kind, CallKind::SampleRateQuery);
    EXPECT_EQ(calls[2].kind, CallKind::Sleep);
    EXPECT_FALSE(calls[2].accepted);
    EXPECT_EQ(calls[3].kind, CallKind::Latency);
    EXPECT_TRUE(host.unexpectedCalls().empty());
}

TEST(ProcessorHost, QueryInterfaceGivesEachSideAndCounts) {
    ProcessorHost host(nullptr, 48000.0f, 16, {});
    void* out = &host;
    EXPECT_EQ(host.QueryInterface(&mp::IID_MP_PROCESSOR_HOST, &out), 0);
    EXPECT_EQ(out, static_cast<mp::IMpProcessorHost*>(&host));
    EXPECT_EQ(host.QueryInterface(&mp::IID_MP_PROCESSOR_HOST_EXTRA, &out), 0);
    EXPECT_EQ(out, static_cast<mp::IMpProcessorHostExtra*>(&host));
    // The unknown interface is reported as asUnknown() rather than as either concrete side.
    EXPECT_EQ(host.QueryInterface(&mp::IID_MP_UNKNOWN, &out), 0);
    EXPECT_EQ(out, host.asUnknown());
    // Each successful query adds one reference, so three queries give a count of 3 when the count
    // starts at zero.
    EXPECT_EQ(host.refCount(), 3);
    // An unsupported IID fails, sets out to null and adds no reference.
    EXPECT_EQ(host.QueryInterface(&mp::IID_MP_PLUGIN, &out), mp::MP_NOSUPPORT);
    EXPECT_EQ(out, nullptr);
    // Releasing through the extra side lowers the same counter, so both interfaces share one
    // count.
    static_cast<mp::IMpProcessorHostExtra*>(&host)->Release();
    EXPECT_EQ(host.refCount(), 2);
}

TEST(ProcessorHost, RecordsCallsWithBlockAndPositionAndChecksRanges) {
    ProcessorHost host(nullptr, 48000.0f, 16, {});
    const uint8_t big[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    host.pushPinValue(0, 3, 4, big);  // between blocks: belongs to block 0
    host.beginBlock(0, 16);
    // Position 15 is the last sample of a 16-sample block, so the value is accepted, and all 12
    // bytes are stored.
    host.pushPinValue(15, 3, 12, big);
    host.pushPinValue(16, 3, 1, big);     // past the block: not accepted
    host.pushPinStreaming(16, 2, false);  // the block end is fine for streaming
    // For streaming, 17 is one past the block end and is refused, so the accepted positions run
    // from 0 to the block size inclusive.
    host.pushPinStreaming(17, 2, true);
    host.postEditorMessage(7, 3, big);
    host.requestSleep();
    host.requestSleep();  // a second request in one block
    EXPECT_TRUE(host.sleepRequested());
    host.endBlock();
    // endBlock advances the block counter, so this call is recorded in block 1.
    host.pushPinValue(2, 3, -5, nullptr);  // negative size keeps no bytes

    const auto& c = host.calls();
    // Nine records: every call is logged, whether accepted or not.
    ASSERT_EQ(c.size(), 9u);
    EXPECT_FALSE(c[0].inBlock);
    EXPECT_EQ(c[0].block, 0);
    EXPECT_TRUE(c[1].inBlock);
    EXPECT_EQ(c[1].position, 15);
    EXPECT_TRUE(c[1].accepted);
    auto bytes = host.bytesOf(c[1]);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::vector<uint8_t>(big, big + 12));
    EXPECT_FALSE(c[2].accepted);
    EXPECT_TRUE(c[3].accepted);
    // The streaming flag is stored as value, 0 for false.
    EXPECT_EQ(c[3].value, 0);
    EXPECT_FALSE(c[4].accepted);
    EXPECT_EQ(c[5].kind, CallKind::EditorMessage);
    EXPECT_EQ(c[5].value, 7);
    EXPECT_EQ(host.bytesOf(c[5]).size(), 3u);
    EXPECT_TRUE(c[6].accepted);
    EXPECT_FALSE(c[7].accepted);
    EXPECT_EQ(c[8].block, 1);
    EXPECT_TRUE(host.bytesOf(c[8]).empty());
    EXPECT_EQ(host.callsOf(CallKind::PinStreaming).size(), 2u);
}

TEST(ProcessorHost, RecordNeverGrowsInsideABlock) {
    ProcessorHost host(nullptr, 48000.0f, 16, {}, 16, 256);
    // The capacity at construction is all the room the record has for calls made inside a block.
    const size_t capacity = host.calls().capacity();
    host.beginBlock(0, 16);
    for (size_t i = 0; i < capacity + 5; ++i) host.pushPinStreaming(0, 0, true);
    host.endBlock();
    // Inside a block the record does not reallocate: extra calls are dropped and only counted.
    EXPECT_EQ(host.calls().size(), capacity);
    EXPECT_EQ(host.droppedCalls(), 5u);
    host.beginBlock(1, 16);  // grows between blocks
    EXPECT_GT(host.calls().capacity(), capacity);
}

TEST(ProcessorHost, SharedTablesAreKeyedByNameAndRateBits) {
    auto world = std::make_shared<HostWorld>();
    ProcessorHost a(world, 48000.0f, 16, {}), b(world, 48000.0f, 16, {});
    ProcessorHost other(nullptr, 48000.0f, 16, {});
    void* m1 = nullptr;
    void* m2 = nullptr;
    int32_t init1 = -1, init2 = -1;
    // The first request allocates a zeroed table and reports a non-zero init flag, telling the
    // caller to fill it.
    a.obtainSharedTable(u"T", &m1, 48000.0f, 100, &init1);
    ASSERT_NE(m1, nullptr);
    EXPECT_NE(init1, 0);
    const auto* bytes = static_cast<const uint8_t*>(m1);
    EXPECT_TRUE(std::all_of(bytes, bytes + 100, [](uint8_t v) { return v == 0; }));
    std::memset(m1, 0xAB, 100);

    // The same name, rate and size from another host in the same world returns the same memory
    // with init 0, because the table already exists.
    b.obtainSharedTable(u"T", &m2, 48000.0f, 100, &init2);
    EXPECT_EQ(m2, m1);
    EXPECT_EQ(init2, 0);
    b.obtainSharedTable(u"T", &m2, 48000.0f, 40, &init2);  // smaller: same table
    EXPECT_EQ(m2, m1);

    // Each case changes one part of the key: rate, a negative rate, name, or a size one byte
    // larger than the existing table.
    struct Case {
        const char16_t* key;
        float rate;
        int32_t size;
    } distinct[] = {{u"T", 44100.0f, 100}, {u"T", -1.0f, 100}, {u"U", 48000.0f, 100}, {u"T", 48000.0f, 101}};
    for (const auto& c : distinct) {
        b.obtainSharedTable(c.key, &m2, c.rate, c.size, &init2);
        EXPECT_NE(m2, m1);
        EXPECT_NE(init2, 0);
        EXPECT_EQ(static_cast<const uint8_t*>(m2)[c.size - 1], 0);
    }
    void* zero1 = nullptr;
    void* zero2 = nullptr;
    // The rate enters the key by its bits, so two rates that compare equal as floats still get
    // separate tables.
    a.obtainSharedTable(u"Z", &zero1, 0.0f, 8, &init1);
    a.obtainSharedTable(u"Z", &zero2, -0.0f, 8, &init1);
    EXPECT_NE(zero1, zero2);  // different bit patterns

    other.obtainSharedTable(u"T", &m2, 48000.0f, 100, &init2);  // another world
    EXPECT_NE(m2, m1);
    EXPECT_NE(init2, 0);

    a.obtainSharedTable(nullptr, &m2, -1.0f, 0, nullptr);  // never null, even for nothing
    EXPECT_NE(m2, nullptr);
}

TEST(ProcessorHost, LocateFileSearchesFoldersAndNeverCutsTheResult) {
    // The process id keeps concurrent test runs from sharing the folder.
    const auto dir = std::filesystem::temp_directory_path() / ("kvhost-locate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "sample.wav") << "x";
    auto world = std::make_shared<HostWorld>();
    // A folder that does not exist is searched first and skipped without failing the lookup.
    world->addSearchFolder("/nonexistent-folder");
    world->addSearchFolder(dir);
    ProcessorHost host(world, 48000.0f, 16, {});

    char16_t out[500];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(host.locateFile(u"sample.wav", 500, out), 0);
    const std::u16string full(out);
    const std::string expected = (dir / "sample.wav").string();
    EXPECT_EQ(full, std::u16string(expected.begin(), expected.end()));
    // Every character after the path, up to maxChars, is set to zero rather than left as it was.
    EXPECT_TRUE(std::all_of(out + full.size(), out + 500, [](char16_t c) { return c == 0; }));

    // A path that does not fit is not found: an empty text, never a prefix
    // (which names another file); nothing written past maxChars.
    char16_t small[6];
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_NE(host.locateFile(u"sample.wav", 5, small), 0);
    EXPECT_EQ(std::u16string(small, 5), std::u16string(5, u'\0'));
    EXPECT_EQ(small[5], u'#');

    // A name not found in any folder fails and leaves the name itself in out.
    EXPECT_NE(host.locateFile(u"missing.wav", 500, out), 0);
    EXPECT_EQ(std::u16string(out), u"missing.wav");
    // 0xD800 is a high surrogate with no low surrogate after it, so the text cannot be turned into
    // a path and the output is empty.
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_NE(host.locateFile(lone, 500, out), 0);
    EXPECT_EQ(out[0], 0);
    // All four lookups, the failed ones included, are recorded.
    EXPECT_EQ(host.callsOf(CallKind::LocateFile).size(), 4u);
    std::filesystem::remove_all(dir);
}

TEST(ProcessorHost, PinIteratorWalksTheListAndIsReleasedByItsUser) {
    ProcessorHost host(nullptr, 48000.0f, 16, somePins());
    mp::IHostPinIterator* it = nullptr;
    ASSERT_EQ(host.openPinIterator(&it), 0);
    ASSERT_NE(it, nullptr);
    // The host counts the iterators it has handed out and not yet seen released.
    EXPECT_EQ(host.openIterators(), 1);

    int32_t value = 123;
    EXPECT_NE(it->readDirection(&value), 0);  // before moveFirst
    // A failed read writes -1 rather than leaving the old 123.
    EXPECT_EQ(value, -1);

    std::vector<ListedPin> seen;
    // moveFirst and moveNext return 0 while on a pin and non-zero once past the last one.
    for (int32_t r = it->moveFirst(); r == 0; r = it->moveNext()) {
        ListedPin p{-1, -1, -1};
        it->readFirstProperty(&p.id);
        it->readDirection(&p.direction);
        it->readDatatype(&p.datatype);
        seen.push_back(p);
    }
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].id, somePins()[i].id);
        EXPECT_EQ(seen[i].direction, somePins()[i].direction);
        EXPECT_EQ(seen[i].datatype, somePins()[i].datatype);
    }
    EXPECT_NE(it->moveNext(), 0);  // stays at the end
    EXPECT_NE(it->readDatatype(&value), 0);
    EXPECT_EQ(value, -1);
    // The iterator's unused slots go to the same unexpected-call log as the host's own slots.
    EXPECT_EQ(callSlot(it, 3), mp::MP_NOSUPPORT);
    EXPECT_EQ(host.unexpectedCalls(), std::vector<std::string>{"unexpected slot 3 of IHostPinIterator"});
    // The user, not the host, releases the iterator, which brings openIterators back to zero.
    it->Release();
    EXPECT_EQ(host.openIterators(), 0);

    ProcessorHost empty(nullptr, 48000.0f, 16, {});
    empty.openPinIterator(&it);
    EXPECT_NE(it->moveFirst(), 0);
    it->Release();
}
