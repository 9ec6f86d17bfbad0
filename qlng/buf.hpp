// Byte writer and reader of compiled images; every multi-byte integer is
// big-endian. The reader never reads past its end: it reports none instead.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qlng {

// Writes append at the end; patch_u16 is the one method that changes bytes already written.
class BufMut {
  public:
    explicit BufMut(std::size_t initial_capacity = 0) { bytes_.reserve(initial_capacity); }

    void write(std::uint8_t v) { bytes_.push_back(v); }
    void write(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(v));
    }
    // The top byte goes first: 0x01020304 is written as 01 02 03 04.
    void write(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void write(std::int64_t v) {
        const auto u = static_cast<std::uint64_t>(v);
        for (int s = 56; s >= 0; s -= 8) bytes_.push_back(static_cast<std::uint8_t>(u >> s));
    }
    // A double goes out as the int64 of its bit pattern.
    void write(double v) { write(std::bit_cast<std::int64_t>(v)); }

    // The named forms fix the width whatever the argument's type. A plain write(5) would not
    // compile, because an int converts equally well to several of the overloads.
    void write_u8(std::uint8_t v) { write(v); }
    void write_u16(std::uint16_t v) { write(v); }
    void write_u32(std::uint32_t v) { write(v); }
    void write_i64(std::int64_t v) { write(v); }
    void write_f64(double v) { write(v); }

    // Raw bytes, no length and no terminator.
    void write_string(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    void write_bytes(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    void append(const BufMut& other) { write_bytes(other.bytes()); }

    // Overwrites two bytes already written (jump patching); false when out of range.
    bool patch_u16(std::size_t position, std::uint16_t v) {
        // The last position accepted is size() - 2, and a refused patch changes nothing.
        if (position + 2 > bytes_.size()) return false;
        bytes_[position] = static_cast<std::uint8_t>(v >> 8);
        bytes_[position + 1] = static_cast<std::uint8_t>(v);
        return true;
    }

    void reserve(std::size_t n) { bytes_.reserve(n); }
    std::size_t size() const { return bytes_.size(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    // The span borrows the buffer, so a later write that makes it grow leaves the span dangling.
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // Callable only on an rvalue, as in std::move(buf).take(), which makes giving up the contents
    // visible at the call.
    std::vector<std::uint8_t> take() && { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A read cursor over borrowed bytes.
class Buf {
  public:
    // An empty reader: each integer read gives none.
    Buf() = default;
    Buf(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
    explicit Buf(std::span<const std::uint8_t> s) : data_(s.data()), length_(s.size()) {}

    std::size_t position() const { return pos_; }
    std::size_t length() const { return length_; }
    // Cannot wrap below zero, because each read checks the space left before it moves pos_.
    std::size_t remaining() const { return length_ - pos_; }
    const std::uint8_t* data() const { return data_; }
    const std::uint8_t* cursor() const { return data_ + pos_; }

    // A read that fails leaves the cursor where it was, so the caller may still try a shorter one.
    std::optional<std::uint8_t> read_u8() {
        if (remaining() < 1) return std::nullopt;
        return data_[pos_++];
    }
    std::optional<std::uint16_t> read_u16() {
        if (remaining() < 2) return std::nullopt;
        const auto v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::optional<std::uint32_t> read_u32() {
        if (remaining() < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | data_[pos_ + i];
        pos_ += 4;
        return v;
    }
    std::optional<std::int64_t> read_i64() {
        if (remaining() < 8) return std::nullopt;
        // Collected unsigned so that the shifts cannot overflow a signed value; eight FF bytes
        // become -1 in the final cast.
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | data_[pos_ + i];
        pos_ += 8;
        return static_cast<std::int64_t>(v);
    }
    // Borrows the next n bytes.
    std::optional<std::span<const std::uint8_t>> read_bytes(std::size_t n) {
        if (remaining() < n) return std::nullopt;
        // The view is valid only while the underlying bytes are. Asking for 0 bytes succeeds even
        // at the end.
        std::span<const std::uint8_t> out(data_ + pos_, n);
        pos_ += n;
        return out;
    }

  private:
    // Not owned: the bytes must outlive the reader.
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace qlng
