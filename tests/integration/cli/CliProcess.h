#pragma once
// What the tests of torvik-get share: the built program started as a child process with a home,
// settings and data folder of its own (standard output and error into files, or onto a pseudo
// terminal), waited for with deadlines, signalled and killed; and readers of its partial files
// and state files.

#include "engine/DownloadRecords.h"
#include "engine/Section.h"
#include "support/ChildProcess.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvik::test {

// The program of this build tree.
std::string TorvikGetPath();

struct CliLaunch {
    std::vector<std::string> Args;
    // Extra environment entries ("NAME=value"), after the isolated home and folders.
    std::vector<std::string> Environment;
    // Standard input and output on a pseudo terminal instead of /dev/null and files.
    bool Terminal = false;
    // Standard output into this file (or FIFO) instead of stdout.txt in the home folder.
    std::string OutputPath;
    // Standard input from this file instead of /dev/null.
    std::string InputPath;
    // A program (absolute path) and its arguments that run torvik-get (e.g. nsenter into
    // another mount namespace); empty: torvik-get is started itself.
    std::vector<std::string> Runner;
};

// One run of torvik-get. The destructor kills (SIGKILL) and reaps a child still running.
class CliProcess {
  public:
    // home: the folder that becomes HOME; XDG_CONFIG_HOME and XDG_DATA_HOME lie below it.
    CliProcess(const CliLaunch& launch, const std::string& home);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool IsStarted() const { return child_.IsStarted(); }
    // Waits until the child ends; its exit status (128 + the signal when a signal ended it),
    // or nothing after timeoutMs.
    std::optional<int> Wait(int timeoutMs) { return child_.Wait(timeoutMs); }
    // Whether a signal's default action ended the child (rather than the program's own exit).
    bool EndedBySignal() const { return child_.EndedBySignal(); }
    void Signal(int signal) { child_.Signal(signal); }
    pid_t Pid() const { return child_.Pid(); }

    // What the child wrote so far (files are read whole; the terminal is drained first).
    std::string Output();
    std::string Errors() const;
    // Writes to the terminal (Terminal launches only).
    void Type(const std::string& text);
    // Waits until the terminal output contains text; false after timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs);

  private:
    struct TerminalReader;

    ChildProcess child_;
    int terminal_ = -1; // master side of the pseudo terminal
    std::string outPath_;
    std::string errPath_;
    std::unique_ptr<TerminalReader> reader_;
};

// The environment entries that make the child trust the test certificates.
std::vector<std::string> TrustTestCaEnvironment();

// A state file as the test reads it back from disk (its own reader of the stored record: the
// section table, the two option records with their texts, the state word, the address).
struct DownloadState {
    std::string SectionTable;
    DownloadOptions Options;
    ConnectionParams Params;
    uint32_t Flags = 0;
    std::string SourceUrl;
};

// Reads and decodes a state file; nothing when it is missing or does not decode.
std::optional<DownloadState> ReadState(const std::string& path);
// The sections of a decoded state.
std::vector<SectionRecord> StateSections(const DownloadState& state);

// Waits, looking every few milliseconds, until condition holds; false after timeoutMs. For what
// only the file system shows (the program rewrites its files as it goes; nothing announces it).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
// Waits, reading the file every few milliseconds, until condition holds for its state.
bool WaitForState(const std::string& path,
                  const std::function<bool(const std::vector<SectionRecord>&)>& condition,
                  int timeoutMs);

// True when bytes [from, to) of the file equal the pattern there.
bool FileMatchesPatternIn(const std::string& path, int64_t from, int64_t to);

// The first byte a request asked for ("Range: bytes=N-"), 0 without a Range header.
int64_t RangeStart(const std::string& rangeHeader);

} // namespace torvik::test
