// The words below each STATus group keyword: CONDition, ENABle, EVENt,
// NTRansition and PTRansition.
//
// The command tree matches the word and splits the parameter text; this entry
// does the rest on the group. Forms a word does not take leave the status word
// as the tree set it (-113).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "scpi/status_registers.h"

enum class StatusNodeWord { Condition, Enable, Event, NTransition, PTransition };

// Match states of the keyword tests.
inline constexpr int STATNODE_QUERY = 1;       // word followed by '?'
inline constexpr int STATNODE_HEADER_END = 2;  // word followed by a blank or the end

// status: the unit's status word. state: match state after the word.
// params: the parameters after the header, already split at ','.
// answer/room/answerLength: answer area; the answer is "%d" of the word.
void scpi_node_status_registers_word(int* status, StatusRegister* group, StatusNodeWord word,
                                     int state, std::span<const std::string_view> params,
                                     char* answer, std::size_t room, int* answerLength);

