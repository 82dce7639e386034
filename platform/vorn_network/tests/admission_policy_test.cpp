// The HTTP server's admission policy on plain connections: which one a new connection or a request's bytes
// close, whether a new connection takes a place kept for the camera, and when the shared places are full.
//
// A row's connections are written in the order of their last progress, the longest waiting first, each as
// its address (a letter; C is the camera's), the bytes it holds, and flags: k in a place kept for the camera,
// p its request with a processor. "A5 Ck B2p" is three connections.
#include "../src/http/admission_policy.h"

#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::network::http::detail {
namespace {

using Server = HttpStreamSocketServer;

// Returned by indexOf when the policy names no connection to close; the tables use it as the
// expected victim for rows where none goes.
constexpr int kNone = -1;

// One connection of a row as parse reads it from a word. Its position in the vector is its rank in
// waiting, with index 0 the longest waiting.
struct Open
{
    char address = 'A';
    std::size_t bytes = 0;
    bool kept = false;
    bool processing = false;
};

// Splits the text at whitespace, so an empty row gives no connections. Each word's first character
// is the address, the digits after it are the bytes in decimal, and the k and p flags may come in
// any order. "B10p" gives B holding 10 bytes with a processor.
std::vector<Open> parse(const std::string& text)
{
    std::vector<Open> connections;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // Only the address is set here; bytes and both flags keep their defaults until the loops
        // below find digits or flags.
        Open open{word[0]};
        std::size_t at = 1;
        while (at < word.size() && std::isdigit(static_cast<unsigned char>(word[at])))
            open.bytes = open.bytes * 10 + std::size_t(word[at++] - '0');
        // Characters after the digits other than k and p are skipped, so a stray letter changes
        // nothing.
        for (; at < word.size(); ++at) {
            open.kept = open.kept || word[at] == 'k';
            open.processing = open.processing || word[at] == 'p';
        }
        connections.push_back(open);
    }
    return connections;
}

// An address as the policy tells it from another: one object per letter.
const void* addressOf(char letter)
{
    // Static, so a letter gives the same pointer in every row and every test. The contents are
    // never read; only the addresses are compared.
    static const char letters[26] = {};
    return &letters[letter - 'A'];
}

// What the server would hand the policy: each connection with what its address holds.
struct Row
{
    explicit Row(const std::string& text)
        : connections(parse(text))
    {}

    std::vector<Open> connections;

    // Tells whether the address already has a connection in the row. The newcomer test uses it to
    // pass a null address for a letter the row does not hold.
    bool holdsAny(char address) const
    {
        for (const Open& open : connections)
            if (open.address == address)
                return true;
        return false;
    }
    // Counts the address's connections outside the places kept for the camera. "Ck C C" gives 2
    // for C.
    std::size_t shared(char address) const
    {
        std::size_t count = 0;
        for (const Open& open : connections)
            count += open.address == address && !open.kept ? 1 : 0;
        return count;
    }
    // Sums the bytes of every connection of the address, kept or shared. "A5 B9 A5" gives 10 for
    // A.
    std::size_t pooled(char address) const
    {
        std::size_t bytes = 0;
        for (const Open& open : connections)
            bytes += open.address == address ? open.bytes : 0;
        return bytes;
    }
    auto viewOf() const
    {
        // The lambda keeps this, so it must not outlive the Row. Every view of one letter carries
        // the same shared count and pooled bytes. The camera flag is true only for C, and the last
        // field is true when the connection has no processor.
        return [this](const Open& open) {
            return AdmissionView{addressOf(open.address), open.address == 'C', shared(open.address),
                                 pooled(open.address),    open.bytes,          open.kept,
                                 !open.processing};
        };
    }
    // The pointer difference is only meaningful when the policy returns an element of this same
    // vector, which is the one the tests hand it.
    int indexOf(const Open* victim) const { return victim ? int(victim - connections.data()) : kNone; }
};

// The camera takes a kept place only while fewer than kConnectionsKeptForCamera are taken. Any
// other address takes none, even with all kept places free.
TEST(AdmissionPolicy, NewConnectionTakesTheKeptPlacesOfTheCameraWhileAnyIsFree)
{
    const struct
    {
        const char* name;
        bool camera;
        std::size_t keptConnections;
        bool takes;
    } rows[] = {
        {"the camera's first connection", true, 0, true},
        {"the camera's last kept place", true, Server::kConnectionsKeptForCamera - 1, true},
        {"the camera's kept places all taken", true, Server::kConnectionsKeptForCamera, false},
        {"another address", false, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(takesKeptPlace(row.camera, row.keptConnections), row.takes);
    }
}

// Kept places are subtracted before comparing with kMaxConnections. With kKept kept and
// kMaxConnections + kKept − 1 in all, only kMaxConnections − 1 are shared, so there is still room.
TEST(AdmissionPolicy, SharedPlacesAreFullAtTheCapOutsideTheKeptPlaces)
{
    constexpr std::size_t kKept = Server::kConnectionsKeptForCamera;
    const struct
    {
        const char* name;
        std::size_t connections;
        std::size_t keptConnections;
        bool full;
    } rows[] = {
        {"one below the cap", Server::kMaxConnections - 1, 0, false},
        {"at the cap", Server::kMaxConnections, 0, true},
        {"kept places not counted, one below", Server::kMaxConnections + kKept - 1, kKept, false},
        {"kept places not counted, at the cap", Server::kMaxConnections + kKept, kKept, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sharedPlacesFull(row.connections, row.keptConnections), row.full);
    }
}

TEST(AdmissionPolicy, NewConnectionClosesTheLongestWaitingOfTheAddressThatHoldsTheMost)
{
    const struct
    {
        const char* name;
        const char* connections;
        char newcomer;
        int victim;
    } rows[] = {
        {"a new address: the longest waiting of the one that holds the most", "A B B A B", 'D', 1},
        {"a tie between addresses: the one met first", "B A A B", 'D', 0},
        {"the newcomer counted: its own address's longest waiting", "B A B A", 'A', 1},
        {"another address holds more than the newcomer's would", "A B B B", 'A', 1},
        {"an address as large as the newcomer's would be", "Ap Ap B B B", 'A', 2},
        {"an address smaller than the newcomer's would be loses none", "Ap Ap B B", 'A', kNone},
        {"a connection with a processor stays: the next of its address goes", "Bp A B", 'D', 2},
        {"an address whose every connection is with a processor loses none", "Bp Bp Bp A", 'D', 3},
        {"the camera's kept places are never taken", "Ck Ck Ck A", 'D', 3},
        {"nor for the camera's own newcomer", "Ck Ck", 'C', kNone},
        {"the camera's shared places are not taken for another address", "C C C A", 'D', 3},
        {"the camera's alone: none", "C C C", 'D', kNone},
        {"the camera's newcomer takes the place of its own longest waiting", "A Ck C C A", 'C', 2},
        {"the camera's newcomer takes another address's that holds more", "Ck C B B B", 'C', 2},
        {"nothing that may be closed", "Ap Bp", 'D', kNone},
        {"no connection", "", 'D', kNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Row open(row.connections);
        // An address the row lacks goes in as null, with a count of zero. "A B B A B" with D: B
        // holds 3 against A's 2, so index 1, B's longest waiting, closes.
        const Newcomer newcomer{open.holdsAny(row.newcomer) ? addressOf(row.newcomer) : nullptr,
                                open.shared(row.newcomer)};
        // "Ap Ap B B" with newcomer A: A would hold 3 and B only 2, so none closes. With a third
        // B, B matches A's 3 and its longest waiting, index 2, goes.
        EXPECT_EQ(open.indexOf(victimForConnection(open.connections, open.viewOf(), newcomer)), row.victim);
    }
}

TEST(AdmissionPolicy, BytesCloseTheLongestWaitingOfTheAddressThatHoldsMoreThanTheRequesterWould)
{
    const struct
    {
        const char* name;
        const char* connections;
        char requester;
        std::size_t growth;
        int victim;
    } rows[] = {
        {"the longest waiting of the address that holds the most", "A5 B9 B2 A5", 'D', 1, 1},
        {"an address that holds as much as the requester would: none", "R4 B9", 'R', 5, kNone},
        {"an address that holds one more than the requester would", "R4 B10", 'R', 5, 1},
        {"a tie between addresses: the one met first", "A3 B6 A3", 'D', 1, 0},
        {"a connection that holds nothing stays: the next of its address goes", "B0 A2 B7", 'D', 1, 2},
        {"a connection with a processor stays: the next of its address goes", "B9p A2 B1", 'D', 1, 2},
        {"the camera's address loses none", "C20 A5", 'D', 1, 1},
        {"the camera's alone: none", "C20", 'D', 1, kNone},
        {"the requester's own address loses none", "R20 A5", 'R', 1, kNone},
        {"nothing that holds bytes", "A0 B0", 'D', 1, kNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Row open(row.connections);
        // The requester's address is passed even when the row lacks it; its pooled bytes plus the
        // growth give what it would hold. "R4 B10" with growth 5: R would hold 9, B holds 10, so
        // index 1 closes. With B9 the two are equal and none closes.
        EXPECT_EQ(open.indexOf(victimForBytes(open.connections, open.viewOf(), addressOf(row.requester),
                                              open.pooled(row.requester), row.growth)),
                  row.victim);
    }
}

} // namespace
} // namespace vorn::network::http::detail
