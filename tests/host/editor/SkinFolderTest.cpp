// The editor host serving skin resources from a folder: the style sheet and
// bitmap descriptions by name, files read as the editor asks, and nothing
// outside the folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/editor/EditorHost.h"

namespace fs = std::filesystem;

namespace {

struct Text final : mp::IString {
    int32_t QueryInterface(const mp::InterfaceId*, void** out) override { return *out = nullptr, -2; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t assignText(const char* data, int32_t size) override { return text.assign(data, size), 0; }
    int32_t textSize() override { return static_cast<int32_t>(text.size()); }
    const char* textData() override { return text.c_str(); }
    std::string text;
};

class SkinFolder : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("kv-skin-" + std::to_string(::getpid()));
    kvhost::EditorHost host;

    void SetUp() override {
        fs::create_directories(dir / "skin");
        std::ofstream(dir / "skin" / "global.txt") << "FONT_CATEGORY normal\nfont-size 14\n";
        std::ofstream(dir / "secret.txt") << "outside the skin";
        fs::create_directories(dir / "skin" / "folder.txt");
        host.setSkinFolder(dir / "skin");
    }
    void TearDown() override { fs::remove_all(dir); }

    // findResource's result and URI.
    std::pair<int32_t, std::string> find(const char* name, const char* type = "ImageMeta") {
        Text uri;
        uri.text = "stale";
        const int32_t r = host.findResource(name, type, &uri);
        return {r, uri.text};
    }
    // The whole content of the resource at uri, read as the parsers read it.
    std::string read(const std::string& uri) {
        mp::IResourceStream* stream = nullptr;
        if (host.openResource(uri.c_str(), &stream) != 0 || stream == nullptr) return "(not opened)";
        int64_t size = -1;
        EXPECT_EQ(stream->byteSize(&size), 0);
        std::string content(static_cast<size_t>(size), '\0');
        EXPECT_EQ(stream->read(content.data(), size, 0), 0);
        char more;
        EXPECT_EQ(stream->read(&more, 1, 0), -1);  // nothing past the end
        stream->Release();
        return content;
    }
};

TEST_F(SkinFolder, StyleSheetIsFoundAndReadWhole) {
    const auto [r, uri] = find("global");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(fs::path(uri), fs::absolute(dir / "skin" / "global.txt"));
    EXPECT_EQ(read(uri), "FONT_CATEGORY normal\nfont-size 14\n");
    EXPECT_EQ(host.resourcesOpened(), 1);
    EXPECT_EQ(host.openStreams(), 0);
}

TEST_F(SkinFolder, NamesOutsideTheFolderFindNothing) {
    for (const char* name : {"missing", "../secret", "/etc/passwd", "sub/global", "..", ".", "", "folder"}) {
        const auto [r, uri] = find(name);
        EXPECT_EQ(r, -1) << name;
        EXPECT_EQ(uri, "") << name;
    }
    EXPECT_EQ(find("global", "Image").first, -1);  // only descriptions live here
    // A URI findResource did not give out is not opened, whatever it names.
    EXPECT_EQ(read(fs::absolute(dir / "secret.txt").string()), "(not opened)");
    EXPECT_EQ(host.resourcesOpened(), 0);
}

TEST_F(SkinFolder, RegisteredResourcesComeFirstAndNoFolderMeansNone) {
    host.addResource("global", "ImageMeta", "memory:global", "FONT_CATEGORY small\n");
    const auto [r, uri] = find("global");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(uri, "memory:global");
    EXPECT_EQ(read(uri), "FONT_CATEGORY small\n");

    kvhost::EditorHost bare;
    Text text;
    EXPECT_EQ(bare.findResource("knob", "ImageMeta", &text), -1);
}

}  // namespace
