// What the system's user database says of the process's user: its home folder, for the programs that need
// one where $HOME names none, and its name, for the names of the user's own sockets.
//
//     std::string home = homeVariable;                         // $HOME, when it names a home
//     if (home.empty())
//         home = vorn::utils::userDatabaseHome();     // may be empty too: then there is none
//     const std::string user = vorn::utils::userDatabaseName();   // empty: name it by its id
//
// The user is the process's effective user: the one who owns the files and sockets the process makes, and
// the one `id -un` names. The texts are the entry's as they stand (a home may be relative or the filesystem
// root); the caller decides what it accepts.
#pragma once

#include <string>

namespace vorn::utils {

// The home folder of the effective user's entry (getpwuid_r); empty when the user has no entry, the entry
// has no home folder or the database cannot be read.
std::string userDatabaseHome();

// The name of the effective user's entry; empty when the user has no entry or it has no name.
std::string userDatabaseName();

} // namespace vorn::utils
