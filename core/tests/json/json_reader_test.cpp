// The JSON reader's accepted input, its messages and their positions, the nesting budget, and
// the writer's two layouts.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/server/client_config.hpp"
#include "core/json/number.hpp"
#include "core/json/record.hpp"
#include "core/minecraft/arguments.hpp"
#include "core/minecraft/rules.hpp"

namespace launcher_core {

// A record with one field of every kind, for reader tests.
struct Probe {
  std::string s;
  // Elements are u32 like n, so the reader tests can reach number faults inside a list as well.
  std::vector<std::uint32_t> list;
  std::map<std::string, std::uint32_t> map;
  bool flag = false;
  // Stays empty both when the key is absent and when its value is null.
  std::optional<std::string> opt;
  std::uint32_t n = 0;
  // Takes values up to 18446744073709551615, where n stops at 4294967295.
  std::uint64_t big = 0;
  std::optional<Url> url;
};

// The pointer parameter is unnamed and serves only to select the overload for Probe; no object is
// needed to describe the record.
constexpr auto json_record(const Probe*) {
  using R = Probe;
  // The order of the fields here matters: it is the order in which an array is read and in which
  // the writer emits keys. Open means that unknown keys are skipped, and only "s" must be present.
  return json::record<R>("Probe", json::Openness::Open, json::required("s", &R::s),
                         json::defaulted("list", &R::list), json::defaulted("map", &R::map),
                         json::defaulted("flag", &R::flag),
                         json::optional_defaulted("opt", &R::opt), json::defaulted("n", &R::n),
                         json::defaulted("big", &R::big),
                         json::optional_defaulted("url", &R::url));
}

// A record that nests itself through a list.
struct Nested {
  // std::vector may be declared with Nested while that type is still incomplete, which C++17
  // permits.
  std::vector<Nested> items;
};

// Since a record can also be read from an array, plain brackets are enough to nest it: "[[[]]]" is
// a record, its items list and one record inside that.
constexpr auto json_record(const Nested*) {
  return json::record<Nested>("Nested", json::Openness::Open,
                              json::defaulted("items", &Nested::items));
}

// A closed record without fields.
struct Empty {};
// Having no fields, it turns any key into an unknown one, which shows what Closed does on its own.
constexpr auto json_record(const Empty*) {
  return json::record<Empty>("Empty", json::Openness::Closed);
}

namespace {

// Reduces a parse to one comparable string, "ok" or the error message, and drops the value. T
// selects the record that the document is read as.
template <class T>
std::string read_outcome(std::string_view document) {
  auto result = json::parse<T>(document);
  return result ? "ok" : result.error().message();
}

struct Case {
  std::string document;
  std::string expected;
};

TEST(JsonReader, SyntaxFaultsAreReportedWithTheirPositions) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"s":"a","list":[1,2)", "EOF while parsing a list at line 1 column 20"},
      {R"({"s":"a")", "EOF while parsing an object at line 1 column 8"},
      {R"({"s":"a)", "EOF while parsing a string at line 1 column 7"},
      {R"({"s":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"s":"a",)", "EOF while parsing a value at line 1 column 9"},
      {R"({"s" "a"})", "expected `:` at line 1 column 6"},
      {R"({"s":"a","list":[1 2]})", "expected `,` or `]` at line 1 column 20"},
      {R"({"s":"a" "list":[]})", "expected `,` or `}` at line 1 column 10"},
      {R"({"s":nul})", "expected ident at line 1 column 9"},
      {R"({"s":"a","flag":tru})", "expected ident at line 1 column 20"},
      {R"({"s":x})", "expected value at line 1 column 6"},
      {R"({"s":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"s":"\u12G4"})", "invalid escape at line 1 column 12"},
      {R"({"s":"a","n":01})", "invalid number at line 1 column 15"},
      {R"({"s":"a","n":-})", "invalid number at line 1 column 15"},
      {R"({"s":"a","n":1.})", "invalid number at line 1 column 16"},
      {R"({"s":"a","n":1e})", "invalid number at line 1 column 16"},
      {R"({"s":"a","big":1e400})", "number out of range at line 1 column 20"},
      {"{\"s\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"s\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"s":"a","list":[1,]})", "trailing comma at line 1 column 20"},
      {R"({"s":"a",})", "trailing comma at line 1 column 10"},
      {R"({"s":"a"} x)", "trailing characters at line 1 column 11"},
      {R"({"s":"\ud800x"})", "unexpected end of hex escape at line 1 column 13"},
      {R"({"s":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"s":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
      // Inside a skipped value the same faults read differently.
      {R"({"s":"a","zzz":[1,]})", "expected value at line 1 column 19"},
      {R"({"s":"a","zzz":{"k":1,}})", "key must be a string at line 1 column 23"},
      {R"({"s":"a","zzz":[1 2]})", "expected `,` or `]` at line 1 column 19"},
      {R"({"s":"a","zzz":"\q"})", "invalid escape at line 1 column 18"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_outcome<Probe>(c.document), c.expected) << c.document;
  }
}

TEST(JsonReader, DataFaultsNameTheFoundAndExpectedValue) {
  // A wrong scalar is reported at its last byte, but a wrong container just before its bracket: in
  // {"s":[]} the bracket is byte 6 and the column 5. Numbers with a fraction or an exponent are
  // floating point even when whole, and so are -0 and integers too large for 64 bits, which makes
  // them a wrong type; an integer merely out of range is a wrong value. Repeating "opt" is a
  // duplicate although both values are null. Skipped values are not converted, so 1e400 passes
  // under "zzz", and an unknown key may repeat.
  const std::vector<Case> cases = {
      {R"({"s":1})", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"s":[]})", "invalid type: sequence, expected a string at line 1 column 5"},
      {R"({"s":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"s":"a","flag":"x"})",
       "invalid type: string \"x\", expected a boolean at line 1 column 19"},
      {R"({"s":"a","list":{}})", "invalid type: map, expected a sequence at line 1 column 16"},
      {R"({"s":"a","list":null})", "invalid type: null, expected a sequence at line 1 column 20"},
      {R"({"s":"a","map":[]})", "invalid type: sequence, expected a map at line 1 column 15"},
      {R"({"s":"a","n":true})", "invalid type: boolean `true`, expected u32 at line 1 column 17"},
      {R"({"s":"a","n":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {R"({"s":"a","n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {R"({"s":"a","n":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 16"},
      {R"({"s":"a","n":1e3})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 16"},
      {R"({"s":"a","n":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 15"},
      {R"({"s":"a","n":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 16"},
      {R"({"s":"a","big":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 35"},
      {R"({"s":"a","big":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 35"},
      {R"({"s":"a","url":5})",
       "invalid type: integer `5`, expected a string representing an URL at line 1 column 16"},
      {R"({"s":"a","url":"mods.zip"})",
       "relative URL without a base: \"mods.zip\" at line 1 column 25"},
      {R"({"s":"a","opt":null,"opt":null})", "duplicate field `opt` at line 1 column 25"},
      {R"({"S":"a"})", "missing field `s` at line 1 column 9"},
      {"{\n  \"s\": 1\n}", "invalid type: integer `1`, expected a string at line 2 column 8"},
      {R"(null)", "invalid type: null, expected struct Probe at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      {R"([])", "invalid length 0, expected struct Probe with 8 elements at line 1 column 2"},
      {R"({"s":"a"} )", "ok"},
      {"{\"s\":\"a\"}\n \r\t", "ok"},
      {R"({"s":"a","n":4294967295,"big":18446744073709551615,"zzz":[{"q":[1e400]}],"zzz":0})",
       "ok"},
      {R"({"s":"a","url":"ftp://example.com/x"})", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_outcome<Probe>(c.document), c.expected) << c.document;
  }
}

TEST(JsonReader, RecordsReadFromObjectsOrArraysInDeclarationOrder) {
  // The duplicate is found as soon as the second key ends, at column 18, before its value is read.
  EXPECT_EQ(read_outcome<ClientServer>(R"({"name":"a","name":"b","address":"c"})"),
            "duplicate field `name` at line 1 column 18");
  EXPECT_EQ(read_outcome<ClientServer>(R"(["a"])"),
            "invalid length 1, expected struct ClientServer with 2 elements at line 1 column 5");
  // Once the last field is filled only the closing bracket may follow, so a third element counts
  // as trailing characters.
  EXPECT_EQ(read_outcome<ClientServer>(R"(["a","b","c"])"),
            "trailing characters at line 1 column 10");
  EXPECT_EQ(read_outcome<ClientServer>(R"(["a","b",])"), "trailing comma at line 1 column 10");
  // Keys match by exact case. "Name" is skipped as unknown, and the missing field is noticed only
  // at the closing brace, column 26.
  EXPECT_EQ(read_outcome<ClientServer>(R"({"Name":"a","address":"b"})"),
            "missing field `name` at line 1 column 26");
  auto server = json::parse<ClientServer>(R"(["a","b"])");
  ASSERT_TRUE(server);
  EXPECT_EQ(*server, (ClientServer{"a", "b"}));

  // Defaulted fields standing before a required one raise the reported length.
  auto probe = json::parse<Probe>(R"(["x",[1],{"k":2},true,null])");
  // The array fills the first five of the eight fields; n, big and url follow and may be left out
  // because none of them is required.
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->list, std::vector<std::uint32_t>{1});
  EXPECT_EQ(probe->map.at("k"), 2u);
  EXPECT_FALSE(probe->opt);
}

TEST(JsonReader, ClosedRecordsRefuseUnknownKeys) {
  // The refusal comes at the end of the key, column 4, without looking at the value.
  EXPECT_EQ(read_outcome<Empty>(R"({"a":1})"),
            "unknown field `a`, there are no fields at line 1 column 4");
  EXPECT_EQ(read_outcome<Empty>("{}"), "ok");
  EXPECT_EQ(json::one_of({"a"}), "`a`");
  EXPECT_EQ(json::one_of({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(json::one_of({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

TEST(JsonReader, NestingBudgetCoversReadContainersOnly) {
  // The same 1000 levels are fine under the unknown key "zzz", whose value is only skipped, but
  // not under "items", where each level is read. There the object itself counts as one container
  // and the brackets start at column 10, so the 127th bracket, at column 136, is the 128th
  // container.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(read_outcome<Probe>(R"({"s":"a","zzz":)" + deep + "}"), "ok");
  EXPECT_EQ(read_outcome<Nested>(R"({"items":)" + deep + "}"),
            "recursion limit exceeded at line 1 column 136");
  // 127 open containers are allowed, the 128th is not.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_EQ(read_outcome<Nested>(nested(127)), "ok");
  EXPECT_EQ(read_outcome<Nested>(nested(128)), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, EnumerationsReadFromTheirNameOrASingleKeyObject) {
  // In the object form the single key names the variant and its value must be null. A second key
  // is refused where the closing brace should stand, so the column is 23, the last byte of the
  // null before it.
  const std::vector<Case> cases = {
      {R"({"action":"allow"})", "ok"},
      {R"({"action":{"disallow":null}})", "ok"},
      {R"({"action":"Allow"})",
       "unknown variant `Allow`, expected `allow` or `disallow` at line 1 column 17"},
      {R"({"action":5})", "expected value at line 1 column 11"},
      {R"({"action":null})", "expected value at line 1 column 11"},
      {R"({"action":{}})", "expected value at line 1 column 12"},
      {R"({"action":{"allow":null,"x":1}})", "expected value at line 1 column 23"},
      {R"({"action":{"allow":1}})", "invalid type: integer `1`, expected unit at line 1 column 20"},
      {R"({"action":{"deny":null}})",
       "unknown variant `deny`, expected `allow` or `disallow` at line 1 column 17"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_outcome<Rule>(c.document), c.expected) << c.document;
  }
}

TEST(JsonReader, UnreadableArgumentsShareOneMessage) {
  const std::string message = "data did not match any variant of untagged enum Argument";
  // The shared message is placed at the list's closing bracket, not at the argument: in
  // {"jvm":[1]} the 1 is byte 9 and the column 10. An argument's text is read through before it is
  // matched against the variants. That is why [1,] under "rules" reports its trailing comma,
  // although 1 would not be a rule either.
  const std::vector<Case> cases = {
      {R"({"jvm":[1]})", message + " at line 1 column 10"},
      {R"({"jvm":[{"value":"x"}]})", message + " at line 1 column 22"},
      {R"({"jvm":[{"rules":[{"action":"Allow"}],"value":"x"}]})", message + " at line 1 column 51"},
      {R"({"jvm":[["x"]]})", message + " at line 1 column 14"},
      {R"({"jvm":[{"rules":[],"value":"a","value":"b"}]})", message + " at line 1 column 45"},
      // Syntax faults inside an argument keep their own message.
      {R"({"jvm":[{"rules":[1,]}]})", "trailing comma at line 1 column 21"},
      {R"({"jvm":[{"rules":[],"value":[]}, "-Xss1M"]})", "ok"},
      {R"({"game":[{"rules":[{"action":{"allow":null},"os":null,"features":{}}],"value":"x"}]})",
       "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_outcome<MinecraftArguments>(c.document), c.expected) << c.document;
  }
}

TEST(JsonNumber, FloatsUseTheShortestRoundTripDigits) {
  // Plain notation holds from 1e-5 up to 1e15, and 1e-6 and 1e16 switch to an exponent. A whole
  // number in plain notation gets ".0", so it reads back as floating point, and negative zero
  // keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {1000.0, "1000.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-2.5e-7, "-2.5e-7"},
      {1.5e300, "1.5e300"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json::format_double(value), text);
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  Probe probe;
  probe.s = "q\"\\/\b\f\n\r\t\x01\x7f\xd0\x96";
  probe.list = {1, 2};
  // Inserted out of order, but std::map iterates by key, so "a" is written first.
  probe.map = {{"b", 2}, {"a", 1}};
  EXPECT_EQ(*json::to_json_compact(probe),
            R"({"s":"q\"\\/\b\f\n\r\t\u0001)"
            "\x7f\xd0\x96"
            R"(","list":[1,2],"map":{"a":1,"b":2},"flag":false,"opt":null,"n":0,"big":0,"url":null})");
  // Default values are written out, not dropped: empty optionals become null, and empty containers
  // stay on one line even in the pretty layout.
  Probe empty;
  EXPECT_EQ(*json::to_json_pretty(empty),
            "{\n  \"s\": \"\",\n  \"list\": [],\n  \"map\": {},\n  \"flag\": false,\n"
            "  \"opt\": null,\n  \"n\": 0,\n  \"big\": 0,\n  \"url\": null\n}");
  EXPECT_EQ(*json::to_json_pretty(probe.list), "[\n  1,\n  2\n]");
}

}  // namespace
}  // namespace launcher_core
