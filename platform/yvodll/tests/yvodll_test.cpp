// YvoDLL.dll as the program meets it: loaded from the program's folder, its functions found by
// name, fed the golden vectors of PROTOCOL.md and the records the program writes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/svr_rsp_packet.h"
#include "foundation/tests/temp_folder.h"
#include "platform/yvodll/yvodll.h"
#include "protocol/server_records.h"

namespace {

// Loads the library, finds its four exports and calls them through wrappers that put canaries
// behind the output. The lines of golden_vectors.txt become Vector entries, which RunVector sends
// to the function they name; the tests use them whole, cut short and with outputs that are too
// small. Other tests pass bad arguments, records serialized by the program and answers too big for
// the flat form. The function pointers may be used only while the YvoDll object lives, since its
// destructor gives up the library.
class YvoDll {
 public:
  YvoDll() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    // Cuts after the last backslash, so that `C:\t\test.exe` becomes `C:\t\` and the library name
    // can follow at once.
    dir.erase(dir.rfind(L'\\') + 1);
    module_ = LoadLibraryW((dir + YVODLL_FILE_NAME).c_str());
    if (module_ != nullptr) {
      cmdBody = reinterpret_cast<WriteCmdBodyFn>(Find("WriteCmdBody"));
      tPacket = reinterpret_cast<WriteTPacketFn>(Find("WriteTPacket"));
      rspCmdBody = reinterpret_cast<WriteRspCmdBodyFn>(Find("WriteRspCmdBody"));
      rspPacket = reinterpret_cast<WriteRspPacketFn>(Find("WriteRspPacket"));
    }
  }
  ~YvoDll() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // Needs all four exports. When the library did not load, the pointers keep their null defaults
  // and this is false, so the tests assert it before calling through them.
  bool Loaded() const { return cmdBody && tPacket && rspCmdBody && rspPacket; }

  WriteCmdBodyFn cmdBody = nullptr;
  WriteTPacketFn tPacket = nullptr;
  WriteRspCmdBodyFn rspCmdBody = nullptr;
  WriteRspPacketFn rspPacket = nullptr;

 private:
  // GetProcAddress gives null for a name that is not exported, which Loaded then reports.
  void* Find(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }
  HMODULE module_ = nullptr;
};

constexpr int kCanary = 0xA5;
constexpr int kSlack = 64;

// Runs one function into a buffer of `capacity` bytes followed by canary bytes; answers the
// result and the bytes written, and fails the test when anything past the capacity changed.
struct Call {
  int result = 0;
  ByteVector out;
};

// The callable receives the buffer and the capacity without the slack, so the function under test
// is never told of the canaries. `out` stays empty when the result is a failure code.
template <class F>
Call Run(int capacity, F f) {
  std::vector<unsigned char> buffer(static_cast<size_t>(capacity) + kSlack, kCanary);
  Call call;
  call.result = f(buffer.data(), capacity);
  for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "written past the capacity at " << i;
  }
  if (call.result > 0) call.out.assign(buffer.begin(), buffer.begin() + call.result);
  return call;
}

// An empty vector is passed as null with length 0, a pair that the library's argument check
// accepts as empty input.
const unsigned char* Data(const ByteVector& v) { return v.empty() ? nullptr : v.data(); }
int Size(const ByteVector& v) { return static_cast<int>(v.size()); }

Call CmdBody(YvoDll& dll, int command, const ByteVector& flat, int capacity = 102400) {
  return Run(capacity, [&](unsigned char* out, int cap) {
    return dll.cmdBody(command, Data(flat), Size(flat), out, cap);
  });
}

Call TPacket(YvoDll& dll, const ByteVector& head, const ByteVector& body, int capacity = 102400) {
  return Run(capacity, [&](unsigned char* out, int cap) {
    return dll.tPacket(Data(head), Size(head), Data(body), Size(body), out, cap);
  });
}

// The default is the room the server channel gives an answer body; a test that needs a larger
// record passes its own capacity.
Call RspCmdBody(YvoDll& dll, int answer, const ByteVector& tagged, int capacity = 10240) {
  return Run(capacity, [&](unsigned char* out, int cap) {
    return dll.rspCmdBody(answer, Data(tagged), Size(tagged), out, cap);
  });
}

Call RspPacket(YvoDll& dll, const ByteVector& answer, int capacity = 102400) {
  return Run(capacity, [&](unsigned char* out, int cap) {
    return dll.rspPacket(Data(answer), Size(answer), out, cap);
  });
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, and a plain char can be negative.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Brings the output to the notation of the vector file. The expected text is compared as it
// stands, so the file must hold it in lower case and without blanks.
std::string HexLower(const ByteVector& v) {
  std::string s = Hex(v);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return Lower(s);
}

struct Vector {
  std::string name, function;
  // The command or answer number. WriteTPacket and WriteRspPacket take none, but the column must
  // still hold an integer, because it is parsed for each line.
  int number = 0;
  std::vector<ByteVector> inputs;
  // Either the output as hex or a failure code in decimal such as "-3"; a leading '-' is how the
  // tests tell the two apart.
  std::string expected;
};

// Strips blanks only, not tabs. For " ab " a is 1 and b is 2, so two characters are taken from 1;
// a text of blanks gives an empty string.
std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  const size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<Vector> LoadVectors() {
  std::vector<Vector> vectors;
  // The path is relative to the working directory. If the file cannot be opened the list is simply
  // empty, and the tests that loop over it would have nothing to check.
  std::ifstream file("golden_vectors.txt");
  std::string line;
  while (std::getline(file, line)) {
    // getline stops at the line feed, so a carriage return left before it would end up in the
    // expected column.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts;
    size_t at = 0;
    // Each turn takes the text before the next bar; what follows the last bar is pushed after the
    // loop. For "a|b" the loop pushes "a" and moves to 2, and "b" comes from there.
    for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
      parts.push_back(Trimmed(line.substr(at, bar - at)));
    }
    parts.push_back(Trimmed(line.substr(at)));
    // A line without exactly five columns is dropped silently, so no column may contain a bar of
    // its own.
    if (parts.size() != 5) continue;
    Vector v;
    v.name = parts[0];
    v.function = parts[1];
    v.number = std::stoi(parts[2]);
    size_t from = 0;
    for (size_t slash;; from = slash + 1) {
      // Inputs are separated by slashes and "-" is an empty one: "0A/-" gives one byte, then an
      // empty input. On the last piece slash is npos and substr stops at the end of the text. The
      // break must come before the loop's step, where npos + 1 would wrap to 0 and start again.
      slash = parts[3].find('/', from);
      const std::string piece = parts[3].substr(from, slash - from);
      v.inputs.push_back(piece == "-" ? ByteVector() : FromHex(piece));
      if (slash == std::string::npos) break;
    }
    v.expected = parts[4];
    vectors.push_back(v);
  }
  return vectors;
}

bool Exported(const YvoDll& dll, const Vector& v) {
  return v.function != "WriteRspPacket" || dll.rspPacket != nullptr;
}

// Runs a vector's function on `input` (its first input replaced) with the given capacity.
Call RunVector(YvoDll& dll, const Vector& v, const ByteVector& input, int capacity) {
  if (v.function == "WriteCmdBody") return CmdBody(dll, v.number, input, capacity);
  // Only the header is replaced; the body stays the vector's second input, and at() throws if the
  // line has just one.
  if (v.function == "WriteTPacket") return TPacket(dll, input, v.inputs.at(1), capacity);
  if (v.function == "WriteRspPacket") return RspPacket(dll, input, capacity);
  // Any other function name ends up here, so a misspelt one in the file runs as an answer body.
  return RspCmdBody(dll, v.number, input, capacity);
}

// Must agree with the default capacities of the wrappers above.
int DefaultCapacity(const Vector& v) { return v.function == "WriteRspCmdBody" ? 10240 : 102400; }

TEST(YvoDll, LoadsFromTheProgramFolderWithItsFunctions) {
  YvoDll dll;
  EXPECT_TRUE(dll.Loaded());
}

TEST(YvoDll, GoldenVectors) {
  YvoDll dll;
  ASSERT_TRUE(dll.Loaded());
  const auto vectors = LoadVectors();
  // Catches a file that was not found or lines that were dropped, with which the loop below would
  // pass having checked little or nothing.
  ASSERT_GT(vectors.size(), 25u);
  for (const auto& v : vectors) {
    if (!Exported(dll, v)) continue;
    const Call call = RunVector(dll, v, v.inputs[0], DefaultCapacity(v));
    const std::string got = call.result > 0 ? HexLower(call.out) : std::to_string(call.result);
    EXPECT_EQ(got, v.expected) << v.name;
  }
}

// Every cut of a valid input fails cleanly, and nothing is written past the output.
TEST(YvoDll, EveryTruncationOfEveryVectorIsHandled) {
  YvoDll dll;
  ASSERT_TRUE(dll.Loaded());
  for (const auto& v : LoadVectors()) {
    // A vector with a trailing unknown field decodes whenever the cut leaves the known ones.
    if (!Exported(dll, v) || v.expected[0] == '-' || v.name.find("later field") != std::string::npos) {
      continue;
    }
    const ByteVector& whole = v.inputs[0];
    // Starts at 0, so the empty input is tried too, and stops before the full length, which would
    // be valid. For WriteTPacket only the header is cut.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      // The cut is copied out so that a read past its end does not find the rest of the valid
      // input there.
      const ByteVector part(whole.begin(), whole.begin() + cut);
      EXPECT_EQ(RunVector(dll, v, part, DefaultCapacity(v)).result, YVODLL_MALFORMED)
          << v.name << " cut at " << cut;
    }
  }
}

// Too small an output for any valid vector: the too-small code and nothing past the capacity.
TEST(YvoDll, SmallOutputsAreRefused) {
  YvoDll dll;
  ASSERT_TRUE(dll.Loaded());
  for (const auto& v : LoadVectors()) {
    if (!Exported(dll, v) || v.expected[0] == '-') continue;
    // Two hex digits stand for one byte, so "0a1b" needs 2.
    const int needed = static_cast<int>(v.expected.size() / 2);
    for (int cap : {1, needed - 1}) {
      // A capacity of 0 would be answered as a bad argument, not as too small an output.
      if (cap < 1) continue;
      EXPECT_EQ(RunVector(dll, v, v.inputs[0], cap).result, YVODLL_OUTPUT_TOO_SMALL)
          << v.name << " capacity " << cap;
    }
  }
}

TEST(YvoDll, BadArguments) {
  YvoDll dll;
  ASSERT_TRUE(dll.Loaded());
  unsigned char out[16];
  const unsigned char in[4] = {0, 0, 0, 0};
  EXPECT_EQ(dll.cmdBody(1, nullptr, 4, out, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(dll.cmdBody(1, in, -1, out, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(dll.cmdBody(1, in, 4, nullptr, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(dll.cmdBody(1, in, 4, out, 0), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(dll.cmdBody(1, in, 4, out, -5), YVODLL_BAD_ARGUMENTS);
  // Null with length 0 passes the argument check and command 1 is known, so the refusal comes from
  // the conversion itself.
  EXPECT_EQ(dll.cmdBody(1, nullptr, 0, out, 16), YVODLL_MALFORMED);  // an empty body
  EXPECT_EQ(dll.tPacket(in, 4, nullptr, 3, out, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(dll.tPacket(nullptr, 4, nullptr, 0, out, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(dll.rspCmdBody(1, in, -4, out, 16), YVODLL_BAD_ARGUMENTS);
  EXPECT_EQ(dll.rspCmdBody(1, nullptr, 0, out, 16), YVODLL_MALFORMED);
  // The number is looked up before the body is read, so an unknown answer is reported whatever the
  // bytes are.
  EXPECT_EQ(dll.rspCmdBody(7, in, 4, out, 16), YVODLL_UNKNOWN_COMMAND);
}

// The records the program writes are exactly what the library reads, and what it decodes from
// the server is exactly what the program reads.
TEST(YvoDll, AgreesWithTheProgramsRecords) {
  YvoDll dll;
  ASSERT_TRUE(dll.Loaded());
  // The library wants each byte of a flat body used, so sharing this buffer works only if
  // Serialize replaces what it holds rather than appending.
  ByteVector flat;

  GameDlInfoReq game;
  game.gameId = 12;
  game.sizes = {{320, 480}, {1080, 1920}};
  game.device.brand = "B";
  ASSERT_TRUE(game.Serialize(flat));
  EXPECT_GT(CmdBody(dll, kServerGameDlInfo, flat).result, 0);

  HallDlInfoReq hall;
  hall.device.osVersion = "4.4";
  ASSERT_TRUE(hall.Serialize(flat));
  EXPECT_GT(CmdBody(dll, kServerHallDlInfo, flat).result, 0);

  DeviceIdList devices;
  devices.devices = {{"18d1", "4ee2"}};
  ASSERT_TRUE(devices.Serialize(flat));
  EXPECT_GT(CmdBody(dll, kServerDriverInfo, flat).result, 0);

  ReportItemList reports;
  reports.items = {ReportItem("1;4097", 4)};
  ASSERT_TRUE(reports.Serialize(flat));
  EXPECT_GT(CmdBody(dll, kServerNewReport, flat).result, 0);

  ASSERT_TRUE(StartReqList().Serialize(flat));
  // Kept because the request built below wraps it; the result has its own copy of the bytes, so
  // `flat` can be reused for the header.
  const Call body = CmdBody(dll, kServerStart, flat);
  ASSERT_GT(body.result, 0);

  SvrReqHead head;
  head.osName = GetOSVersionName();
  head.osBits = GetOSBits();
  head.command = kServerStart;
  head.sequence = 1;
  ASSERT_TRUE(head.Serialize(flat));
  EXPECT_GT(TPacket(dll, flat, body.out).result, 0);

  // Answers: the golden start answer decodes into the record the program keeps.
  for (const auto& v : LoadVectors()) {
    // The branches pick vectors by name. Renaming one in the file would drop its checks here
    // without a failure.
    if (v.name == "start answer") {
      const Call start = RspCmdBody(dll, kServerStart, v.inputs[0]);
      ASSERT_GT(start.result, 0);
      StartRspInfo info;
      ASSERT_TRUE(info.Deserialize(start.out));
      EXPECT_EQ(info.newestVersion, 20027u);
      EXPECT_EQ(info.hallPackage.url, "http://u/hall");
      EXPECT_EQ(info.hallPackage.size, 22);
      // Both halves of the number are nonzero, so a lost or swapped half shows.
      EXPECT_EQ(info.gameIdBase, (3ull << 32) + 9);
      EXPECT_EQ(info.driverPackage.url, "http://u/drv");
      EXPECT_EQ(info.switchFlag, 1);
      EXPECT_EQ(info.controlFlag, 0u);
    } else if (v.name == "game answer") {
      const Call game3 = RspCmdBody(dll, kServerGameDlInfo, v.inputs[0]);
      ASSERT_GT(game3.result, 0);
      GameDlInfoRsp rsp;
      ASSERT_TRUE(rsp.Deserialize(game3.out.data(), static_cast<uint32_t>(game3.out.size())));
      EXPECT_EQ(rsp.gameId, 77u);
      EXPECT_EQ(rsp.url, "http://u/g.apk");
      EXPECT_EQ(rsp.number64, (1ull << 32) + 2);
      EXPECT_EQ(rsp.flag, 1);
    } else if (v.name == "driver answer") {
      const Call drivers = RspCmdBody(dll, kServerDriverInfo, v.inputs[0]);
      ASSERT_GT(drivers.result, 0);
      DriverInfoList list;
      ASSERT_TRUE(list.Deserialize(drivers.out));
      ASSERT_EQ(list.drivers.size(), 1u);
      EXPECT_EQ(list.drivers[0].package.url, "http://d/p.zip");
      EXPECT_EQ(list.drivers[0].moreFiles.size(), 2u);
    } else if (v.name == "hall answer") {
      const Call hall2 = RspCmdBody(dll, kServerHallDlInfo, v.inputs[0]);
      ASSERT_GT(hall2.result, 0);
      HallDlInfoRsp rsp;
      ASSERT_TRUE(rsp.Deserialize(hall2.out.data(), static_cast<uint32_t>(hall2.out.size())));
      EXPECT_EQ(rsp.hall.url, "http://u/hall.apk");
      EXPECT_EQ(rsp.hall.md5, "0123456789abcdef0123456789abcdef");
    }
  }
}

// A driver answer whose flat form exceeds the 10240 bytes the server channel gives.
TEST(YvoDll, OversizedAnswerIsRefusedWhole) {
  YvoDll dll;
  ASSERT_TRUE(dll.Loaded());
  // 40 entries of {text 300 bytes, ...}: the tagged form is built by hand, one entry repeated.
  ByteVector entry = FromHex("0A");
  // Appends a string field: one byte with the tag in the high and the type in the low four bits,
  // then a length of four bytes, high byte first. Tag 2 with 70000 characters gives 27 00 01 11
  // 70, since 2 << 4 | 7 is 0x27 and 70000 is 0x11170.
  auto text = [](ByteVector& v, int tag, const std::string& s) {
    v.push_back(static_cast<uint8_t>(tag << 4 | 7));  // long string
    v.push_back(static_cast<uint8_t>(s.size() >> 24));
    v.push_back(static_cast<uint8_t>(s.size() >> 16));
    v.push_back(static_cast<uint8_t>(s.size() >> 8));
    v.push_back(static_cast<uint8_t>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
  };
  text(entry, 0, std::string(300, 'v'));
  text(entry, 1, "p");
  const ByteVector rest = FromHex("2A 06 00 1C 26 00 0B 3C 49 0C 0B");
  entry.insert(entry.end(), rest.begin(), rest.end());
  // The last byte is the entry count, 0x28 = 40, and must match the loop below.
  ByteVector tagged = FromHex("09 00 28");  // a list of 40
  for (int i = 0; i < 40; ++i) tagged.insert(tagged.end(), entry.begin(), entry.end());
  // The first texts alone take 40 * 300 = 12000 bytes, more than the default 10240. The second
  // call, with more room, shows that size was the only reason for the refusal.
  EXPECT_EQ(RspCmdBody(dll, kServerDriverInfo, tagged).result, YVODLL_OUTPUT_TOO_SMALL);
  EXPECT_GT(RspCmdBody(dll, kServerDriverInfo, tagged, 102400).result, 10240);

  // A text the flat record's 16-bit length cannot hold: malformed, never cut.
  ByteVector longText;
  text(longText, 2, std::string(70000, 'h'));
  ByteVector hall = FromHex("00 01 10 02");  // tags 0 and 1
  hall.insert(hall.end(), longText.begin(), longText.end());
  const ByteVector rest2 = FromHex("36 00 40 05 56 00");
  hall.insert(hall.end(), rest2.begin(), rest2.end());
  // The capacity is well above 70000 bytes, so the refusal cannot come from the output size; it
  // comes from the text being longer than 65535.
  EXPECT_EQ(RspCmdBody(dll, kServerHallDlInfo, hall, 102400).result, YVODLL_MALFORMED);
}

}  // namespace
