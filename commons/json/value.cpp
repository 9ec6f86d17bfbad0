// Strict RFC 8259 parser into commons::json::Value. Errors name the fault and
// its position only: input text never appears in a message.
#include "commons/json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commons/text/parse_int.hpp"
#include "commons/text/utf8.hpp"

namespace commons::json {

// Each factory sets the kind together with the one field that belongs to it. Comparison and
// as_f64() choose the field by kind, so the two have to be set as a pair.
Value Value::from_bool(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
}

Value Value::from_u64(std::uint64_t u) {
    Value v;
    v.kind_ = Kind::Unsigned;
    v.unsigned_ = u;
    return v;
}

Value Value::from_i64(std::int64_t i) {
    // Keeps Signed for negative numbers. Equality compares kinds first, so 5 made here must be
    // Unsigned to equal 5 made by from_u64().
    if (i >= 0) return from_u64(static_cast<std::uint64_t>(i));
    Value v;
    v.kind_ = Kind::Signed;
    v.signed_ = i;
    return v;
}

Value Value::from_f64(double f) {
    Value v;
    v.kind_ = Kind::Float;
    v.float_ = f;
    return v;
}

Value Value::from_string(std::string s) {
    Value v;
    v.kind_ = Kind::String;
    v.string_ = std::move(s);
    return v;
}

Value Value::array(std::vector<Value> items) {
    Value v;
    v.kind_ = Kind::Array;
    v.items_ = std::move(items);
    return v;
}

Value Value::object(std::vector<Member> members) {
    Value v;
    v.kind_ = Kind::Object;
    v.members_ = std::move(members);
    return v;
}

// Large integers may lose digits, because a double holds only 53 bits of precision. A kind that is
// not a number gives 0.0, so a caller who must tell that from a real zero has to check kind()
// first.
double Value::as_f64() const {
    switch (kind_) {
        case Kind::Unsigned: return static_cast<double>(unsigned_);
        case Kind::Signed: return static_cast<double>(signed_);
        case Kind::Float: return float_;
        default: return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    // Searches from the back so that the last of several equal keys wins: for `a`, `b`, `a` it
    // returns the third member's value. The pointer leads into this Value's own member list and
    // lasts only as long as that list is unchanged.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Unsigned 1 and Float 1.0 are unequal, as the kinds must match before any content is compared.
// Spans take no part. Lists and members are compared in order, so `{"a":1,"b":2}` and
// `{"b":2,"a":1}` differ. A NaN equals another NaN with the same bits, unlike with the built-in
// comparison.
bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Kind::Null: return true;
        case Kind::Bool: return a.bool_ == b.bool_;
        case Kind::Unsigned: return a.unsigned_ == b.unsigned_;
        case Kind::Signed: return a.signed_ == b.signed_;
        // Bitwise, so that -0.0 and 0.0 stay apart.
        case Kind::Float: return std::memcmp(&a.float_, &b.float_, sizeof(double)) == 0;
        case Kind::String: return a.string_ == b.string_;
        case Kind::Array: return a.items_ == b.items_;
        case Kind::Object: return a.members_ == b.members_;
    }
    return false;
}

namespace {

constexpr int kMaxDepth = 128;
// Users of Cursor count levels themselves and pass the depth in, so the limit they see has to be
// the one enforced here.
static_assert(kMaxDepth == Cursor::max_depth);

// Reads the text once, from front to back, by recursive descent. Each reading method expects pos_
// on the first byte of its item and leaves it just past the last one, and the callers rely on that
// for both positions and separators. After a failure pos_ stays where reading stopped and nothing
// is rolled back.
class Parser {
    // Cursor calls the private steps one at a time and moves pos_ itself.
    friend class commons::json::Cursor;

  public:
    explicit Parser(std::string_view text) : text_(text) {}

    commons::error::Result<Value> document() {
        // White space is skipped here because value() expects to start on a significant byte. An
        // empty or blank text needs no check of its own, as value() reports the end of input.
        skip_ws();
        auto v = value(0);
        if (!v) return v;
        skip_ws();
        // Exactly one value is allowed, so in `{} x` the `x` is refused although the object was
        // well formed.
        if (pos_ < text_.size()) return fail_here("trailing characters");
        return v;
    }

  private:
    using R = commons::error::Result<Value>;

    // Position of the byte at index i (1-based column); i is on the current
    // line, which holds because raw line feeds occur only in white space.
    Position at(std::size_t i) const {
        // Columns count bytes, not characters: a two-byte letter earlier on the line moves later
        // columns by two.
        return Position{line_, static_cast<std::uint32_t>(i - line_start_ + 1)};
    }
    // After the last byte read: its column, or column 0 right after a line feed.
    Position last() const { return Position{line_, static_cast<std::uint32_t>(pos_ - line_start_)}; }

    std::unexpected<commons::error::InternalError> fail_at(const char* what, Position p) const {
        return commons::error::fail(fmt::format("{} at line {} column {}", what, p.line, p.column));
    }
    std::unexpected<commons::error::InternalError> fail_here(const char* what) const {
        // At the end of input there is no byte at pos_ to name, so the last byte read stands in
        // for it.
        if (pos_ >= text_.size()) return fail_at(what, last());
        return fail_at(what, at(pos_));
    }
    std::unexpected<commons::error::InternalError> fail_eof(const char* what) const {
        return fail_at(what, last());
    }

    void skip_ws() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
            // Only `\n` starts a new line; a `\r` is one more column. line_start_ becomes the
            // index after the line feed, so the next byte gets column 1.
            if (c == '\n') {
                ++line_;
                line_start_ = pos_;
            }
        }
    }

    bool eof() const { return pos_ >= text_.size(); }
    // Does no bounds check, so each caller must have ruled out eof() first.
    char peek() const { return text_[pos_]; }

    // The first byte alone decides what is read. `depth` is the number of containers already open
    // around this value, 0 at the top; it is passed on so that array() and object() can enforce
    // the limit.
    R value(int depth) {
        if (eof()) return fail_eof("EOF while parsing a value");
        const Position begin = at(pos_);
        R out;
        switch (peek()) {
            case '{': out = object(depth); break;
            case '[': out = array(depth); break;
            case '"': {
                auto s = string();
                // The error is moved out and wrapped anew, because a failed Result of a string is
                // a different type from a failed Result of a Value.
                if (!s) return std::unexpected(std::move(s).error());
                out = Value::from_string(std::move(*s));
                break;
            }
            case 't': out = literal("true", Value::from_bool(true)); break;
            case 'f': out = literal("false", Value::from_bool(false)); break;
            case 'n': out = literal("null", Value()); break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    out = number();
                    break;
                }
                return fail_here("expected value");
        }
        // `begin` was taken before any byte was consumed, and last() is now the closing byte, so a
        // span includes both ends. For a string that means its quotes: `"x"` at the start of a
        // line covers columns 1 to 3.
        if (out) out->set_span(begin, last());
        return out;
    }

    R literal(std::string_view word, Value v) {
        // Compares byte by byte so that the error names the first wrong one, column 4 for `trux`.
        // What follows the word is left to the caller: `truex` yields true here, and document()
        // then refuses the `x`.
        for (char c : word) {
            if (eof()) return fail_eof("EOF while parsing a value");
            if (peek() != c) return fail_here("expected ident");
            ++pos_;
        }
        return v;
    }

    // Checks the JSON grammar by hand first and converts the checked slice afterwards. The hand
    // check is needed because from_chars accepts forms that JSON forbids, such as `01` or `1.`.
    // Integers try the 64-bit kinds first; fractions, exponents and integers that do not fit go to
    // double.
    R number() {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (eof()) return fail_eof("EOF while parsing a value");
        if (peek() == '0') {
            ++pos_;
            // A leading zero must be the whole integer part: `01` fails at the `1`, while `0.1`
            // and `0e1` go on.
            if (!eof() && peek() >= '0' && peek() <= '9') return fail_here("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
        } else {
            return fail_here("invalid number");
        }
        bool is_float = false;
        if (!eof() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (eof()) return fail_eof("EOF while parsing a value");
            // At least one digit has to follow the point, so `1.e3` fails at the `e`. The exponent
            // below has the same rule after its optional sign.
            if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
            if (eof()) return fail_eof("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
        }
        const std::string_view digits = text_.substr(start, pos_ - start);
        if (!is_float) {
            const std::string_view magnitude = negative ? digits.substr(1) : digits;
            // When the digits do not fit in u64 there is no result and control falls through to
            // the double conversion, as with 18446744073709551616.
            if (const auto parsed = commons::text::parse_digits<std::uint64_t>(magnitude)) {
                const std::uint64_t u = *parsed;
                if (!negative) return Value::from_u64(u);
                // "-0" keeps its sign as a float; other negatives fit i64 down to its minimum.
                constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
                // A magnitude of exactly 2^63 is handled apart because it has no positive i64 that
                // could be negated. One more, 2^63 + 1, fails this test and becomes a double.
                if (u != 0 && u <= kMinMagnitude)
                    return Value::from_i64(u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(u));
            }
        }
        double d = 0.0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        // from_chars reports too large and too small with the same code and leaves `d` unchanged,
        // so the digits themselves must tell which it was. 1e999 has exponent 999 and is refused;
        // 1e-400 has -400 and becomes zero, with the sign kept for -1e-400.
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            if (decimal_exponent(digits) > 0) return fail_at("number out of range", at(start));
            return Value::from_f64(negative ? -0.0 : 0.0);
        }
        // Every byte of the slice must be used up, and an infinite result is refused even if the
        // conversion reports no error.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || std::isinf(d))
            return fail_at("number out of range", at(start));
        return Value::from_f64(d);
    }

    // The power of ten of the first significant digit of a well-formed number.
    static long decimal_exponent(std::string_view number) {
        // The result is the exponent the number would have in scientific notation: `-250e3` has
        // three integer digits, so the lead is 2, and adding the written 3 gives 5, for 2.5e5.
        // Only its sign matters to number(), which asks whether the value was huge or tiny.
        std::size_t i = number.front() == '-' ? 1 : 0;
        long lead = 0;
        bool found = false;
        std::size_t int_digits = 0;
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (number[i] != '0') found = true;
            if (found) ++int_digits;
        }
        if (found) {
            lead = static_cast<long>(int_digits) - 1;
        } else if (i < number.size() && number[i] == '.') {
            // Each zero after the point lowers the exponent by one, and the first significant
            // digit by one more: `0.00012` goes to -3 in the loop and to -4 after it.
            for (++i; i < number.size() && number[i] == '0'; ++i) --lead;
            --lead;
        }
        while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
        long exp = 0;
        if (i < number.size()) {
            ++i;
            const bool neg = number[i] == '-';
            if (number[i] == '+' || number[i] == '-') ++i;
            // The cap keeps a very long run of exponent digits from overflowing `long`, and lies
            // far beyond any exponent a double can hold.
            for (; i < number.size(); ++i) exp = std::min(exp * 10 + (number[i] - '0'), 1000000L);
            if (neg) exp = -exp;
        }
        return lead + exp;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; pos_ is at the first digit.
    std::optional<std::unexpected<commons::error::InternalError>> hex4(std::uint32_t& out) {
        // The return value is an error or nothing, and the number comes back through `out`. Each
        // digit shifts the earlier ones up by four bits: `20AC` grows as 0x2, 0x20, 0x20A, 0x20AC.
        // On a bad digit pos_ stays on it, so that the error names that column.
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return fail_eof("EOF while parsing a string");
            const int h = hex(peek());
            if (h < 0) return fail_here("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
        }
        return std::nullopt;
    }

    commons::error::Result<std::string> string() {
        // Steps over the quote without looking at it: value(), object() and their skipping twins
        // have already seen it, and a caller of Cursor::string() must have done so too.
        ++pos_;  // opening quote
        std::string out;
        // Up to the first quote or escape: the exact size of a string without
        // escapes, so a long one is not regrown (and briefly held twice) char by char.
        out.reserve(std::min(text_.find_first_of("\"\\", pos_), text_.size()) - pos_);
        while (true) {
            if (eof()) return fail_eof("EOF while parsing a string");
            const char c = peek();
            if (c == '"') {
                ++pos_;
                return out;
            }
            // This also refuses a raw line feed, which keeps a string on one line. Positions
            // depend on that, as line_ is not updated here.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++pos_;
                if (eof()) return fail_eof("EOF while parsing a string");
                const char e = peek();
                // Moved on before the switch for two reasons: last() then names the escape letter
                // if it is unknown, and hex4() finds pos_ on its first digit.
                ++pos_;
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (auto err = hex4(cp)) return std::move(*err);
                        // A trailing surrogate is only valid after a leading one, which the branch
                        // below consumes together with it. The position is that of the last hex
                        // digit, already read.
                        if (cp >= 0xDC00 && cp <= 0xDFFF)
                            return fail_at("invalid unicode code point", last());
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                                if (eof()) return fail_eof("EOF while parsing a string");
                                return fail_here("lone leading surrogate in hex escape");
                            }
                            pos_ += 2;
                            std::uint32_t low = 0;
                            if (auto err = hex4(low)) return std::move(*err);
                            if (low < 0xDC00 || low > 0xDFFF)
                                return fail_at("invalid unicode code point", last());
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        commons::text::append_utf8(out, cp);
                        break;
                    }
                    default: return fail_at("invalid escape", last());
                }
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
                ++pos_;
                continue;
            }
            // A raw multi-byte sequence is checked as a whole and copied unchanged. Where the
            // writer replaces a bad one, the parser refuses it, with pos_ still on its first byte
            // for the message.
            const auto step = commons::text::utf8_step(text_, pos_);
            if (!step.valid) return fail_here("invalid unicode code point");
            out.append(text_.substr(pos_, step.length));
            pos_ += step.length;
        }
    }

    R array(int depth) {
        // Bounds the recursion between value(), array() and object(), and with it the stack used.
        // Checked before the bracket is consumed, so the error names that bracket.
        if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
        ++pos_;
        std::vector<Value> items;
        skip_ws();
        if (eof()) return fail_eof("EOF while parsing a list");
        // An empty list is settled before the loop, because inside it a `]` after a comma is an
        // error.
        if (peek() == ']') {
            ++pos_;
            return Value::array(std::move(items));
        }
        while (true) {
            auto v = value(depth + 1);
            if (!v) return v;
            items.push_back(std::move(*v));
            skip_ws();
            if (eof()) return fail_eof("EOF while parsing a list");
            if (peek() == ']') {
                ++pos_;
                return Value::array(std::move(items));
            }
            if (peek() != ',') return fail_here("expected `,` or `]`");
            ++pos_;
            skip_ws();
            // After a comma a value is due, so the end of input is worded differently here than
            // after an item: `[1,` against `[1`.
            if (eof()) return fail_eof("EOF while parsing a value");
            // Caught here because value() would only say that it expected a value.
            if (peek() == ']') return fail_here("trailing comma");
        }
    }

    R object(int depth) {
        if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
        ++pos_;
        std::vector<Member> members;
        skip_ws();
        if (eof()) return fail_eof("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
            return Value::object(std::move(members));
        }
        while (true) {
            if (eof()) return fail_eof("EOF while parsing an object");
            if (peek() != '"') return fail_here("key must be a string");
            auto key = string();
            if (!key) return std::unexpected(std::move(key).error());
            Member m;
            m.key = std::move(*key);
            // Taken before white space is skipped, so it stays on the closing quote even when the
            // colon comes later or on another line.
            m.key_end = last();
            skip_ws();
            if (eof()) return fail_eof("EOF while parsing an object");
            if (peek() != ':') return fail_here("expected `:`");
            ++pos_;
            skip_ws();
            auto v = value(depth + 1);
            if (!v) return v;
            m.value = std::move(*v);
            // No check for a repeated key: both members are kept in input order, and find()
            // settles which one counts.
            members.push_back(std::move(m));
            skip_ws();
            if (eof()) return fail_eof("EOF while parsing an object");
            if (peek() == '}') {
                ++pos_;
                return Value::object(std::move(members));
            }
            if (peek() != ',') return fail_here("expected `,` or `}`");
            ++pos_;
            skip_ws();
            // The end of input is left to the check at the top of the loop, which reports an
            // object cut short. So `{"a":1,` gets another message than `[1,`.
            if (!eof() && peek() == '}') return fail_here("trailing comma");
        }
    }

    // Passes over one value as value() would read it, building nothing but
    // the strings and numbers it has to check.
    commons::error::Result<void> skip(int depth) {
        // Has to stay in step with value(), branch by branch and message by message, so that a
        // text is accepted or refused alike on both paths. A change to the grammar belongs in
        // both.
        if (eof()) return fail_eof("EOF while parsing a value");
        switch (peek()) {
            case '{': return skip_object(depth);
            case '[': return skip_array(depth);
            case '"': return drop(string());
            // Only the word is checked; the Value passed in is a filler that drop() discards.
            case 't': return drop(literal("true", Value()));
            case 'f': return drop(literal("false", Value()));
            case 'n': return drop(literal("null", Value()));
            default:
                // Runs the full conversion, so that a number out of range such as 1e999 is refused
                // here as well.
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return drop(number());
                return fail_here("expected value");
        }
    }

    // Keeps the error and throws away the value, which lets the readers that build something serve
    // skip() too.
    template <class T>
    static commons::error::Result<void> drop(commons::error::Result<T> r) {
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    }

    commons::error::Result<void> skip_array(int depth) {
        // The same limit as in array(), so skipping cannot get past a depth that reading would
        // refuse.
        if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
        ++pos_;
        skip_ws();
        if (eof()) return fail_eof("EOF while parsing a list");
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        while (true) {
            // Items are checked and forgotten, so memory does not grow with their number.
            if (auto v = skip(depth + 1); !v) return v;
            skip_ws();
            if (eof()) return fail_eof("EOF while parsing a list");
            if (peek() == ']') {
                ++pos_;
                return {};
            }
            if (peek() != ',') return fail_here("expected `,` or `]`");
            ++pos_;
            skip_ws();
            if (eof()) return fail_eof("EOF while parsing a value");
            if (peek() == ']') return fail_here("trailing comma");
        }
    }

    commons::error::Result<void> skip_object(int depth) {
        if (depth + 1 > kMaxDepth) return fail_here("recursion limit exceeded");
        ++pos_;
        skip_ws();
        if (eof()) return fail_eof("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
            return {};
        }
        while (true) {
            if (eof()) return fail_eof("EOF while parsing an object");
            if (peek() != '"') return fail_here("key must be a string");
            // The key is still decoded in full, since that is where bad escapes and bad UTF-8 are
            // found. Its text is gone once this statement ends.
            if (auto key = string(); !key) return std::unexpected(std::move(key).error());
            skip_ws();
            if (eof()) return fail_eof("EOF while parsing an object");
            if (peek() != ':') return fail_here("expected `:`");
            ++pos_;
            skip_ws();
            if (auto v = skip(depth + 1); !v) return v;
            skip_ws();
            if (eof()) return fail_eof("EOF while parsing an object");
            if (peek() == '}') {
                ++pos_;
                return {};
            }
            if (peek() != ',') return fail_here("expected `,` or `}`");
            ++pos_;
            skip_ws();
            if (!eof() && peek() == '}') return fail_here("trailing comma");
        }
    }

    // Not owned: the caller's text must outlive the parser.
    std::string_view text_;
    // Index of the next unread byte.
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    // Index of the first byte of the current line, from which columns are counted. It changes only
    // together with line_, in skip_ws().
    std::size_t line_start_ = 0;
};

}  // namespace

// The Value owns copies of its strings, so the result does not depend on `text` after the return.
commons::error::Result<Value> parse(std::string_view text) { return Parser(text).document(); }

// Parser is local to this source file, so Cursor can hold it only behind this type.
struct Cursor::Impl {
    explicit Impl(std::string_view text) : parser(text) {}
    Parser parser;
};

// Lets a caller walk through a document by itself: it skips white space, looks at the next byte,
// takes the separators and calls string(), value() or skip() where one is due. All of these move
// the same position. Only a view of `text` is kept, so the text must outlive the cursor.
Cursor::Cursor(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
// Defined here because deleting the Impl needs its complete type.
Cursor::~Cursor() = default;

void Cursor::skip_ws() { impl_->parser.skip_ws(); }
bool Cursor::at_end() const { return impl_->parser.eof(); }
char Cursor::peek() const { return impl_->parser.peek(); }
// Moves on without any check, so at_end() must be false. A line feed should be left to skip_ws(),
// the only place where lines are counted.
void Cursor::take() { ++impl_->parser.pos_; }

// Makes the same choice as Parser::fail_here(): the next byte, or the last one read when the input
// has ended.
Position Cursor::here() const {
    const Parser& p = impl_->parser;
    return p.eof() ? p.last() : p.at(p.pos_);
}
Position Cursor::last() const { return impl_->parser.last(); }

commons::error::Result<std::string> Cursor::string() { return impl_->parser.string(); }
// `depth` must count the containers the caller has opened itself. After taking one `[` it is 1;
// passing 0 there would allow one level more than parse() does.
commons::error::Result<Value> Cursor::value(int depth) { return impl_->parser.value(depth); }
commons::error::Result<void> Cursor::skip(int depth) { return impl_->parser.skip(depth); }

// Returns the bare error, not a failed Result, so the caller has to wrap it. `what` goes into the
// message as given and should not hold input text.
commons::error::InternalError Cursor::error_here(std::string_view what) const {
    const Position p = here();
    return commons::error::InternalError(fmt::format("{} at line {} column {}", what, p.line, p.column));
}
// Names the last byte read even when more input follows, which suits a fault in something already
// consumed.
commons::error::InternalError Cursor::error_at_end(std::string_view what) const {
    const Position p = last();
    return commons::error::InternalError(fmt::format("{} at line {} column {}", what, p.line, p.column));
}

}  // namespace commons::json
