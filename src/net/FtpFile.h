#pragma once
// FtpFile: an FTP file fetched with RETR from a byte position, over the control connection
// of an FtpConnection and a data channel of its own (passive or active, by the connection's
// passive flag).
//
// Open: TYPE (I binary, A ASCII), SIZE (the size, or kSizeUnknown when refused or unreadable),
// the data channel, the restart position, RETR. Paths are sent decoded, as the server names
// its files; a path that decodes to CR, LF or NUL is refused with BadUrl and nothing is sent.
//   Position nonzero: "REST n"; a refusal is NoResume (Resumable() false) — data from byte 0
//   is never handed out as if it started at n.
//   Position 0: a binary transfer probes with "REST 100" then "REST 0". A refused probe makes
//   Resumable() false. When "REST 0" is not answered 350 the server could start at byte 100,
//   so the file connects again and opens without the probe.
//   RETR: a 1xx reply is the preliminary success; a negative reply is ServerMessage with the
//   server's text in ResponseText(). The final reply (226 or 250) is checked after the data
//   has ended: Read returns the end of the data only then; another reply is GeneralFailure.
// An ASCII transfer is never resumed: a nonzero position is NoResume without a command, and
// Resumable() is false. Its length is unknown (a server converting line ends may announce the
// stored size with SIZE or refuse SIZE in ASCII mode), so SIZE is not asked, Size() is
// kSizeUnknown and the data runs until the data channel ends with the final reply. The
// network form of its line ends (CR LF) is handed out in the local form (LF), as FTP clients
// on Unix do; a CR not followed by LF stays.
// Command failures with a server reply are ServerMessage (text in ResponseText()); data
// channel failures are SocketError; others are mapped by MapPlatformError(NetError).
//
// Thread contract: as InternetFile.

#include "net/FtpTransferType.h"
#include "net/InternetFile.h"

#include <string>
#include <vector>

namespace torvik {

class FtpConnection;
class FtpStatus;

// Whether a download's FTP file goes in ASCII. With ByExtension, the extension is the text after
// the last "." of the path (a path with no "." after its first character has none); it selects
// ASCII when it equals, ignoring case, one of the blank-separated words of asciiExts
// ("txt htm html shtml").
bool ChooseAsciiTransfer(FtpTransferType transferType, std::string_view path,
                         std::string_view asciiExts);

class FtpFile final : public InternetFile {
  public:
    FtpFile();
    ~FtpFile() override;

    // Binary or Ascii; anything else (ByExtension, a number no type has) is BadParameter.
    InternetResult SetTransferType(FtpTransferType type);
    bool IsAscii() const { return ascii_; }

    void Close() override;
    int64_t Size() const override { return size_; }
    InternetResult Open(std::string_view path, int64_t position) override;
    InternetResult Read(void* buffer, size_t length, size_t& bytesRead) override;

    // The PORT argument of the last active-mode open ("127,0,0,1,4,4"), "" otherwise.
    const std::string& PortArgument() const { return portArgument_; }

  private:
    // The data as it comes from the data channel.
    InternetResult ReadRaw(void* buffer, size_t length, size_t& bytesRead);
    InternetResult OpenOnce(FtpConnection& connection, const std::string& name, int64_t position,
                            bool probeRest, bool& reopenWithoutProbe);
    // A failed step: a refusal is ServerMessage with the server's text kept; a failure of a
    // data channel step is SocketError while the control connection lives.
    InternetResult StepFailure(FtpConnection& connection, const FtpStatus& status,
                               bool dataChannelStep);
    FtpConnection* FtpConnectionOrNull() const;

    bool ascii_ = false;
    int64_t size_ = kSizeUnknown;
    std::string portArgument_;
    bool transferOpen_ = false; // RETR started and its data not yet ended
    bool finished_ = false;     // the data ended with the final 226/250
    // ASCII line-end conversion across reads.
    bool pendingCr_ = false;    // the last byte read was a CR whose successor is not yet known
    std::string carry_;         // converted bytes that did not fit the caller's buffer
    std::vector<char> scratch_; // raw bytes of one read
};

} // namespace torvik
