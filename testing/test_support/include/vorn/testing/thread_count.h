// vorn::testing::threadCount: the threads the process runs now, as the system lists them, for tests that
// check that something starts no thread, or that the threads it started have ended.
//
//     const std::size_t before = vorn::testing::threadCount();
//     auto library = PluginLibrary::load(path, ledger, &error);
//     EXPECT_EQ(vorn::testing::threadCount(), before);
//
// A thread is listed until it has returned: one that was asked to end is waited for with waitUntil().
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace vorn::testing {

inline std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

} // namespace vorn::testing
