#include "process_figures.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorn::bench::scale {

std::size_t threadCount()
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return error ? 0 : count;
}

namespace {

// A figure in kB of /proc/self/status ("VmRSS:	   12345 kB"), in bytes; 0 when unreadable.
std::size_t statusKilobytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0 && line.size() > name.size() && line[name.size()] == ':')
            return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
}

std::string firstLine(const char* path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

std::size_t residentBytes()
{
    return statusKilobytes("VmRSS");
}

std::size_t peakResidentBytes()
{
    return statusKilobytes("VmHWM");
}

std::size_t heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string oneMinute;
    file >> oneMinute;
    return oneMinute;
}

double cpuSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("getrlimit: ") + std::strerror(errno);
    if (limit.rlim_cur == limit.rlim_max)
        return {};
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("setrlimit: ") + std::strerror(errno);
    return {};
}

std::size_t openFileLimit()
{
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<std::size_t>(limit.rlim_cur) : 0;
}

std::string connectionLimits()
{
    std::istringstream range(firstLine("/proc/sys/net/ipv4/ip_local_port_range"));
    std::size_t low = 0;
    std::size_t high = 0;
    range >> low >> high;
    return "ephemeral ports " + std::to_string(high >= low ? high - low + 1 : 0) +
           " per source address and receiver, accept queues at most " + firstLine("/proc/sys/net/core/somaxconn") +
           ", open files " + std::to_string(openFileLimit()) + " a process";
}

std::size_t listenOverflows()
{
    // Pairs of lines: "TcpExt: <names>" then "TcpExt: <values>".
    std::ifstream netstat("/proc/net/netstat");
    std::string names;
    std::string values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.rfind("TcpExt:", 0) != 0)
            continue;
        std::istringstream nameWords(names);
        std::istringstream valueWords(values);
        std::string name;
        std::string value;
        while (nameWords >> name && valueWords >> value) {
            if (name == "ListenOverflows")
                return std::stoull(value);
        }
    }
    return 0;
}

std::string errnoName(int error)
{
    const char* name = ::strerrorname_np(error);
    return name ? name : std::to_string(error);
}

} // namespace vorn::bench::scale
