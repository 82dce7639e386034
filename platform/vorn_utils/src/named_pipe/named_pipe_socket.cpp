/*
 * Gives each end of a local stream connection its own descriptor, found by name in the user's
 * runtime folder. A socket holds one descriptor, -1 when closed, and every operation on a closed
 * one returns EBADF. connectToServerSync turns the name into a path and retries connect() while
 * the server's backlog is full, until a deadline. It keeps the descriptor only once the peer's
 * user id matches. read() waits with poll() and then does a single recv(), while write() loops
 * until every byte is sent.
 */
#include <vorn/utils/named_pipe/named_pipe_socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vorn/utils/runtime_folder.h>

#include "socket_address.h"

namespace vorn::utils {

std::string namedPipePath(const std::string& pipeName)
{
    // The find use never makes the folder. The path comes back whenever the folder is named, even
    // if it is unusable, so connect() then fails on the path itself.
    const RuntimeFolder folder = userRuntimeFolder(RuntimeFolderUse::find);
    return folder.path.empty() ? std::string() : folder.path + "/" + pipeName;
}

NamedPipeSocket::NamedPipeSocket(int fd)
    : m_fd(fd)
{}

NamedPipeSocket::~NamedPipeSocket()
{
    close();
}

// Resetting to -1 lets close() run twice harmlessly, as the destructor and connectToServerSync
// both call it.
void NamedPipeSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

// Who runs the server at the other end: the system records it when the server listens, so neither the
// socket file nor anything the server sends can lie about it.
SystemError::ErrorCode checkServerUser(int fd, uid_t serverUser)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return static_cast<SystemError::ErrorCode>(errno);
    return credentials.uid == serverUser ? SystemError::noError : kOtherUserError;
}

} // namespace

SystemError::ErrorCode NamedPipeSocket::connectToServerSync(const std::string& pipeName, int timeoutMs)
{
    // By default the server must run as this process's effective user.
    return connectToServerSync(pipeName, timeoutMs, ::geteuid());
}

SystemError::ErrorCode NamedPipeSocket::connectToServerSync(const std::string& pipeName, int timeoutMs,
                                                            uid_t serverUser)
{
    // A failed attempt leaves the socket closed, with no earlier connection kept.
    close();
    const std::string path = namedPipePath(pipeName);
    if (path.empty())
        return ENOENT;
    sockaddr_un address{};
    if (!detail::makeSocketAddress(path, &address))
        return ENAMETOOLONG;
    // A timeout of 0 or less gives one attempt only: after the first EAGAIN the deadline has
    // already passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return static_cast<SystemError::ErrorCode>(errno);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            // The descriptor is stored only after this check passes, so a server run by another
            // user leaves m_fd at -1.
            const SystemError::ErrorCode checked = checkServerUser(fd, serverUser);
            if (checked != SystemError::noError) {
                ::close(fd);
                return checked;
            }
            m_fd = fd;
            return SystemError::noError;
        }
        const int error = errno;
        ::close(fd);
        // A full backlog (EAGAIN on local sockets) clears as the server accepts: try again until the
        // deadline, as a client of a busy pipe waits for a free instance.
        if (error != EAGAIN)
            return static_cast<SystemError::ErrorCode>(error);
        // Attempts are about 1 ms apart, so a 50 ms timeout allows roughly 50 of them.
        if (std::chrono::steady_clock::now() >= deadline)
            return kTimedOutError;
        ::usleep(1000);
    }
}

SystemError::ErrorCode NamedPipeSocket::read(void* buffer, unsigned size, unsigned* bytesRead, int timeoutMs)
{
    *bytesRead = 0;
    if (m_fd < 0)
        return EBADF;
    pollfd entry{m_fd, POLLIN, 0};
    for (;;) {
        // A negative timeout waits without limit. After EINTR the full timeout starts again, so
        // the total wait can exceed timeoutMs.
        const int ready = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return static_cast<SystemError::ErrorCode>(errno);
        if (ready == 0)
            return kTimedOutError;
        break;
    }
    for (;;) {
        // A single recv() may return fewer than size bytes. A return of 0 means the peer ended its
        // writing, reported as success with *bytesRead 0.
        const ssize_t received = ::recv(m_fd, buffer, size, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0)
            return static_cast<SystemError::ErrorCode>(errno);
        *bytesRead = static_cast<unsigned>(received);
        return SystemError::noError;
    }
}

SystemError::ErrorCode NamedPipeSocket::write(const void* data, unsigned size, unsigned* bytesWritten)
{
    *bytesWritten = 0;
    if (m_fd < 0)
        return EBADF;
    const char* bytes = static_cast<const char*>(data);
    // send() may take only part of the data, so the loop resumes at the offset. For example, 60 of
    // 100 bytes sent leaves 40 for the next call.
    while (*bytesWritten < size) {
        // MSG_NOSIGNAL: a peer that went away is an error code here, not a SIGPIPE for the process.
        const ssize_t sent = ::send(m_fd, bytes + *bytesWritten, size - *bytesWritten, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return static_cast<SystemError::ErrorCode>(errno);
        *bytesWritten += static_cast<unsigned>(sent);
    }
    return SystemError::noError;
}

SystemError::ErrorCode NamedPipeSocket::flush()
{
    // send() hands data straight to the socket, so there is nothing buffered here. Only an open
    // socket is checked.
    return m_fd < 0 ? EBADF : SystemError::noError;
}

SystemError::ErrorCode NamedPipeSocket::shutdownWrite()
{
    if (m_fd < 0)
        return EBADF;
    // The peer's next read gets 0 bytes after the data already sent, while this end can still
    // read.
    return ::shutdown(m_fd, SHUT_WR) == 0 ? SystemError::noError : static_cast<SystemError::ErrorCode>(errno);
}

} // namespace vorn::utils
