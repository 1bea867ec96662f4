/*
 * Turns JSON text into Json values and back. Parser is a recursive-descent reader: its methods
 * share one cursor into the text, each leaves it just past what it consumed, and each error leaves
 * as a ParseError with a position. Writer walks a value recursively and appends to one output
 * string, in a multi-line or a one-line form chosen by the indent. The public functions at the end
 * are thin wrappers that build a Parser or Writer for a single call; the only state kept between
 * calls is a per-thread size hint in dump.
 */
#include "app/json.h"

#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace vantoro::json {

ParseError::ParseError(const std::string& msg, std::size_t p, std::size_t l, std::size_t c)
    : std::runtime_error(msg + ": line " + std::to_string(l) + " column " + std::to_string(c) +
                         " (char " + std::to_string(p) + ")"),
      pos(p), line(l), column(c) {}

namespace {

// Holds only a view of the text, so the text must outlive the parser. One instance reads forward
// once and is dropped after an error.
class Parser {
public:
    explicit Parser(std::string_view t) : s_(t) {}

    // The first character after white space decides the kind of value. White space after the value
    // is left unread, which is why parse and the container loops call skip_ws themselves and
    // parse_prefix can report the exact end.
    Json parse_value() {
        skip_ws();
        if (i_ >= s_.size()) fail("Expecting value");
        char c = s_[i_];
        switch (c) {
            case '{': return parse_object();
            case '[': return parse_array();
            case '"': return Json(parse_string());
            case 't': expect_word("true"); return Json(true);
            case 'f': expect_word("false"); return Json(false);
            case 'n':
                // substr shortens at the end of the text, so a cut-off "nul" simply compares
                // unequal instead of reading past the end.
                if (s_.substr(i_, 4) == "null") { i_ += 4; return Json(nullptr); }
                fail("Expecting value");
            case 'N':
                if (s_.substr(i_, 3) == "NaN") { i_ += 3; return Json(std::numeric_limits<double>::quiet_NaN()); }
                fail("Expecting value");
            case 'I':
                if (s_.substr(i_, 8) == "Infinity") { i_ += 8; return Json(std::numeric_limits<double>::infinity()); }
                fail("Expecting value");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
                fail("Expecting value");
        }
    }

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    std::size_t pos() const { return i_; }
    bool at_end() const { return i_ >= s_.size(); }

    [[noreturn]] void fail(const std::string& msg) const { fail_at(msg, i_); }

    [[noreturn]] void fail_at(const std::string& msg, std::size_t at) const {
        std::size_t line = 1, col = 1;
        for (std::size_t k = 0; k < at && k < s_.size(); ++k) {
            if (s_[k] == '\n') { ++line; col = 1; } else { ++col; }
        }
        throw ParseError(msg, at, line, col);
    }

private:
    void expect_word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) fail("Expecting value");
        i_ += w.size();
    }

    // Nesting deeper than this is refused rather than risking the stack of
    // the thread that parses (model replies are parsed on worker threads).
    static constexpr int MAX_DEPTH = 1000;

    // Counts open arrays and objects for as long as their parse method runs, whichever way it
    // leaves. 1000 levels pass and the 1001st throws. That throw comes from the constructor, so
    // the destructor does not run and the count stays raised, which is harmless because the error
    // ends the parse.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > MAX_DEPTH) p.fail("Maximum nesting depth exceeded");
        }
        ~DepthGuard() { --p.depth_; }
    };

    Json parse_object() {
        DepthGuard guard(*this);
        Json obj = Json::object();
        ++i_;  // {
        skip_ws();
        // The empty object is accepted only here. After a comma the loop insists on another quoted
        // key, so {"a": 1,} is refused.
        if (i_ < s_.size() && s_[i_] == '}') { ++i_; return obj; }
        while (true) {
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != '"')
                fail("Expecting property name enclosed in double quotes");
            std::string key = parse_string();
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != ':') fail("Expecting ':' delimiter");
            ++i_;
            Json v = parse_value();
            obj[key] = std::move(v);  // a repeated key keeps its first place, takes the last value
            skip_ws();
            if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
            if (i_ < s_.size() && s_[i_] == '}') { ++i_; return obj; }
            fail("Expecting ',' delimiter");
        }
    }

    Json parse_array() {
        DepthGuard guard(*this);
        Json arr = Json::array();
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') { ++i_; return arr; }
        while (true) {
            // After a comma, parse_value must find a value, so "[1,]" fails at the closing
            // bracket. The recursion between this call and parse_value is what DepthGuard limits.
            arr.push_back(parse_value());
            skip_ws();
            if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
            if (i_ < s_.size() && s_[i_] == ']') { ++i_; return arr; }
            fail("Expecting ',' delimiter");
        }
    }

    // Takes the offset of the first digit and does not move the cursor; the caller steps over the
    // escape. Errors point at the "u", one byte earlier. Each digit shifts in four bits: "00e9"
    // goes 0, 0, 0xe, 0xe9.
    std::uint32_t read_hex4(std::size_t at) {
        if (at + 4 > s_.size()) fail_at("Invalid \\uXXXX escape", at - 1);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = s_[at + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else fail_at("Invalid \\uXXXX escape", at - 1);
        }
        return v;
    }

    // Expects the cursor on the opening quote and leaves it after the closing one. The start is
    // remembered because an unterminated string is reported there rather than at the end of the
    // text. Bytes from 0x80 up are copied unchanged, with no UTF-8 check.
    std::string parse_string() {
        std::size_t begin = i_;
        ++i_;  // opening quote
        std::string out;
        while (true) {
            if (i_ >= s_.size()) fail_at("Unterminated string starting at", begin);
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') { ++i_; return out; }
            if (c < 0x20) fail("Invalid control character at");
            if (c != '\\') { out += static_cast<char>(c); ++i_; continue; }
            ++i_;
            if (i_ >= s_.size()) fail_at("Unterminated string starting at", begin);
            char e = s_[i_];
            switch (e) {
                case '"': out += '"'; ++i_; break;
                case '\\': out += '\\'; ++i_; break;
                case '/': out += '/'; ++i_; break;
                case 'b': out += '\b'; ++i_; break;
                case 'f': out += '\f'; ++i_; break;
                case 'n': out += '\n'; ++i_; break;
                case 'r': out += '\r'; ++i_; break;
                case 't': out += '\t'; ++i_; break;
                case 'u': {
                    std::uint32_t cp = read_hex4(i_ + 1);
                    // Steps over the "u" and its four digits.
                    i_ += 5;
                    if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                        std::uint32_t lo = read_hex4(i_ + 2);
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                            i_ += 6;
                        }
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
                    out += text::from_cp(cp);
                    break;
                }
                // One back from the cursor is the backslash, so the error points at the start of
                // the escape.
                default: fail_at("Invalid \\escape", i_ - 1);
            }
        }
    }

    // Finds the extent of the number by the JSON grammar first, then converts exactly that slice.
    // Text that does not fit the grammar is left unread, and the caller's next check reports it.
    Json parse_number() {
        std::size_t start = i_;
        if (s_[i_] == '-') {
            ++i_;
            if (s_.substr(i_, 8) == "Infinity") { i_ += 8; return Json(-std::numeric_limits<double>::infinity()); }
        }
        if (i_ >= s_.size() || !(s_[i_] >= '0' && s_[i_] <= '9')) fail_at("Expecting value", start);
        // A leading zero ends the integer part, so "01" reads as 0 with "1" left over: parse then
        // fails with "Extra data", and an array with "Expecting ',' delimiter".
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        bool is_real = false;
        // The point counts only when a digit follows; "1." reads as the integer 1 and leaves the
        // "." behind.
        if (i_ + 1 < s_.size() && s_[i_] == '.' && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
            is_real = true;
            ++i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // Looks ahead with k and moves the cursor only once a digit is found, so "1e+" reads
            // as 1 and leaves "e+".
            std::size_t k = i_ + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
            if (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') {
                is_real = true;
                while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') ++k;
                i_ = k;
            }
        }
        std::string_view num = s_.substr(start, i_ - start);
        if (!is_real) {
            // Signed is tried first, so unsigned holds only what is too large for it:
            // 9223372036854775808 fails as int64 and fits uint64. A negative number below the
            // int64 range fails both, since the unsigned form takes no minus sign, and goes on as
            // a real.
            std::int64_t v = 0;
            auto r = std::from_chars(num.data(), num.data() + num.size(), v);
            if (r.ec == std::errc() && r.ptr == num.data() + num.size()) return Json(v);
            std::uint64_t u = 0;
            r = std::from_chars(num.data(), num.data() + num.size(), u);
            if (r.ec == std::errc() && r.ptr == num.data() + num.size()) return Json(u);
            // Larger than 64 bits: keep the magnitude as a real.
        }
        double d = 0;
        auto r = std::from_chars(num.data(), num.data() + num.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            d = values::parse_float(num).value_or(0.0);  // infinity or zero, whatever the locale
        } else if (r.ec != std::errc()) {
            fail_at("Expecting value", start);
        }
        return Json(d);
    }

    std::string_view s_;
    // Byte offset of the next unread character; it never passes s_.size(), which keeps the substr
    // calls from throwing.
    std::size_t i_ = 0;
    int depth_ = 0;
};

// Appends `s` as a quoted JSON string. Bytes that need no escape are copied
// in runs, so long texts cost one append per run rather than one per byte.
void escape_into(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const char* const end = p + s.size();
    const char* run = p;
    for (; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 up also stay in the run, which is how non-ASCII text comes out as
        // written.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The pending run must go out before the escape, and the next run starts after the escaped
        // byte. For a"b this appends a, then \", and the append after the loop adds b.
        out.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        switch (c) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\b': out.append("\\b", 2); break;
            case '\f': out.append("\\f", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '\t': out.append("\\t", 2); break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0x0f]};
                out.append(u, sizeof u);
            }
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out += '"';
}

template <class Int>
void append_integer(std::string& out, Int v) {
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not looked at.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Appends to a string owned by the caller, which must outlive it. An indent of 0 selects the
// one-line form. If value throws, the text written so far stays in that string.
class Writer {
public:
    Writer(std::string& out, int indent) : out_(out), indent_(indent) {}

    // depth is the level of v itself: members are indented at depth + 1 and the closing bracket at
    // depth. With indent 2, the 1 in {"a": [1]} stands four spaces in, its "]" two, and the final
    // "}" none.
    void value(const Json& v, int depth) {
        switch (v.type()) {
            case Json::value_t::null: out_.append("null", 4); break;
            case Json::value_t::boolean:
                if (v.get<bool>()) out_.append("true", 4); else out_.append("false", 5);
                break;
            case Json::value_t::number_integer: append_integer(out_, v.get<std::int64_t>()); break;
            case Json::value_t::number_unsigned: append_integer(out_, v.get<std::uint64_t>()); break;
            case Json::value_t::number_float: out_ += number_text(v.get<double>()); break;
            case Json::value_t::string: escape_into(out_, v.get_ref<const std::string&>()); break;
            case Json::value_t::array: {
                // Empty containers leave early, because close would otherwise break the line
                // between the brackets.
                if (v.empty()) { out_.append("[]", 2); break; }
                out_ += '[';
                bool first = true;
                for (const auto& e : v) {
                    separator(first, depth + 1);
                    value(e, depth + 1);
                }
                close(depth);
                out_ += ']';
                break;
            }
            case Json::value_t::object: {
                if (v.empty()) { out_.append("{}", 2); break; }
                out_ += '{';
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    separator(first, depth + 1);
                    escape_into(out_, it.key());
                    out_.append(": ", 2);
                    value(it.value(), depth + 1);
                }
                close(depth);
                out_ += '}';
                break;
            }
            // Binary and discarded values end up here, as JSON has no form for them.
            default:
                throw SerializeError("Object of type " + std::string(v.type_name()) + " is not JSON serializable");
        }
    }

private:
    // Before a member or element: "," (or ", " on one line) after the first,
    // then a line break and the indentation of `depth` in the multi-line form.
    void separator(bool& first, int depth) {
        if (!first) {
            if (indent_ > 0) out_ += ','; else out_.append(", ", 2);
        }
        first = false;
        if (indent_ > 0) newline(depth);
    }

    void close(int depth) {
        if (indent_ > 0) newline(depth);
    }

    void newline(int depth) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(indent_ * depth), ' ');
    }

    std::string& out_;
    const int indent_;
};

void write_value(std::string& out, const Json& v, int indent) { Writer(out, indent).value(v, 0); }

}  // namespace

Json parse(std::string_view text) {
    Parser p(text);
    // Checked before parsing so that the message names the byte-order mark; parse_value would only
    // report "Expecting value". parse_prefix has no such check and gives that message.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        p.fail_at("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    }
    Json v = p.parse_value();
    p.skip_ws();
    if (!p.at_end()) p.fail("Extra data");
    return v;
}

// end is written only on success; when parse_value throws, it keeps the caller's value.
Json parse_prefix(std::string_view text, std::size_t& end) {
    Parser p(text);
    Json v = p.parse_value();
    end = p.pos();
    return v;
}

std::string dump(const Json& value) {
    // Project files of one kind are written again and again at about the
    // same size: reserving a little more than this thread's last result
    // saves the copies of a growing buffer.
    thread_local std::size_t last_size = 0;
    std::string out;
    // After a result of 8000 bytes the next call reserves 9000. The hint is thread_local, so
    // concurrent calls need no lock.
    out.reserve(std::max<std::size_t>(256, last_size + last_size / 8));
    write_value(out, value, 2);
    last_size = out.size();
    return out;
}

std::string dump_line(const Json& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : dump_line(value);
}

std::string quote(std::string_view text) {
    std::string out;
    escape_into(out, text);
    return out;
}

// The result points into object, so it must not outlive it or be kept across changes to its
// members. A key that is present with the value null gives a valid pointer to a null value, not
// nullptr.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

std::string number_text(double value) {
    // These spellings are the ones parse_value and parse_number accept, so non-finite numbers
    // survive a round trip. values::shortest receives finite numbers only.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return values::shortest(value);
}

}  // namespace vantoro::json
