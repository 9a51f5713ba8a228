/*
 * Prints a broken rule and its place to stderr, flushes, then aborts, so it never returns.
 */
#include "common/Check.h"

#include <cstdio>
#include <cstdlib>

namespace torvik::detail {

void CheckFailed(const char* condition, const char* message, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, message, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace torvik::detail
