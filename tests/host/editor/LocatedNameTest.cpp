// A located file name that does not fit the module's buffer is not found:
// never cut to a prefix, which names another file. The setup puts a real
// 11025 Hz file at a 608-character path and a decoy 32000 Hz file at that
// path's first 499 characters, then asks both host sides and both sample
// loaders (processor and editor part) for the long name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/ProcessorHost.h"
#include "host/Utf.h"
#include "host/editor/EditorHost.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/GdiHost.h"
#include "host/editor/HeadlessWindows.h"
#include "modules/sampling/samplefile/SampleFile.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t CAPACITY = 500;  // the loaders' buffer

class LocatedName : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("kv-located-" + std::to_string(::getpid()));
        fs::remove_all(base);
        // Folders of 100 characters until the folder path is long enough for a
        // file name (at most 255 bytes) to take the whole path to 608.
        folder = base;
        while (folder.string().size() < 360) folder /= std::string(100, 'd');
        fs::create_directories(folder);
        const size_t nameLength = 608 - folder.string().size() - 1;
        name = std::string(nameLength, 'n');
        real = folder / name;
        decoy = fs::path(real.string().substr(0, CAPACITY - 1));
        ASSERT_EQ(real.string().size(), 608u);
        ASSERT_EQ(decoy.parent_path(), folder);
        writeWav(real, 11025);
        writeWav(decoy, 32000);
    }
    void TearDown() override { fs::remove_all(base); }

    static void writeWav(const fs::path& path, uint32_t rate) {
        SampleFile<float> f;
        f.setRate(rate);
        f.setBitsPerSample(16);
        ASSERT_TRUE(f.setSamples({std::vector<float>(100, 0.25f)}));
        ASSERT_TRUE(f.writeFile(path.string(), FORMAT_WAV));
    }

    fs::path base, folder, real, decoy;
    std::string name;  // the real file's name in folder
};

// locateFile of each host side: the result code and the buffer's text; every
// unit after the text must be zero.
struct Located {
    int32_t result;
    std::u16string text;
};

Located locateWith(mp::ILegacyEditorHost& host, const std::u16string& name) {
    std::vector<char16_t> out(CAPACITY, u'#');
    const int32_t r = host.locateFile(name.c_str(), CAPACITY, out.data());
    const auto end = std::find(out.begin(), out.end(), u'\0');
    EXPECT_NE(end, out.end()) << "no terminator";
    EXPECT_TRUE(std::all_of(end, out.end(), [](char16_t u) { return u == 0; }));
    return {r, std::u16string(out.begin(), end)};
}

TEST_F(LocatedName, ANameThatDoesNotFitIsNotFoundOnEitherHostSide) {
    auto world = std::make_shared<kvhost::HostWorld>();
    world->addSearchFolder(folder);
    kvhost::ProcessorHost processorHost(world, 48000.0f, 16, {});
    kvhost::EditorHost editorHost;
    editorHost.setSearchFolders({folder});
    kvhost::HeadlessWindows windows;
    kvhost::GdiHost gdiHost(windows);

    const auto decoyName = kvhost::utf8ToUtf16(decoy.string());
    const auto longPath = kvhost::utf8ToUtf16(real.string());
    const auto viaProcessor = [&](const std::u16string& n) {
        std::vector<char16_t> out(CAPACITY, u'#');
        const int32_t r = processorHost.locateFile(n.c_str(), CAPACITY, out.data());
        const auto end = std::find(out.begin(), out.end(), u'\0');
        EXPECT_TRUE(std::all_of(end, out.end(), [](char16_t u) { return u == 0; }));
        return Located{r, std::u16string(out.begin(), end)};
    };
    for (const auto& side : {std::string("processor"), std::string("editor")}) {
        SCOPED_TRACE(side);
        const auto locate = [&](const std::u16string& n) {
            return side == "processor" ? viaProcessor(n) : locateWith(editorHost, n);
        };
        // The whole path, and the name found in the search folder: too long both ways.
        for (const auto& n : {longPath, kvhost::utf8ToUtf16(name)}) {
            const Located got = locate(n);
            EXPECT_NE(got.result, 0);
            EXPECT_EQ(got.text, u"");
        }
        // 499 units fit with their terminator.
        ASSERT_EQ(decoyName.size(), static_cast<size_t>(CAPACITY - 1));
        EXPECT_EQ(locate(decoyName).result, 0);
        EXPECT_EQ(locate(decoyName).text, decoyName);
        // A name that is not found and does not fit comes back empty, not cut.
        const Located missing = locate(decoyName + u"-missing");
        EXPECT_NE(missing.result, 0);
        EXPECT_EQ(missing.text, u"");
    }
    // The window-based editors' host copies names as they are: only what fits.
    EXPECT_EQ(locateWith(gdiHost, decoyName).text, decoyName);
    const Located cut = locateWith(gdiHost, longPath);
    EXPECT_NE(cut.result, 0);
    EXPECT_EQ(cut.text, u"");
}

// Rate values the processor loader sent (its SampleRate pin).
std::vector<float> ratesSent(kvhost::ProcessorInstance& loader) {
    const int32_t ratePin = loader.pinIndex("SampleRate");
    std::vector<float> rates;
    for (const auto& call : loader.host().callsOf(kvhost::CallKind::PinValue)) {
        const auto bytes = loader.host().bytesOf(call);
        if (call.pin != ratePin || bytes.size() != 4) continue;
        float v;
        std::memcpy(&v, bytes.data(), 4);
        rates.push_back(v);
    }
    return rates;
}

TEST_F(LocatedName, NeitherLoaderOpensThePrefix) {
    const kvtest::ModuleSet sampler("SamplerModules");
    const auto processorLoad = [&](const std::string& fileName) {
        kvhost::InstanceOptions options;
        options.world = std::make_shared<kvhost::HostWorld>();
        options.world->addSearchFolder(folder);
        auto loader = sampler.create(u"QX_WavSampleLoaderDSP", options);
        loader->render(64);
        loader->host().clearCalls();
        loader->setText(loader->pinIndex("FileName"), kvhost::utf8ToUtf16(fileName), loader->samplePosition());
        loader->setBool(loader->pinIndex("LoadNow"), true, loader->samplePosition());
        loader->render(64);
        return ratesSent(*loader);
    };
    const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
    const auto editorLoad = [&](const std::string& fileName) {
        kvhost::EditorInstance loader(kvtest::moduleFile("SamplerModules").factory(), u"WavSampleLoader",
                                      pins.at("WavSampleLoader"));
        loader.host().setSearchFolders({folder});
        loader.setBool(loader.pinIndex("AutoLoad"), true);  // load on name change
        loader.setText(loader.pinIndex("FileName"), kvhost::utf8ToUtf16(fileName));
        return loader.floatValue(loader.pinIndex("SampleRate"));  // the rate it sent, if any
    };

    // The decoy itself loads: the setup would show a prefix being opened.
    EXPECT_EQ(processorLoad(decoy.string()), std::vector<float>{32000.0f});
    EXPECT_EQ(editorLoad(decoy.string()), 32000.0f);
    for (const auto& n : {real.string(), name}) {
        EXPECT_EQ(processorLoad(n), std::vector<float>{}) << n.size();
        EXPECT_EQ(editorLoad(n), std::nullopt) << n.size();
    }
}

}  // namespace
