/*
 * Turns a request for one file into an HTTP exchange and judges the answer before any body byte is
 * handed out. Open runs SendAndJudge, which sends what BuildRequest made and stores status and
 * fields in members; JudgeRange and JudgeRedirect settle partial answers and redirects. Open
 * repeats that step when a login, HTTP/1.1 or a request without a range may help. Read then draws
 * the body from the same client, so it needs a successful Open. The client belongs to the
 * connection, so LiveClient checks the borrowed pointer before later use. OpenFollowingRedirects
 * repeats Open from server to server.
 */
#include "net/HttpFile.h"

#include "common/Text.h"
#include "common/TickTimer.h"
#include "net/AbortToken.h"
#include "net/HttpClient.h"
#include "net/HttpConnection.h"
#include "net/InternetSession.h"
#include "net/Url.h"
#include "net/UrlFileName.h"

#include <algorithm>
#include <limits>

namespace torvik {
namespace {

// Sizes are signed here, so a length above the int64_t maximum counts as unknown instead of
// turning negative in the cast.
int64_t ToSize(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return kSizeUnknown;
    return static_cast<int64_t>(value);
}

// A server's name may carry a path (its own folders, or an attack on ours): only the last
// component counts, and it must be a usable name by itself.
std::string DispositionName(std::string_view value) {
    // The view taken below points into this string, which therefore has to outlive it.
    const std::optional<std::string> offered = ParseContentDispositionFileName(value);
    if (!offered)
        return {};
    std::string_view name = *offered;
    // Both separators count whatever the platform: "../docs\setup.exe" leaves "setup.exe".
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string safe = SafePathComponent(name, {});
    if (safe.empty() || safe == "_" || safe == "." || safe == "..")
        return {};
    return safe;
}

// Field lines of one name make one comma-separated list (RFC 9110, 5.3).
std::string JoinedField(const HttpResponseHead& head, std::string_view name) {
    std::string joined;
    for (const std::string& value : head.Headers.FindAll(name)) {
        if (!joined.empty())
            joined += ", ";
        joined += value;
    }
    return joined;
}

} // namespace

HttpFile::HttpFile() = default;

HttpFile::~HttpFile() {
    Close();
}

void HttpFile::SetHttpVersion(bool http11) {
    version_ = http11 ? "HTTP/1.1" : "HTTP/1.0";
}

void HttpFile::SetReferer(std::string_view referer) {
    referer_.assign(referer);
}

// Null both without a connection and with one of another kind, so callers need a single check.
HttpConnection* HttpFile::HttpConnectionOrNull() const {
    return dynamic_cast<HttpConnection*>(connection_);
}

// client_ is borrowed: the connection deletes its client when it closes or needs other settings.
// The pointers are therefore compared before anything is called through client_, and a stale one
// reads as no client.
HttpClient* HttpFile::LiveClient() const {
    const HttpConnection* connection = HttpConnectionOrNull();
    if (client_ == nullptr || connection == nullptr || connection->CurrentClient() != client_)
        return nullptr;
    return client_;
}

bool HttpFile::KeepsConnection() const {
    const HttpClient* client = LiveClient();
    return client != nullptr && client->KeepsConnection();
}

// With the body read to its end the network connection stays open for the next request, and only
// the borrowed pointer is dropped.
void HttpFile::Close() {
    // A body left unread would cost its whole length to drain: end that connection instead.
    if (HttpClient* client = LiveClient(); client != nullptr && !client->IsBodyComplete())
        client->Close();
    client_ = nullptr;
}

// Makes one request and at most one repeat for each of three reasons: a login asked for, a range
// ignored under HTTP/1.0, and a 416 from byte 0. Results of the previous file are cleared first,
// even when position then proves invalid, so nothing old can be taken for this answer.
InternetResult HttpFile::Open(std::string_view path, int64_t position) {
    HttpConnection* connection = HttpConnectionOrNull();
    if (connection == nullptr || !connection->IsConnected())
        return InternetResult::NotConnected;
    Close();
    ClearResponseData();
    size_ = kSizeUnknown;
    statusCode_ = 0;
    dispositionName_.clear();
    checksums_ = {};
    challengedBasic_ = false;
    answeredWhole_ = false;
    if (position < 0)
        return InternetResult::BadParameter;

    InternetSession* session = connection->Session();
    const std::string serverKey = connection->ServerKey();
    const bool haveLogin = !connection->UserName().empty();
    // The login goes out only once the server asked for one.
    const bool sendLogin = LoginWanted(*connection, path);
    bool withLogin = sendLogin;
    InternetResult result = SendAndJudge(*connection, path, position, withLogin);
    // Repeats only if the first try went without the login and the server offers Basic, the one
    // scheme BuildRequest can answer. A login that was already sent and refused is not sent again.
    if (result == InternetResult::AccessDenied && statusCode_ == 401 && haveLogin && !sendLogin &&
        challengedBasic_) {
        // Noted in the session so that LoginWanted can send the login at once for later requests.
        if (session != nullptr)
            session->RememberLoginRequired(serverKey, path);
        withLogin = true;
        result = SendAndJudge(*connection, path, position, withLogin);
    }
    // NoResume with status 200 means the range was ignored, not that a partial answer was
    // malformed. The repeat keeps withLogin, as the server may have asked for the login just
    // before.
    if (result == InternetResult::NoResume && statusCode_ == 200 && version_ == "HTTP/1.0") {
        // Some servers honour Range only in HTTP/1.1 requests: ask once more in HTTP/1.1
        // before the resume is given up.
        const std::string asked = version_;
        version_ = "HTTP/1.1";
        result = SendAndJudge(*connection, path, position, withLogin);
        // Put back so that the next Open starts with the version the caller chose.
        version_ = asked;
    }
    if (statusCode_ == 416 && position == 0 && rangeFromStart_ && rangeEnd_ > 0) {
        // No byte to give from the start: an empty file, which a request without a range
        // gets as it is.
        const int64_t asked = rangeEnd_;
        // Taken away for this one request only; the caller's range end is restored below for later
        // calls.
        rangeEnd_ = kSizeUnknown;
        result = SendAndJudge(*connection, path, position, withLogin);
        rangeEnd_ = asked;
    }
    return result;
}

// A CR or LF inside the value would end the header line and start another, so a validator with
// control characters is dropped whole and no If-Range is sent. The cast keeps bytes from 0x80 up
// from comparing as negative.
void HttpFile::SetIfRange(std::string_view validator) {
    const bool clean = std::none_of(validator.begin(), validator.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    ifRange_ = clean ? std::string(validator) : std::string();
}

// True for a range with an end. rangeEnd_ is exclusive, so position 200 with rangeEnd_ 200 asks
// for none here, and BuildRequest then sends the open form "bytes=200-". From position 0 a range
// goes out only if rangeFromStart_ is set.
bool HttpFile::RangeAsked(int64_t position) const {
    return rangeEnd_ > position && (position > 0 || rangeFromStart_);
}

// Open and AskAhead both build their requests here, since a request sent ahead serves a later
// Exchange only if that one asks for the same.
HttpRequest HttpFile::BuildRequest(HttpConnection& connection, std::string_view path,
                                   int64_t position, bool withLogin) const {
    HttpRequest request;
    request.Method = useHead_ ? "HEAD" : "GET";
    // An empty path becomes "/", and "a/b" becomes "/a/b", as the origin form must begin with a
    // slash.
    request.Target = PercentEncodeForWire(path);
    if (request.Target.empty() || request.Target[0] != '/')
        request.Target.insert(request.Target.begin(), '/');
    request.Version = version_;
    const std::string& agent = connection.Settings().Agent;
    if (!agent.empty())
        request.Headers.Add("User-Agent", agent);
    request.Headers.Add("Accept", "*/*");
    if (!referer_.empty())
        request.Headers.Add("Referer", referer_);
    if (!cookieHeader_.empty())
        request.Headers.Add("Cookie", cookieHeader_);
    // Never an answer from a cache on the way.
    request.Headers.Add("Pragma", "no-cache");
    request.Headers.Add("Cache-Control", "no-cache");
    const bool rangeAsked = RangeAsked(position);
    // HTTP ranges include their last byte: position 100 with rangeEnd_ 200 gives "bytes=100-199".
    if (rangeAsked)
        request.Headers.Add("Range",
                            StringPrintf("bytes=%lld-%lld", static_cast<long long>(position),
                                         static_cast<long long>(rangeEnd_ - 1)));
    else if (position > 0)
        request.Headers.Add("Range", StringPrintf("bytes=%lld-", static_cast<long long>(position)));
    // If-Range has a meaning only beside Range. When the file has changed, the server answers 200
    // with all of it; for a position above 0 JudgeRange turns that into NoResume, so old and new
    // data are not joined.
    if ((rangeAsked || position > 0) && !ifRange_.empty())
        request.Headers.Add("If-Range", ifRange_);
    if (withLogin)
        request.Headers.Add("Authorization",
                            BasicCredentials(connection.UserName(), connection.Password()));
    return request;
}

bool HttpFile::LoginWanted(HttpConnection& connection, std::string_view path) const {
    InternetSession* session = connection.Session();
    return !connection.UserName().empty() && session != nullptr &&
           session->IsLoginRequired(connection.ServerKey(), path);
}

// Sends the request for a later Open at position while the present body is still being read. That
// body must be read to its end before Open is called, because Open's Close ends a connection with
// an unread body, and the request sent ahead is lost with it. Position 0 is refused, as are
// connections the server will not keep.
InternetResult HttpFile::AskAhead(std::string_view path, int64_t position) {
    HttpConnection* connection = HttpConnectionOrNull();
    HttpClient* client = LiveClient();
    if (connection == nullptr || client == nullptr || !connection->IsConnected() || position <= 0 ||
        !client->KeepsConnection())
        return InternetResult::NotConnected;
    NetStatus sent =
        client->SendAhead(BuildRequest(*connection, path, position, LoginWanted(*connection, path)),
                          connection->AbortSignal());
    if (!sent) {
        errorDetail_ = sent.Error().Text();
        return MapPlatformError(sent.Error());
    }
    return InternetResult::Ok;
}

InternetResult HttpFile::SendAndJudge(HttpConnection& connection, std::string_view path,
                                      int64_t position, bool withLogin) {
    // Comes before Client(), which may delete the client that client_ points to. client_ then
    // stays null until an answer has arrived, so Read fails after each early return below.
    Close();
    // Cleared for each attempt, so a validator from a refused answer does not outlive its repeat.
    validator_.clear();
    retryAfter_.clear();
    HttpClient* client = connection.Client(secure_, useCookies_);
    if (client == nullptr) {
        errorDetail_ = connection.ErrorDetail();
        return connection.IsConnected() ? InternetResult::GeneralFailure
                                        : InternetResult::NotConnected;
    }
    InternetSession* session = connection.Session();

    const bool rangeAsked = RangeAsked(position);
    HttpRequest request = BuildRequest(connection, path, position, withLogin);

    ProxyLogin proxyLogin;
    if (session != nullptr) {
        const InternetResult applied = session->ApplyProxyLogin(proxyLogin);
        if (applied != InternetResult::Ok)
            return applied;
    }
    // Without a session the login is empty, and the client falls back to the one in the proxy's
    // URL, if any.
    client->SetProxyLogin(proxyLogin.UserName, proxyLogin.Password);

    const uint64_t sentAt = TickTimer::NowMs();
    NetResult<HttpResponseHead> answer =
        client->Exchange(std::move(request), connection.AbortSignal());
    // Taken before the error check, so failed exchanges are timed too; connecting is included when
    // Exchange had to connect.
    exchangeMs_ = TickTimer::NowMs() - sentAt;
    if (!answer.IsOk()) {
        errorDetail_ = answer.Error().Text();
        return MapPlatformError(answer.Error());
    }
    client_ = client;
    const HttpResponseHead& head = answer.Value();
    statusCode_ = head.StatusCode;
    // Read for every status, as it matters most on answers that are not 2xx, such as 503.
    if (const std::string* wait = head.Headers.Find("Retry-After"))
        retryAfter_ = wait->substr(0, 200);

    if (statusCode_ >= 200 && statusCode_ <= 299) {
        if (const std::string* type = head.Headers.Find("Content-Type")) {
            contentType_ = type->substr(0, 999);
            contentTypeKnown_ = true;
        }
        if (const std::string* disposition = head.Headers.Find("Content-Disposition"))
            dispositionName_ = DispositionName(*disposition);
        checksums_.ReprDigest = ParseReprDigest(JoinedField(head, "Repr-Digest"));
        checksums_.Digest = ParseLegacyDigest(JoinedField(head, "Digest"));
        if (const std::string* modified = head.Headers.Find("Last-Modified")) {
            // A date that does not parse is no validator either. The server's own text is kept
            // rather than a reformatted date, so that If-Range returns exactly what was sent.
            if (const std::optional<HttpDate> date = ParseHttpDate(*modified)) {
                lastModified_ = LocalFromUnixSeconds(date->UnixSeconds);
                lastModifiedKnown_ = true;
                validator_ = std::string(Trim(*modified));
            }
        }
        // Only a strong entity tag may stand in If-Range (RFC 9110, 13.1.5).
        if (const std::string* tag = head.Headers.Find("ETag")) {
            const std::string_view value = Trim(*tag);
            // A weak tag such as W/"abc" starts with W and fails here, leaving the date as
            // validator; a strong tag replaces the date. The length check keeps a lone quote from
            // passing as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                validator_ = std::string(value);
        }
        // From a position above 0 every 2xx must prove its range. From the start only a 206 must,
        // since a 200 carries the wanted bytes anyway.
        if (position > 0 || (rangeAsked && statusCode_ == 206))
            return JudgeRange(head, position);
        // Tells that a range from the start was asked for but the whole file is coming, so the
        // body can run past rangeEnd_.
        answeredWhole_ = rangeAsked;
        if (statusCode_ == 206) {
            // Only the whole file was asked for: part of it must never pass for all of it.
            errorDetail_ = "the server sent part of the file to a request for the whole file";
            Close();
            return InternetResult::GeneralFailure;
        }
        // The size is the length only where the length frames the body: a chunked body
        // (which wins over a Content-Length beside it) or one running until the close has
        // no size known in advance.
        if (client->Framing().Framing == BodyFraming::ContentLength) {
            size_ = ToSize(client->Framing().Length);
        } else if (useHead_ && !head.Headers.Has("Transfer-Encoding")) {
            // A HEAD answer has no body; its length tells the size of the GET's.
            if (const std::string* length = head.Headers.Find("Content-Length")) {
                if (const std::optional<uint64_t> value = ParseContentLength(*length))
                    size_ = ToSize(*value);
            }
        }
        return InternetResult::Ok;
    }
    // Nothing of an answer other than 2xx is handed out as data; a short body left behind is
    // read away by the client's next request, a long one closes that connection.
    client_ = nullptr;
    // Judged here while head is alive, as Location is read from it.
    if (statusCode_ >= 300 && statusCode_ <= 399)
        return JudgeRedirect(connection, head, path);
    if (statusCode_ == 401) {
        // A server may offer several schemes in separate fields, and one Basic among them is
        // enough.
        for (const std::string& challenge : head.Headers.FindAll("WWW-Authenticate")) {
            if (OffersAuthScheme(challenge, "Basic"))
                challengedBasic_ = true;
        }
    }
    return MapHttpStatus(statusCode_);
}

// Accepts a partial answer only if it provably continues at position. For position 100, "bytes
// 100-199/1000" passes and sets size_ to 1000, the size of the whole file and not of the part. A
// refusal closes the response, so that Read cannot hand out bytes from the wrong place.
InternetResult HttpFile::JudgeRange(const HttpResponseHead& head, int64_t position) {
    const auto refuse = [this](const char* why) {
        errorDetail_ = why;
        Close();
        return InternetResult::NoResume;
    };
    if (statusCode_ != 206)
        return refuse("the server sent the whole file instead of the requested range");
    const std::string* value = head.Headers.Find("Content-Range");
    if (value == nullptr)
        return refuse("the partial answer has no Content-Range");
    const std::optional<ContentRange> range = ParseContentRange(*value);
    // An unknown total ("*") is refused too, as size_ is taken from it.
    if (!range || range->Unsatisfied || !range->Total)
        return refuse("the Content-Range is unusable");
    // The data must start exactly where asked; the total may differ from what the caller
    // knew (the caller handles a changed size).
    if (range->First != static_cast<uint64_t>(position) || range->First > range->Last ||
        range->Last >= *range->Total)
        return refuse("the Content-Range does not start at the requested byte");
    size_ = ToSize(*range->Total);
    if (size_ == kSizeUnknown)
        return refuse("the Content-Range total is out of range");
    return InternetResult::Ok;
}

// Leaves the absolute target in responseText_ and follows nothing itself; the caller decides.
InternetResult HttpFile::JudgeRedirect(HttpConnection& connection, const HttpResponseHead& head,
                                       std::string_view path) {
    const std::string* location = head.Headers.Find("Location");
    if (location == nullptr || Trim(*location).empty()) {
        errorDetail_ = "a redirect without a Location";
        return InternetResult::ServerError;
    }
    std::string base;
    std::string target;
    Url url;
    const InternetScheme scheme = connection.IsFtpThroughProxy() ? InternetScheme::Ftp
                                  : secure_                      ? InternetScheme::Https
                                                                 : InternetScheme::Http;
    // The steps depend on each other from left to right: base is built from the request, Location
    // is resolved against it, and the result is parsed. A request for /a/b with Location "c" thus
    // leads to /a/c on the same server. The base carries no login, so none slips into the target.
    if (Url::Create(scheme, connection.HostName(), connection.Port(), {}, {}, path, base) !=
            InternetResult::Ok ||
        ResolveUrl(base, *location, target) != InternetResult::Ok ||
        url.Parse(target) != InternetResult::Ok) {
        errorDetail_ = "a redirect to an unusable Location: " + location->substr(0, 200);
        return InternetResult::ServerError;
    }
    responseText_ = url.Text();
    return InternetResult::Redirect;
}

// Ok with bytesRead 0 means the body ended cleanly. A body cut short comes back as an error
// instead, so a caller can tell a whole file from a broken one.
InternetResult HttpFile::Read(void* buffer, size_t length, size_t& bytesRead) {
    bytesRead = 0;
    HttpClient* client = LiveClient();
    // A closed session ends the work of its connections.
    if (client == nullptr || !connection_->IsConnected())
        return InternetResult::NotConnected;
    // An empty read would return 0 bytes and look like the end of the body.
    if (length == 0)
        return InternetResult::BadParameter;
    NetResult<size_t> got = client->ReadBody(buffer, length, connection_->AbortSignal());
    if (!got.IsOk()) {
        errorDetail_ = got.Error().Text();
        return MapPlatformError(got.Error());
    }
    bytesRead = got.Value();
    return InternetResult::Ok;
}

// Opens urlText from byte 0 and follows redirects until an answer is something else. finalUrl
// stays empty when there was none; sameServer turns false at the first hop away from the starting
// server and stays so, even if a later hop returns there.
InternetResult HttpFile::OpenFollowingRedirects(std::string_view urlText, std::string_view userName,
                                                std::string_view password,
                                                HttpConnection& connection, HttpFile& file,
                                                std::string& finalUrl, bool& sameServer) {
    finalUrl.clear();
    sameServer = true;
    Url url;
    InternetResult result = url.Parse(urlText);
    if (result != InternetResult::Ok)
        return result;
    if (url.IsFtp())
        return InternetResult::BadUrl;
    const Url first = url;
    // User name and password fall back to the URL's own separately, so a given name can go with
    // the URL's password.
    result = connection.Connect(url.HostName(), userName.empty() ? url.UserName() : userName,
                                password.empty() ? url.Password() : password, url.Port());
    if (result != InternetResult::Ok)
        return result;
    for (int redirects = 0;; ++redirects) {
        static_cast<void>(file.SetConnection(&connection));
        file.SetSecure(url.IsHttps());
        result = file.Open(url.Path(), 0);
        if (result != InternetResult::Redirect)
            return result;
        // Checked after the answer, so kMaxRedirects hops are followed and the next redirect
        // fails.
        if (redirects == kMaxRedirects) {
            file.errorDetail_ = StringPrintf("more than %d redirects", kMaxRedirects);
            return InternetResult::ServerError;
        }
        Url target;
        if (target.Parse(file.ResponseText()) != InternetResult::Ok)
            return InternetResult::ServerError;
        // Set before the target is opened, so it names the last address tried even when that
        // fails.
        finalUrl = file.ResponseText();
        if (!target.IsSameServer(first))
            sameServer = false;
        // HTTP requests end here: the caller gets Redirect with the FTP address in finalUrl.
        if (target.IsFtp())
            return InternetResult::Redirect;
        // Compared with the previous hop, not the first, because the connection stands at that
        // server. The caller's login is not passed on to another server; only a login in the
        // target URL is used there.
        if (!target.IsSameServer(url)) {
            result = connection.Connect(target.HostName(), target.UserName(), target.Password(),
                                        target.Port());
            if (result != InternetResult::Ok)
                return result;
        }
        url = target;
    }
}

} // namespace torvik
