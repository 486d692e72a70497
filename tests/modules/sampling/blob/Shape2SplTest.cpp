// The editor part "QX_Shape2Spl" of SamplerModules.kvx, created by ID with its
// host-side pin description and driven as a host drives it: pin values with
// receivePinValue + raisePinEvent, the rendered blob read from the Sample pin and from
// what the editor sent to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/editor/EditorInstance.h"
#include "tests/support/EditorPins.h"
#include "tests/support/TestPaths.h"

namespace {

using kvhost::EditorInstance;

// The shape renderer's editor pins, by their described names.
const int32_t SHAPE = kvtest::describedEditorPin("SamplerModules", "QX_Shape2Spl", "Shape");
const int32_t MODE = kvtest::describedEditorPin("SamplerModules", "QX_Shape2Spl", "Mode");
const int32_t AMPLITUDE = kvtest::describedEditorPin("SamplerModules", "QX_Shape2Spl", "Amplitude");
const int32_t LENGTH = kvtest::describedEditorPin("SamplerModules", "QX_Shape2Spl", "Length");
const int32_t SAMPLE = kvtest::describedEditorPin("SamplerModules", "QX_Shape2Spl", "Sample");
const int32_t RENDER = kvtest::describedEditorPin("SamplerModules", "QX_Shape2Spl", "Render");

class Shape2SplTest : public testing::Test {
protected:
    void SetUp() override {
        const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
        ASSERT_EQ(1u, pins.count("QX_Shape2Spl"));
        editor = std::make_unique<EditorInstance>(kvtest::moduleFile("SamplerModules").factory(), u"QX_Shape2Spl",
                                                  pins.at("QX_Shape2Spl"));
    }

    // Blobs sent to the host on the Sample pin since the last clearRecord.
    std::vector<std::vector<float>> sent() const {
        std::vector<std::vector<float>> blobs;
        for (const auto& v : editor->host().pinValues()) {
            EXPECT_EQ(SAMPLE, v.pin);
            EXPECT_EQ(0, v.voice);
            blobs.push_back(floats(v.bytes));
        }
        return blobs;
    }
    std::vector<float> pinSamples() const {
        const auto bytes = editor->pinValue(SAMPLE);
        return bytes ? floats(*bytes) : std::vector<float>{};
    }
    static std::vector<float> floats(const std::vector<uint8_t>& bytes) {
        std::vector<float> v(bytes.size() / 4);
        if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
        return v;
    }

    std::unique_ptr<EditorInstance> editor;
};

// Defaults (empty shape, mode 0, 5 V, 1024 samples) render nothing; a text is
// parsed only, the next length renders it, and the last sample is the amplitude.
TEST_F(Shape2SplTest, TextRendersAtTheNextEvent) {
    EXPECT_TRUE(editor->host().pinValues().empty());
    editor->setValueText("Shape", "(-5,0)(5,5)");
    EXPECT_TRUE(editor->host().pinValues().empty());

    editor->setValueText("Length", "10");
    const auto blobs = sent();
    ASSERT_EQ(1u, blobs.size());
    ASSERT_EQ(10u, blobs[0].size());
    for (int32_t j = 0; j < 10; ++j) EXPECT_NEAR(j / 9.0 * 0.5, blobs[0][j], 1e-7) << j;
    EXPECT_EQ(0.5f, blobs[0][9]);
    EXPECT_EQ(blobs[0], pinSamples());
}

// Rendering the same blob again sends nothing; a change sends it once.
TEST_F(Shape2SplTest, SendsOnlyWhenTheBlobChanges) {
    editor->setText(SHAPE, u"(-5,0)(0,5)(5,0)");
    editor->setInt(LENGTH, 100);
    ASSERT_EQ(1u, sent().size());
    editor->host().clearRecord();

    editor->setInt(LENGTH, 100);
    editor->setBool(RENDER, false);
    editor->setBool(RENDER, true);
    editor->setInt(MODE, 0);
    editor->setFloat(AMPLITUDE, 5.0f);
    EXPECT_TRUE(editor->host().pinValues().empty());

    editor->setFloat(AMPLITUDE, -2.5f);  // -0.25 in audio units
    auto blobs = sent();
    ASSERT_EQ(1u, blobs.size());
    EXPECT_FLOAT_EQ(-0.25f, *std::min_element(blobs[0].begin(), blobs[0].end()));

    // A new text renders at a false render command.
    editor->host().clearRecord();
    editor->setText(SHAPE, u"(-5,5)(5,5)");
    EXPECT_TRUE(editor->host().pinValues().empty());
    editor->setBool(RENDER, false);
    blobs = sent();
    ASSERT_EQ(1u, blobs.size());
    EXPECT_EQ(std::vector<float>(100, -0.25f), blobs[0]);
}

// A rejected text leaves the Sample pin as it was and renders nothing until an accepted one.
TEST_F(Shape2SplTest, RejectedTextKeepsTheBlob) {
    editor->setText(SHAPE, u"(-5,0)(5,5)");
    editor->setInt(LENGTH, 12);
    const auto before = pinSamples();
    ASSERT_EQ(12u, before.size());
    editor->host().clearRecord();

    for (const char16_t* bad : {u"(-4,0)(5,0)", u"(-5,0)", u"(-5,0)(0,0)(0,1)(5,0)", u""}) {
        editor->setText(SHAPE, bad);
        editor->setInt(LENGTH, 20);
        editor->setInt(MODE, 2);
        editor->setBool(RENDER, false);
        EXPECT_TRUE(editor->host().pinValues().empty());
        EXPECT_EQ(before, pinSamples());
        editor->setInt(LENGTH, 12);
        editor->setInt(MODE, 0);
    }
    editor->setText(SHAPE, u"(-5,0)(5,5)");
    editor->setBool(RENDER, false);  // the same blob as before: still nothing sent
    EXPECT_TRUE(editor->host().pinValues().empty());
}

TEST_F(Shape2SplTest, LengthAndModeAreLimited) {
    editor->setText(SHAPE, u"(-5,1)(0,-2.5)(5,5)");
    editor->setInt(MODE, 7);  // impulses
    editor->setInt(LENGTH, 0);
    const std::vector<float> impulses{0.1f, 0, 0, 0, -0.25f, 0, 0, 0, 0, 0.5f};
    const auto ten = pinSamples();
    ASSERT_EQ(10u, ten.size());
    for (size_t j = 0; j < 10; ++j) EXPECT_FLOAT_EQ(impulses[j], ten[j]) << j;

    editor->setInt(LENGTH, 300000);
    const auto longest = pinSamples();
    ASSERT_EQ(262144u, longest.size());
    EXPECT_FLOAT_EQ(-0.25f, longest[131071]);  // trunc(262143 * 0.5)
    EXPECT_FLOAT_EQ(0.5f, longest[262143]);

    editor->setInt(LENGTH, -5);
    EXPECT_EQ(10u, pinSamples().size());
    editor->setInt(MODE, -3);  // lines: nothing is 0 between the points
    const auto lines = pinSamples();
    ASSERT_EQ(10u, lines.size());
    EXPECT_FLOAT_EQ(0.1f, lines[0]);
    EXPECT_EQ(0.5f, lines[9]);
    for (float s : lines) EXPECT_NE(0.0f, s);
}

// Two points on one sample position: the rendering stays finite.
TEST_F(Shape2SplTest, CoincidingPointsRenderFiniteSamples) {
    editor->setText(SHAPE, u"(-5,0)(0,5)(1e-40,-5)(4.9999996,5)(5,-5)");
    for (int32_t mode = 0; mode < 4; ++mode) {
        editor->setInt(MODE, mode);
        for (int32_t length : {10, 11, 4096}) {
            editor->setInt(LENGTH, length);
            const auto samples = pinSamples();
            ASSERT_EQ(static_cast<size_t>(length), samples.size());
            for (float s : samples) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 0.5f) << mode << " " << length;
        }
    }
}

}  // namespace
