// A stand-in command set for executor tests, installed as the second-dialect hook
// of the parser frame, so that the executor is driven through the real frame
// without a command tree. Units:
//   "<name>?"            answers <name> in lower case ("FREQ?" -> "freq")
//   "N<k>?"              answers k
//   "EMPTY?"             answers an empty line (one 0 byte)
//   "NOTHING?"           answers nothing
//   "OVER<k>?"           writes k bytes 'o' whatever the room (at most room + 130),
//                        like a handler whose last item runs past the room
//   "CLAIM<k>?"          writes room bytes 'c' but reports k (a faulty handler)
//   "LIST <items>"       a list command: items arrive piece by piece (partial)
//   "LIST?"              a list query over listValues, resumable across pieces
//   "RECV #<n><len>"     starts a block reception into received
//   "SEND?"              starts a block send of sendData with the "#nLLL" header
//   anything else that is not empty: a setting, accepted without answer
// Every unit seen is recorded with its partial flag.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_link.h"
#include "support/fake_list.h"
#include "tree/scpi_parser.h"

namespace fakecmd {

struct Unit {
    std::string text;
    int partial;
};

inline std::vector<Unit> units;
inline std::vector<std::string> listItems;     // items the list command received
inline std::vector<int> listPieces;            // partial flag of each piece
inline int listEnds = 0;
inline std::vector<std::string> listValues;    // what the list query answers
inline std::string received;                   // block data
inline int receiveDone = 0;
inline std::string sendData;

inline void reset()
{
    units.clear();
    listItems.clear();
    listPieces.clear();
    listEnds = 0;
    listValues.clear();
    received.clear();
    receiveDone = 0;
    sendData.clear();
}

inline std::string trim(const char* t)
{
    std::string s(t);
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

inline int listCommand(scpi_link* link, char* text, char*, int, int partial)
{
    link->listContinuation = &listCommand;
    listPieces.push_back(partial);
    std::string s(text);
    std::size_t p = 0;
    while (p <= s.size()) {
        std::size_t c = s.find(',', p);
        std::string item = trim(s.substr(p, c == std::string::npos ? std::string::npos : c - p).c_str());
        if (!item.empty())
            listItems.push_back(item);
        if (c == std::string::npos)
            break;
        p = c + 1;
    }
    if (partial == 0) {
        ++listEnds;
        link->listContinuation = nullptr;
    }
    return 0;
}

inline int listQuery(scpi_link* link, char*, char* answer, int room, int)
{
    return kxtest::answerListPiece(link, &listQuery, listValues, answer, room);
}

inline int sink(void*, int count, std::uint32_t, char* buffer)
{
    received.append(buffer, static_cast<std::size_t>(count));
    return count;
}

inline int sinkDone(void*, const char*)
{
    ++receiveDone;
    return 0;
}

inline int parse(scpi_link* link, char* unit, char* answer, int room, int partial, int32_t* length)
{
    std::string u = trim(unit);
    units.push_back(Unit{u, partial});
    *length = 0;
    if (u.empty())
        return -113;
    auto put = [&](const std::string& a) {
        if (static_cast<int>(a.size()) >= room && room >= 0) {
            *length = 0;   // does not fit, like a formatter
            return;
        }
        std::memcpy(answer, a.c_str(), a.size() + 1);
        *length = static_cast<int32_t>(a.size());
    };
    if (u == "LIST?") {
        *length = listQuery(link, unit, answer, room, partial);
        return 0;
    }
    if (u.rfind("LIST ", 0) == 0) {
        char* items = std::strstr(unit, "LIST ") + 5;
        listCommand(link, items, answer, room, partial);
        return 0;
    }
    if (u.rfind("RECV ", 0) == 0) {
        scpi_exec_startBdReceive_handler(link, &sink, nullptr, &sinkDone, nullptr, u.c_str() + 5);
        return 0;
    }
    if (u == "SEND?") {
        scpi_exec_startBdSend_memory(link, static_cast<std::uint32_t>(sendData.size()), sendData.data(), nullptr,
                                     nullptr);
        scpi_exec_bdSend_asciiHeader(link);
        return 0;
    }
    if (u == "EMPTY?") {
        answer[0] = '\0';
        *length = 1;
        return 0;
    }
    if (u == "NOTHING?")
        return 0;
    if (u.rfind("OVER", 0) == 0 && u.back() == '?') {
        int k = std::min(std::atoi(u.c_str() + 4), room + 130);
        std::memset(answer, 'o', static_cast<std::size_t>(k));
        answer[k] = '\0';
        *length = k;
        return 0;
    }
    if (u.rfind("CLAIM", 0) == 0 && u.back() == '?') {
        std::memset(answer, 'c', static_cast<std::size_t>(std::max(room, 0)));
        *length = std::atoi(u.c_str() + 5);
        return 0;
    }
    if (u.size() > 1 && u.back() == '?') {
        std::string h = u.substr(0, u.size() - 1);
        if (h[0] == 'N' && h.size() > 1 && std::isdigit(static_cast<unsigned char>(h[1]))) {
            put(h.substr(1));
        } else {
            for (char& c : h)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            put(h);
        }
        return 0;
    }
    return 0;   // a setting
}

inline void install()
{
    scpi_secondDialect = scpi_dialectHooks{};
    scpi_secondDialect.parse = &parse;
}

inline void uninstall()
{
    scpi_secondDialect = scpi_dialectHooks{};
}

}  // namespace fakecmd
