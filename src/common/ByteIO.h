#pragma once
// Little-endian readers and writers for the program's binary state files.
// ByteReader never reads past its buffer: every read reports whether the bytes were there,
// so a damaged or truncated file is refused instead of trusted.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace torvik {

class ByteWriter {
  public:
    void U8(uint8_t v) { data_.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Le(v, 2); }
    void U32(uint32_t v) { Le(v, 4); }
    void U64(uint64_t v) { Le(v, 8); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void Bytes(std::string_view bytes) { data_.append(bytes); }
    void Zeros(size_t count) { data_.append(count, '\0'); }

    const std::string& Data() const { return data_; }
    std::string Take() { return std::move(data_); }
    size_t Size() const { return data_.size(); }

  private:
    void Le(uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string data_;
};

class ByteReader {
  public:
    explicit ByteReader(std::string_view data) : data_(data) {}

    [[nodiscard]] bool U8(uint8_t& v) { return Le(v, 1); }
    [[nodiscard]] bool U16(uint16_t& v) { return Le(v, 2); }
    [[nodiscard]] bool U32(uint32_t& v) { return Le(v, 4); }
    [[nodiscard]] bool U64(uint64_t& v) { return Le(v, 8); }
    [[nodiscard]] bool I32(int32_t& v) {
        uint32_t u = 0;
        if (!U32(u))
            return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    // Reads exactly count bytes; refuses (and reads nothing) when fewer remain.
    [[nodiscard]] bool Bytes(size_t count, std::string& out) {
        if (count > Remaining())
            return false;
        out.assign(data_.substr(pos_, count));
        pos_ += count;
        return true;
    }
    [[nodiscard]] bool Skip(size_t count) {
        if (count > Remaining())
            return false;
        pos_ += count;
        return true;
    }

    size_t Remaining() const { return data_.size() - pos_; }
    size_t Position() const { return pos_; }
    bool AtEnd() const { return pos_ == data_.size(); }

  private:
    template <typename T> bool Le(T& v, int width) {
        if (static_cast<size_t>(width) > Remaining())
            return false;
        uint64_t acc = 0;
        for (int i = 0; i < width; ++i)
            acc |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
        pos_ += width;
        v = static_cast<T>(acc);
        return true;
    }
    std::string_view data_;
    size_t pos_ = 0;
};

} // namespace torvik
