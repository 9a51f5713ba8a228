#pragma once
// The login of torvik-get's addresses, kept out of sight: a password written in an address
// (ftp://user:password@host/...) can be read by every user of the machine in the process's
// argument list, so the program takes it also from ~/.netrc, from the environment variable
// TORVIK_PASSWORD or from the terminal (--ask-password), blanks a password it finds in its own
// arguments, and masks the passwords of addresses in every text it prints.
//
// Thread contract: plain functions on values (BlankArgumentPasswords writes the buffers it is
// given); any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// The environment variable that holds the password of the addresses' login.
constexpr const char* kPasswordVariable = "TORVIK_PASSWORD";
// The longest .netrc read; anything larger is not a login file.
constexpr size_t kMaxNetrcBytes = 1 << 20;

struct NetrcLogin {
    std::string Login;
    std::string Password;
};

// The entry of a .netrc text for host (letter case ignored): the first "machine" entry of that
// host whose login is userName (any login when userName is empty), else the "default" entry
// under the same rule. Tokens are separated by blanks and line ends; a token may be quoted
// with '"' (with '\' escapes); "macdef" bodies (up to an empty line) are skipped.
[[nodiscard]] std::optional<NetrcLogin>
FindNetrcLogin(std::string_view netrc, std::string_view host, std::string_view userName);

// Overwrites the password of every address in the argument (a zero-terminated buffer of the
// process's argument list) with '*', so that /proc/PID/cmdline no longer shows it. True when
// a password was blanked.
bool BlankArgumentPassword(char* argument);

} // namespace torvik
