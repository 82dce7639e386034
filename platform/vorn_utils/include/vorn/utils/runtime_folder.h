// vorn::utils::userRuntimeFolder(): the folder where this user's programs keep their local sockets and
// lock files: one that no other local user can make, replace or remove anything in, so that nobody else
// can take a socket's or a lock's name first and keep a program from serving.
//
// The folder is the first of:
// - $XDG_RUNTIME_DIR, when it names (by an absolute path, not through a link) a folder of this process's
//   effective user that nobody else may enter or write (mode 0700 or narrower), as the system's session
//   manager makes it; one that is not is passed over, never changed;
// - else "<home>/.vorn-runtime" (kFallbackFolderName), <home> being $HOME when that is an absolute folder
//   other than the filesystem root, else the home folder of the user's entry in the user database. It is
//   made with mode 0700 when it is missing (RuntimeFolderUse::make), and it must be a folder of the user,
//   not a link; a mode wider than 0700 is narrowed, since the folder is the user's own.
// There is no fallback in the shared temp folder: anyone may make the name there first.
//
//     const vorn::utils::RuntimeFolder folder = vorn::utils::userRuntimeFolder(vorn::utils::RuntimeFolderUse::make);
//     if (!folder.usable())
//         return report(folder.problem);      // says which folder and why
//     bind(folder.path + "/my-socket");
#pragma once

#include <string>

#include <vorn/utils/system_error.h>

namespace vorn::utils {

// The name of the fallback folder in the home folder.
inline constexpr char kFallbackRuntimeFolderName[] = ".vorn-runtime";

enum class RuntimeFolderUse {
    find, //< Only look: a missing fallback folder is unusable (ENOENT), and nothing is made or changed.
    make, //< Make the fallback folder when it is missing, and narrow its mode to 0700.
};

struct RuntimeFolder
{
    // The folder chosen, without a trailing '/'; set even when it is unusable (so that a client can still
    // name the files in it), empty only when there is no home folder either.
    std::string path;
    // 0 when the folder can be used; kOtherUserError (named_pipe_socket.h) when it belongs to another user.
    SystemError::ErrorCode error = SystemError::noError;
    // Why it cannot be used, for a message: names the folder and the reason.
    std::string problem;

    bool usable() const { return error == SystemError::noError; }
};

RuntimeFolder userRuntimeFolder(RuntimeFolderUse use);

} // namespace vorn::utils
