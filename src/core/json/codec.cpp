/*
 * Writes JSON text and reads typed values out of nlohmann DOMs. On the way out, Writer appends to
 * one string, and its values and keys pass through before_value, which places the commas. On the
 * way in, with_parsed builds a DOM, in strict mode through StrictBuilder, and hands it to a
 * callback; the read_* and for_each_* functions then check kinds and ranges and report a mismatch
 * as a DecodeError. Repeated keys survive a strict parse as marked members, so code that walks or
 * copies objects has to allow for kDuplicateMarker.
 */
#include "core/json/codec.h"
#include "core/json/positional_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/strings.h"

namespace orvalo::core::json {

// ---------------------------------------------------------------------------------------------
// Numbers: the shortest digits that read back to the same value, laid out with a decimal point
// or exponent the way common JSON writers do (1.0, 0.001, 1e20, 1.5e-7).

namespace {

// Takes digits and exponent from to_chars and places the point itself. 1234.5 gives digits 12345
// and exp10 3, so n = 5, k = -1 and kk = 4: four digits, the point, then the rest. max_fixed is
// the largest kk written without an exponent; with 16, 1e15 (kk = 16) is spelled out and 1e16 is
// not.
template <typename F>
void append_shortest(std::string& out, F v, int max_fixed) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // signbit also catches -0.0, which a comparison with 0 would miss; it is written as "-0.0".
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "d[.ddd]e[+-]XX"
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars accepts a minus sign but no plus, so a '+' has to be stepped over.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int n = static_cast<int>(digits.size());
  const int k = exp10 - (n - 1);  // value = digits * 10^k
  const int kk = n + k;           // position of the decimal point
  // Whole numbers: 1500 has digits 15 and k = 2, so two zeros and ".0" follow. Zero lands here
  // with kk = 1, as "0.0".
  if (k >= 0 && kk <= max_fixed) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_fixed) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has kk = -2 and gives "0." + "00" + "1". From 1e-6 (kk = -5) down, the exponent form
    // takes over.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

std::string format_f32(float v) {
  std::string s;
  append_shortest(s, v, 13);
  return s;
}

std::string format_f64(double v) {
  std::string s;
  append_shortest(s, v, 16);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::before_value() {
  // A value right after its key needs no comma, as key has already dealt with it. Otherwise the
  // innermost entry of first_ decides: writing 1 and 2 into an array finds true, then false, so
  // the comma comes before the 2. At top level first_ is empty and nothing is added.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void Writer::f32(float v) {
  before_value();
  append_shortest(out_, v, 13);
}
void Writer::f64(double v) {
  before_value();
  append_shortest(out_, v, 16);
}
// json_text goes in unchecked and must be one complete value, since the comma logic counts it as
// one.
void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

namespace {

// 0: copy as is; otherwise the escape letter, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  // The short forms replace the 'u' stored by the loop above, so they must follow it.
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Copies in runs: run marks the first byte not yet written, and an escape flushes s[run, i) before
// adding its own text. The final append writes what is left, which is the whole string when
// nothing needed escaping. Bytes from 0x80 up pass unchanged, so checking for UTF-8 is up to the
// caller.
void append_escaped(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;
  // Eight bytes at a time while none of them is a control character, a quote or a backslash.
  auto plain_word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    // True when some byte of v is zero: subtracting 1 sets its high bit, and ~v masks bytes whose
    // high bit was set before. The XORs below turn a matching character into such a zero byte.
    auto has_zero = [&](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    // The same trick with 0x20: newline, 0x0A, gives 0xEA and is flagged, while 'a' gives 0x41 and
    // is not. Bytes from 0x80 up are masked out, so UTF-8 text keeps the fast path.
    const bool below_space = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
    return !below_space && !has_zero(w ^ (kOnes * '"')) && !has_zero(w ^ (kOnes * '\\'));
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size() && plain_word(s.data() + i)) i += 8;
    // The word loop may have stepped exactly to the end, where s[i] must not be read.
    if (i >= s.size()) break;
    char e = kEscape[static_cast<unsigned char>(s[i])];
    if (!e) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out += '\\';
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned c = static_cast<unsigned char>(s[i]);
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += e;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}


}  // namespace

void Writer::string(std::string_view v) {
  before_value();
  if (is_valid_utf8(v)) {
    append_escaped(out_, v);
  } else {
    append_escaped(out_, lossy_utf8(v));
  }
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, so that this object's own comma was settled in its parent's entry.
  first_.push_back(true);
}
void Writer::key(std::string_view k) {
  before_value();
  // Keys are nearly always field names of printable ASCII: nothing to check or escape in them.
  const bool plain = std::all_of(k.begin(), k.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    out_ += '"';
    out_ += k;
    out_ += '"';
  } else if (is_valid_utf8(k)) {
    append_escaped(out_, k);
  } else {
    append_escaped(out_, lossy_utf8(k));
  }
  out_ += ':';
  // Makes the next before_value skip its comma, so exactly one value must follow each key.
  after_key_ = true;
}
void Writer::end_object() {
  out_ += '}';
  // Needs a matching begin_object, because popping an empty first_ is undefined behaviour.
  first_.pop_back();
}
void Writer::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}
void Writer::end_array() {
  out_ += ']';
  first_.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Decoding primitives

namespace detail {

namespace {

// Signed and unsigned integers are read separately, since 18446744073709551615 would come out as
// -1 through int64_t. Strings are quoted and escaped, so a newline in one does not break the
// message line.
std::string unexpected_text(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_f64(v.get<double>()) + "`";
    case nlohmann::json::value_t::string: {
      std::string s = "string ";
      append_escaped(s, v.get_ref<const std::string&>());
      return s;
    }
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

}  // namespace

DecodeError invalid_type(const nlohmann::json& v, std::string_view expected) {
  return {"invalid type: " + unexpected_text(v) + ", expected " + std::string(expected)};
}
DecodeError invalid_value(const nlohmann::json& v, std::string_view expected) {
  return {"invalid value: " + unexpected_text(v) + ", expected " + std::string(expected)};
}
DecodeError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }
DecodeError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }
DecodeError invalid_length(std::size_t n, std::string_view expected) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}
DecodeError unknown_variant(std::string_view got, std::span<const std::string_view> accepted) {
  std::string m = "unknown variant `" + std::string(got) + "`, ";
  if (accepted.empty()) {
    m += "there are no variants";
  } else if (accepted.size() == 1) {
    m += "expected `" + std::string(accepted[0]) + "`";
  } else if (accepted.size() == 2) {
    m += "expected `" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  } else {
    m += "expected one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) m += ", ";
      m += "`" + std::string(accepted[i]) + "`";
    }
  }
  return {m};
}

bool is_null(const nlohmann::json& v) { return v.is_null(); }
bool is_object(const nlohmann::json& v) { return v.is_object(); }
const nlohmann::json& null_value() {
  static const nlohmann::json kNull;
  return kNull;
}

Status read_bool(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Status read_signed(const nlohmann::json& v, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view type) {
  // Must come before the signed test: is_number_integer is also true for unsigned values, and 2^63
  // read as int64_t would turn negative. Read as i8 (max 127), 200 is an invalid value, not an
  // invalid type.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, type));
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s < min || s > max) return std::unexpected(invalid_value(v, type));
    out = s;
    return {};
  }
  return std::unexpected(invalid_type(v, type));
}

Status read_unsigned(const nlohmann::json& v, std::uint64_t& out, std::uint64_t max, std::string_view type) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(invalid_value(v, type));
    out = u;
    return {};
  }
  if (v.is_number_integer()) {
    // A value built in code (json(5)) is a signed integer even when it is not negative.
    auto s = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (s < 0 || static_cast<std::uint64_t>(s) > max) return std::unexpected(invalid_value(v, type));
    out = static_cast<std::uint64_t>(s);
    return {};
  }
  return std::unexpected(invalid_type(v, type));
}

Status read_double(const nlohmann::json& v, double& out, std::string_view type) {
  // Integers count as numbers too, so 5 reads as 5.0; past 2^53 such a value may be rounded.
  if (!v.is_number()) return std::unexpected(invalid_type(v, type));
  out = v.get<double>();
  return {};
}

Status read_string(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

// The pointer leads into v and is good as long as v is neither changed nor destroyed.
const std::string* string_value(const nlohmann::json& v) {
  return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

namespace {

bool holds_duplicate_marker(const nlohmann::json& v) {
  if (v.is_object()) {
    for (const auto& [k, e] : v.items())
      if (std::string_view(k).starts_with(kDuplicateMarker) || holds_duplicate_marker(e)) return true;
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (holds_duplicate_marker(e)) return true;
  }
  return false;
}

// The value as a plain parse gives it: the earlier values of repeated keys dropped.
void copy_without_markers(const nlohmann::json& v, nlohmann::json& out) {
  if (v.is_object()) {
    // Starting from an empty object keeps {} from ending up as null. out must not be v or lie
    // inside it, since it is overwritten while v is still being read.
    out = nlohmann::json::object();
    for (const auto& [k, e] : v.items()) {
      if (std::string_view(k).starts_with(kDuplicateMarker)) continue;
      copy_without_markers(e, out[k]);
    }
  } else if (v.is_array()) {
    out = nlohmann::json::array();
    // Each child is filled before the next emplace_back, which may move the elements and
    // invalidate the earlier reference.
    for (const auto& e : v) copy_without_markers(e, out.emplace_back());
  } else {
    out = v;
  }
}

}  // namespace

// Keeps markers out of the copied data: {"k":1,"k":2} from a strict parse is copied as {"k":2}.
void copy_json(const nlohmann::json& v, nlohmann::json& out) {
  if (holds_duplicate_marker(v)) copy_without_markers(v, out);
  else out = v;
}

void write_json(Writer& w, const nlohmann::json& v) {
  // -1 asks for compact output; replace writes U+FFFD for invalid UTF-8, where the default handler
  // would throw.
  w.raw(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Status for_each_element(const nlohmann::json& v, std::string_view expected,
                        FunctionRef<Status(std::size_t, const nlohmann::json&)> fn, std::size_t* size_out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
  // Set before the first call, so that fn can already use it, as the vector decoder does to
  // reserve room.
  if (size_out) *size_out = v.size();
  std::size_t i = 0;
  for (const auto& e : v) {
    if (auto st = fn(i++, e); !st) return st;
  }
  return {};
}

// Members come in the DOM's key order, not that of the text. Marked ones are passed on under their
// marked name, so fn has to strip or skip them.
Status for_each_member(const nlohmann::json& v, std::string_view expected,
                       FunctionRef<Status(std::string_view, const nlohmann::json&)> fn) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, expected));
  for (const auto& [k, e] : v.items()) {
    if (auto st = fn(k, e); !st) return st;
  }
  return {};
}

// Marked members count as well: {"a":null,"a":null} has size 2 after a strict parse.
std::size_t object_size(const nlohmann::json& v) { return v.is_object() ? v.size() : 0; }
bool is_array(const nlohmann::json& v) { return v.is_array(); }
std::size_t array_size(const nlohmann::json& v) { return v.is_array() ? v.size() : 0; }
// i must be below array_size(v): operator[] on a const array does no bounds check.
const nlohmann::json& array_element(const nlohmann::json& v, std::size_t i) { return v[i]; }

namespace {

// Builds a DOM like nlohmann's own parser, but keeps repeated keys visible (see kDuplicateMarker).
class StrictBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  nlohmann::json root;
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(nlohmann::json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    stack_.push_back(slot(nlohmann::json::object()));
    // keys_ stays level with stack_, so its back is the current key of the innermost open
    // container. Arrays push an entry too, which goes unused.
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stack_.push_back(slot(nlohmann::json::array()));
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Returning false ends the parse, and the saved text becomes the caller's error message.
    error = ex.what();
    return false;
  }

 private:
  bool put(nlohmann::json v) {
    slot(std::move(v));
    return true;
  }
  // Places `v` at the current position and returns where it now lives. Object members live in
  // map nodes, which never move; an array is only appended to while no child of it is open.
  nlohmann::json* slot(nlohmann::json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    nlohmann::json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& obj = parent.get_ref<nlohmann::json::object_t&>();
    const std::string& k = keys_.back();
    auto it = obj.find(k);
    if (it != obj.end()) {
      // {"k":1,"k":2} ends with 1 under the marked name and 2 under k. A third k overwrites the
      // marked value, so one marker stands for all repeats. The iterator stays valid across the
      // insertion, as std::map guarantees.
      std::string marked(kDuplicateMarker);
      marked += k;
      obj[marked] = std::move(it->second);
      it->second = std::move(v);
      return &it->second;
    }
    return &obj.emplace(k, std::move(v)).first->second;
  }

  std::vector<nlohmann::json*> stack_;
  std::vector<std::string> keys_;
};

}  // namespace

// out is assigned after a successful parse, so a failure leaves it as it was. Repeated keys stay
// in it as marked members.
Status parse_strict(std::string_view text, nlohmann::json& out) {
  StrictBuilder builder;
  // The last two arguments make text after the value an error and refuse comments.
  bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(DecodeError{builder.error.empty() ? "invalid JSON" : builder.error});
  out = std::move(builder.root);
  return {};
}

// fn gets a DOM that is destroyed on return, so it must copy what it wants to keep. Its Status is
// returned as is, so parse and decode failures reach the caller the same way.
Status with_parsed(std::string_view text, bool strict, FunctionRef<Status(const nlohmann::json&)> fn) {
  if (strict) {
    StrictBuilder builder;
    bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok) return std::unexpected(DecodeError{builder.error.empty() ? "invalid JSON" : builder.error});
    return fn(builder.root);
  }
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  // The first parse signals failure by a discarded value that carries no reason. Parsing again
  // with exceptions on gets the message, a cost that valid text does not pay.
  if (v.is_discarded()) {
    try {
      auto again = nlohmann::json::parse(text);
      (void)again;
    } catch (const std::exception& e) {
      return std::unexpected(DecodeError{e.what()});
    }
    return std::unexpected(DecodeError{"invalid JSON"});
  }
  return fn(v);
}

}  // namespace detail

// The pointer leads into object and must not outlive it. A member holding null gives a non-null
// pointer, so absent and null can be told apart.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace orvalo::core::json
