// Every receiver of a BlobMessage (the bridge's processor and editor parts,
// the recorder's editor part) takes the records it should and ignores the
// rest: another id, fewer than 16 bytes, a negative or too large count, a
// non-zero count without an address. Records travel through the host layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/modules/sampling/blob/BlobTestSupport.h"
#include "tests/support/EditorPins.h"

namespace {

using namespace blobtest;
using sampling::BlobMessage;

// The record lends the address of these eight bytes, so each receiver that takes a record should
// pass on exactly these two floats.
const std::vector<uint8_t> LENT = bytesOf({1.5f, -0.5f});  // 8 bytes

const int32_t BRIDGE_OUT = kvtest::describedPin("SamplerModules", "QX_BlobDspGuiBridge", "BlobOut");
const int32_t BRIDGE_EDITOR_BLOB = kvtest::describedEditorPin("SamplerModules", "QX_BlobDspGuiBridge", "Blob");
const int32_t RECORDER_EDITOR_TAKE = kvtest::describedEditorPin("SamplerModules", "AudioRecorder", "Take");
const int32_t RECORDER_EDITOR_LENGTH = kvtest::describedEditorPin("SamplerModules", "AudioRecorder", "TakeLength");

struct Case {
    const char* name;
    int32_t id;
    int32_t size;
    uint64_t count;
    bool withPointer;
    bool bridgeTakes;    // count in bytes 0 to 3, signed
    bool recorderTakes;  // count in all 8 bytes, unsigned
};

// "high word set" splits the readers: its low four bytes say 8, so the bridge takes it, while the
// full 64-bit count is 2^32 + 8, which the recorder refuses. The "negative low word" and "2^31"
// counts are negative when their low word is read as signed.
const Case CASES[] = {
    {"valid", 0, 16, 8, true, true, true},
    {"longer record", 0, 24, 8, true, true, true},
    {"other id", 1, 16, 8, true, false, false},
    {"15 bytes", 0, 15, 8, true, false, false},
    {"negative low word", 0, 16, 0x00000000FFFFFFF8u, true, false, false},
    {"2^31", 0, 16, 0x80000000u, true, false, false},
    {"all ones", 0, 16, ~uint64_t{0}, true, false, false},
    {"count without address", 0, 16, 8, false, false, false},
    {"high word set", 0, 16, (uint64_t{1} << 32) | 8u, true, true, false},
};

// Lays the record into a zeroed 24-byte buffer, then resizes to c.size. Sizes above the record's
// own length end in zero bytes, and smaller sizes lose its tail.
std::vector<uint8_t> recordOf(const Case& c) {
    std::vector<uint8_t> bytes(24, 0);
    BlobMessage record;
    record.byteCount = c.count;
    record.dataPointer = c.withPointer ? LENT.data() : nullptr;
    std::memcpy(bytes.data(), &record, sizeof record);
    bytes.resize(static_cast<size_t>(c.size));
    return bytes;
}

TEST(BlobMessage, BridgeProcessorPartTakesOnlyValidRecords) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        LinkedModule m("QX_BlobDspGuiBridge", u"QX_BlobDspGuiBridge");
        // Rendering one block first gets the graph start's output out of the way. Clearing the tap
        // then leaves only what the message itself produced.
        m.link->renderBlock();
        m.tap->values.clear();
        m.link->queueEditorMessage(c.id, recordOf(c));  // delivered at once, between blocks
        // The delivery result is 0 for every case, rejected records included, so only the output
        // tells acceptance apart.
        ASSERT_EQ(m.link->messageResults(), std::vector<int32_t>{0});
        const auto out = m.tap->of(BRIDGE_OUT);
        if (c.bridgeTakes) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].bytes, LENT);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(BlobMessage, EditorPartsTakeOnlyValidRecords) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const auto record = recordOf(c);
        {
            LinkedModule bridge("QX_BlobDspGuiBridge", u"QX_BlobDspGuiBridge");
            // This call hands the editor part the record directly, as if the processor had posted
            // it. It returns 0 whether or not the record is taken.
            EXPECT_EQ(bridge.editor->deliverProcessorMessage(c.id, c.size, record.data()), 0);
            const auto sent = bridge.editorSent(BRIDGE_EDITOR_BLOB);
            if (c.bridgeTakes)
                EXPECT_EQ(sent, std::vector<std::vector<uint8_t>>{LENT});
            else
                EXPECT_TRUE(sent.empty());
        }
        {
            LinkedModule recorder("AudioRecorder", u"AudioRecorder");
            EXPECT_EQ(recorder.editor->deliverProcessorMessage(c.id, c.size, record.data()), 0);
            if (c.recorderTakes) {
                EXPECT_EQ(recorder.editorSent(RECORDER_EDITOR_TAKE), std::vector<std::vector<uint8_t>>{LENT});
                ASSERT_EQ(recorder.editorSent(RECORDER_EDITOR_LENGTH).size(), 1u);
                // The length pin carries the take in samples: the 8 lent bytes are two 4-byte
                // floats.
                EXPECT_EQ(intOf(recorder.editorSent(RECORDER_EDITOR_LENGTH)[0]), 2);
            } else {
                // A refused record must leave the recorder's editor silent on every pin, not just
                // on Take.
                EXPECT_TRUE(recorder.editor->host().pinValues().empty());
            }
        }
    }
}

}  // namespace
