#include "home_folder.h"

#include <gtest/gtest.h>

namespace vorn::vms::waypoint {
namespace {

// HOME when it names a folder the launcher may keep its files below, else the user database's home, else
// none: never the filesystem root, never a folder relative to wherever the launcher runs.
TEST(HomeFolder, HomeOrTheUserDatabasesOrNone)
{
    struct Row
    {
        const char* name;
        QByteArray home;
        QByteArray database;
        QString expected;
        bool asksTheDatabase;
    };
    const Row rows[] = {
        {"HOME", "/home/alice", "/home/db", "/home/alice", false},
        {"HOME unset", "", "/home/db", "/home/db", true},
        {"HOME the root", "/", "/home/db", "/home/db", true},
        {"HOME the root, spelled otherwise", "//..//", "/home/db", "/home/db", true},
        {"HOME relative", "alice", "/home/db", "/home/db", true},
        {"no entry in the database", "", "", "", true},
        {"the database's home the root", "", "/", "", true},
        {"the database's home relative", "", "home", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int lookups = 0;
        const QString home = homeFolder(row.home, [&] {
            ++lookups;
            return row.database;
        });
        EXPECT_EQ(home, row.expected);
        EXPECT_EQ(lookups, row.asksTheDatabase ? 1 : 0);
    }
}

} // namespace
} // namespace vorn::vms::waypoint
