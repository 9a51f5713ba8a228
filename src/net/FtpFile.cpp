#include "net/FtpFile.h"

#include "common/Text.h"
#include "net/AbortToken.h"
#include "net/FtpConnection.h"
#include "net/FtpControl.h"
#include "net/Url.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace torvik {
namespace {

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The restart position of the probe that tells whether the server can start inside a file.
constexpr uint64_t kRestProbePosition = 100;

} // namespace

bool ChooseAsciiTransfer(FtpTransferType transferType, std::string_view path,
                         std::string_view asciiExts) {
    if (transferType == FtpTransferType::Ascii)
        return true;
    if (transferType != FtpTransferType::ByExtension)
        return false;
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view extension = path.substr(dot + 1);
    // Words end at the next single blank, so two blanks in a row make an empty word.
    for (const std::string& word : Split(asciiExts, ' ')) {
        if (EqualsIgnoreCase(word, extension))
            return true;
    }
    return false;
}

FtpFile::FtpFile() = default;

FtpFile::~FtpFile() {
    Close();
}

InternetResult FtpFile::SetTransferType(FtpTransferType type) {
    if (type != FtpTransferType::Binary && type != FtpTransferType::Ascii)
        return InternetResult::BadParameter;
    ascii_ = type == FtpTransferType::Ascii;
    return InternetResult::Ok;
}

FtpConnection* FtpFile::FtpConnectionOrNull() const {
    return dynamic_cast<FtpConnection*>(connection_);
}

void FtpFile::Close() {
    FtpConnection* connection = FtpConnectionOrNull();
    if (transferOpen_ && connection != nullptr && connection->Control() != nullptr)
        connection->Control()->AbandonTransfer();
    transferOpen_ = false;
    finished_ = false;
    pendingCr_ = false;
    carry_.clear();
}

InternetResult FtpFile::StepFailure(FtpConnection& connection, const FtpStatus& status,
                                    bool dataChannelStep) {
    errorDetail_ = status.Text();
    if (status.IsRefused()) {
        responseText_ = status.Reply().Text;
        return InternetResult::ServerMessage;
    }
    const bool controlAlive =
        connection.Control() != nullptr && connection.Control()->IsConnected();
    if (status.Error().Kind == NetErrorKind::Aborted)
        return InternetResult::ConnectionAborted;
    if (dataChannelStep && controlAlive)
        return InternetResult::SocketError;
    return MapPlatformError(status.Error());
}

InternetResult FtpFile::Open(std::string_view path, int64_t position) {
    FtpConnection* connection = FtpConnectionOrNull();
    if (connection == nullptr || !connection->IsConnected() || connection->Control() == nullptr ||
        !connection->Control()->IsConnected())
        return InternetResult::NotConnected;
    Close();
    ClearResponseData();
    size_ = kSizeUnknown;
    portArgument_.clear();
    // A converted (ASCII) stream has no byte offsets that match the file.
    resumable_ = !ascii_;
    if (position < 0)
        return InternetResult::BadParameter;
    // FTP names files as they are: the path is sent decoded, and a name that would break the
    // command line is never sent.
    const std::string name = PercentDecode(path);
    if (name.empty() || HasLineBreakOrNul(name)) {
        errorDetail_ = "the path holds a line break or NUL";
        return InternetResult::BadUrl;
    }
    if (ascii_ && position > 0) {
        errorDetail_ = "an ASCII transfer cannot start inside the file";
        return InternetResult::NoResume;
    }

    bool reopen = false;
    InternetResult result = OpenOnce(*connection, name, position, !ascii_ && position == 0, reopen);
    if (!reopen)
        return result;
    // "REST 0" was not accepted after "REST 100": the restart marker may still stand at 100,
    // so a fresh control connection opens the file without the probe.
    Close();
    result = connection->Reconnect();
    if (result != InternetResult::Ok) {
        responseText_ = connection->LastResponse();
        errorDetail_ = connection->ErrorDetail();
        return result;
    }
    return OpenOnce(*connection, name, position, false, reopen);
}

InternetResult FtpFile::OpenOnce(FtpConnection& connection, const std::string& name,
                                 int64_t position, bool probeRest, bool& reopenWithoutProbe) {
    reopenWithoutProbe = false;
    FtpControlConnection& control = *connection.Control();
    AbortToken& abort = connection.AbortSignal();

    FtpStatus status =
        control.SetType(ascii_ ? FtpTransferType::Ascii : FtpTransferType::Binary, abort);
    if (!status.IsOk())
        return StepFailure(connection, status, false);

    // A refused or unreadable SIZE only leaves the size unknown. In ASCII mode the length of
    // the converted stream is unknown whatever SIZE would say.
    if (!ascii_) {
        FtpResult<uint64_t> size = control.Size(name, abort);
        if (size.IsOk()) {
            if (size.Value() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                size_ = static_cast<int64_t>(size.Value());
        } else if (!control.IsConnected()) {
            return StepFailure(connection, size.Status(), false);
        }
    }

    FtpDataOptions options;
    options.Passive = connection.IsPassive();
    control.SetDataOptions(options);
    status = control.OpenDataChannel(abort);
    if (!status.IsOk())
        return StepFailure(connection, status, true);
    transferOpen_ = true;
    if (!options.Passive)
        portArgument_ = control.LastPortArgument();

    if (position > 0) {
        status = control.Restart(static_cast<uint64_t>(position), abort);
        if (status.IsRefused()) {
            // The data would start at byte 0: never hand it out as the bytes at position.
            resumable_ = false;
            responseText_ = status.Reply().Text;
            errorDetail_ = status.Text();
            Close();
            return InternetResult::NoResume;
        }
        if (!status.IsOk()) {
            Close();
            return StepFailure(connection, status, false);
        }
    } else if (probeRest) {
        status = control.Restart(kRestProbePosition, abort);
        if (status.IsRefused()) {
            resumable_ = false;
        } else if (!status.IsOk()) {
            Close();
            return StepFailure(connection, status, false);
        } else {
            status = control.Restart(0, abort);
            if (!status.IsOk()) {
                Close();
                if (!status.IsRefused())
                    return StepFailure(connection, status, false);
                reopenWithoutProbe = true;
                return InternetResult::GeneralFailure;
            }
        }
    }

    status = control.StartTransfer("RETR " + name, abort);
    if (!status.IsOk()) {
        transferOpen_ = false;
        const InternetResult result = StepFailure(connection, status, true);
        // 550 to RETR: no such file, or no plain file of that name (a folder).
        if (result == InternetResult::ServerMessage && status.Reply().Code == 550)
            return InternetResult::NotFound;
        return result;
    }
    return InternetResult::Ok;
}

InternetResult FtpFile::Read(void* buffer, size_t length, size_t& bytesRead) {
    if (!ascii_)
        return ReadRaw(buffer, length, bytesRead);
    bytesRead = 0;
    if (length == 0)
        return InternetResult::BadParameter;
    char* out = static_cast<char*>(buffer);
    if (!carry_.empty()) {
        bytesRead = std::min(length, carry_.size());
        std::memcpy(out, carry_.data(), bytesRead);
        carry_.erase(0, bytesRead);
        return InternetResult::Ok;
    }
    if (scratch_.size() < length)
        scratch_.resize(std::max<size_t>(length, 4096));
    // A read of a lone CR converts to nothing yet: read on until something can be handed out.
    for (;;) {
        size_t got = 0;
        const InternetResult result = ReadRaw(scratch_.data(), length, got);
        if (result != InternetResult::Ok)
            return result;
        if (got == 0) {
            // A CR at the very end has no LF after it: it stays.
            if (pendingCr_) {
                pendingCr_ = false;
                out[0] = '\r';
                bytesRead = 1;
            }
            return InternetResult::Ok;
        }
        std::string converted;
        converted.reserve(got + 1);
        const char* raw = scratch_.data();
        if (pendingCr_) {
            pendingCr_ = false;
            if (raw[0] != '\n')
                converted.push_back('\r');
        }
        for (size_t i = 0; i < got; ++i) {
            if (raw[i] != '\r') {
                converted.push_back(raw[i]);
                continue;
            }
            if (i + 1 == got) {
                pendingCr_ = true;
            } else if (raw[i + 1] != '\n') {
                converted.push_back('\r');
            }
        }
        if (converted.empty())
            continue;
        bytesRead = std::min(length, converted.size());
        std::memcpy(out, converted.data(), bytesRead);
        carry_.assign(converted, bytesRead, std::string::npos);
        return InternetResult::Ok;
    }
}

InternetResult FtpFile::ReadRaw(void* buffer, size_t length, size_t& bytesRead) {
    bytesRead = 0;
    if (finished_)
        return InternetResult::Ok;
    FtpConnection* connection = FtpConnectionOrNull();
    // A closed session ends the work of its connections.
    if (!transferOpen_ || connection == nullptr || connection->Control() == nullptr ||
        !connection->IsConnected())
        return InternetResult::NotConnected;
    if (length == 0)
        return InternetResult::BadParameter;
    FtpResult<size_t> got =
        connection->Control()->ReadData(buffer, length, connection->AbortSignal());
    if (got.IsOk()) {
        bytesRead = got.Value();
        if (bytesRead == 0) {
            // The data channel ended and the final reply said 226 or 250.
            transferOpen_ = false;
            finished_ = true;
            responseText_ = connection->Control()->LastReplyText();
        }
        return InternetResult::Ok;
    }
    transferOpen_ = false;
    const FtpStatus& status = got.Status();
    errorDetail_ = status.Text();
    if (status.IsRefused()) {
        // The final reply was not a success: the data may be incomplete.
        responseText_ = status.Reply().Text;
        return InternetResult::GeneralFailure;
    }
    if (status.Error().Kind == NetErrorKind::Aborted)
        return InternetResult::ConnectionAborted;
    if (!connection->Control()->IsConnected())
        return MapPlatformError(status.Error());
    return InternetResult::SocketError;
}

} // namespace torvik
