// vorn::testing::threadCount, threadsBesides: the threads the process runs now, as the system lists them, for
// tests that check that something starts no thread, or that the threads it started have ended.
//
//     const std::size_t before = vorn::testing::threadCount();
//     auto library = PluginLibrary::load(path, ledger, &error);
//     EXPECT_EQ(vorn::testing::threadCount(), before);
//
// Where other threads of the process may end meanwhile (those of earlier tests in the program), the threads
// that something started are those besides the ones that ran before it:
//
//     const std::set<long> before = vorn::testing::threadIds();
//     WorkPool::Lane lane(&pool);
//     EXPECT_EQ(vorn::testing::threadsBesides(before).size(), pool.size());
//
// A thread is listed until it has returned: one that was asked to end is waited for with waitUntil().
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vorn::testing {

inline std::set<long> threadIds()
{
    std::set<long> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(task.path().filename().string()));
    return ids;
}

inline std::size_t threadCount()
{
    return threadIds().size();
}

// The threads that run now and are not among `before`.
inline std::vector<long> threadsBesides(const std::set<long>& before)
{
    const std::set<long> now = threadIds();
    std::vector<long> besides;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(besides));
    return besides;
}

} // namespace vorn::testing
