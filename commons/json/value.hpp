// A parsed JSON document that keeps what record readers need and generic
// parsers drop: every member in document order (duplicates included), exact
// 64-bit integers apart from floats, and the text position of every value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace commons::json {

// 1-based line; column counts bytes on the line, so a value's last byte at the
// start of a line has column 1. line == 0: the value was not read from text.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool known() const { return line != 0; }
    friend bool operator==(const Position&, const Position&) = default;
};

// Unsigned holds every non-negative integer, Signed only negative ones, so one
// number has one representation. "-0" and integers outside 64 bits are Float.
enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

class Value {
  public:
    Value() = default;  // null

    static Value from_bool(bool b);
    static Value from_u64(std::uint64_t u);
    static Value from_i64(std::int64_t i);
    static Value from_f64(double f);
    static Value from_string(std::string s);
    static Value array(std::vector<Value> items = {});
    static Value object(std::vector<Member> members = {});

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_integer() const { return kind_ == Kind::Unsigned || kind_ == Kind::Signed; }
    bool is_number() const { return is_integer() || kind_ == Kind::Float; }

    // Accessors assume the matching kind.
    bool as_bool() const { return bool_; }
    std::uint64_t as_u64() const { return unsigned_; }
    std::int64_t as_i64() const { return signed_; }
    // Any number as a double.
    double as_f64() const;
    const std::string& as_string() const { return string_; }
    const std::vector<Value>& items() const { return items_; }
    std::vector<Value>& items() { return items_; }
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }

    // The value of the last member with this key (what a collapsing parser
    // would keep), nullptr when there is none or this is not an object.
    const Value* find(std::string_view key) const;

    // Where the value starts and where its last byte is, when read from text.
    Position begin() const { return begin_; }
    Position end() const { return end_; }
    void set_span(Position begin, Position end) {
        begin_ = begin;
        end_ = end;
    }

    // Compares content only; object members in order.
    friend bool operator==(const Value& a, const Value& b);

  private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::uint64_t unsigned_ = 0;
    std::int64_t signed_ = 0;
    double float_ = 0.0;
    std::string string_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    Position begin_;
    Position end_;
};

struct Member {
    std::string key;
    Value value;
    Position key_end;  // the key's closing quote

    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

// Strict RFC 8259 text to a tree. Errors are one line, never quote the input,
// and end with " at line L column C".
commons::error::Result<Value> parse(std::string_view text);

// One JSON text read a piece at a time, for readers that act on members as
// they come and pass over the ones they do not need without building them.
// Same grammar, error texts, positions and nesting limit (128) as parse().
// Depth counts the containers the caller has opened around the next value.
class Cursor {
  public:
    static constexpr int max_depth = 128;

    explicit Cursor(std::string_view text);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    void skip_ws();
    bool at_end() const;
    char peek() const;  // assumes !at_end()
    // Steps over one structural byte ({ } [ ] : ,), never a line feed.
    void take();
    // The current byte; after the last byte read at the end of the text.
    Position here() const;
    Position last() const;

    // At a '"': the decoded text.
    commons::error::Result<std::string> string();
    commons::error::Result<Value> value(int depth);
    commons::error::Result<void> skip(int depth);

    // "<what> at line L column C" at here() or at last().
    commons::error::InternalError error_here(std::string_view what) const;
    commons::error::InternalError error_at_end(std::string_view what) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace commons::json
