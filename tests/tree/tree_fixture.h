// A parser with the firmware's command tree, one host link and an optional panel
// link, the front-panel recorder, and the error queue read back as codes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/kxhcupdate.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_link.h"
#include "scpi/status_registers.h"
#include "support/error_codes.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_tree.h"
#include "tree/scpi_tree_roots.h"

namespace treetest {

inline std::vector<std::string> panelLines;

inline void recordPanel(const char* sender, const char* text)
{
    panelLines.push_back(text != nullptr ? std::string(sender) + " " + text : std::string(sender));
}

inline DeviceStatusRegisters registers;

class Tree : public ::testing::Test {
protected:
    scpi_parser_context context{};
    scpi_link* list = nullptr;
    scpi_link host{};
    scpi_link panel{};

    void SetUp() override
    {
        context.device = nullptr;
        scpi_parser_init(&context);
        scpi_tree_install();
        scpi_link_init(&list, &host, 1024, 1024, "Test host");
        scpi_link_init(&list, &panel, 256, 256, "HC Front Panel");
        link_hc = &panel;
        link_socket = nullptr;
        deviceStatusRegistersInit(&registers);
        Device_getStatusRegisters = [](Device*) { return &registers; };
        panelLines.clear();
        hcupdate_setRecorder(recordPanel);
    }

    void TearDown() override
    {
        hcupdate_setRecorder(nullptr);
        link_hc = nullptr;
        link_socket = nullptr;
        kx_uninstall(Device_getStatusRegisters);
        scpi_link_destroy(&host);
        scpi_link_destroy(&panel);
    }

    // One unit as a program message of its own on a link; the answer as text
    // ("" for none or an empty line).
    std::string run(const std::string& unit, scpi_link* link = nullptr, int* length = nullptr)
    {
        endMessage(link);
        return next(unit, link, length);
    }

    // The next unit of the same program message (the stored path carries over).
    std::string next(const std::string& unit, scpi_link* link = nullptr, int* length = nullptr)
    {
        scpi_link* l = link != nullptr ? link : &host;
        std::vector<char> text(unit.begin(), unit.end());
        text.push_back('\0');
        std::vector<char> answer(1024 + SCPI_LINK_ANS_SPARE, '\0');
        int n = scpi_parser(l, text.data(), answer.data(), 1024, 0, 0);
        lastUnit = text.data();
        if (length != nullptr)
            *length = n;
        if (n == 1 && answer[0] == '\0')
            return "";
        return std::string(answer.data(), static_cast<std::size_t>(n > 0 ? n : 0));
    }

    // Ends a program message: the executor empties the stored path.
    void endMessage(scpi_link* link = nullptr)
    {
        scpi_link* l = link != nullptr ? link : &host;
        l->storedPath[0] = '\0';
        l->storedPathCursor = l->storedPath;
    }

    // Everything a block send on the host link produces, read in pieces of the given size.
    std::string drainBlock(int piece = 256)
    {
        std::string out;
        std::vector<char> buffer(static_cast<std::size_t>(piece));
        for (int guard = 0; scpi_exec_sendingBlockData(&host) && guard < 10000; ++guard) {
            const int n = scpi_exec_handleBlockDataSend(&host, buffer.data(), piece);
            if (n <= 0)
                break;
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return out;
    }

    // Feeds received bytes the way the executor does: again, in pieces of the given
    // size, while bytes remain and the reception takes them. Returns the bytes taken.
    std::size_t feedBlock(const std::string& bytes, std::size_t piece = std::string::npos)
    {
        std::size_t taken = 0;
        for (int guard = 0; taken < bytes.size() && scpi_exec_receivingBlockData(&host) && guard < 10000; ++guard) {
            std::string chunk = bytes.substr(taken, piece);
            const int n = scpi_exec_handleBlockDataReceive(&host, chunk.data(), static_cast<int>(chunk.size()));
            if (n <= 0)
                break;
            taken += static_cast<std::size_t>(n);
        }
        return taken;
    }

    std::vector<int32_t> errors() { return kxtest::takeErrorCodes(&context.errorQueue); }

    std::string lastUnit;
};

}  // namespace treetest
