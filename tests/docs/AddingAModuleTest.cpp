// docs/adding-a-module.md quotes a real module as its example; the quote must
// stay the module's source, or the guide describes code that no longer exists.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AddingAModule, TheQuotedExampleIsTheModuleSource) {
    const std::string guide = readFile(KVX_SOURCE_DIR "/docs/adding-a-module.md");
    const std::string open = "```cpp\n";
    const size_t start = guide.find(open);
    ASSERT_NE(std::string::npos, start) << "the guide has no C++ example";
    const size_t end = guide.find("```", start + open.size());
    ASSERT_NE(std::string::npos, end);
    const std::string quoted = guide.substr(start + open.size(), end - start - open.size());
    const std::string source = readFile(KVX_SOURCE_DIR "/modules/signal/RngClp.cpp");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(source, quoted);
}

}  // namespace
