#pragma once
// InternetFile: one remote file opened for reading from a byte position over a server
// connection; the base of HttpFile and FtpFile. Sizes and positions are 64-bit; kSizeUnknown
// stands for a size the server did not give.
//
// Thread contract: one owner thread opens, reads and closes a file; the connection's
// AbortToken (lent by ProtocolFile) may be aborted from any thread, which makes a blocked
// Open or Read fail promptly. Nothing here closes a descriptor from another thread.

#include "common/FileTime.h"
#include "net/InternetResult.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

class ServerConnection;

// The size of a file whose server gave none.
constexpr int64_t kSizeUnknown = -1;

class InternetFile {
  public:
    InternetFile() = default;
    virtual ~InternetFile();
    InternetFile(const InternetFile&) = delete;
    InternetFile& operator=(const InternetFile&) = delete;

    // Ends the transfer of the last Open (HTTP: the request; FTP: the data channel).
    virtual void Close() = 0;
    // The remote file's full size in bytes, or kSizeUnknown.
    virtual int64_t Size() const = 0;
    // Opens path (the percent-encoded path with any query, as Url::Path gives it) so that
    // the first byte read is the byte at position. NotConnected without a connected connection.
    virtual InternetResult Open(std::string_view path, int64_t position) = 0;
    // Reads up to length bytes: Ok with bytesRead > 0, or Ok with 0 at the clean end of the
    // data; a connection that ends before the end of the data is a failure.
    virtual InternetResult Read(void* buffer, size_t length, size_t& bytesRead) = 0;

    InternetResult SetConnection(ServerConnection* connection);
    ServerConnection* Connection() const { return connection_; }

    // The Last-Modified time of the file (local time); nothing when the server gave none.
    [[nodiscard]] std::optional<FileTime> LastModified() const;
    // HTTP: the absolute target of a redirect; FTP: the server's last response text.
    const std::string& ResponseText() const { return responseText_; }
    const std::string& ContentType() const { return contentType_; }
    bool ContentTypeKnown() const { return contentTypeKnown_; }
    // False when the server showed that it cannot start at a byte position.
    bool Resumable() const { return resumable_; }
    // The reason of the last failure in English, for logs ("" when none). A certificate
    // that does not verify, for example, reads "CertificateInvalid: ..." with the reason.
    const std::string& ErrorDetail() const { return errorDetail_; }

  protected:
    void ClearResponseData();

    ServerConnection* connection_ = nullptr; // not owned; outlives the file's use
    bool resumable_ = true;
    std::string responseText_;
    std::string contentType_;
    bool contentTypeKnown_ = false;
    FileTime lastModified_ = 0;
    bool lastModifiedKnown_ = false;
    std::string errorDetail_;
};

} // namespace torvik
