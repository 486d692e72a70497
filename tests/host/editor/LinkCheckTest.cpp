// Wires a patch refuses: datatypes that differ, the same wire twice and a
// second wire into one input, for every kind of end (processor, editor,
// audio). A refused wire carries nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/Utf.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/Patch.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;

namespace {

// The HostError text of a refused connect; empty when it was accepted.
template <typename Connect>
std::string refusal(Connect connect) {
    try {
        connect();
    } catch (const HostError& e) {
        return e.what();
    }
    return {};
}

class LinkCheck : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<ModuleFile>(kvtest::testKvxDir() / "EditorFixture.kvx");
        editorPins = loadEditorPins(KV_EDITOR_FIXTURE_DESCRIPTION);
        descriptions = loadDescriptions(KV_EDITOR_FIXTURE_DESCRIPTION);
    }
    // Processor pins: 0 Value (float in), 1 Doubled (float out), 2 Frame (blob out).
    std::unique_ptr<ProcessorInstance> processor() {
        return std::make_unique<ProcessorInstance>(file->factory(), *findModule(descriptions, u"KV Test Fixture"));
    }
    // Editor pins: 0 A float, 1 B bool, 2 C int, 3 D text, 4 E blob, 5 Count int.
    std::unique_ptr<EditorInstance> editor() {
        return std::make_unique<EditorInstance>(file->factory(), u"KV Test Invisible", editorPins["KV Test Invisible"]);
    }
    std::unique_ptr<ModuleFile> file;
    std::map<std::string, std::vector<EditorPinDescription>> editorPins;
    std::vector<ModuleDescription> descriptions;
};

TEST_F(LinkCheck, DatatypesMustMatch) {
    auto a = processor(), b = processor();
    auto first = editor(), second = editor();
    Patch patch;
    EXPECT_EQ(refusal([&] { patch.connect(*first, 7, *second, 2); }),
              "cannot link pin \"Echo\" (text) to pin \"C\" (int): their datatypes differ");
    EXPECT_EQ(refusal([&] { patch.connect(*first, 5, *second, 3); }),
              "cannot link pin \"Count\" (int) to pin \"D\" (text): their datatypes differ");
    EXPECT_EQ(refusal([&] { patch.connect(*a, 2, *b, 0); }),
              "cannot link pin \"Frame\" (blob) to pin \"Value\" (float): their datatypes differ");
    EXPECT_EQ(refusal([&] { patch.connect(*a, 2, *first, 0); }),
              "cannot link pin \"Frame\" (blob) to pin \"A\" (float): their datatypes differ");
    EXPECT_EQ(refusal([&] { patch.connect(*first, 5, *b, 0); }),
              "cannot link pin \"Count\" (int) to pin \"Value\" (float): their datatypes differ");

    // The refused wires carry nothing: the int pin keeps its value when text is sent.
    second->setInt(2, 7);
    first->setText(3, u"x");  // sends Echo "x!"
    patch.forward();
    EXPECT_EQ(second->intValue(2), 7);
    // Pins of one datatype join.
    EXPECT_EQ(refusal([&] { patch.connect(*first, 5, *second, 2); }), "");
    first->setFloat(0, 0.5f);  // sends Count 1
    patch.forward();
    EXPECT_EQ(second->intValue(2), 1);
}

TEST_F(LinkCheck, AWireIsMadeOnceAndAnInputTakesOneWire) {
    auto a = processor(), b = processor(), c = processor();
    auto first = editor(), second = editor(), third = editor();
    Patch patch;
    // Editor to editor.
    ASSERT_EQ(refusal([&] { patch.connect(*first, 5, *second, 2); }), "");
    EXPECT_EQ(refusal([&] { patch.connect(*first, 5, *second, 2); }), "pin \"Count\" is already linked to pin \"C\"");
    EXPECT_EQ(refusal([&] { patch.connect(*first, 6, *second, 2); }),
              "cannot link pin \"LastVoice\" to pin \"C\": that input is already linked from pin \"Count\", and "
              "an input takes one link");
    EXPECT_NE(refusal([&] { patch.connect(*third, 5, *second, 2); }), "");  // another instance's pin
    EXPECT_EQ(refusal([&] { patch.connect(*first, 5, *third, 2); }), "");   // one output feeds many inputs

    // Processor to processor, and an editor pin into the same processor input.
    ASSERT_EQ(refusal([&] { patch.connect(*a, 1, *b, 0); }), "");
    EXPECT_NE(refusal([&] { patch.connect(*a, 1, *b, 0); }), "");
    EXPECT_NE(refusal([&] { patch.connect(*c, 1, *b, 0); }), "");
    EXPECT_NE(refusal([&] { patch.connect(*first, 0, *b, 0); }), "");
    // A processor output into an editor pin, then an editor pin into the same one.
    ASSERT_EQ(refusal([&] { patch.connect(*a, 1, *second, 0); }), "");
    EXPECT_NE(refusal([&] { patch.connect(*first, 0, *second, 0); }), "");

    // Only the accepted wires carry values.
    first->setFloat(0, 0.5f);  // sends Count 1
    patch.forward();
    EXPECT_EQ(second->intValue(2), 1);
    EXPECT_EQ(third->intValue(2), 1);
}

TEST(LinkCheckAudio, AnAudioInputTakesOneWire) {
    // Fake A: 1 Out (audio), 2 In (audio).
    ModuleFile file(FAKE_A_KVX);
    const auto descriptions = loadDescriptions(FAKE_DESCRIPTION_A);
    const auto* d = findModule(descriptions, u"Fake A");
    ASSERT_NE(d, nullptr);
    ProcessorInstance a(file.factory(), *d), b(file.factory(), *d), c(file.factory(), *d);
    Patch patch;
    ASSERT_EQ(refusal([&] { patch.connect(a, 1, c, 2); }), "");
    EXPECT_EQ(refusal([&] { patch.connect(a, 1, c, 2); }), "pin \"Out\" is already linked to pin \"In\"");
    EXPECT_NE(refusal([&] { patch.connect(b, 1, c, 2); }), "");
}

}  // namespace
