#pragma once
// FtpFileLister: lists one FTP directory on an open FtpConnection: CWD to the folder, then the
// server's listing (MLSD where offered, else LIST) through the library's listing parser, which
// bounds line lengths, total bytes and entry counts. "." and ".." never become entries. Sizes
// are 64-bit; times become local file times (MLSD gives UTC, LIST the server's clock as is).
// Every entry's URL is the folder's URL with the name as one percent-encoded segment.
//
// A listing the server refuses to start (a 550 for an empty folder, for example) is an empty
// list and Ok, with the server's reply kept for LastServerMessage; a failure of the connection
// itself is returned, so that the explorer can connect again.
//
// Thread contract: as FileLister.

#include "explorer/FileLister.h"

namespace torvik {

class FtpConnection;

class FtpFileLister final : public FileLister {
  public:
    // The connection to list on (not owned; it outlives the lister's Build).
    void SetConnection(FtpConnection* connection) { connection_ = connection; }

    std::string LastServerMessage() const override { return serverMessage_; }
    InternetResult Build(std::string_view path) override;

  private:
    FtpConnection* connection_ = nullptr;
    std::string serverMessage_;
};

} // namespace torvik
