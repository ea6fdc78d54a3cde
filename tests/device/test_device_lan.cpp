/*
 * Checks how LAN settings travel between an in-memory record, the files under /korvane/dev/conf
 * and /etc/network, and the system commands run on the way. Address and mode setters fill the
 * record, device_config_setLanConfig writes it out, and device_config_getLanConfig reads the files
 * back, correcting bad port and session values. The port and session setters go to their file at
 * once. Tests share the record and a text log of commands, so they put what they compare into a
 * known state first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/device_config.h"
#include "device/device_global.h"
#include "platform/kx_shell.h"
#include "support/kx_test_root.h"
#include "tests/device/device_fresh_root.h"

namespace {

std::string callLog() { return kxtest::readFile(KX_CALL_LOG); }
void clearCallLog() { kxtest::writeFile(KX_CALL_LOG, ""); }

// Inputs for composing /etc/network/interfaces: the loopback text comes first, then the static or
// the DHCP text for eth0. Call it before device_config_setLanConfig.
void systemFiles()
{
    kxtest::writeFile("/korvane/dev/conf/lo_conf", "auto lo\niface lo inet loopback\n");
    kxtest::writeFile("/korvane/dev/conf/eth0_dhcp_conf", "auto eth0\niface eth0 inet dhcp\n");
    kxtest::makeDirs("/etc/network");
}

}  // namespace

class LanRecord : public FreshRoot {};
class LanConfig : public FreshRoot {};

TEST_F(LanRecord, AddressSetters)
{
    struct {
        int (*set)(const char*);
        const char* (*get)(void);
        const char* text;
        int result;
        const char* stored;
    } cases[] = {
        {device_config_setIP, device_config_getIP, "192.168.000.010", 0, "192.168.0.10"},
        {device_config_setIP, device_config_getIP, "192.168.0", -224, "0.0.0.0"},
        {device_config_setIP, device_config_getIP, "256.1.1.1", -224, "0.0.0.0"},
        {device_config_setGW, device_config_getGW, "10.0.0.1", 0, "10.0.0.1"},
        {device_config_setGW, device_config_getGW, "10.0.0.1.", -224, "0.0.0.0"},
        {device_config_setSubn, device_config_getSubn, "255.255.255.0", 0, "255.255.255.0"},
        {device_config_setSubn, device_config_getSubn, "255.255.255.255", 0, "255.255.255.255"},
        {device_config_setSubn, device_config_getSubn, "128.0.0.0", 0, "128.0.0.0"},
        {device_config_setSubn, device_config_getSubn, "255.0.255.0", -224, "0.0.0.0"},
        {device_config_setSubn, device_config_getSubn, "0.0.0.0", -224, "0.0.0.0"},
        {device_config_setSubn, device_config_getSubn, "0.255.255.255", -224, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        device_config_setIP("0.0.0.0");
        device_config_setGW("0.0.0.0");
        device_config_setSubn("128.0.0.0");
        // A refused text leaves the field as it was.
        const char* before = c.set == device_config_setSubn ? "128.0.0.0" : "0.0.0.0";
        EXPECT_EQ(c.set(c.text), c.result);
        EXPECT_STREQ(c.get(), c.result == 0 ? c.stored : before);
    }
}

TEST_F(LanConfig, ManualModeWritesItsFilesAndReadsBackAsManual)
{
    systemFiles();
    ASSERT_EQ(device_config_setIP("192.168.1.77"), 0);
    ASSERT_EQ(device_config_setSubn("255.255.255.0"), 0);
    ASSERT_EQ(device_config_setGW("192.168.1.1"), 0);
    device_config_setLanConfigMan();
    clearCallLog();
    EXPECT_EQ(device_config_setLanConfig(), 0);
    const std::string staticConf =
        "auto eth0\n"
        "iface eth0 inet static\n"
        "   address 192.168.1.77\n"
        "   netmask 255.255.255.0\n"
        "   gateway 192.168.1.1\n"
        "   post-up /usr/sbin/KX_generateAvahiServices\n";
    EXPECT_EQ(kxtest::readFile("/korvane/dev/conf/eth0_static_conf"), staticConf);
    // The newline belongs to the mode word: a file holding MAN without it reads back as AUTO, as
    // the table in AutoAndDhcpModes shows.
    EXPECT_EQ(kxtest::readFile("/korvane/dev/conf/syst_comm_lan_conf"), "MAN\n");
    EXPECT_EQ(kxtest::readFile("/etc/network/configuration"), "MAN\n");
    EXPECT_EQ(kxtest::readFile("/etc/network/interfaces"), "auto lo\niface lo inet loopback\n" + staticConf);
    // The protect steps mirror the write steps in reverse, and ifplugd is stopped and started only
    // after both have run.
    EXPECT_EQ(callLog(),
              "write_kx\nwrite_root\nprotect_root\nprotect_kx\n"
              "ifplugd.init stop\nifplugd.init start\n");

    // The record is moved to AUTO first, so a MAN answer below can only come from the file and not
    // from the earlier setter.
    device_config_setLanConfigAuto();
    EXPECT_EQ(device_config_getLanConfig(), 0);
    EXPECT_TRUE(device_config_isLanConfigMan());
    // The configured address comes from the file, whatever the interface has now.
    EXPECT_STREQ(device_config_getConfiguredIP(), "192.168.1.77");
    kxtest::writeFile("/korvane/dev/conf/eth0_static_conf", "auto eth0\n   address 10.1.2.3\n");
    EXPECT_STREQ(device_config_getConfiguredIP(), "10.1.2.3");
    kxtest::writeFile("/korvane/dev/conf/eth0_static_conf", "auto eth0\n");
    EXPECT_STREQ(device_config_getConfiguredIP(), device_config_getIP());
}

TEST_F(LanConfig, AutoAndDhcpModes)
{
    systemFiles();
    const std::string dhcpInterfaces =
        "auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet dhcp\nhostname $(hostname)\n";
    device_config_setLanConfigDhcp();
    EXPECT_EQ(device_config_setLanConfig(), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/conf/syst_comm_lan_conf"), "DHCP\n");
    EXPECT_EQ(kxtest::readFile("/etc/network/configuration"), "DHCP\n");
    EXPECT_EQ(kxtest::readFile("/etc/network/interfaces"), dhcpInterfaces);
    EXPECT_FALSE(kxtest::exists("/korvane/dev/conf/eth0_static_conf"));
    device_config_getLanConfig();
    EXPECT_TRUE(device_config_isLanConfigDhcp());
    EXPECT_STREQ(device_config_getConfiguredIP(), device_config_getIP());

    // Starting from MAN proves that the default call switches the mode itself. AUTO and DHCP
    // produce the same interfaces file and differ only in the mode word.
    device_config_setLanConfigMan();
    EXPECT_EQ(device_config_setDefaultLanConfig(), 0);
    EXPECT_TRUE(device_config_isLanConfigAuto());
    EXPECT_EQ(kxtest::readFile("/korvane/dev/conf/syst_comm_lan_conf"), "AUTO\n");
    EXPECT_EQ(kxtest::readFile("/etc/network/interfaces"), dhcpInterfaces);

    // Matching is exact, including case and newline, and the other texts here mean AUTO. A MAN or
    // DHCP row stands before a rejected spelling of it, so a mode kept from the previous read
    // would fail.
    struct {
        const char* file;
        int mode;
    } modes[] = {{"MAN\n", DEVICE_CONFIG_LAN_MAN}, {"MAN", DEVICE_CONFIG_LAN_AUTO},
                 {"DHCP\n", DEVICE_CONFIG_LAN_DHCP}, {"dhcp\n", DEVICE_CONFIG_LAN_AUTO},
                 {"AUTO\n", DEVICE_CONFIG_LAN_AUTO}, {"", DEVICE_CONFIG_LAN_AUTO}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.file);
        kxtest::writeFile("/korvane/dev/conf/syst_comm_lan_conf", m.file);
        device_config_getLanConfig();
        EXPECT_EQ(device_config_isLanConfigMan(), m.mode == DEVICE_CONFIG_LAN_MAN);
        EXPECT_EQ(device_config_isLanConfigDhcp(), m.mode == DEVICE_CONFIG_LAN_DHCP);
        EXPECT_EQ(device_config_isLanConfigAuto(), m.mode == DEVICE_CONFIG_LAN_AUTO);
    }
    std::remove(kxtest::hostPath("/korvane/dev/conf/syst_comm_lan_conf").c_str());
    device_config_getLanConfig();
    EXPECT_TRUE(device_config_isLanConfigAuto());
}

TEST_F(LanConfig, PortAndSessionFile)
{
    // Defaults are port 18 and mses 0. A value out of range is replaced and the file rewritten:
    // port 70000 becomes 18 while mses 1 is kept. A missing port line is also written back, but a
    // missing mses line or file just reads as the default.
    struct {
        const char* file;  // nullptr: no file
        int port, mses;
        const char* after;  // nullptr: file as it was (or still missing)
    } cases[] = {
        {nullptr, 18, 0, nullptr},
        {"port 5025\nmses 1\n", 5025, 1, nullptr},
        {"port 70000\nmses 1\n", 18, 1, "port 18\nmses 1\n"},
        {"port 5025\nmses 5\n", 5025, 0, "port 5025\nmses 0\n"},
        {"port 0\nmses 7\n", 18, 0, "port 18\nmses 0\n"},
        {"port x\nmses 1\n", 18, 1, "port 18\nmses 1\n"},
        {"port 5025\n", 5025, 0, nullptr},
        {"mses 1\n", 18, 1, "port 18\nmses 1\n"},
    };
    const char* path = "/korvane/dev/conf/eth0_other_conf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(none)");
        std::remove(kxtest::hostPath(path).c_str());
        kxtest::makeDirs("/korvane/dev/conf");
        if (c.file)
            kxtest::writeFile(path, c.file);
        EXPECT_EQ(device_config_getLanConfig(), 0);
        EXPECT_EQ(device_config_getPort(), c.port);
        EXPECT_EQ(device_config_getMses(), c.mses);
        if (c.file == nullptr)
            EXPECT_FALSE(kxtest::exists(path));
        else
            EXPECT_EQ(kxtest::readFile(path), c.after ? c.after : c.file);
    }
}

namespace {
std::vector<std::string> hookCalls;
void hookClose() { hookCalls.push_back("close"); }
void hookOpen(int port) { hookCalls.push_back("open " + std::to_string(port)); }
}  // namespace

TEST_F(LanConfig, PortChangeReopensTheListeningSocket)
{
    kxtest::makeDirs("/korvane/dev/conf");
    kxtest::writeFile("/korvane/dev/conf/eth0_other_conf", "port 18\nmses 1\n");
    device_config_getLanConfig();
    device_config_lanServerHooks = {hookClose, hookOpen};
    EXPECT_EQ(device_config_setPort(0), -224);
    EXPECT_EQ(device_config_setPort(65536), -224);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/conf/eth0_other_conf"), "port 18\nmses 1\n");
    EXPECT_TRUE(hookCalls.empty());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_config_setPort(5025), 0);
    // Only a lower bound is checked: the change has to take about a second, with 10 ms of slack
    // for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_EQ(kxtest::readFile("/korvane/dev/conf/eth0_other_conf"), "port 5025\nmses 1\n");
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"close", "open 5025"}));
    EXPECT_EQ(device_config_getPort(), 5025);
    EXPECT_EQ(device_config_getMinPort(), 1);
    EXPECT_EQ(device_config_getMaxPort(), 65535);
    // The hooks are global state; reset them so that later port changes do not call into this
    // test's recorder.
    device_config_lanServerHooks = {nullptr, nullptr};

    EXPECT_EQ(device_config_setMses(2), -224);
    EXPECT_EQ(device_config_setMses(-1), -224);
    EXPECT_EQ(device_config_setMses(0), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/conf/eth0_other_conf"), "port 5025\nmses 0\n");
    EXPECT_EQ(device_config_getMses(), 0);
    EXPECT_EQ(device_config_getMinMses(), 0);
    EXPECT_EQ(device_config_getMaxMses(), 1);
}

TEST_F(LanConfig, MacAddressFromTheInterfaceCommand)
{
    clearCallLog();
    char mac[32];
    EXPECT_EQ(device_config_getMacAddr(mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:50:C2:8A:10:2C");
    EXPECT_EQ(callLog(), "ifconfig eth0\n");
    // Room for five characters and the terminator: the address is cut to 00:50, and the call still
    // returns 0.
    char small[6];
    EXPECT_EQ(device_config_getMacAddr(small, sizeof small), 0);
    EXPECT_STREQ(small, "00:50");
}

TEST_F(LanConfig, GatewayThroughAPipeWhenTheInterfaceExists)
{
    clearCallLog();
    device_config_getLanConfig();
    if (std::string(device_config_getIP()) == "0.0.0.0")
        GTEST_SKIP() << "no eth0 on this host";
    EXPECT_STREQ(device_config_getGW(), "192.168.1.1");
    EXPECT_EQ(callLog(), "route -n\n");
    EXPECT_FALSE(kxtest::exists("/media/ram/gateway"));
}

TEST_F(LanConfig, RecordIsSharedSafelyBetweenThreads)
{
    ASSERT_EQ(device_config_setIP("10.0.0.1"), 0);
    std::atomic<bool> stop{false};
    // The two addresses differ in length and digits, so a text mixed from both would match
    // neither.
    std::thread writer([&] {
        for (int i = 0; i < 2000; i++)
            device_config_setIP(i % 2 ? "10.0.0.1" : "192.168.100.200");
        stop = true;
    });
    while (!stop) {
        std::string ip = device_config_getIP();
        if (ip != "10.0.0.1" && ip != "192.168.100.200") {
            // ADD_FAILURE does not leave the test, so the writer is still joined; destroying a
            // joinable std::thread would end the program.
            ADD_FAILURE() << ip;
            break;
        }
    }
    writer.join();
}
