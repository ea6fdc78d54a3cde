// The discovery responder on a free UDP port, its reply layout, and the own
// address lookup over an injected interface list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxdiscovery.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"

namespace {

// Checks the discovery reply, the UDP responder and the address lookup with local functions put in
// place of the program's function pointers. Each fixture saves the pointer it replaces and
// restores it afterwards, because pointers and configuration are globals shared by the tests. The
// responder test runs the handler in a thread while exchange plays the client over loopback.
int deviceStandIn;
// getName ignores its argument, so any non-null address will do as the device.
Device* const fakeDevice = reinterpret_cast<Device*>(&deviceStandIn);
std::string modelName = "TIVAR 6010";

const char* getName(Device*)
{
    return modelName.c_str();
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = Device_getName;
        Device_getName = getName;
        modelName = "TIVAR 6010";
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "123-456789012-3456");
        // Cleared before and after each test, since an extension left behind would be appended to
        // the names that later tests expect.
        device_config_modelNameExt[0] = '\0';
    }
    void TearDown() override
    {
        Device_getName = saved_;
        device_config_modelNameExt[0] = '\0';
    }
    // Takes exactly width bytes, zeros included, so a comparison covers the padding as well as the
    // text.
    std::string field(const kxsocketBcastReply& r, std::size_t offset, std::size_t width)
    {
        return std::string(reinterpret_cast<const char*>(r.data()) + offset, width);
    }
    const char* (*saved_)(Device*) = nullptr;
};

TEST_F(Discovery, ReplyLayout)
{
    device_config_setModelNameExt("OPT");
    kxsocketBcastReply r = kxsocketBcastMakeReply(fakeDevice);
    EXPECT_EQ(r.size(), 111u);
    // The name takes 15 of the 30 bytes at offset 21, leaving 15 zeros before the serial number
    // starts at 51.
    std::string name = "TIVAR 6010[OPT]";
    EXPECT_EQ(field(r, 21, 30), name + std::string(30 - name.size(), '\0'));
    std::string sn = "123-456789012-3456";
    // 18 characters and 11 zeros fill bytes 51 to 79; the 31 zero bytes from 80 complete the 111.
    EXPECT_EQ(field(r, 51, 29), sn + std::string(29 - sn.size(), '\0'));
    EXPECT_EQ(field(r, 0, 21), std::string(21, '\0'));
    EXPECT_EQ(field(r, 80, 31), std::string(31, '\0'));
}

TEST_F(Discovery, LongNameAndSerialAreCut)
{
    modelName = std::string(40, 'N');
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", std::string(32, 'S').c_str());
    kxsocketBcastReply r = kxsocketBcastMakeReply(fakeDevice);
    // Only 29 of the 40 characters fit, in bytes 21 to 49, because byte 50 must stay zero to end
    // the string.
    EXPECT_EQ(field(r, 21, 29), std::string(29, 'N'));
    EXPECT_EQ(r[50], 0);
    EXPECT_EQ(field(r, 51, 29), std::string(29, 'S'));
    EXPECT_EQ(r[80], 0);
}

TEST_F(Discovery, TestDeviceNameWithoutADeviceOrItsName)
{
    // 17 characters and 13 zeros make up the 30 byte name field.
    const std::string expected = std::string("(ARM test device)") + std::string(13, '\0');
    EXPECT_EQ(field(kxsocketBcastMakeReply(nullptr), 21, 30), expected);
    // With the name function gone, a valid device pointer gives the same fallback; TearDown puts
    // the saved function back.
    kx_uninstall(Device_getName);
    EXPECT_EQ(field(kxsocketBcastMakeReply(fakeDevice), 21, 30), expected);
}

// Sends a datagram to the responder and returns what came back within the wait.
std::vector<std::string> exchange(int port, const std::vector<std::string>& datagrams)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::string> answers;
    for (const std::string& d : datagrams) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        // Each datagram adds one entry, so answers line up with the datagrams by index; 300 ms of
        // silence is recorded as "(none)", which differs from an empty answer.
        if (::poll(&p, 1, 300) == 1) {
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A failed recv returns -1, which would turn into a huge length if it were not raised
            // to 0 first.
            answers.emplace_back(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else {
            answers.emplace_back("(none)");
        }
    }
    ::close(fd);
    return answers;
}

TEST_F(Discovery, EmptyDatagramIsAnsweredAndOthersAreNot)
{
    kxsocketBcast responder;
    // Port 0 lets the system pick a free port, which getsockname reads back below for the client.
    kxsocketBcastOpen(&responder, 0, fakeDevice);
    ASSERT_GE(responder.socket, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(responder.socket, reinterpret_cast<sockaddr*>(&bound), &len);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        while (!stop)
            kxsocketBcastHandle(&responder);
    });
    // The last empty datagram shows that the responder still answers after the two it ignored.
    std::vector<std::string> got = exchange(ntohs(bound.sin_port), {"", "x", std::string(40, 'y'), ""});
    // The flag is set before the waking datagram, so the loop sees it when the handler returns.
    // The socket is closed only after the join, when the thread no longer uses it.
    stop = true;
    exchange(ntohs(bound.sin_port), {""});  // wakes the responder
    t.join();
    kxsocketBcastClose(&responder);
    ASSERT_EQ(got.size(), 4u);
    const kxsocketBcastReply expected = kxsocketBcastMakeReply(fakeDevice);
    EXPECT_EQ(got[0], std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
    EXPECT_EQ(got[1], "(none)");
    EXPECT_EQ(got[2], "(none)");
    EXPECT_EQ(got[3].size(), 111u);
}

// ---------------------------------------------------------------- own address

std::vector<std::pair<std::string, std::string>> interfaces;
bool listFails = false;

// Returns the number of entries filled, at most room, or -1 when listFails is set. inet_pton
// stores the address in network byte order.
int fakeInterfaces(KxsocketInterface* list, int room)
{
    if (listFails)
        return -1;
    int n = 0;
    for (const auto& [name, address] : interfaces) {
        if (n == room)
            break;
        std::snprintf(list[n].name, sizeof list[n].name, "%s", name.c_str());
        inet_pton(AF_INET, address.c_str(), &list[n].address);
        ++n;
    }
    return n;
}

class OwnAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = kxsocket_listInterfaces;
        kxsocket_listInterfaces = fakeInterfaces;
        listFails = false;
        // The known starting address makes the first lookup in ChangeIsReportedOnce count as a
        // change, whatever ran before.
        std::snprintf(currentIpAddress, sizeof currentIpAddress, "0.0.0.0");
    }
    void TearDown() override { kxsocket_listInterfaces = saved_; }
    int (*saved_)(KxsocketInterface*, int) = nullptr;
};

TEST_F(OwnAddress, AvahiAliasIsPreferredOverEth0)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> list;
        int result;
        const char* address;
    };
    // The alias wins whether it is listed before or after eth0, and eth0 is used when there is no
    // alias. An eth1 entry does not count, so that list fails just like the empty one.
    const Case cases[] = {
        {{{"lo", "127.0.0.1"}, {"eth0", "192.168.1.5"}, {"eth0:avahi", "169.254.3.4"}}, 0, "169.254.3.4"},
        {{{"eth0:avahi", "169.254.3.4"}, {"eth0", "192.168.1.5"}}, 0, "169.254.3.4"},
        {{{"lo", "127.0.0.1"}, {"eth0", "10.0.0.7"}}, 0, "10.0.0.7"},
        {{{"lo", "127.0.0.1"}, {"eth1", "10.0.0.8"}}, -1, "0.0.0.0"},
        {{}, -1, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        interfaces = c.list;
        char buffer[17] = "garbage";
        EXPECT_EQ(KxsocketGetMyAddr(buffer), c.result);
        EXPECT_STREQ(buffer, c.address);
    }
    listFails = true;
    char buffer[17] = "garbage";
    EXPECT_EQ(KxsocketGetMyAddr(buffer), -1);
    EXPECT_STREQ(buffer, "0.0.0.0");
}

TEST_F(OwnAddress, ChangeIsReportedOnce)
{
    interfaces = {{"eth0", "10.1.2.3"}};
    char buffer[17];
    EXPECT_EQ(Kxsocket_hasAddressChanged(buffer), 1);
    EXPECT_STREQ(buffer, "10.1.2.3");
    EXPECT_STREQ(currentIpAddress, "10.1.2.3");
    EXPECT_EQ(Kxsocket_hasAddressChanged(buffer), 0);
    interfaces = {};
    EXPECT_EQ(Kxsocket_hasAddressChanged(buffer), 1);  // the address is gone
    EXPECT_STREQ(currentIpAddress, "0.0.0.0");
}

TEST(OwnAddressSystem, SystemListReadsLoopback)
{
    KxsocketInterface list[10];
    const int n = kxsocket_listInterfaces(list, 10);
    ASSERT_GE(n, 1);
    bool loopback = false;
    // The entries hold network byte order, so the loopback constant is converted before comparing.
    for (int i = 0; i < n; ++i)
        loopback = loopback || list[i].address == htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(loopback);
}

}  // namespace
