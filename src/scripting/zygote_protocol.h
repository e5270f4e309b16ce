// The script zygote's protocol, shared by its two sides: the zygote process
// (`<executable> --script-zygote`, zygote_main.cpp) and its parent's client
// (zygote.h).
//
// The zygote's standard input is its end of an AF_UNIX SOCK_SEQPACKET pair,
// the control channel; its standard output and error are /dev/null. Each
// request is one message of the byte kZygoteFork carrying three descriptors
// (SCM_RIGHTS): the child's standard input (a read end), its standard output
// (a write end) and the zygote's end of another SOCK_SEQPACKET pair, the child
// channel. On the child channel the zygote sends ZygoteNote records: 'P' with
// the child's pid once it is forked ('E' with errno, then the channel closes,
// when the fork failed), and 'X' with the wait status once the child is
// reaped, after which it closes the channel. The parent sends kZygoteKill to
// kill the child's group at once; closing its end does the same. The end of
// the control channel (the parent's exit) ends the zygote, and the zygote's
// end ends its children: they die with their parent.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::scripting {

inline constexpr std::string_view kZygoteArgument = "--script-zygote";

inline constexpr char kZygoteFork = 'F';
inline constexpr char kZygoteKill = 'K';

// One record on a child channel, sent whole (padding zeroed).
struct ZygoteNote {
  char kind;           // 'P' forked, 'E' fork failed, 'X' reaped
  std::int32_t value;  // pid, errno or wait status
};
inline constexpr char kNoteForked = 'P';
inline constexpr char kNoteForkFailed = 'E';
inline constexpr char kNoteReaped = 'X';

}  // namespace corvane::scripting
