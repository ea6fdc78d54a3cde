// The LAN configuration: the record of current and configured addresses, the mode
// files under /korvane/dev/conf from which the system's network configuration is
// made, the socket port and multi-session settings, and the MAC address.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "core/kxtypes.h"
#include "device/device_config.h"
#include "platform/kx_path.h"
#include "platform/kx_shell.h"

// Both hooks start as null and are tested one by one before use, so the port can be changed and
// stored while no LAN server has attached itself.
DeviceConfigLanServerHooks device_config_lanServerHooks = {nullptr, nullptr};

namespace {

constexpr const char* LAN_MODE_FILE = "/korvane/dev/conf/syst_comm_lan_conf";
constexpr const char* STATIC_FILE = "/korvane/dev/conf/eth0_static_conf";
constexpr const char* OTHER_FILE = "/korvane/dev/conf/eth0_other_conf";
constexpr const char* LO_FILE = "/korvane/dev/conf/lo_conf";
constexpr const char* DHCP_FILE = "/korvane/dev/conf/eth0_dhcp_conf";
constexpr const char* NET_CONFIGURATION = "/etc/network/configuration";
constexpr const char* NET_INTERFACES = "/etc/network/interfaces";

constexpr int DEFAULT_PORT = 18;

// The record is written by the executor and the supervision thread and read by the
// LAN server, so every access goes through this lock.
std::mutex lanLock;
// These values are what readers get until device_config_getLanConfig has filled the record from
// the system.
DeviceLanConfig lan = {"0.0.0.0", "0.0.0.0", "0.0.0.0", 0, "0.0.0.0", DEFAULT_PORT, 0};

using Guard = std::lock_guard<std::mutex>;

void setText(char (&field)[16], const char* text)
{
    std::snprintf(field, sizeof field, "%s", text);
}

// A copy of a record text that the calling thread owns until its next call.
const char* copyOut(const char (&field)[16], char (&out)[16])
{
    // The lock covers the whole copy, so a reader cannot get an address that is half old and half
    // new.
    Guard guard(lanLock);
    std::memcpy(out, field, sizeof out);
    return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so it simply adds
// nothing to the text being assembled.
std::string readWhole(const char* systemPath)
{
    std::string text;
    KxFile file(systemPath, "rb");
    if (!file)
        return text;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.f)) > 0)
        text.append(chunk, n);
    return text;
}

// Replaces the whole file. It does not lift the write protection itself, so the caller must do
// that first.
bool writeWhole(const char* systemPath, const std::string& text)
{
    std::FILE* f = std::fopen(kx_path(systemPath).c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close comes first in the expression so that it happens even after a short write;
    // buffered data that cannot be written shows up only here.
    return (std::fclose(f) == 0) && ok;
}

// The file is replaced as a whole, so both values must be passed even when one changed. Port 18
// with multi-session 0 gives the lines "port 18" and "mses 0".
void writeOtherConf(int port, int mses)
{
    char text[64];
    std::snprintf(text, sizeof text, "port %d\nmses %d\n", port, mses);
    device_config_storeString(OTHER_FILE, text);
}

// Reads the first line of a command's output through a pipe, at most size - 1 bytes.
void readCommand(const char* command, char* buffer, std::size_t size)
{
    // The caller gets a valid empty string even when the pipe cannot be opened. The size must be
    // at least 1, or size - 1 below would wrap around.
    buffer[0] = '\0';
    std::FILE* pipe = popen(kx_shellCommandText(command).c_str(), "r");
    if (pipe == nullptr)
        return;
    std::size_t n = std::fread(buffer, 1, size - 1, pipe);
    buffer[n] = '\0';
    pclose(pipe);
}

// Changes only the record in memory; device_config_setLanConfig carries it into the system files.
// Null, unreadable text or a bad mask gives -224 and leaves the field as it was.
int setAddress(char (&field)[16], const char* text, bool mask, const char* label)
{
    uint32_t address = 0;
    if (text == nullptr || stringToIpv4(&address, text) != 0)
        return -224;
    if (mask) {
        // Contiguous ones from the most significant bit; at least that bit.
        uint32_t inverted = ~address;
        if ((address & 0x80000000u) == 0 || (inverted & (inverted + 1)) != 0)
            return -224;
    }
    // The stored text is rebuilt from the number, so the record holds one uniform notation
    // whatever form the parser accepted.
    char normalised[16];
    ipv4ToString(normalised, address);
    Guard guard(lanLock);
    setText(field, normalised);
    printd(label, field);
    return 0;
}

// Overwrites only the fields it can determine; on any failure the caller's preset values stay in
// place.
void readInterfaceAddresses(DeviceLanConfig& found)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        return;
    // With no buffer set, the first call only reports the length needed; the second one fills a
    // list of that size.
    ifconf conf{};
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0 || conf.ifc_len <= 0) {
        close(sock);
        return;
    }
    std::vector<char> list(static_cast<std::size_t>(conf.ifc_len));
    conf.ifc_buf = list.data();
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0) {
        close(sock);
        return;
    }
    // The alias eth0:avahi takes precedence, and plain eth0 is looked for only if the alias is
    // absent. The pointer refers into list, which therefore has to outlive it.
    const ifreq* chosen = nullptr;
    int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count; i++)
        if (std::strcmp(conf.ifc_req[i].ifr_name, "eth0:avahi") == 0)
            chosen = &conf.ifc_req[i];
    if (chosen == nullptr)
        for (int i = 0; i < count; i++)
            if (std::strcmp(conf.ifc_req[i].ifr_name, "eth0") == 0)
                chosen = &conf.ifc_req[i];
    if (chosen != nullptr) {
        ifreq request{};
        // The kernel writes its answers beside the name, not over it, so this one request serves
        // both queries below.
        std::memcpy(request.ifr_name, chosen->ifr_name, IFNAMSIZ);
        char text[16];
        if (ioctl(sock, SIOCGIFADDR, &request) == 0) {
            auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
            // The kernel delivers network byte order, while the address helpers work on host order
            // with the first octet in the top byte.
            ipv4ToString(text, ntohl(in->sin_addr.s_addr));
            setText(found.ip, text);
        }
        if (ioctl(sock, SIOCGIFNETMASK, &request) == 0) {
            auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_netmask);
            ipv4ToString(text, ntohl(in->sin_addr.s_addr));
            setText(found.subnetMask, text);
        }
        // The default gateway, from the routing table through a pipe.
        char gateway[16];
        readCommand("route -n | grep 'UG' | awk '{print $2}'", gateway, sizeof gateway);
        // With several gateway routes the output has several lines; cutting at the first newline
        // keeps the first address.
        char* newline = std::strchr(gateway, '\n');
        if (newline)
            *newline = '\0';
        if (gateway[0] != '\0')
            setText(found.gateway, gateway);
    }
    close(sock);
}

// The comparisons include the newline that device_config_setLanConfig writes. A missing file, an
// empty one or any other text counts as AUTO.
int readMode()
{
    KxFile file(LAN_MODE_FILE, "r");
    char line[16];
    if (!file || std::fgets(line, sizeof line, file.f) == nullptr)
        return DEVICE_CONFIG_LAN_AUTO;
    if (std::strcmp(line, "MAN\n") == 0)
        return DEVICE_CONFIG_LAN_MAN;
    if (std::strcmp(line, "DHCP\n") == 0)
        return DEVICE_CONFIG_LAN_DHCP;
    return DEVICE_CONFIG_LAN_AUTO;
}

// The found flags separate a missing line from a bad one, and the values keep their defaults
// unless a valid number replaces them.
struct OtherConf {
    bool exists = false;
    bool portFound = false, portValid = false;
    bool msesFound = false, msesValid = false;
    int port = DEFAULT_PORT;
    int mses = 0;
};

// The first "port" and the first "mses" pair of eth0_other_conf.
OtherConf readOtherConf()
{
    OtherConf conf;
    KxFile file(OTHER_FILE, "r");
    if (!file)
        return conf;
    conf.exists = true;
    char word[64];
    char number[64];
    // The widths of 63 leave room for the terminator in the 64-byte arrays. Reading stops at the
    // first incomplete pair.
    while (std::fscanf(file.f, "%63s %63s", word, number) == 2) {
        char* end = nullptr;
        // strtol reports overflow only through errno and does not reset it on success, so an old
        // value would spoil the test.
        errno = 0;
        long value = std::strtol(number, &end, 10);
        bool isNumber = end != number && *end == '\0' && errno == 0;
        // Only the first letter of the word decides. The first such pair settles the matter even
        // when it is invalid: "port 0" followed by "port 2000" leaves the default 18.
        if (word[0] == 'p' && !conf.portFound) {
            conf.portFound = true;
            conf.portValid = isNumber && value >= 1 && value <= 65535;
            if (conf.portValid)
                conf.port = static_cast<int>(value);
        } else if (word[0] == 'm' && !conf.msesFound) {
            conf.msesFound = true;
            conf.msesValid = isNumber && (value == 0 || value == 1);
            if (conf.msesValid)
                conf.mses = static_cast<int>(value);
        }
    }
    return conf;
}

}  // namespace

const char* device_config_getIP(void)
{
    // Each getter has its own buffer per thread, so a caller can hold the address, mask and
    // gateway texts at the same time.
    thread_local char out[16];
    return copyOut(lan.ip, out);
}

const char* device_config_getSubn(void)
{
    thread_local char out[16];
    return copyOut(lan.subnetMask, out);
}

const char* device_config_getGW(void)
{
    thread_local char out[16];
    return copyOut(lan.gateway, out);
}

int device_config_setIP(const char* text)
{
    return setAddress(lan.ip, text, false, "stored ip: <%s>\n");
}

int device_config_setSubn(const char* text)
{
    return setAddress(lan.subnetMask, text, true, "stored subnet mask: <%s>\n");
}

int device_config_setGW(const char* text)
{
    return setAddress(lan.gateway, text, false, "stored gateway: <%s>\n");
}

namespace {

int modeIs(int mode)
{
    Guard guard(lanLock);
    return lan.mode == mode;
}

// Only the record changes here; the mode takes effect on the system with
// device_config_setLanConfig.
int setMode(int mode)
{
    Guard guard(lanLock);
    lan.mode = mode;
    return 0;
}

}  // namespace

int device_config_isLanConfigAuto(void) { return modeIs(DEVICE_CONFIG_LAN_AUTO); }
int device_config_isLanConfigDhcp(void) { return modeIs(DEVICE_CONFIG_LAN_DHCP); }
int device_config_isLanConfigMan(void) { return modeIs(DEVICE_CONFIG_LAN_MAN); }
int device_config_setLanConfigAuto(void) { return setMode(DEVICE_CONFIG_LAN_AUTO); }
int device_config_setLanConfigDhcp(void) { return setMode(DEVICE_CONFIG_LAN_DHCP); }
int device_config_setLanConfigMan(void) { return setMode(DEVICE_CONFIG_LAN_MAN); }

// Applies the record to the system, so mode and addresses must be set beforehand. File errors are
// not reported: the result is 0 in every case.
int device_config_setLanConfig(void)
{
    DeviceLanConfig record;
    {
        Guard guard(lanLock);
        // Working on a copy keeps the lock free during the file writes and the restart, which
        // takes more than a second.
        record = lan;
    }
    // writeWhole relies on these two calls, since its targets lie both under /korvane and under
    // /etc.
    kxstuffWriteKx();
    kxstuffWriteRoot();
    const char* word = record.mode == DEVICE_CONFIG_LAN_MAN    ? "MAN"
                       : record.mode == DEVICE_CONFIG_LAN_DHCP ? "DHCP"
                                                               : "AUTO";
    std::string line = std::string(word) + "\n";
    // readMode takes the mode back from this file at the next device_config_getLanConfig.
    writeWhole(LAN_MODE_FILE, line);
    writeWhole(NET_CONFIGURATION, line);
    // The loopback part comes first, and the eth0 part for the chosen mode is appended to it.
    std::string interfaces = readWhole(LO_FILE);
    if (record.mode == DEVICE_CONFIG_LAN_MAN) {
        std::string conf = "auto eth0\n"
                           "iface eth0 inet static\n"
                           "   address " + std::string(record.ip) + "\n"
                           "   netmask " + std::string(record.subnetMask) + "\n"
                           "   gateway " + std::string(record.gateway) + "\n"
                           "   post-up /usr/sbin/KX_generateAvahiServices\n";
        // The static part is also kept on its own because device_config_getConfiguredIP finds the
        // configured address there.
        writeWhole(STATIC_FILE, conf);
        interfaces += conf;
    } else {
        interfaces += readWhole(DHCP_FILE);
        // The $(hostname) goes into the file literally; nothing is expanded at this point.
        interfaces += "hostname $(hostname)\n";
    }
    writeWhole(NET_INTERFACES, interfaces);
    kxstuffProtectRoot();
    kxstuffProtectKx();
    // The restart has to follow the writing of the interfaces file, so that the interface comes up
    // with the new settings.
    kxstuffSystem("/etc/init.d/ifplugd.init stop");
    kxstuffSystem("sleep 1");
    kxstuffSystem("/etc/init.d/ifplugd.init start");
    return 0;
}

// Only the mode goes back to AUTO; the addresses, port and multi-session value in the record are
// left alone.
int device_config_setDefaultLanConfig(void)
{
    device_config_setLanConfigAuto();
    return device_config_setLanConfig();
}

int device_config_getLanConfig(void)
{
    DeviceLanConfig found = {"0.0.0.0", "0.0.0.0", "0.0.0.0", 0, "", DEFAULT_PORT, 0};
    readInterfaceAddresses(found);
    int mode = readMode();
    OtherConf other = readOtherConf();
    // A bad port or multi-session line is replaced, the other value kept; the file
    // is written once with both valid values.
    bool rewrite = other.exists && (!other.portValid || (other.msesFound && !other.msesValid));
    {
        // Everything slow was read beforehand, so the record changes in one short step.
        // configuredIp is left to device_config_getConfiguredIP.
        Guard guard(lanLock);
        setText(lan.ip, found.ip);
        setText(lan.subnetMask, found.subnetMask);
        setText(lan.gateway, found.gateway);
        lan.mode = mode;
        lan.port = other.port;
        lan.mses = other.mses;
    }
    // For example, port 70000 with mses 1 is rewritten as port 18 with mses 1. A missing port line
    // also causes a rewrite, a missing mses line alone does not, and a missing file is not
    // created.
    if (rewrite)
        writeOtherConf(other.port, other.mses);
    return 0;
}

const char* device_config_getConfiguredIP(void)
{
    thread_local char out[16];
    bool manual;
    {
        Guard guard(lanLock);
        manual = lan.mode == DEVICE_CONFIG_LAN_MAN;
        // The current address is the fallback; it stands in AUTO and DHCP mode, and also when the
        // static file is missing or has no address line.
        setText(lan.configuredIp, lan.ip);
    }
    if (manual) {
        KxFile file(STATIC_FILE, "r");
        if (file) {
            char line[256];
            while (std::fgets(line, sizeof line, file.f) != nullptr) {
                // Searching within the line skips the indentation that device_config_setLanConfig
                // puts before the keyword.
                const char* at = std::strstr(line, "address ");
                if (at == nullptr)
                    continue;
                at += std::strlen("address ");
                char value[16];
                std::snprintf(value, sizeof value, "%.*s", static_cast<int>(std::strcspn(at, "\n")), at);
                Guard guard(lanLock);
                setText(lan.configuredIp, value);
                break;
            }
        }
    }
    return copyOut(lan.configuredIp, out);
}

int device_config_getPort(void)
{
    Guard guard(lanLock);
    return lan.port;
}

int device_config_getMinPort(void) { return 1; }
int device_config_getMaxPort(void) { return 65535; }

// Stores the port first, then moves the listening socket to it. The call blocks for about a
// second; a port outside 1 to 65535 gives -224 and changes nothing.
int device_config_setPort(int port)
{
    if (port < 1 || port > 65535)
        return -224;
    int mses;
    {
        Guard guard(lanLock);
        lan.port = port;
        // Taken under the same lock as the port change, because the file needs both values.
        mses = lan.mses;
    }
    writeOtherConf(port, mses);
    if (device_config_lanServerHooks.closeListenSocket)
        device_config_lanServerHooks.closeListenSocket();
    sleep(1);
    if (device_config_lanServerHooks.openListenSocket)
        device_config_lanServerHooks.openListenSocket(port);
    return 0;
}

int device_config_getMses(void)
{
    Guard guard(lanLock);
    return lan.mses;
}

int device_config_getMinMses(void) { return 0; }
int device_config_getMaxMses(void) { return 1; }

// Stores the value without touching the listening socket, unlike a port change.
int device_config_setMses(int value)
{
    if (value < 0 || value > 1)
        return -224;
    int port;
    {
        Guard guard(lanLock);
        lan.mses = value;
        port = lan.port;
    }
    writeOtherConf(port, value);
    return 0;
}

// If the command yields nothing the buffer holds an empty string, and the result is still 0.
int device_config_getMacAddr(char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    readCommand("ifconfig eth0 | sed -n 's/.*HWaddr //p'", buffer, size);
    std::size_t n = std::strlen(buffer);
    // Removes the newline and any padding after the address. The cast matters because isspace is
    // undefined for negative char values.
    while (n > 0 && std::isspace(static_cast<unsigned char>(buffer[n - 1])))
        buffer[--n] = '\0';
    return 0;
}
