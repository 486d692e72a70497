/*
 * Tests for loading module files and running processor instances. They check that failed loads
 * give a one-line message naming the file and the reason, and that two loaded files keep separate
 * factories and static state. They also check that the allocation counter sees allocations made
 * inside a module file and every standard way to allocate. A rendering instance must allocate
 * nothing once it has warmed up.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "host/HostError.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/AllocationCounter.h"

using namespace kvhost;

namespace {

// Loads the descriptions of each file once and keeps them in a static map keyed by path. The
// returned reference stays valid across later calls, because map nodes never move and a filled
// list is not assigned again.
const ModuleDescription& fakeDescription(const char* file) {
    static std::map<std::string, std::vector<ModuleDescription>> cache;
    auto& list = cache[file];
    if (list.empty()) list = loadDescriptions(file);
    return list[0];
}

}  // namespace

// One line: the file's name quoted, with control characters, quotes,
// backslashes and bytes that are not UTF-8 escaped, then the reason.
TEST(ModuleFile, LoadErrorsNameTheFileAndTheProblem) {
    const std::string noFactory = NO_FACTORY_KVX;
    struct Case {
        std::string path;
        std::string expected;
        // A message that is not whole is checked only as a prefix, for text that depends on the
        // build.
        bool whole = true;  // else the message's start
    } cases[] = {
        {"/nonexistent/Missing.kvx", "cannot load \"/nonexistent/Missing.kvx\": it does not exist"},
        {"/nonexistent/Bad\n\"na\\me\x1b[31m\xc2\x9b\xff\xc3\xa9.kvx",
         "cannot load \"/nonexistent/Bad\\n\\\"na\\\\me\\x1b[31m\\xc2\\x9b\\xff\xc3\xa9.kvx\": it does not exist"},
        {FAKE_DESCRIPTION_A, std::string("cannot load \"") + FAKE_DESCRIPTION_A +
                                 "\": it is not an ELF shared object (it does not start with the ELF signature)"},
        {noFactory, "cannot load \"" + noFactory + "\": it does not export MP_GetFactory"},
        // A program: position-independent or not, as it was linked.
        {"/proc/self/exe", "cannot load \"/proc/self/exe\": it is not an ELF shared object: it is ", false},
    };
    for (const auto& c : cases) {
        try {
            // Construction must throw a HostError; reaching the next line fails the case.
            ModuleFile file(c.path);
            ADD_FAILURE() << "loaded " << c.path;
        } catch (const HostError& e) {
            const std::string message = e.what();
            if (c.whole)
                EXPECT_EQ(message, c.expected);
            else
                EXPECT_TRUE(message.starts_with(c.expected)) << message;
        }
    }
}

TEST(ModuleFile, TwoModuleFilesStayIndependent) {
    ModuleFile a(FAKE_A_KVX), b(FAKE_B_KVX);
    // Distinct factories from files of the same kind show that each file was loaded on its own.
    EXPECT_NE(a.factory(), b.factory());
    ASSERT_NE(a.factory2(), nullptr);
    EXPECT_EQ(a.buildInfo().sdkVersion, 7);
    EXPECT_EQ(a.buildInfo().text, u"Fake build Fake A");
    EXPECT_EQ(b.buildInfo().text, u"Fake build Fake B");

    void* out = nullptr;
    // A's factory refuses a class name that only B provides.
    EXPECT_EQ(a.factory()->createModule(u"Fake B", mp::PART_PROCESSOR, nullptr, &out), mp::MP_NOSUPPORT);

    // Each file counts the instances it created in its own static: two in A, one in B.
    InstanceOptions options;
    options.blockSize = 8;
    ProcessorInstance a1(a.factory(), fakeDescription(FAKE_DESCRIPTION_A), options);
    ProcessorInstance a2(a.factory(), fakeDescription(FAKE_DESCRIPTION_A), options);
    ProcessorInstance b1(b.factory(), fakeDescription(FAKE_DESCRIPTION_B), options);
    for (auto* instance : {&a1, &a2, &b1}) instance->renderBlock();
    // The pin index from a2 is reused for b1, so both descriptions must give "Out" the same index.
    const int32_t out1 = a2.pinIndex("Out");
    // 2.25 is A's instance count of 2 plus the default 0.25 on In; B's 1.25 is its count of 1 plus
    // 0.25.
    EXPECT_EQ(a2.output(out1)[0], 2.25f);  // In defaults to 0.25
    EXPECT_EQ(b1.output(out1)[0], 1.25f);
}

TEST(AllocationCounter, CountsAllocationsInsideAModuleFile) {
    ModuleFile file(FAKE_A_KVX);
    InstanceOptions options;
    options.blockSize = 32;
    ProcessorInstance instance(file.factory(), fakeDescription(FAKE_DESCRIPTION_A), options);
    const int32_t allocate = instance.pinIndex("Allocate");
    // The event lands at sample 32 * 4 = 128, the first sample of the fifth 32-sample block, so
    // blocks 1 to 4 see Allocate still false.
    instance.setBool(allocate, true, 32 * 4);
    EXPECT_EQ(kvtest::processBlockAllocations(instance, 3), 0);  // blocks 1..3
    EXPECT_EQ(kvtest::processBlockAllocations(instance, 3), 3);  // 4 warms up, 5..7 allocate once each
}

// Every way to allocate is counted once inside a scope, under AddressSanitizer
// (its allocator hooks) as in the plain build (the replaced functions).
TEST(AllocationCounter, CountsEveryKindOfAllocationInTheTestProgram) {
    // Storing each pointer in a volatile static makes it observable, so the compiler cannot drop
    // an allocation paired with its free.
    static void* volatile sink = nullptr;
    struct Case {
        const char* name;
        void (*allocateAndFree)();
    } cases[] = {
        {"malloc",
         [] {
             sink = std::malloc(8);
             std::free(sink);
         }},
        {"calloc",
         [] {
             sink = std::calloc(4, 8);
             std::free(sink);
         }},
        {"realloc",
         [] {
             sink = std::realloc(nullptr, 24);
             std::free(sink);
         }},
        {"aligned_alloc",
         [] {
             sink = std::aligned_alloc(64, 128);
             std::free(sink);
         }},
        {"posix_memalign",
         [] {
             void* p = nullptr;
             // posix_memalign reports failure through its return value and leaves p unset, so
             // nothing is freed.
             if (posix_memalign(&p, 64, 128) != 0) return;
             sink = p;
             std::free(sink);
         }},
        {"new",
         [] {
             sink = new int(1);
             delete static_cast<int*>(sink);
         }},
        {"new[]",
         [] {
             sink = new int[3];
             delete[] static_cast<int*>(sink);
         }},
        {"nothrow new",
         [] {
             sink = new (std::nothrow) int(2);
             delete static_cast<int*>(sink);
         }},
        {"aligned new",
         [] {
             // An alignment of 64 exceeds the default new alignment on common platforms, so the
             // align_val_t form of operator new is called.
             struct alignas(64) Wide {
                 char bytes[64];
             };
             sink = new Wide;
             delete static_cast<Wide*>(sink);
         }},
    };
    for (const auto& c : cases) {
        // A new scope per case keeps each count to that case's single allocation.
        kvtest::AllocationScope scope;
        c.allocateAndFree();
        EXPECT_EQ(scope.count(), 1) << c.name;
    }
}

TEST(ProcessorInstance, RenderingAllocatesNothingAfterWarmUp) {
    ModuleFile file(FAKE_A_KVX);
    InstanceOptions options;
    options.blockSize = 16;
    ProcessorInstance instance(file.factory(), fakeDescription(FAKE_DESCRIPTION_A), options);
    const int32_t in = instance.pinIndex("In");
    // The events fall in different 16-sample blocks: 20 in block 2, 40 in block 3 and 70 in block
    // 5. All of them land within the 160 samples rendered below.
    instance.setAudioSignal(in, std::vector<float>(100, 0.5f), 20);
    instance.setAudioConstant(in, 1.0f, 70);
    instance.setValueText(instance.pinIndex("Allocate"), "false", 40);
    // Ten blocks go through every scheduled change before counting starts.
    instance.render(16 * 10);  // room for the collected output of the counted blocks
    instance.clearOutputs();
    // Eight counted blocks stay within the ten blocks of output space made above.
    EXPECT_EQ(kvtest::allocationsAfterWarmUp([&] { instance.renderBlock(); }, 8), 0);
}
