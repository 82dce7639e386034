// What the scale benchmark reads about its own process: its threads, its resident memory, and the
// limit on open files that a thousand camera connections run into.
//
//     raiseFileLimit();                       // before the first connection
//     const std::size_t before = residentBytes();
//     ... create the agents ...
//     const double perAgent = double(residentBytes() - before) / agents;
//
// Both figures come from /proc/self, so they count whatever the process holds, the plugin's threads and
// memory as much as the benchmark's own.
#pragma once

#include <cstddef>
#include <string>

namespace vorn::bench::scale {

/** The threads of this process now (the entries of /proc/self/task); 0 when it cannot be read. */
std::size_t threadCount();

/** Resident memory of this process now, in bytes (VmRSS of /proc/self/status); 0 when unreadable. */
std::size_t residentBytes();

/** The most resident memory this process has had so far, in bytes (VmHWM); 0 when unreadable. */
std::size_t peakResidentBytes();

/** Heap memory in use now (malloc's blocks, mapped ones included), in bytes; 0 where malloc does not say. */
std::size_t heapBytesInUse();

/** The system's load average over the last minute, as /proc/loadavg gives it; empty when unreadable. */
std::string loadAverage();

/** CPU time this process has used so far, its threads' user and system time together, in seconds. */
double cpuSeconds();

/**
 * Raises the soft limit on open files to the hard one: every agent holds a socket, and the usual soft
 * limit of 1024 is below what a thousand cameras need. Empty on success, else what failed.
 */
std::string raiseFileLimit();

/** The soft limit on open files now. */
std::size_t openFileLimit();

/**
 * The machine's limits that many connections on the loopback run into, as a line for the reader: the
 * ephemeral ports (net.ipv4.ip_local_port_range, per source address and receiver), the accept queue
 * (net.core.somaxconn) and the open files of a process.
 */
std::string connectionLimits();

/** Connections the machine dropped so far because an accept queue was full (TcpExt ListenOverflows). */
std::size_t listenOverflows();

/** "EMFILE" for EMFILE, the number where the name is unknown. */
std::string errnoName(int error);

} // namespace vorn::bench::scale
