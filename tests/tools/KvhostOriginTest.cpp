// kvhost given a module file that finds its own library beside it through
// $ORIGIN: it loads as the dynamic loader alone would load it, and dladdr
// inside it names its own file, whether kvhost is given a full or a bare name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tools/RunKvhost.h"

namespace fs = std::filesystem;

TEST(KvhostOrigin, ModuleWithLibraryBesideItLoads) {
    const fs::path file = FAKE_ORIGIN_KVX;
    const kvtest::TempDir elsewhere("kvhost-origin");
    const struct Case {
        fs::path argument;
        fs::path dir;
    } cases[] = {
        {file, elsewhere.path},
        {file.filename(), file.parent_path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.string());
        const auto run = kvtest::runKvhost("info '" + c.argument.string() + "'", c.dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("\nBuild: Fake build Fake Origin from " + file.string() + " with 7\n"),
                  std::string::npos)
            << run.out;
    }
}
