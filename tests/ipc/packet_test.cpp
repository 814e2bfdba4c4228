/*
 * Checks how IpcPacket turns to and from JSON text. A packet built in code fills its identity,
 * time and process fields itself, and ToText writes compact JSON with keys sorted. Reading back
 * goes through the json conversion. from, to, msg_id and data are required and must fit a 32-bit
 * integer. The optional members fall back to their defaults when absent, of the wrong type or out
 * of range. ParsePacket also caps the nesting depth of received text.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/process_utils.h"
#include "common/ipc/core/base/ipc_packet.h"
#include "os/process_info.h"

namespace ipc {
namespace {

using nlohmann::json;

// Exceptions from parsing or conversion pass through to the caller, which the failure tests rely
// on.
IpcPacket Parse(const std::string& text) {
  return json::parse(text).get<IpcPacket>();
}

TEST(IpcPacket, FreshPacketCarriesEverythingButResponseChannel) {
  // Reading the clock before and after construction brackets send_time_us.
  const std::uint64_t before = CurrentTimeUs();
  // Arguments are from, to, msg_id and data, as the sorted text below confirms with from 110009.
  const IpcPacket packet(110009, 110002, 20001, json{{"pkg_name", "com.example"}});
  const json j = packet;
  const std::string text = packet.ToText();

  // response_channel is left out of the JSON entirely until it is set, rather than written empty.
  EXPECT_FALSE(j.contains("response_channel"));
  EXPECT_EQ(j.at("to_process_id"), 0u);
  EXPECT_EQ(j.at("from_process_id"), os::CurrentProcessId());
  EXPECT_EQ(j.at("handle_self_ipc"), false);
  EXPECT_EQ(j.at("uac"), IsProcessElevated());
  EXPECT_GE(j.at("send_time_us").get<std::uint64_t>(), before);
  EXPECT_LE(j.at("send_time_us").get<std::uint64_t>(), CurrentTimeUs());
  // unique_id is an uppercase hexadecimal GUID in 8-4-4-4-12 groups.
  EXPECT_TRUE(
      std::regex_match(j.at("unique_id").get<std::string>(),
                       std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  // Members come out sorted by key, compact.
  EXPECT_EQ(text.rfind(
                "{\"data\":{\"pkg_name\":\"com.example\"},\"from\":110009,\"from_process_id\":", 0),
            0u)
      << text;
  // Sorted order puts handle_self_ipc before msg_id and to_process_id before uac, whatever the
  // field order in the type.
  EXPECT_LT(text.find("\"handle_self_ipc\""), text.find("\"msg_id\""));
  EXPECT_LT(text.find("\"to_process_id\""), text.find("\"uac\""));
  // No space anywhere: the text is dumped without indentation.
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(IpcPacket, PacketsOfTheSameMicrosecondDifferInIdentity) {
  // Two packets made back to back may share a timestamp, so they must differ by unique_id alone.
  const IpcPacket a(1, 2, 3, nullptr);
  const IpcPacket b(1, 2, 3, nullptr);
  EXPECT_NE(a.unique_id, b.unique_id);
}

TEST(IpcPacket, RoundTripKeepsEveryField) {
  IpcPacket packet(110009, 110003, 40007, json{{"name", "Velmora.exe"}, {"param", "x"}});
  // Setting both optional fields makes the round trip cover members a fresh packet leaves out or
  // at zero.
  packet.response_channel = "answer-1";
  packet.to_process_id = 77;
  const IpcPacket back = json::parse(packet.ToText()).get<IpcPacket>();
  // Comparing the JSON forms checks every serialised member, unique_id and send_time_us included.
  EXPECT_EQ(json(back), json(packet));
}

TEST(IpcPacket, OptionalMembersFallBackToDefaults) {
  const std::string ids = R"("from":110002,"to":110009,"msg_id":7,"data":"d")";
  struct Case {
    std::string extra;
    void (*check)(const IpcPacket&);
  } cases[] = {
      {"",
       [](const IpcPacket& p) {
         // With only the required members, uac defaults to true, the other flags and ids read
         // false or zero, and the optional members stay empty.
         EXPECT_EQ(p.uac, true);
         EXPECT_EQ(p.handle_self_ipc, false);
         EXPECT_EQ(p.to_process_id, 0u);
         EXPECT_EQ(p.from_process_id, 0u);
         EXPECT_FALSE(p.send_time_us);
         EXPECT_FALSE(p.unique_id);
         EXPECT_FALSE(p.response_channel);
       }},
      {R"(,"handle_self_ipc":"yes")",
       [](const IpcPacket& p) { EXPECT_EQ(p.handle_self_ipc, false); }},
      {R"(,"handle_self_ipc":true)",
       [](const IpcPacket& p) { EXPECT_EQ(p.handle_self_ipc, true); }},
      {R"(,"to_process_id":null)", [](const IpcPacket& p) { EXPECT_EQ(p.to_process_id, 0u); }},
      {R"(,"to_process_id":"12")", [](const IpcPacket& p) { EXPECT_EQ(p.to_process_id, 0u); }},
      {R"(,"send_time_us":-5)",
       [](const IpcPacket& p) { EXPECT_EQ(p.send_time_us, static_cast<std::uint64_t>(-5)); }},
      {R"(,"unique_id":12)", [](const IpcPacket& p) { EXPECT_FALSE(p.unique_id); }},
      {R"(,"uac":false,"unknown":1)", [](const IpcPacket& p) { EXPECT_EQ(p.uac, false); }},
      {R"(,"response_channel":"")",
       [](const IpcPacket& p) { EXPECT_EQ(p.response_channel, std::string()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // Each case appends its members after the required four, e.g. ,"uac":false,"unknown":1 inside
    // the braces. The required four must read back unchanged whatever follows.
    const IpcPacket p = Parse("{" + ids + c.extra + "}");
    EXPECT_EQ(p.from, 110002);
    EXPECT_EQ(p.to, 110009);
    EXPECT_EQ(p.msg_id, 7);
    EXPECT_EQ(p.data, "d");
    // The cases show that a wrong-typed member keeps its default and an unknown key is ignored. A
    // send_time_us of -5 is stored wrapped as 2^64 - 5. An empty response_channel is kept as a
    // present, empty string.
    c.check(p);
  }
}

TEST(IpcPacket, RequiredMembersFailTheWholePacket) {
  // The JSON library's error ids: 403 key not found, 302 wrong type, 304 member access.
  const struct {
    const char* text;
    int error_id;
  } cases[] = {
      {R"({"from":1,"to":2,"msg_id":3})", 403},
      {R"({"to":2,"msg_id":3,"data":null})", 403},
      {R"({"from":true,"to":2,"msg_id":3,"data":null})", 302},
      {R"({"from":"1","to":2,"msg_id":3,"data":null})", 302},
      {R"([1,2,3])", 304},
      // Ids a 32-bit integer cannot hold: refused, never wrapped or converted undefined.
      {R"({"from":1e300,"to":2,"msg_id":3,"data":null})", 406},
      {R"({"from":-1e300,"to":2,"msg_id":3,"data":null})", 406},
      {R"({"from":2147483648,"to":2,"msg_id":3,"data":null})", 406},
      {R"({"from":-2147483649,"to":2,"msg_id":3,"data":null})", 406},
      {R"({"from":1,"to":18446744073709551615,"msg_id":3,"data":null})", 406},
      {R"({"from":1,"to":2,"msg_id":2147483648.0,"data":null})", 406},
  };
  // Each text must throw json::exception with the listed id; a text that parses is a failure in
  // itself. Out-of-range ids, whether integer or floating, are expected to fail with 406.
  for (const auto& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const json::exception& e) {
      EXPECT_EQ(e.id, c.error_id) << c.text << ": " << e.what();
    }
  }
}

TEST(IpcPacket, FractionalIdsAreTruncatedAndTheWireNulEndsTheText) {
  // Fractions are cut toward zero: 110002.9 gives 110002 and -3.5 gives -3.
  std::string text = R"({"from":110002.9,"to":110009,"msg_id":-3.5,"data":[1]})";
  // A NUL byte ends the text as it would in a received buffer, and parsing still succeeds.
  text.push_back('\0');
  const IpcPacket p = Parse(text);
  EXPECT_EQ(p.from, 110002);
  EXPECT_EQ(p.msg_id, -3);
}

TEST(IpcPacket, IdsAtTheEdgesOfTheRangeAndHugeOptionalNumbers) {
  // -2147483648.9 truncates toward zero to -2147483648, which is in range. It is accepted, while
  // 2147483648.0 above was not.
  const IpcPacket edges = Parse(
      R"({"from":-2147483648,"to":2147483647,"msg_id":-2147483648.9,"data":null,)"
      R"("send_time_us":1e300,"from_process_id":-1e300,"to_process_id":18446744073709551616.0})");
  // -2147483647 - 1 spells the minimum because the literal 2147483648 does not fit an int before
  // negation.
  EXPECT_EQ(edges.from, -2147483647 - 1);
  EXPECT_EQ(edges.to, 2147483647);
  EXPECT_EQ(edges.msg_id, -2147483647 - 1);
  // Numbers an optional member cannot hold leave its default, as a wrong type does.
  EXPECT_FALSE(edges.send_time_us.has_value());
  EXPECT_EQ(edges.from_process_id, 0u);
  // 18446744073709551616.0 is 2^64, one beyond the largest uint64, so to_process_id stays 0.
  EXPECT_EQ(edges.to_process_id, 0u);
}

TEST(IpcPacket, ReceivedTextNestsAtMostAsDeepAsAPayload) {
  // nested(n) puts n arrays inside the packet object, so the whole text nests n + 1 levels deep.
  const auto nested = [](int levels) {
    return R"({"from":1,"to":2,"msg_id":3,"data":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  // kMaxPacketDepth - 1 arrays reach exactly kMaxPacketDepth levels and pass; one more array
  // exceeds the cap.
  EXPECT_NO_THROW(ParsePacket(nested(kMaxPacketDepth - 1)));
  try {
    ParsePacket(nested(kMaxPacketDepth));
    ADD_FAILURE() << "parsed a packet nested " << kMaxPacketDepth + 1 << " deep";
  } catch (const json::parse_error& e) {
    // Only a parse_error counts, and its message must name the limit.
    EXPECT_NE(std::string(e.what()).find("nesting deeper than 513 levels"), std::string::npos);
  }
}

TEST(IpcPacket, TextKeepsUtf8RawAndRefusesInvalidUtf8) {
  IpcPacket packet(1, 2, 3, json("caf\xC3\xA9"));
  EXPECT_NE(packet.ToText().find("\"data\":\"caf\xC3\xA9\""), std::string::npos);
  packet.data = std::string("bad \xFF");
  // The lone 0xFF byte is invalid UTF-8, so ToText throws instead of producing text.
  EXPECT_THROW(packet.ToText(), json::type_error);
}

}  // namespace
}  // namespace ipc
