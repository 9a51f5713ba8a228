#pragma once
// TORVIK_CHECK: a rule of the program's own making that must hold (an invariant, a thread
// contract). A broken rule is a bug, not an error to handle: the check is active in every build
// and ends the program with the rule's text and where it was broken, so that the fault shows
// where it happens rather than later as corrupt data or a hang.
//
// Errors that come from outside (the network, the disk, untrusted input) are returned as
// results and never checked with this.

namespace torvik::detail {

[[noreturn]] void CheckFailed(const char* condition, const char* message, const char* file,
                              int line);

} // namespace torvik::detail

#define TORVIK_CHECK(condition, message)                                                           \
    do {                                                                                           \
        if (!(condition)) [[unlikely]]                                                             \
            ::torvik::detail::CheckFailed(#condition, message, __FILE__, __LINE__);                \
    } while (false)
