// The monitor hands its camera's host to the subscription's receiver: the camera's pushes keep their room
// while other addresses fill the receiver's bound with stalled bodies.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <vorn/testing/wait_until.h>
#include <vorn/utils/scaled_clock.h>

#include "agent_test_support.h"

namespace hornbeam_test {
namespace {

// A connection from `from` to the receiver that sends the header of a body of `size` bytes and all but its
// last byte, then stalls.
class StalledPush
{
public:
    StalledPush(const std::string& from, int port, std::size_t size)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in receiver{};
        receiver.sin_family = AF_INET;
        receiver.sin_port = htons(static_cast<std::uint16_t>(port));
        receiver.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&receiver), sizeof(receiver)) != 0)
            return;
        const std::string bytes = "POST /LAPI/V1.0/System/Event/Notification/Structure HTTP/1.1\r\nHost: x\r\n"
                                  "Content-Length: " +
                                  std::to_string(size) + "\r\n\r\n" + std::string(size - 1, 's');
        // The receiver may close it on the way once its bound is reached.
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t now = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (now <= 0)
                return;
            sent += static_cast<std::size_t>(now);
        }
    }
    ~StalledPush()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StalledPush(const StalledPush&) = delete;
    StalledPush& operator=(const StalledPush&) = delete;

private:
    int m_fd = -1;
};

TEST(ReceiverCameraRoom, TheCamerasStructurePushesGetThroughBesideStalledBodiesOfManyAddresses)
{
    // Real time: no request time-out of the receiver runs out while the stalled bodies are sent.
    const vorn::utils::ScopedTimeScale realTime(1.0);
    AgentFixture fixture;
    fixture.createAgent();
    fixture.select({"vorn.uniview.Motion"}, {"vorn.uniview.Vehicle"});
    ASSERT_TRUE(fixture.events.waitForLiveSubscriptions(1));
    const int port = fixture.events.liveSubscribers().front().port;

    // 60 addresses, each with a body no larger than the camera's push, fill what the receiver holds for
    // all addresses.
    std::vector<std::unique_ptr<StalledPush>> stalled;
    for (int i = 0; i < 60; ++i)
        stalled.push_back(std::make_unique<StalledPush>("127.0.0." + std::to_string(2 + i), port, 1024 * 1024));

    // The camera pushes from the host of its URL.
    std::string structure =
        R"({"TimeStamp":1700000001,"StructureInfo":{"ObjInfo":{"VehicleInfoList":[{"ID":3,"Position":"0,0;5000,5000"}]}},"Pad":")";
    structure += std::string(1400 * 1000, 'p') + "\"}";
    int answered = 0;
    for (int i = 0; i < 3; ++i)
        answered += fixture.events.pushStructure(structure);
    EXPECT_EQ(answered, 3);
}

} // namespace
} // namespace hornbeam_test
