#include "app/HistoryList.h"

#include "common/ByteIO.h"
#include "common/Text.h"

#include <cerrno>

namespace torvik {
namespace {

// Folds one code point of the scripts a download manager's users type most.
char32_t FoldCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return c + 0x20;
    if (c < 0x80)
        return c;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 0x20;
    // Capitals and small letters alternate here with the capital on the even number: 0x100 becomes
    // 0x101, and 0x101 stays.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c % 2 == 0) ? c + 1 : c;
    // In these two runs the capital is on the odd number instead, so 0x139 becomes 0x13A.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x178)
        return 0xFF;
    // 0x3A2 is unassigned; its lower-case slot, 0x3C2, is the final sigma.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
        return c + 0x20;
    if (c == 0x3C2) // final sigma compares equal to sigma
        return 0x3C3;
    // The accented Greek capitals lie at irregular distances from their small letters, hence the
    // separate offsets up to 0x38F.
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return c + 0x25;
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return c + 0x3F;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

// Decodes one well-formed UTF-8 sequence at text[pos]; 0 bytes when there is none.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& c) {
    // Reads text[pos] unchecked, so pos must be less than text.size(). c is written only on
    // success.
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are not accepted as leads, since they could only begin an overlong form of an
    // ASCII character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 84 gives 3, then (3 << 6) | 4 = 0xC4, which
        // folds to 0xE4 and is written back as C3 A4.
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values beyond Unicode and
    // UTF-16 surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    c = value;
    return length;
}

// The longest prefix of text of at most maxBytes that does not split a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    // text is longer than maxBytes here, so text[cut] exists. Three steps are enough, as a
    // sequence has at most three continuation bytes. With maxBytes 65535 and a two-byte character
    // at 65534, the cut moves back to 65534.
    size_t cut = maxBytes;
    // Step back over continuation bytes: the byte at cut must start a character.
    for (int steps = 0; steps < 3 && cut > 0; ++steps) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80)
            break;
        --cut;
    }
    return text.substr(0, cut);
}

constexpr uint32_t kMaxLoadedItems = 1000;

// Serialises history file saves of the process.
std::mutex gSaveMutex;

} // namespace

std::string FoldCaseUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out += ToLowerAscii(text[pos]);
            ++pos;
            continue;
        }
        char32_t c = 0;
        const size_t length = DecodeUtf8(text, pos, c);
        if (length == 0) {
            out += text[pos]; // invalid byte: compared as it stands
            // Moving on by a single byte lets decoding pick up again at the next valid character.
            ++pos;
            continue;
        }
        AppendUtf8(out, FoldCodePoint(c));
        pos += length;
    }
    return out;
}

namespace {

std::string RemoveUrlCredentialsOnce(std::string_view text) {
    size_t authorityStart = 0;
    const size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        bool isScheme = schemeEnd > 0;
        for (size_t i = 0; i < schemeEnd; ++i) {
            const char c = text[i];
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
            isScheme = isScheme && (letter || (i > 0 && other));
        }
        if (isScheme)
            authorityStart = schemeEnd + 3;
    }
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = text.size();
    const std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    std::string out(text.substr(0, authorityStart));
    out += text.substr(authorityStart + at + 1);
    return out;
}

} // namespace

std::string RemoveUrlCredentials(std::string_view text) {
    // What is left can look like an address with a login of its own ("a@b://c@d" loses "a@",
    // then "c@"): strip until nothing changes, so that a stored item never shows one and
    // reads back as it was written. Every round that changes the text shortens it.
    std::string current = RemoveUrlCredentialsOnce(text);
    for (;;) {
        std::string next = RemoveUrlCredentialsOnce(current);
        if (next == current)
            return current;
        current = std::move(next);
    }
}

std::string HistoryList::Prepare(std::string_view text) const {
    // Credentials go before the cut. In the other order, a cut that fell before the "@" would
    // leave them unrecognised and stored.
    std::string prepared = kind_ == Kind::Address ? RemoveUrlCredentials(text) : std::string(text);
    if (prepared.size() > kMaxItemBytes)
        prepared = std::string(CutAtCharacter(prepared, kMaxItemBytes));
    return prepared;
}

void HistoryList::Add(std::string_view text) {
    const std::string item = Prepare(text);
    if (item.empty())
        return;
    // Folded before locking, to keep the locked part short. The folded form serves only for
    // comparison; the list stores item as entered, so a new spelling replaces the old one.
    const std::string folded = FoldCaseUtf8(item);
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < items_.Count(); ++i) {
        if (FoldCaseUtf8(items_.At(i)) == folded) {
            items_.RemoveAt(i);
            break;
        }
    }
    items_.InsertAtHead(item);
    // One item at most is dropped per call. A list loaded with 40 items grows to 41 on a new text
    // and returns to 40, losing the one at index 30.
    if (items_.Count() > kMaxItems)
        items_.RemoveAt(kMaxItems);
}

void HistoryList::AppendLoaded(std::string_view text) {
    // Loaded text is prepared too, so credentials in a file's address items do not reach the list.
    // Unlike Add, this keeps empty items.
    std::string item = Prepare(text);
    std::lock_guard lock(mutex_);
    items_.Append(std::move(item));
}

size_t HistoryList::Count() const {
    std::lock_guard lock(mutex_);
    return items_.Count();
}

std::string HistoryList::Item(size_t index) const {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the read, because the list may have shrunk since the caller
    // asked for Count.
    if (index >= items_.Count())
        return {};
    return items_.At(index);
}

std::vector<std::string> HistoryList::Items() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> copy;
    copy.reserve(items_.Count());
    items_.ForEach([&copy](const std::string& item) { copy.push_back(item); });
    return copy;
}

void HistoryList::Clear() {
    std::lock_guard lock(mutex_);
    items_.Clear();
}

std::string HistoryLoadResult::MessageText() const {
    std::string text = kHistoryLoadFailedText;
    // The path is set only when the copy succeeded, so the message never mentions a copy that was
    // not made.
    if (!DamagedCopyPath.empty())
        text += "\n\nThe damaged file was kept as \"" + DamagedCopyPath + "\".";
    return text;
}

std::string EncodeHistoryFile(const HistoryLists& lists) {
    ByteWriter out;
    for (const HistoryList* list :
         {&lists.UrlHistory, &lists.ExplorerAddressHistory, &lists.FolderHistory}) {
        // Works on a snapshot, so the count written matches the items that follow even if another
        // thread adds meanwhile. An empty list still writes its zero count, which the loader
        // expects.
        const std::vector<std::string> items = list->Items();
        out.U32(static_cast<uint32_t>(items.size()));
        for (const std::string& item : items) {
            // Items are cut when added; an item loaded from elsewhere is cut here all the same
            // rather than writing a length that lies.
            const std::string_view bytes = CutAtCharacter(item, HistoryList::kMaxItemBytes);
            out.U16(static_cast<uint16_t>(bytes.size()));
            out.Bytes(bytes);
        }
    }
    return out.Take();
}

HistoryLoadResult LoadHistoryFile(const std::string& path, HistoryLists& lists) {
    HistoryLoadResult result;
    HistoryList* const order[] = {&lists.UrlHistory, &lists.ExplorerAddressHistory,
                                  &lists.FolderHistory};
    // Cleared before the file is touched, so every failure below leaves the lists without old
    // items.
    for (HistoryList* list : order)
        list->Clear();

    // Three lists of 30 items of the longest length fit in 6 MiB; anything far beyond that
    // is not a history file of ours.
    const FileReadResult file = ReadWholeFile(path, 16ull * 1024 * 1024);
    if (!file.Exists) {
        result.Status = HistoryLoadStatus::Missing;
        return result;
    }
    if (!file.Ok) {
        // A file over the size limit counts as damaged and is copied aside; other read errors are
        // reported with their number and no copy is attempted.
        result.Status = file.TooLarge ? HistoryLoadStatus::Damaged : HistoryLoadStatus::Unreadable;
        result.ErrorNumber = file.ErrorNumber;
        if (file.TooLarge && KeepDamagedCopy(path))
            result.DamagedCopyPath = path + ".damaged";
        return result;
    }

    ByteReader in(file.Data);
    for (HistoryList* list : order) {
        uint32_t count = 0;
        bool ok = in.U32(count);
        // Every item needs at least its two length bytes, so a lying count ends with the data.
        for (uint32_t i = 0; ok && i < count; ++i) {
            uint16_t length = 0;
            std::string item;
            // Items beyond kMaxLoadedItems are still read, though not stored, because the next
            // list's count begins right after them.
            ok = in.U16(length) && in.Bytes(length, item);
            // A list longer than any we write loads whole up to a bound that keeps a hostile
            // file of tiny items from filling the memory.
            if (ok && i < kMaxLoadedItems)
                list->AppendLoaded(item);
        }
        // Without a sound item boundary the next list cannot be located, so loading stops: earlier
        // items stay and later lists remain empty.
        if (!ok) {
            result.Status = HistoryLoadStatus::Damaged;
            if (KeepDamagedCopy(path))
                result.DamagedCopyPath = path + ".damaged";
            return result;
        }
    }
    return result;
}

FileWriteResult SaveHistoryFile(const std::string& path, const HistoryLists& lists) {
    // The list locks are already released when the file is written, so a slow disk does not block
    // Add.
    const std::string bytes = EncodeHistoryFile(lists);
    std::lock_guard lock(gSaveMutex);
    return WriteFileAtomically(path, bytes);
}

} // namespace torvik
