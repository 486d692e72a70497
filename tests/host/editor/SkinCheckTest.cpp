// The editor host checks a skin folder's style sheet before editors read it:
// what is not text, too large, unbounded in tokens, without a style or with
// an absurd font size is refused with its reason; what the parser tolerates
// passes. Editors keep drawing whatever a style sheet holds when a host
// serves it unchecked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/processor/Ref.h"
#include "host/HostError.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorHost.h"
#include "host/editor/EditorInstance.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string HEAD = "FONT_CATEGORY normal\nfont-family Arial\n";

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

TEST(SkinStyleSheet, WhatIsRefusedAndWhatPasses) {
    struct Case {
        const char* what;
        std::string text;
        const char* problem;  // words the reason holds; "" when the sheet passes
    };
    const Case cases[] = {
        {"the default skin", readFile(kvtest::descriptionsDir().parent_path() / "skin" / "global.txt"), ""},
        {"empty", "", ""},
        {"blank lines", " \n\t\r\n", ""},
        {"unknown keys and odd values", HEAD + "shadow 3\nfont-weight heavy\nfont-color #XYZ\n", ""},
        {"a UTF-8 family", "FONT_CATEGORY normal\nfont-family \"Caf\xC3\xA9 Sans\"\n", ""},
        {"sizes at both ends", HEAD + "font-size 1\nFONT_CATEGORY big\nfont-size 1000\n", ""},
        {"a NUL byte", HEAD + std::string("x\0y\n", 4), "byte 40 is 0x00, a control character"},
        {"an escape", HEAD + "\x1B[31m\n", "a control character"},
        {"a byte that is not UTF-8", HEAD + "font-family \xFF\n", "byte 51 is 0xFF, not UTF-8"},
        {"an overlong form", HEAD + "\xC0\xAF\n", "not UTF-8"},
        {"a surrogate", HEAD + "\xED\xA0\x80\n", "not UTF-8"},
        {"a cut sequence at the end", HEAD + "\xE2\x82", "not UTF-8"},
        {"prose", "This is not a style sheet.\n", "opens no style"},
        {"a nameless category", "FONT_CATEGORY\nfont-size 12\n", "opens no style"},
        {"font size 0", HEAD + "font-size 0\n", "style \"normal\" the font size 0;"},
        {"a negative size", HEAD + "font-size -5\n", "the font size -5;"},
        {"too large", HEAD + "font-size 1001\n", "the font size 1001;"},
        {"past int32", HEAD + "font-size 99999999999\n", "the font size 99999999999;"},
        // The whole value is read, not its first digits.
        {"an exponent", HEAD + "font-size 1e9999\n", "the font size 1e9999;"},
        {"trailing letters", HEAD + "font-size 12abc\n", "the font size 12abc;"},
        {"a fraction", HEAD + "font-size 12.5\n", "the font size 12.5;"},
        {"not a number", HEAD + "font-size nan\n", "the font size nan;"},
        {"a pixel height as written", HEAD + "legacy-vertical-offset 0\nGDI_pixelHeight 9px\n", "the font size 9px;"},
        {"a later size in its place", HEAD + "font-size 12abc\nfont-size 12\n", ""},
        {"a pixel height not in use", HEAD + "GDI_pixelHeight 9px\nlegacy-vertical-offset 1\n", ""},
        {"a pixel height in use", HEAD + "legacy-vertical-offset 0\nGDI_pixelHeight 0\n", "the font size 0;"},
        {"a later style", HEAD + "FONT_CATEGORY Tiny\nfont-size 0\n", "style \"tiny\""},
        {"a line of commas", std::string(1 << 20, ','), "more than 65536 tokens"},
        {"tokens over many lines", HEAD + repeated("font-family a b\n", 22000), "more than 65536 tokens"},
    };
    for (const auto& c : cases) {
        const std::string problem = kvhost::skinStyleSheetProblem(c.text);
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.what;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
}

class SkinFolderCheck : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("kv-skin-check-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir / "good"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path skin(const std::string& name) {
        fs::create_directories(dir / name);
        return dir / name;
    }
    // The HostError text setSkinFolder gives; empty when it accepts the folder.
    std::string refusal(kvhost::EditorHost& host, const fs::path& folder) {
        try {
            host.setSkinFolder(folder);
        } catch (const kvhost::HostError& e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(SkinFolderCheck, ARefusedStyleSheetNamesItsFileAndReason) {
    kvhost::EditorHost host;
    std::ofstream(dir / "good" / "global.txt") << HEAD;
    ASSERT_EQ(refusal(host, dir / "good"), "");

    std::ofstream(skin("size") / "global.txt") << HEAD << "font-size 100000\n";
    EXPECT_EQ(refusal(host, dir / "size"),
              "the skin's style sheet \"" + (dir / "size" / "global.txt").string() +
                  "\" gives style \"normal\" the font size 100000; a font size is a whole number of pixels from 1 "
                  "to 1000");
    EXPECT_EQ(host.skinFolder(), dir / "good") << "a refused folder is not taken";

    // A folder, a pipe (never opened: it would block) and a file over 16 MiB.
    fs::create_directories(skin("folder") / "global.txt");
    EXPECT_NE(refusal(host, dir / "folder").find("global.txt\" is not a regular file"), std::string::npos);
    ASSERT_EQ(::mkfifo((skin("pipe") / "global.txt").c_str(), 0600), 0);
    EXPECT_NE(refusal(host, dir / "pipe").find("is not a regular file"), std::string::npos);
    std::ofstream(skin("large") / "global.txt") << HEAD;
    fs::resize_file(dir / "large" / "global.txt", (16u << 20) + 1);
    EXPECT_NE(refusal(host, dir / "large").find("is larger than 16 MiB"), std::string::npos);

    // No style sheet at all: editors use their defaults. A control character
    // in the folder's name is escaped in the message.
    EXPECT_EQ(refusal(host, skin("empty")), "");
    std::ofstream(skin("new\nline") / "global.txt") << "\xFF";
    const std::string message = refusal(host, dir / "new\nline");
    EXPECT_NE(message.find("new\\x0Aline"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

// A host that serves its style sheet unchecked: the marker still draws its
// line, and nothing leaves renderView, whatever the sheet holds.
TEST(SkinUnchecked, TheMarkerDrawsWhateverTheStyleSheetHolds) {
    const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
    const std::string sheets[] = {
        std::string(1 << 20, ','),        HEAD + "font-size 2147483647\n",
        HEAD + "font-size -2147483648\n", HEAD + "legacy-vertical-offset 0\nGDI_pixelHeight 2147483647\n",
        HEAD + "font-size 0\n",           std::string("\xFF\xFE\x00garbage\x01\x02", 12),
    };
    kvhost::CairoDrawing cairo;
    int index = 0;
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(index);
        kvhost::EditorInstance marker(kvtest::moduleFile("SamplerModules").factory(), u"WavMarker",
                                      pins.at("WavMarker"), &cairo);
        // A URI of its own per sheet: the module parses each one once.
        marker.host().addResource("global", "ImageMeta", "memory:unchecked-" + std::to_string(index++), sheet);
        marker.setInt(marker.pinIndex("ViewLength"), 100);
        marker.setInt(marker.pinIndex("SampleCount"), 1000);
        marker.setInt(marker.pinIndex("Position"), 50);
        marker.setText(marker.pinIndex("Caption"), u"Caption");
        mp::Ref<mp::IMpUnknown> target(cairo.newRenderHost(200.0f, 60.0f));
        ASSERT_EQ(marker.placeView({0, 0, 200, 60}), 0);
        ASSERT_EQ(marker.renderWith(target.get()), 0);
        int32_t w = 0, h = 0;
        const uint8_t* p = kvhost::CairoDrawing::pixelsOf(target.get(), &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[4 * (static_cast<size_t>(45) * w + 100) + 3], 0xFF) << "the marker's line";
    }
}

}  // namespace
