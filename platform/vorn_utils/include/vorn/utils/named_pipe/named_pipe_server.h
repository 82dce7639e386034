// vorn::utils::NamedPipeServer: the listening end of a named pipe, on this platform a local stream
// socket whose file is the pipe name in the user's runtime folder (runtime_folder.h), which no other user
// can make files in: nobody else can take the socket's name, or its lock file's, before the server comes.
//
// Rules the callers rely on:
// - listen() fails with the runtime folder's error when that folder cannot be used (made, or found to be
//   a private folder of this user), ENAMETOOLONG when the socket file's path does not fit a socket
//   address, EINVAL for an empty pipe name or one with a '/'.
// - The socket file is reachable by its owner only (mode 0600): another user can neither connect nor
//   read what is sent.
// - listen() never takes over a pipe that is in use: a socket file on which a server answers makes it
//   fail with EADDRINUSE; a file on which nothing answers (left by a process that died) is removed
//   first. Two processes listening at once are serialised by a lock file beside the socket
//   ("<socket file>.lock", there only while a listen() runs), so both can never find the same stale file
//   and each remove the other's.
// - listen() never touches a file of another user at either path, stale or not (only root could have
//   put one in the folder): it answers kOtherUserError (named_pipe_socket.h).
// - accept() waits at most its time-out and answers kTimedOutError when nobody came, or at once after
//   wakeUp(), which any thread may call at any time while the server exists: a wake-up that finds no
//   accept() waiting ends the next one, so a server thread that checks a stop flag before each accept()
//   and is woken after setting it never sleeps through the stop.
// - The socket file is removed when the server is destroyed or listens again.
//
//     vorn::utils::NamedPipeServer server;
//     if (server.listen("waypoint-alice") != 0) return;
//     vorn::utils::NamedPipeSocket* socket = nullptr;
//     if (server.accept(&socket, 1000) == 0) { serve(socket); delete socket; }
#pragma once

#include <string>

#include <vorn/utils/named_pipe/named_pipe_socket.h>

namespace vorn::utils {

class NamedPipeServer
{
public:
    NamedPipeServer();
    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    SystemError::ErrorCode listen(const std::string& pipeName);
    // On 0, *socket is a new connection that the caller owns and deletes.
    SystemError::ErrorCode accept(NamedPipeSocket** socket, int timeoutMs);
    void close();
    // Ends the accept() that waits now, or else the next one, with kTimedOutError.
    void wakeUp();

    // The socket file while listening, else empty.
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
    // An eventfd that wakeUp() signals and accept() polls besides the socket; it lives as long as the
    // server, so that a wake-up from another thread never meets a closed or reused descriptor.
    const int m_wakeFd;
};

} // namespace vorn::utils
