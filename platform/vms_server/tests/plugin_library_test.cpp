/*
 * Checks how PluginLibrary loads a plugin library, names it and counts the objects it makes. Each
 * load gets a RegistryLedger that counts the library's live objects. The ledger must be clean once
 * everything is released, and its registry is deleted at unload. A second load of a loaded path is
 * refused until unload() has run. Loading and unloading must start no thread and leave none
 * behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <vorn/sdk/analytics/i_plugin.h>
#include <vorn/testing/thread_count.h>
#include <vorn/vms_server/host_services.h>
#include <vorn/vms_server/plugin_library.h>

namespace vorn::vms_server {
namespace {

// Gives each load a fresh ledger, for tests that never look at what it counts.
std::unique_ptr<PluginLibrary> load(const std::string& path, std::string* error)
{
    return PluginLibrary::load(path, std::make_shared<RegistryLedger>(), error);
}

TEST(PluginLibrary, LoadFailuresSayWhy)
{
    struct Row
    {
        const char* name;
        std::string path;
        std::vector<std::string> expectedParts;
    };
    // Every expected part must appear in the error. This test's own source file exists but is no
    // library, so its error must still name the file.
    const Row rows[] = {
        {"missing file",
         "/nonexistent/libnothing.so",
         {"Cannot load plugin library /nonexistent/libnothing.so", "No such file or directory"}},
        {"not a shared library", __FILE__, {"Cannot load plugin library", "plugin_library_test.cpp"}},
        {"library without entry points", VMS_HOST_NOT_A_PLUGIN_PATH, {"has no entry point vornLibContext"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        // A failed load returns no library and leaves its reason in the error.
        EXPECT_EQ(load(row.path, &error), nullptr);
        for (const auto& part : row.expectedParts)
            EXPECT_NE(error.find(part), std::string::npos) << error;
    }
}

TEST(PluginLibrary, LoadsNamesAndAccountsForEveryObject)
{
    auto ledger = std::make_shared<RegistryLedger>();
    std::string error;
    auto library = PluginLibrary::load(VMS_HOST_TEST_PLUGIN_PATH, ledger, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(library->contextName(), "vms_host_test_plugin");
    EXPECT_EQ(library->sdkVersion(), "5.1.4 R1");
    EXPECT_TRUE(library->hasCreatePluginByIndex());

    {
        // One library context per library: a second load would give the new ledger nothing to see.
        std::string secondError;
        EXPECT_EQ(load(VMS_HOST_TEST_PLUGIN_PATH, &secondError), nullptr);
        EXPECT_NE(secondError.find("already loaded"), std::string::npos) << secondError;
    }

    {
        // The library offers plugins at indices 0 and 1 only. Index 2 and -1 give nothing, and the
        // ledger counts just the two that were made.
        auto first = library->createPlugin(0);
        auto second = library->createPlugin(1);
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_FALSE(library->createPlugin(2));
        EXPECT_FALSE(library->createPlugin(-1));
        EXPECT_EQ(ledger->liveCount(), 2);

        auto plugin = sdk::queryInterface<sdk::analytics::IPlugin>(first);
        ASSERT_TRUE(plugin);
        // The HostServices object made here is a temporary that ends with this statement, before
        // obtainEngine is called.
        plugin->attachHostServices(sdk::makePtr<HostServices>().get());
        sdk::Result<sdk::analytics::IEngine*> engine;
        plugin->obtainEngine(&engine);
        ASSERT_TRUE(engine.isOk());
        // The engine is the third live object. Releasing it, and leaving this block with first and
        // second, brings the count back to zero.
        EXPECT_EQ(ledger->liveCount(), 3);
        engine.value->release();
    }
    EXPECT_TRUE(ledger->isClean()) << ledger->report();
    // An empty string is what a successful unload returns here. The ledger is checked again after
    // it, because unload ends the library context.
    EXPECT_EQ(library->unload(), "");
    EXPECT_TRUE(ledger->registryDeleted()) << "the library context deletes the registry at unload";
    EXPECT_TRUE(ledger->isClean()) << ledger->report();

    // Unloaded for good: it loads afresh.
    auto again = load(VMS_HOST_TEST_PLUGIN_PATH, &error);
    // After unload the same path loads again, unlike the refused second load above.
    EXPECT_NE(again, nullptr) << error;
}

TEST(PluginLibrary, SinglePluginLibraryOffersIndexZeroOnly)
{
    auto ledger = std::make_shared<RegistryLedger>();
    std::string error;
    // The last argument sets the context name. This library has no by-index entry point, so only
    // index 0 gives a plugin.
    auto library = PluginLibrary::load(VMS_HOST_SINGLE_TEST_PLUGIN_PATH, ledger, &error, "single");
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(library->contextName(), "single");
    EXPECT_FALSE(library->hasCreatePluginByIndex());
    EXPECT_TRUE(library->createPlugin(0));
    EXPECT_FALSE(library->createPlugin(1));
    EXPECT_TRUE(ledger->isClean()) << ledger->report();
}

// A server may load a plugin library and never give it a camera: loading it starts no thread, and unloading
// it leaves none behind.
TEST(PluginLibrary, LoadingAndUnloadingLeaveTheThreadsAsTheyWere)
{
    const char* const paths[] = {LARKSPUR_PLUGIN_PATH, HORNBEAM_PLUGIN_PATH, QUILLWORT_PLUGIN_PATH};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // The count is taken before loading and must match both after loading and after unloading
        // each library.
        const std::size_t before = vorn::testing::threadCount();
        std::string error;
        auto library = load(path, &error);
        ASSERT_NE(library, nullptr) << error;
        EXPECT_EQ(vorn::testing::threadCount(), before) << "threads started by loading the library";
        EXPECT_EQ(library->unload(), "");
        EXPECT_EQ(vorn::testing::threadCount(), before) << "threads left by the library";
    }
}

} // namespace
} // namespace vorn::vms_server
