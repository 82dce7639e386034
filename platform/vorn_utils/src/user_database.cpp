#include <vorn/utils/user_database.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace vorn::utils {

namespace {

// The text that `field` picks from the effective user's entry; empty when there is none.
std::string entryText(char* passwd::*field)
{
    // An entry holds a few short texts; a database that needs more room than this for one has none.
    constexpr std::size_t kMaxEntrySize = 1024 * 1024;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaxEntrySize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !(found->*field))
            return {};
        return found->*field;
    }
}

} // namespace

std::string userDatabaseHome()
{
    return entryText(&passwd::pw_dir);
}

std::string userDatabaseName()
{
    return entryText(&passwd::pw_name);
}

} // namespace vorn::utils
