/*
 * Turns a browser's byte stream into message bodies and bodies into name and value maps, and
 * builds the way back. ReadNativeFrame strips the length prefix and hands over raw bytes;
 * ParseFlatJson runs a JsonReader made for that one text over a body; JsonQuote makes the string
 * literals of an outgoing body, which WriteNativeFrame sends. Nothing is kept between calls but
 * the position of the stream, so a frame has to be consumed to its end before the next one can be
 * read.
 */
#include "nativehost/NativeMessaging.h"

#include "common/Text.h"

#include <cstring>

namespace torvik {
namespace {

// fread comes back short only at the end of input or on an error; got then tells the caller
// whether nothing or a part had arrived.
bool ReadExactly(std::FILE* in, char* data, size_t size, size_t& got) {
    got = std::fread(data, 1, size, in);
    return got == size;
}

// One forward pass over the text, which must outlive the reader. A Take that fails consumes
// nothing, but the other methods may stop midway, so after a failure the whole parse is given up.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    std::optional<JsonFields> Object() {
        JsonFields fields;
        SkipBlanks();
        if (!Take('{'))
            return std::nullopt;
        SkipBlanks();
        // The empty object is handled before the loop because the loop demands a name each time
        // round; this also makes {"a":1,} fail.
        if (Take('}'))
            return AtEnd() ? std::optional(fields) : std::nullopt;
        for (;;) {
            SkipBlanks();
            std::string name;
            if (!String(name))
                return std::nullopt;
            SkipBlanks();
            if (!Take(':'))
                return std::nullopt;
            SkipBlanks();
            std::string value;
            if (!Value(value))
                return std::nullopt;
            // A repeated name overwrites the earlier value, so the last one wins.
            fields[name] = std::move(value);
            SkipBlanks();
            if (Take(','))
                continue;
            // Only blanks may follow the closing brace; {"a":1}x gives none.
            if (Take('}'))
                return AtEnd() ? std::optional(fields) : std::nullopt;
            return std::nullopt;
        }
    }

  private:
    bool AtEnd() {
        SkipBlanks();
        return pos_ == text_.size();
    }
    void SkipBlanks() {
        // strchr also finds the terminating zero of its list, so without the second test a zero
        // byte in the text would pass as a blank.
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr &&
               text_[pos_] != '\0')
            ++pos_;
    }
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Compares a prefix only: "truex" passes here and fails in Object, which then finds neither a
    // comma nor a brace.
    bool Word(std::string_view word, std::string& out) {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        out = word;
        return true;
    }
    // The kind of value is lost: the string "true" and the boolean true both come out as the same
    // text. An opening brace or bracket reaches the number scan, matches nothing there and fails,
    // which keeps objects flat.
    bool Value(std::string& out) {
        if (pos_ >= text_.size())
            return false;
        const char c = text_[pos_];
        if (c == '"')
            return String(out);
        if (c == 't')
            return Word("true", out);
        if (c == 'f')
            return Word("false", out);
        if (c == 'n')
            return Word("null", out);
        const size_t start = pos_;
        while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]) != nullptr &&
               text_[pos_] != '\0')
            ++pos_;
        out = text_.substr(start, pos_ - start);
        return pos_ > start;
    }
    // pos_ never passes the end, so the subtraction cannot wrap. Each digit shifts in four bits:
    // 00e9 gives 0xE9.
    bool Hex4(uint32_t& code) {
        if (text_.size() - pos_ < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= static_cast<uint32_t>(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    bool String(std::string& out) {
        out.clear();
        if (!Take('"'))
            return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return true;
            // JSON wants control characters escaped. Without the cast, bytes from 0x80 up would be
            // negative where char is signed and be refused too.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            const char e = text_[pos_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t code = 0;
                if (!Hex4(code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    uint32_t low = 0;
                    if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return false;
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// Length of the valid UTF-8 sequence at the start of text, 0 when it is not one.
size_t Utf8Length(std::string_view text) {
    // text must not be empty; the loop in JsonQuote sees to that.
    const auto b0 = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    uint32_t min = 0;
    if (b0 < 0x80)
        return 1;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    // Keeps the payload bits of the first byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4.
    uint32_t code = b0 & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    // min refuses overlong forms, such as C0 80 for zero; surrogates and values past U+10FFFF are
    // no characters either.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        return 0;
    return length;
}

} // namespace

FrameResult ReadNativeFrame(std::FILE* in, std::string& body) {
    body.clear();
    uint32_t length = 0;
    size_t got = 0;
    // One to three bytes of a length are a cut frame, not a clean end.
    if (!ReadExactly(in, reinterpret_cast<char*>(&length), sizeof length, got))
        return got == 0 ? FrameResult::End : FrameResult::Broken;
    // Tested before the resize, so an oversized length never leads to an allocation of that size.
    if (length > kMaxNativeMessageBytes) {
        char skip[16384];
        for (uint32_t left = length; left > 0;) {
            const size_t chunk = left < sizeof skip ? left : sizeof skip;
            if (!ReadExactly(in, skip, chunk, got))
                return FrameResult::Broken;
            left -= static_cast<uint32_t>(chunk);
        }
        return FrameResult::TooLarge;
    }
    body.resize(length);
    // A zero length is a valid frame with an empty body. After Broken, body may be partly filled
    // and must not be used.
    if (length > 0 && !ReadExactly(in, body.data(), length, got))
        return FrameResult::Broken;
    return FrameResult::Ok;
}

bool WriteNativeFrame(std::FILE* out, std::string_view body) {
    const auto length = static_cast<uint32_t>(body.size());
    // Without the flush the frame could stay in the stdio buffer while the reader waits for it.
    return std::fwrite(&length, sizeof length, 1, out) == 1 &&
           std::fwrite(body.data(), 1, body.size(), out) == body.size() && std::fflush(out) == 0;
}

std::optional<JsonFields> ParseFlatJson(std::string_view text) {
    return JsonReader(text).Object();
}

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const size_t length = Utf8Length(text);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (length == 1 && (c == '"' || c == '\\')) {
            out += '\\';
            out += c;
        } else if (length == 1 && static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

} // namespace torvik
