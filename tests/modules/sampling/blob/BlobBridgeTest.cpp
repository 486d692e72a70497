// "QX_BlobDspGuiBridge" through SamplerModules.kvx: both parts created by the
// host layer and linked, blobs set on the processor input and on the editor
// pin, and what each side sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/modules/sampling/blob/BlobTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/EditorPins.h"

namespace {

using namespace blobtest;

// The bridge's pins, by their described names.
const int32_t BLOB_IN = kvtest::describedPin("SamplerModules", "QX_BlobDspGuiBridge", "BlobIn");
const int32_t BLOB_OUT = kvtest::describedPin("SamplerModules", "QX_BlobDspGuiBridge", "BlobOut");
// The bridge's editor pin, by its described name.
const int32_t EDITOR_BLOB = kvtest::describedEditorPin("SamplerModules", "QX_BlobDspGuiBridge", "Blob");

struct Bridge : LinkedModule {
    Bridge() : LinkedModule("QX_BlobDspGuiBridge", u"QX_BlobDspGuiBridge") {
        link->renderBlock();  // graph start with the empty input
    }
};

const std::vector<uint8_t> A = bytesOf({1.0f, -2.0f, 3.5f});
const std::vector<uint8_t> B = bytesOf({0.25f, 0.5f});

TEST(BlobBridge, ProcessorInputReachesOutputAndEditorPin) {
    Bridge m;
    m.processor->host().clearCalls();
    m.processor->setBlob(BLOB_IN, A);
    m.link->renderBlock();

    const auto out = m.tap->of(BLOB_OUT);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().bytes, A);
    const auto posted = m.messagesPosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].byteCount, A.size());  // bytes 4 to 7 zero
    EXPECT_EQ(m.editorSent(EDITOR_BLOB), std::vector<std::vector<uint8_t>>{A});
    EXPECT_EQ(m.editor->pinValue(EDITOR_BLOB), A);
    // Nothing went back: the editor's pin callback did not run.
    EXPECT_TRUE(m.editor->host().messages().empty());
}

TEST(BlobBridge, EditorPinReachesOutputAndStaysAsSet) {
    Bridge m;
    m.tap->values.clear();
    m.processor->host().clearCalls();
    m.editor->setBlob(EDITOR_BLOB, B);  // delivered at once: the processor is between calls

    ASSERT_EQ(m.editor->host().messages().size(), 1u);
    EXPECT_EQ(m.link->messageResults(), std::vector<int32_t>{0});
    const auto out = m.tap->of(BLOB_OUT);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, B);
    EXPECT_TRUE(m.editorSent(EDITOR_BLOB).empty());  // the module did not rewrite its pin
    EXPECT_EQ(m.editor->pinValue(EDITOR_BLOB), B);
    EXPECT_TRUE(m.messagesPosted().empty());  // and the processor did not echo it back

    // An empty blob set on the editor pin empties the output.
    m.editor->setBlob(EDITOR_BLOB, {});
    ASSERT_EQ(m.tap->of(BLOB_OUT).size(), 2u);
    EXPECT_TRUE(m.tap->of(BLOB_OUT)[1].bytes.empty());
}

TEST(BlobBridge, EmptyBlobSendsACountZeroNullRecordAndEmptiesBothSides) {
    Bridge m;
    m.processor->setBlob(BLOB_IN, A);
    m.link->renderBlock();
    m.processor->host().clearCalls();
    m.editor->host().clearRecord();
    m.tap->values.clear();

    m.processor->setBlob(BLOB_IN, {});
    m.link->renderBlock();
    auto posted = m.messagesPosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].byteCount, 0u);
    EXPECT_EQ(posted[0].dataPointer, nullptr);
    ASSERT_EQ(m.tap->of(BLOB_OUT).size(), 1u);
    EXPECT_TRUE(m.tap->of(BLOB_OUT)[0].bytes.empty());
    EXPECT_EQ(m.editorSent(EDITOR_BLOB), std::vector<std::vector<uint8_t>>{{}});

    // Already empty: the record still goes out, the editor sends nothing.
    m.processor->setBlob(BLOB_IN, {});
    m.link->renderBlock();
    EXPECT_EQ(m.messagesPosted().size(), 2u);
    EXPECT_EQ(m.editorSent(EDITOR_BLOB).size(), 1u);
}

TEST(BlobBridge, RepeatedBlobIsSentOnButNotToTheEditorHostAgain) {
    Bridge m;
    m.tap->values.clear();
    m.processor->host().clearCalls();
    for (int i = 0; i < 3; ++i) {
        m.processor->setBlob(BLOB_IN, A);
        m.link->renderBlock();
    }
    EXPECT_EQ(m.messagesPosted().size(), 3u);
    EXPECT_EQ(m.tap->of(BLOB_OUT).size(), 3u);
    EXPECT_EQ(m.editorSent(EDITOR_BLOB).size(), 1u);
}

TEST(BlobBridge, ProcessorAllocatesNothingForBlobsOfAnUnchangedSize) {
    auto bridge = kvtest::ModuleSet("SamplerModules").create("QX_BlobDspGuiBridge");
    bridge->host().setRecording(false);
    std::vector<float> samples(256, 0.0f);
    bridge->setBlob(BLOB_IN, bytesOf(samples));
    bridge->renderBlock();
    // A new blob of the same size in every block, and blocks without one.
    for (int i = 0; i < 16; ++i) {
        samples[static_cast<size_t>(i)] = static_cast<float>(i + 1);
        bridge->setBlob(BLOB_IN, bytesOf(samples), (i + 2) * bridge->host().blockSize() + i);
    }
    EXPECT_EQ(0, kvtest::processBlockAllocations(*bridge, 24));
}

}  // namespace
