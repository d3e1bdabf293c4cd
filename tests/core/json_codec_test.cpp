#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/codec.h"

namespace orvalo::core::json {
namespace toy {

enum class Theme { Transcribe, Default, None };
ORVALO_ENUM(Theme, " A sound theme.",
            ORVALO_VARIANT(Transcribe, "transcribe"),
            ORVALO_VARIANT(Default, "default", aliases("dictation"), " New installs start here."),
            ORVALO_VARIANT(None, "none"));

enum class Level { Light, Full };
ORVALO_ENUM(Level, "", ORVALO_VARIANT(Light, "Light"), ORVALO_VARIANT(Full, "Full"));

enum class Timeout { Never, Min2, Hour1 };
ORVALO_ENUM(Timeout, "", ORVALO_VARIANT(Never, "never"), ORVALO_VARIANT(Min2, "min2"), ORVALO_VARIANT(Hour1, "hour1"));

struct Entry {
  std::string from;
  std::string to;
  bool auto_learned = false;
};
ORVALO_RECORD(Entry, "", ORVALO_FIELD(from, " Spoken form."), ORVALO_FIELD(to), ORVALO_FIELD(auto_learned, kOptional));

struct Layout {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
ORVALO_RECORD(Layout, "", ORVALO_FIELD(x), ORVALO_FIELD(y), ORVALO_FIELD(width), ORVALO_FIELD(height));

struct Server {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool enabled = true;
  std::optional<std::string> endpoint;
  std::optional<std::string> note;
  int generation = 7;
  std::string display_name;
  Theme theme = Theme::Default;
  std::optional<Layout> layout;
};
ORVALO_RECORD(Server, " A server.\n\n Second paragraph.",
              ORVALO_FIELD(name),
              ORVALO_FIELD(args, kOptional),
              ORVALO_FIELD(env, kOptional),
              ORVALO_FIELD(enabled, kOptional),
              ORVALO_FIELD(endpoint),
              ORVALO_FIELD(note, kOmitIfAbsent),
              ORVALO_FIELD(generation, kSkip),
              ORVALO_FIELD_AS(display_name, "displayName", kOptional),
              ORVALO_FIELD(theme, kOptional),
              ORVALO_FIELD(layout, kOptional));

struct Floats {
  float f = 0;
  double d = 0;
};
ORVALO_RECORD(Floats, "", ORVALO_FIELD(f), ORVALO_FIELD(d));

struct Node {
  std::string label;
  std::vector<Node> children;
};
ORVALO_RECORD(Node, "", ORVALO_FIELD(label), ORVALO_FIELD(children, kOptional));

}  // namespace toy

namespace {

using nlohmann::json;
using namespace toy;

std::string error_of(const Status& st) { return st ? std::string("<ok>") : st.error().message; }
template <typename T>
std::string decode_error(std::string_view text) {
  auto r = decode_text<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(JsonCodec, RecordsWriteFieldsInDeclarationOrder) {
  Server s;
  s.name = "fs";
  s.args = {"-y", "x"};
  s.env = {{"B", "2"}, {"A", "1"}};
  s.display_name = "Files";
  EXPECT_EQ(encode(s),
            R"({"name":"fs","args":["-y","x"],"env":{"A":"1","B":"2"},"enabled":true,"endpoint":null,)"
            R"("displayName":"Files","theme":"default","layout":null})");
  s.note = "n";
  s.layout = Layout{-1, 2, 3, 4};
  EXPECT_EQ(encode(s),
            R"({"name":"fs","args":["-y","x"],"env":{"A":"1","B":"2"},"enabled":true,"endpoint":null,"note":"n",)"
            R"("displayName":"Files","theme":"default","layout":{"x":-1,"y":2,"width":3,"height":4}})");
}

TEST(JsonCodec, FloatForms) {
  struct Case {
    float f;
    const char* text;
  };
  const Case cases[] = {{0.7f, "0.7"},     {1.0f, "1.0"},       {0.0f, "0.0"},          {-0.0f, "-0.0"},
                        {0.25f, "0.25"},   {100.0f, "100.0"},   {1e-7f, "1e-7"},        {1.5e-7f, "1.5e-7"},
                        {0.001f, "0.001"}, {3.4028235e38f, "3.4028235e38"}, {16777216.0f, "16777216.0"},
                        {1e12f, "1000000000000.0"}, {1e13f, "1e13"}};
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.f), c.text) << c.text;

  EXPECT_EQ(format_f64(0.1), "0.1");
  EXPECT_EQ(format_f64(1e16), "1e16");
  EXPECT_EQ(format_f64(1234567890123456.0), "1234567890123456.0");
  EXPECT_EQ(format_f64(0.7f), "0.699999988079071");  // an f32 widened is not the f32's form
  EXPECT_EQ(encode(Floats{0.7f, 0.7}), R"({"f":0.7,"d":0.7})");
}

TEST(JsonCodec, NonFiniteNumbersAreNull) {
  EXPECT_EQ(encode(Floats{std::nanf(""), std::numeric_limits<double>::infinity()}), R"({"f":null,"d":null})");
  EXPECT_EQ(encode(-std::numeric_limits<float>::infinity()), "null");
}

TEST(JsonCodec, SixtyFourBitIntegersAreExact) {
  EXPECT_EQ(encode(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(encode(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(decode_text<std::uint64_t>("18446744073709551615").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decode_text<std::int64_t>("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(decode_text<std::int64_t>("9007199254740993").value(), 9007199254740993LL);
}

TEST(JsonCodec, IntegerRangesAndIntegrality) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"x":1,"y":2,"width":-1,"height":4})", "invalid value: integer `-1`, expected u32"},
      {R"({"x":2147483648,"y":2,"width":1,"height":4})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"x":-2147483649,"y":2,"width":1,"height":4})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"x":1,"y":2,"width":4294967296,"height":4})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"x":1.5,"y":2,"width":1,"height":4})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"x":1.0,"y":2,"width":1,"height":4})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"x":"1","y":2,"width":1,"height":4})", "invalid type: string \"1\", expected i32"},
      {R"({"x":1,"y":2,"width":1})", "missing field `height`"},
      {R"({"x":-2147483648,"y":2147483647,"width":0,"height":4294967295})", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Layout>(c.text), c.error) << c.text;
  EXPECT_EQ(decode_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(decode_text<float>("3").value(), 3.0f);
  // The f32 range: its largest value is taken, past it is refused (never an infinity).
  EXPECT_EQ(decode_text<float>("3.4028234663852886e38").value(), std::numeric_limits<float>::max());
  EXPECT_EQ(decode_error<float>("1e300"), "invalid value: floating point `1e300`, expected a finite f32");
  EXPECT_EQ(decode_error<float>("-3.5e38"), "invalid value: floating point `-3.5e38`, expected a finite f32");
  EXPECT_EQ(decode_text<double>("1e300").value(), 1e300);
}

TEST(JsonCodec, RecordReadingRules) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"from":"a","to":"b"})", "<ok>"},
      {R"({"to":"b"})", "missing field `from`"},
      {R"({"from":"a","to":"b","extra":[1,{"x":2}]})", "<ok>"},
      {R"({"from":"a","to":"b","from":"c"})", "duplicate field `from`"},
      {R"({"from":"a","to":"b","extra":1,"extra":2})", "<ok>"},  // unknown keys are ignored, repeated or not
      {R"({"from":"a","to":"b","auto_learned":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"from":null,"to":"b"})", "invalid type: null, expected a string"},
      {R"(["a","b"])", "invalid type: sequence, expected struct Entry"},
      {R"("x")", "invalid type: string \"x\", expected struct Entry"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Entry>(c.text), c.error) << c.text;

  auto e = decode_text<Entry>(R"({"to":"b","from":"a"})").value();
  EXPECT_EQ(e.from, "a");
  EXPECT_EQ(e.to, "b");
  EXPECT_FALSE(e.auto_learned);
}

TEST(JsonCodec, OptionalAndDefaultedFields) {
  auto s = decode_text<Server>(R"({"name":"fs"})").value();
  EXPECT_TRUE(s.args.empty());
  EXPECT_TRUE(s.env.empty());
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.endpoint);
  EXPECT_EQ(s.generation, 7);
  EXPECT_EQ(s.theme, Theme::Default);

  s = decode_text<Server>(R"({"name":"fs","endpoint":null,"note":"x","generation":99,"displayName":"D",)"
                          R"("env":{"K":"1","K":"2"},"layout":{"x":1,"y":2,"width":3,"height":4}})")
          .value();
  EXPECT_FALSE(s.endpoint);
  EXPECT_EQ(s.note, "x");
  EXPECT_EQ(s.generation, 7);  // skipped fields are never read
  EXPECT_EQ(s.display_name, "D");
  EXPECT_EQ(s.env.at("K"), "2");  // in a map the later of two equal keys wins
  ASSERT_TRUE(s.layout);
  EXPECT_EQ(s.layout->height, 4u);

  EXPECT_EQ(decode_error<Server>(R"({"name":"fs","args":"x"})"), "invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(decode_error<Server>(R"({"name":"fs","args":["a",1]})"), "invalid type: integer `1`, expected a string");
}

TEST(JsonCodec, EnumNamesAliasesAndObjectForm) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"("dictation")", "<ok>"},
      {R"({"default":null})", "<ok>"},
      {R"({"default":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"default":null,"none":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"("Default")", "unknown variant `Default`, expected one of `transcribe`, `default`, `dictation`, `none`"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Theme>(c.text), c.error) << c.text;
  EXPECT_EQ(decode_text<Theme>(R"("dictation")").value(), Theme::Default);
  EXPECT_EQ(encode(Theme::Default), R"("default")");  // an alias is written back as the name

  EXPECT_EQ(decode_error<Level>(R"("light")"), "unknown variant `light`, expected `Light` or `Full`");
  EXPECT_EQ(decode_text<Level>(R"("Light")").value(), Level::Light);
  EXPECT_EQ(decode_text<Timeout>(R"({"min2":null})").value(), Timeout::Min2);
  EXPECT_EQ(decode_error<Timeout>(R"("min_2")"), "unknown variant `min_2`, expected one of `never`, `min2`, `hour1`");
}

TEST(JsonCodec, StringsEscapeAndStayValid) {
  EXPECT_EQ(encode(std::string("a\"b\\c\n\t\x01/\xC3\xA9")), R"("a\"b\\c\n\t\u0001/é")");
  EXPECT_EQ(encode(std::string("bad\xFFtail")), "\"bad\xEF\xBF\xBDtail\"");
  auto round = decode_text<std::string>(encode(std::string("line\nquote\"\x1f")));
  EXPECT_EQ(round.value(), "line\nquote\"\x1f");
}

// Each character that needs an escape, at every place of a longer text, next to plain ASCII and
// to multi-byte characters.
TEST(JsonCodec, EscapesAreFoundAtEveryOffset) {
  const std::vector<std::pair<std::string, std::string>> specials = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {std::string(1, '\0'), "\\u0000"}};
  for (const std::string filler : {"a", "\xC3\xA9", " ", "\x7f"}) {
    for (const auto& [raw, escaped] : specials) {
      for (std::size_t before = 0; before <= 17; ++before) {
        std::string text, expected = "\"";
        for (std::size_t i = 0; i < before; ++i) text += filler, expected += filler;
        text += raw + filler + filler;
        expected += escaped + filler + filler + "\"";
        EXPECT_EQ(encode(text), expected) << ::testing::PrintToString(text);
      }
    }
  }
}

// Keys are written like strings: plain names as they are, the rest escaped or mended.
TEST(JsonCodec, KeysEscapeAndStayValid) {
  const std::map<std::string, int> keys = {{"plain_name", 1}, {"q\"k", 2}, {"back\\slash", 3}, {"tab\t", 4},
                                           {"\x7f", 5},       {"\xC3\xA9", 6}, {"bad\xFF", 7}, {"", 8}};
  EXPECT_EQ(encode(keys), "{\"\":8,\"back\\\\slash\":3,\"bad\xEF\xBF\xBD\":7,\"plain_name\":1,\"q\\\"k\":2,"
                          "\"tab\\t\":4,\"\x7f\":5,\"\xC3\xA9\":6}");
}

TEST(JsonCodec, ContainersAndPassThrough) {
  EXPECT_EQ(encode(std::vector<std::optional<int>>{1, std::nullopt, 3}), "[1,null,3]");
  EXPECT_EQ(encode(Unit{}), "null");
  EXPECT_EQ(encode(std::pair<std::string, bool>{"a", true}), R"(["a",true])");
  json any = {{"k", {1, 2.5, "x"}}};
  EXPECT_EQ(encode(any), R"({"k":[1,2.5,"x"]})");
  EXPECT_EQ(decode<json>(any).value(), any);
  EXPECT_EQ(error_of(decode_into(json::parse("1"), *std::make_unique<Unit>())), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(decode_error<Node>(R"({"label":"a","children":[{"label":"b"},{"children":[]}]})"), "missing field `label`");
  auto n = decode_text<Node>(R"({"label":"a","children":[{"label":"b","children":[{"label":"c"}]}]})").value();
  EXPECT_EQ(n.children.at(0).children.at(0).label, "c");
}

TEST(JsonCodec, DecodeFromValueLeavesTargetOnFailure) {
  Entry e{"keep", "this", true};
  EXPECT_FALSE(decode_into(json{{"from", "x"}}, e));
  EXPECT_EQ(e.from, "keep");
  EXPECT_TRUE(decode_into(json{{"from", "x"}, {"to", "y"}}, e));
  EXPECT_EQ(e.from, "x");
  EXPECT_TRUE(e.auto_learned);  // an optional key that is missing keeps what the target held
}

TEST(JsonCodec, ParseErrorsAreReported) {
  EXPECT_NE(decode_error<Entry>(R"({"from":)").find("parse error"), std::string::npos);
  EXPECT_NE(decode_error<Entry>("").find("parse error"), std::string::npos);
}

TEST(JsonCodec, PerFieldSalvageReportsEachBadKey) {
  Server s;
  s.name = "default-name";
  auto object = json::parse(R"({"args":[1],"enabled":false,"theme":"loud","displayName":"ok"})");
  auto failures = decode_fields(object, s);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].key, "name");
  EXPECT_EQ(failures[0].message, "missing field `name`");
  EXPECT_EQ(failures[1].key, "args");
  EXPECT_EQ(failures[2].key, "theme");
  EXPECT_EQ(failures[2].message.rfind("unknown variant `loud`", 0), 0u);
  EXPECT_FALSE(s.enabled);            // good keys are read
  EXPECT_EQ(s.display_name, "ok");
  EXPECT_EQ(s.theme, Theme::Default);  // bad keys keep their value
  EXPECT_EQ(s.name, "default-name");

  // One field by hand.
  const auto fields = record_fields<Server>();
  EXPECT_EQ(fields.size(), 10u);
  EXPECT_EQ(fields[7].key, "displayName");
  EXPECT_TRUE(fields[4].member_is_optional);
  EXPECT_TRUE(fields[1].decode(json::parse(R"(["a"])"), s));
  EXPECT_EQ(s.args, std::vector<std::string>{"a"});
  EXPECT_EQ(decode_fields(json::parse("[]"), s).at(0).message, "invalid type: sequence, expected struct Server");
}

}  // namespace
}  // namespace orvalo::core::json
