// ScaleCamera: one fake camera of the scale benchmark, as a plugin's scenario makes it. The benchmark
// runs many of them in a process of their own (CameraFarm) and drives them through this interface
// alone, so another plugin needs only its own camera class and scenario (see larkspur_scale.cpp):
//
//     class MyCamera final: public ScaleCamera
//     {
//         CameraDescription description() const override { return {.url = m_fake.url(), ...}; }
//         bool waitUntilLive(Deadline deadline) override { return m_fake.waitForSubscription(deadline); }
//         void push(std::uint32_t sequence, PushDone done) override { m_fake.pushCarrying(sequence, done); }
//     };
//
// The farm pushes open loop: it calls push() when the push is due, whatever earlier pushes still wait for,
// so push() must return at once and leave the sending to a thread or a loop (the camera seat's push loop);
// it reports how the push went through `done`, once, from any thread. The farm calls description() and
// waitUntilLive() from one thread, push() from its push loops' threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace vorn::bench::scale {

/** What the server knows of a camera before it asks the plugin for a device agent. */
struct CameraDescription
{
    std::string vendor;
    std::string model;
    std::string url;
    std::string login;
    std::string password;
    /** Device agent settings the server applies before it selects the metadata types (ports, ...). */
    std::vector<std::pair<std::string, std::string>> settings;
};

/** Where the farm puts a camera. */
struct CameraSeat
{
    std::size_t index = 0;
    /** The camera's own loopback address (127.x.y.z), for a camera whose URL and pushes carry it. */
    std::string host;
    /** A loop of the farm's that runs on a thread of its own: for the camera's push I/O. */
    boost::asio::io_context* pushLoop = nullptr;
    /** The camera's share of the farm's descriptors: the connections it may hold at once. */
    std::size_t maxConnections = 1;
};

/** How a push went, from the camera's side. */
struct PushResult
{
    enum class Outcome : std::uint8_t {
        sent,       //< Written (and answered, where the protocol answers).
        failed,     //< Refused, closed, not answered in time, or no live connection to send on.
        cutByLimit, //< The camera's own machine had no room for it: a descriptor, a port (`error`).
    };
    Outcome outcome = Outcome::failed;
    int error = 0;       //< The errno of a limit.
    bool waited = false; //< It waited for a connection: its camera had its share of them open.
};

using PushDone = std::function<void(PushResult)>;

class ScaleCamera
{
public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~ScaleCamera() = default;

    virtual CameraDescription description() const = 0;

    /** Waits until the plugin's live channel to this camera is up (registered, subscribed); false on time-out. */
    virtual bool waitUntilLive(Deadline deadline) = 0;

    /**
     * Starts sending one event whose metadata carries `sequence`, so that the receiver can tell which push
     * it is (the scenario's sequenceOf() reads it back), and returns without waiting for it.
     */
    virtual void push(std::uint32_t sequence, PushDone done) = 0;

    /**
     * Where the server receives this camera's pushes, host and port; none for a camera that pushes over a
     * connection of the server's. Valid once live.
     */
    virtual std::pair<std::string, std::uint16_t> receiver() const { return {}; }
};

} // namespace vorn::bench::scale
