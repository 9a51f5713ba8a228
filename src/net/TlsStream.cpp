/*
 * Runs TLS over a ByteStream with OpenSSL, which reaches the transport through a custom BIO and
 * not through a socket of its own. Impl is the state that the stream's methods share with the BIO
 * callbacks. A call such as Read first runs BeginCall, which stores the abort token and clears old
 * errors, then an SSL function, which calls back into BioRead or BioWrite. These leave the
 * transport's own error in Impl, and FailureOf turns it, or OpenSSL's reason, into a NetError.
 * Handshake is the one way to get a stream, so the other methods can count on a finished
 * handshake.
 */
#include "net/TlsStream.h"

#include "common/Text.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <vector>

namespace torvik {

namespace {

// Raw bytes read from the transport in one go: TLS records are up to 16 KiB plus overhead,
// and reading several at once keeps the system calls per megabyte low.
constexpr size_t kRawBufferSize = 256 * 1024;

std::mutex gSharedMutex;
std::shared_ptr<TlsContext> gShared; // guarded by gSharedMutex

// The text of the newest OpenSSL error of this thread, "" when none.
std::string OpenSslErrorText() {
    // ERR_get_error removes the oldest entry each time, so the loop ends with the newest one and
    // leaves the queue empty.
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last == 0)
        return std::string();
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

bool IsIpLiteral(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace

// ---- TlsContext ----

NetResult<std::shared_ptr<TlsContext>> TlsContext::CreateClient() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr)
        return NetError(NetErrorKind::OutOfMemory,
                        "cannot create a TLS context: " + OpenSslErrorText());
    // The context owns ctx from here on, so the early returns below free it through the
    // destructor.
    std::shared_ptr<TlsContext> context(new TlsContext(ctx));
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        return NetError(NetErrorKind::TlsHandshakeFailed,
                        "cannot require TLS 1.2: " + OpenSslErrorText());
    // Honours SSL_CERT_FILE and SSL_CERT_DIR; without them the distribution's store.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        return NetError(NetErrorKind::TlsHandshakeFailed,
                        "cannot load the system's certificate store: " + OpenSslErrorText());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Lets a read go on past records without application data, such as TLS 1.3 session tickets.
    // Otherwise it could stop with a "want read" result, which FailureOf would report as an error.
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    // Renegotiation is a source of trouble and no server we talk to needs it.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // The setup can leave entries in the error queue even when it succeeds; they would confuse the
    // reason of a later failure.
    ERR_clear_error();
    return context;
}

NetResult<std::shared_ptr<TlsContext>> TlsContext::Shared() {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (gShared)
        return gShared;
    // Created under the lock, so two first callers cannot each build one. A failure is not stored,
    // and the next caller tries again.
    NetResult<std::shared_ptr<TlsContext>> created = CreateClient();
    if (!created)
        return created;
    gShared = created.Value();
    return created;
}

void TlsContext::ReplaceShared(std::shared_ptr<TlsContext> context) {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    gShared = std::move(context);
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

// ---- the stream ----

// The state behind a TlsStream; also the data of its BIO, which reads and writes through the
// transport with the abort token and remembers why a transport call failed.
struct TlsStream::Impl {
    std::shared_ptr<TlsContext> Context;
    std::unique_ptr<ByteStream> Transport;
    SSL* Ssl = nullptr;
    std::string HostName;

    AbortToken* CurrentAbort = nullptr; // the token of the call in progress
    NetError TransportError;            // why the transport failed in this call
    // Unlike TransportError this is not reset for each call: once the end is read, it holds for
    // the rest of the stream's life.
    bool TransportEnded = false;        // the transport read its end (no more bytes)

    std::vector<char> Raw = std::vector<char>(kRawBufferSize);
    // Raw[RawBegin, RawEnd) holds encrypted bytes that the transport delivered and OpenSSL has not
    // taken yet; equal indexes mean none.
    size_t RawBegin = 0;
    size_t RawEnd = 0;

    ~Impl() {
        // Runs before the members are destroyed, so the transport and the buffer still exist while
        // OpenSSL lets go of the BIO that points here.
        if (Ssl != nullptr)
            SSL_free(Ssl); // frees the BIO too
    }

    // Must come before each SSL call that can reach the BIO: the callbacks dereference
    // CurrentAbort, which is meant for the running call alone. SSL_get_error also looks at the
    // thread's error queue, so a leftover entry would make it misjudge the new result.
    void BeginCall(AbortToken& abort) {
        CurrentAbort = &abort;
        TransportError = NetError();
        ERR_clear_error();
    }

    // The outcome of a failed SSL call.
    NetError FailureOf(int rc, const char* what) {
        const int reason = SSL_get_error(Ssl, rc);
        // The transport's error wins: OpenSSL knows merely that the BIO failed, while this one
        // tells a time-out from an abort.
        if (!TransportError.IsNone()) {
            ERR_clear_error();
            return TransportError;
        }
        if (reason == SSL_ERROR_ZERO_RETURN)
            return NetError(
                NetErrorKind::ConnectionClosed,
                StringPrintf("%s closed the TLS connection during the %s", HostName.c_str(), what));
        // Tested before OpenSSL's own text is used, since a bare end of the connection would
        // otherwise look like a general TLS error without Truncated.
        if (TransportEnded) {
            ERR_clear_error();
            NetError error(NetErrorKind::ConnectionClosed,
                           StringPrintf("%s ended the connection without a TLS close during the %s",
                                        HostName.c_str(), what));
            error.Truncated = true;
            return error;
        }
        const std::string detail = OpenSslErrorText();
        return NetError(NetErrorKind::TlsHandshakeFailed,
                        StringPrintf("TLS %s with %s failed: %s", what, HostName.c_str(),
                                     detail.empty() ? "unknown error" : detail.c_str()));
    }
};

namespace {

TlsStream::Impl* ImplOf(BIO* bio) {
    return static_cast<TlsStream::Impl*>(BIO_get_data(bio));
}

// Serves OpenSSL from Raw and asks the transport for more only when Raw is empty. If the transport
// delivers 1000 bytes and OpenSSL wants a 5-byte record header, RawBegin moves to 5 and the other
// 995 bytes wait for later calls. Returning fewer bytes than wanted is allowed; OpenSSL asks
// again.
int BioRead(BIO* bio, char* out, int length) {
    // No retry flag is set afterwards, so OpenSSL takes 0 and -1 as final and not as a request to
    // try later.
    BIO_clear_retry_flags(bio);
    TlsStream::Impl* impl = ImplOf(bio);
    if (impl == nullptr || length <= 0)
        return 0;
    const size_t wanted = static_cast<size_t>(length);
    if (impl->RawBegin == impl->RawEnd) {
        if (impl->TransportEnded)
            return 0;
        impl->RawBegin = impl->RawEnd = 0;
        NetResult<size_t> got =
            impl->Transport->Read(impl->Raw.data(), impl->Raw.size(), *impl->CurrentAbort);
        if (!got) {
            impl->TransportError = got.Error();
            return -1;
        }
        if (got.Value() == 0) {
            impl->TransportEnded = true;
            return 0;
        }
        impl->RawEnd = got.Value();
    }
    const size_t count = std::min(wanted, impl->RawEnd - impl->RawBegin);
    std::memcpy(out, impl->Raw.data() + impl->RawBegin, count);
    impl->RawBegin += count;
    return static_cast<int>(count);
}

// All or nothing: WriteAll sends everything or fails, so no partial count is reported.
int BioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    TlsStream::Impl* impl = ImplOf(bio);
    if (impl == nullptr || length <= 0)
        return 0;
    NetStatus sent =
        impl->Transport->WriteAll(data, static_cast<size_t>(length), *impl->CurrentAbort);
    if (!sent) {
        impl->TransportError = sent.Error();
        return -1;
    }
    return length;
}

long BioCtrl(BIO* bio, int command, long, void*) {
    switch (command) {
    // BioWrite holds nothing back, so a flush has no work, but it must report success or the
    // handshake would fail.
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING: {
        TlsStream::Impl* impl = ImplOf(bio);
        return impl == nullptr ? 0 : static_cast<long>(impl->RawEnd - impl->RawBegin);
    }
    default:
        return 0;
    }
}

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* TransportBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "torvik-transport");
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

} // namespace

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsStream::~TlsStream() = default;

// Takes over the transport: on failure it is destroyed with the local state, so another attempt
// needs a new connection.
NetResult<std::unique_ptr<TlsStream>> TlsStream::Handshake(std::unique_ptr<ByteStream> transport,
                                                           const std::string& hostName,
                                                           AbortToken& abort,
                                                           std::shared_ptr<TlsContext> context) {
    if (!transport)
        return NetError(NetErrorKind::InvalidArgument, "no connection for the TLS handshake");
    if (abort.IsAborted())
        return NetError(NetErrorKind::Aborted, "the operation was aborted");
    if (!context) {
        NetResult<std::shared_ptr<TlsContext>> shared = TlsContext::Shared();
        if (!shared)
            return shared.Error();
        context = shared.Value();
    }
    std::string host = hostName;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty())
        return NetError(NetErrorKind::InvalidArgument, "no host name for the TLS handshake");

    auto impl = std::make_unique<Impl>();
    impl->Context = std::move(context);
    impl->Transport = std::move(transport);
    impl->HostName = host;
    ERR_clear_error();
    impl->Ssl = SSL_new(impl->Context->NativeHandle());
    if (impl->Ssl == nullptr)
        return NetError(NetErrorKind::OutOfMemory,
                        "cannot create a TLS connection: " + OpenSslErrorText());
    BIO* bio = BIO_new(TransportBioMethod());
    if (bio == nullptr)
        return NetError(NetErrorKind::OutOfMemory,
                        "cannot create a TLS connection: " + OpenSslErrorText());
    // The BIO keeps this raw address. Moving the unique_ptr into the stream later leaves the Impl
    // where it is.
    BIO_set_data(bio, impl.get());
    SSL_set_bio(impl->Ssl, bio, bio);

    X509_VERIFY_PARAM* param = SSL_get0_param(impl->Ssl);
    if (IsIpLiteral(host)) {
        // A literal address is checked against the certificate's IP entries; no SNI for it.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return NetError(NetErrorKind::InvalidArgument, "bad address for TLS: " + host);
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call sets the name the certificate is checked against, the second merely tells
        // the server which name is wanted; neither replaces the other.
        if (SSL_set1_host(impl->Ssl, host.c_str()) != 1 ||
            SSL_set_tlsext_host_name(impl->Ssl, host.c_str()) != 1)
            return NetError(NetErrorKind::InvalidArgument, "bad host name for TLS: " + host);
    }

    // The handshake belongs to connecting: it gets the connect time-out for every wait.
    const Timeouts saved = impl->Transport->GetTimeouts();
    // saved is a copy and not the reference from GetTimeouts, so SetTimeouts cannot change it.
    Timeouts handshake = saved;
    handshake.SendMs = saved.ConnectMs;
    handshake.ReceiveMs = saved.ConnectMs;
    impl->Transport->SetTimeouts(handshake);
    impl->BeginCall(abort);
    const int rc = SSL_connect(impl->Ssl);
    impl->Transport->SetTimeouts(saved);
    if (rc != 1) {
        // A refused certificate fails SSL_connect like other TLS errors; the verify result singles
        // it out, unless the transport failed as well.
        const long verify = SSL_get_verify_result(impl->Ssl);
        if (verify != X509_V_OK && impl->TransportError.IsNone()) {
            ERR_clear_error();
            NetError error(NetErrorKind::CertificateInvalid,
                           StringPrintf("the certificate of %s is not valid: %s", host.c_str(),
                                        X509_verify_cert_error_string(verify)));
            error.VerifyCode = verify;
            return error;
        }
        NetError error = impl->FailureOf(rc, "handshake");
        if (error.Kind == NetErrorKind::ConnectionClosed)
            error.Truncated = false; // no data was at stake
        return error;
    }
    return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

NetResult<size_t> TlsStream::Read(void* buffer, size_t size, AbortToken& abort) {
    // A result of 0 is kept for the orderly end of the stream, so a read that could return nothing
    // else is refused.
    if (size == 0)
        return NetError(NetErrorKind::InvalidArgument, "read of 0 bytes");
    if (abort.IsAborted())
        return NetError(NetErrorKind::Aborted, "the operation was aborted");
    impl_->BeginCall(abort);
    size_t got = 0;
    const int rc = SSL_read_ex(impl_->Ssl, buffer, size, &got);
    if (rc == 1)
        return got;
    if (SSL_get_error(impl_->Ssl, rc) == SSL_ERROR_ZERO_RETURN && impl_->TransportError.IsNone())
        return size_t{0}; // the peer's close_notify: an orderly end
    return impl_->FailureOf(rc, "read");
}

NetStatus TlsStream::WriteAll(const void* data, size_t size, AbortToken& abort) {
    if (abort.IsAborted())
        return NetError(NetErrorKind::Aborted, "the operation was aborted");
    const char* next = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        impl_->BeginCall(abort);
        size_t written = 0;
        const int rc = SSL_write_ex(impl_->Ssl, next, left, &written);
        if (rc != 1)
            return impl_->FailureOf(rc, "write");
        next += written;
        left -= written;
    }
    return NetStatus::Ok();
}

void TlsStream::ShutdownBoth() {
    impl_->Transport->ShutdownBoth();
}

// Bytes may wait in two places, decrypted in OpenSSL or still encrypted in Raw, and polling the
// socket shows neither. True does not promise that Read returns at once: Raw may hold just part of
// a record.
bool TlsStream::HasBufferedData() const {
    return SSL_pending(impl_->Ssl) > 0 || impl_->RawBegin != impl_->RawEnd;
}

SocketAddress TlsStream::PeerAddress() const {
    return impl_->Transport->PeerAddress();
}
SocketAddress TlsStream::LocalAddress() const {
    return impl_->Transport->LocalAddress();
}
int TlsStream::NativeHandle() const {
    return impl_->Transport->NativeHandle();
}
const Timeouts& TlsStream::GetTimeouts() const {
    return impl_->Transport->GetTimeouts();
}
void TlsStream::SetTimeouts(const Timeouts& timeouts) {
    impl_->Transport->SetTimeouts(timeouts);
}

void TlsStream::SendCloseNotify(AbortToken& abort) {
    impl_->BeginCall(abort);
    // The result is dropped because the caller can do nothing about it, and the queue is cleared
    // so that a failure does not leak into this thread's next OpenSSL call.
    [[maybe_unused]] const int rc = SSL_shutdown(impl_->Ssl);
    ERR_clear_error();
}

std::string TlsStream::ProtocolVersion() const {
    return SSL_get_version(impl_->Ssl);
}

std::string TlsStream::CipherName() const {
    const char* name = SSL_get_cipher_name(impl_->Ssl);
    return name != nullptr ? name : "";
}

} // namespace torvik
