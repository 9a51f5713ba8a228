#include "cli/StateFile.h"

#include "common/ByteIO.h"

namespace torvik {

namespace {

// The one bit of a download's flags that is stored: the file is complete.
constexpr uint32_t kCompletedFlag = 16;

// The twelve texts of the record, in the order the downloads file keeps them.
void WriteTexts(ByteWriter& out, const DownloadOptions& o, const ConnectionParams& p) {
    for (const std::string* text :
         {&o.FileName, &o.AddExt, &p.Agent, &p.UserPassword, &p.Path, &p.ProxyName,
          &p.ProxyPassword, &p.ProxyUserName, &p.Referer, &p.HostName, &p.UserName, &p.ASCIIExts})
        out.Bytes(*text);
}

[[nodiscard]] bool ReadText(ByteReader& in, uint32_t length, std::string& out) {
    return in.Bytes(length, out);
}

} // namespace

std::string EncodeDownloadState(const DownloadState& state) {
    ConnectionParams params = state.Params;
    params.UserPassword.clear();
    params.ProxyPassword.clear();
    DownloadOptions options = state.Options;
    options.Size = DownloadOptions::kSize;
    params.Size = ConnectionParams::kSize;

    ByteWriter out;
    out.U32(static_cast<uint32_t>(state.SectionTable.size()));
    out.Bytes(state.SectionTable);
    options.WriteWords(out);
    params.WriteWords(out);
    out.U32(state.Flags & kCompletedFlag);
    WriteTexts(out, options, params);
    out.U32(static_cast<uint32_t>(state.SourceUrl.size()));
    out.Bytes(state.SourceUrl);
    return out.Take();
}

std::optional<DownloadState> DecodeDownloadState(std::string_view bytes) {
    if (bytes.size() > kMaxStateFileBytes)
        return std::nullopt;
    ByteReader in(bytes);
    DownloadState state;
    uint32_t tableLength = 0;
    if (!in.U32(tableLength) || !in.Bytes(tableLength, state.SectionTable))
        return std::nullopt;
    uint32_t fileNameLength = 0;
    uint32_t addExtLength = 0;
    ConnectionParams::TextLengths lengths;
    if (!state.Options.ReadWords(in, fileNameLength, addExtLength) ||
        !state.Params.ReadWords(in, lengths) || !in.U32(state.Flags))
        return std::nullopt;
    if (state.Options.Size != DownloadOptions::kSize ||
        state.Params.Size != ConnectionParams::kSize)
        return std::nullopt;
    DownloadOptions& o = state.Options;
    ConnectionParams& p = state.Params;
    // ByteReader refuses every length larger than what remains, so no count can make it
    // allocate more than the file holds.
    if (!ReadText(in, fileNameLength, o.FileName) || !ReadText(in, addExtLength, o.AddExt) ||
        !ReadText(in, lengths.Agent, p.Agent) ||
        !ReadText(in, lengths.UserPassword, p.UserPassword) ||
        !ReadText(in, lengths.Path, p.Path) || !ReadText(in, lengths.ProxyName, p.ProxyName) ||
        !ReadText(in, lengths.ProxyPassword, p.ProxyPassword) ||
        !ReadText(in, lengths.ProxyUserName, p.ProxyUserName) ||
        !ReadText(in, lengths.Referer, p.Referer) || !ReadText(in, lengths.HostName, p.HostName) ||
        !ReadText(in, lengths.UserName, p.UserName) ||
        !ReadText(in, lengths.ASCIIExts, p.ASCIIExts))
        return std::nullopt;
    uint32_t urlLength = 0;
    if (!in.U32(urlLength) || !in.Bytes(urlLength, state.SourceUrl) || !in.AtEnd())
        return std::nullopt;
    state.Flags &= kCompletedFlag;
    return state;
}

std::string StatePathFor(const std::string& partialFile) {
    return partialFile + ".state";
}

} // namespace torvik
