// vms_plugin_host: loads an analytics plugin library as the VMS server does and prints what the plugin
// does, one JSON object per line; run it without arguments for the usage text.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vorn/utils/log/log_level.h>
#include <vorn/vms_server/host_options.h>
#include <vorn/vms_server/json_line_writer.h>
#include <vorn/vms_server/plugin_host.h>

namespace {

// The stop signals are blocked in every thread (the plugin's threads inherit the mask) and taken by a
// thread of their own. The first asks the run to end: the wait for a stop returns at once, now or when it
// begins, and everything is released as usual. A plugin may hold the run in a call to a silent camera for
// a minute before that, so a second one ends the process at once, by the signal itself.
class StopSignals
{
public:
    explicit StopSignals(bool announce)
        : m_announce(announce)
    {
        const sigset_t signals = takenSignals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        m_thread = std::thread([this] { take(); });
    }

    ~StopSignals()
    {
        // Ends the taking thread, which waits for this signal too.
        pthread_kill(m_thread.native_handle(), kEndSignal);
        m_thread.join();
    }

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Returns after `seconds`, or, given none, only once a stop is asked for; at once when it was.
    void waitForStop(std::optional<double> seconds)
    {
        std::unique_lock lock(m_mutex);
        if (!seconds) {
            m_stopAsked.wait(lock, [this] { return m_stop; });
            return;
        }
        using namespace std::chrono;
        m_stopAsked.wait_for(lock, duration_cast<nanoseconds>(duration<double>(*seconds)), [this] { return m_stop; });
    }

private:
    static constexpr int kEndSignal = SIGUSR1;

    static sigset_t takenSignals()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, kEndSignal);
        return signals;
    }

    void take()
    {
        const sigset_t signals = takenSignals();
        int signal = 0;
        if (sigwait(&signals, &signal) != 0 || signal == kEndSignal)
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopAsked.notify_all();
        if (m_announce)
            std::fputs("vms_plugin_host: Stopping; a second SIGINT or SIGTERM ends the run at once\n", stderr);

        if (sigwait(&signals, &signal) != 0 || signal == kEndSignal)
            return;
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
    }

    const bool m_announce;
    std::mutex m_mutex; //< Guards m_stop.
    std::condition_variable m_stopAsked;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    using vorn::vms_server::HostOptions;
    using vorn::vms_server::PluginHost;

    HostOptions options;
    const std::string error = HostOptions::parse(std::vector<std::string>(argv + 1, argv + argc), &options);
    if (options.help) {
        std::fputs(HostOptions::usage().c_str(), stdout);
        return PluginHost::kExitOk;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "vms_plugin_host: %s\n\n%s", error.c_str(), HostOptions::usage().c_str());
        return PluginHost::kExitUsage;
    }
    if (options.logLevel)
        vorn::utils::log::setMaxLevel(static_cast<vorn::utils::log::Level>(*options.logLevel));

    // Before any thread of the plugin's starts; the host's own lines of what it does are level 4.
    StopSignals stopSignals(options.logLevel.value_or(PluginHost::kDefaultLogLevel) >= 4);
    vorn::vms_server::JsonLineWriter out(stdout);
    PluginHost host(std::move(options), &out,
                    [&stopSignals](std::optional<double> seconds) { stopSignals.waitForStop(seconds); });
    return host.run();
}
