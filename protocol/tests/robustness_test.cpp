// Hostile and broken input, as it may come from the phone over TCP or Wi-Fi and from servers:
// every truncation of golden messages, mutated and random bytes, and the cases that would loop,
// exhaust memory or overflow the stack. Each input either decodes or throws a ramo exception, and
// no single allocation exceeds what the input's byte count can describe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "protocol/hall_records.h"
#include "protocol/phone_records.h"
#include "protocol/yvo.h"
#include "protocol/yvo_fields.h"

// The largest single allocation made while g_tracking is set.
static bool g_tracking = false;
static size_t g_largest = 0;

static void* Allocate(size_t n) {
  if (g_tracking && n > g_largest) g_largest = n;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using ramo::YvoBytes;
using ramo::YvoReader;
using ramo::YvoWriter;

namespace {

using Decoder = std::function<void(const YvoBytes&)>;

template <class R>
Decoder Bare() {
  return [](const YvoBytes& b) {
    R r;
    ramo::yvoDecodeBare(b, r);
  };
}

template <class R>
Decoder AtTag0() {
  return [](const YvoBytes& b) {
    R r;
    YvoReader reader(b);
    reader.readStruct(r, 0, true);
  };
}

struct Golden {
  const char* name;
  YvoBytes bytes;
  Decoder decode;
};

TGameInfo Game(int i) {
  TGameInfo g;
  g.gameId = INT64_C(0x200000000) + i;
  g.secondId = -i;
  g.gameName = std::string(20 + i, static_cast<char>('a' + i));
  g.number6 = 100000 * i;
  g.pkgName = "com.example.g" + std::to_string(i);
  g.state = 2;
  g.text15 = std::string(300, 'L');  // a long string
  g.urlInfo = TUrlInfo{"http://h/" + std::to_string(i), 77777, "md5"};
  g.text30 = "z";
  return g;
}

std::vector<Golden> Goldens() {
  std::vector<Golden> out;
  {
    TBodyGameListPCRsp list;
    for (int i = 0; i < 3; ++i) list.games.push_back(Game(i));
    TPhonePacket p;
    p.requestId = 42;
    p.bodyTypes = {{3, 1}, {9, 1}};
    TGameBrief brief{INT64_C(0x300000000), "brief", 6, "pkg"};
    YvoWriter briefBody;
    briefBody.writeStruct(brief, 0);
    p.bodies = {ramo::yvoEncodeBare(list), briefBody.getBytes()};
    out.push_back({"envelope with a game list and a notice", ramo::yvoEncodeBare(p), Bare<TPhonePacket>()});
    out.push_back({"game list body", ramo::yvoEncodeBare(list), Bare<TBodyGameListPCRsp>()});
  }
  {
    // The start request frame's envelope.
    YvoBytes env = {0x0C, 0x1C, 0x20, 0x01, 0x3C, 0x49, 0x00, 0x01, 0x0A, 0x00, 0x02, 0x10, 0x01, 0x0B,
                    0x59, 0x00, 0x01, 0x0D, 0x00, 0x00, 0x05, 0x06, 0x03, 0x61, 0x62, 0x63, 0x6C};
    out.push_back({"start request envelope", env, Bare<TPhonePacket>()});
  }
  {
    TBodyStartPCRsp start;
    start.number0 = -70000;
    start.text3 = "three";
    start.text12 = std::string(1000, 'x');
    start.number15 = 1;
    YvoWriter w;
    w.writeStruct(start, 0);
    out.push_back({"start reply body", w.getBytes(), AtTag0<TBodyStartPCRsp>()});
  }
  {
    TBodyDownloadAppInfoPCRsp d;
    d.gameId = 5;
    d.deviceId = DeviceId{"18D1", "4EE2"};
    d.device = PhoneDeviceInfo{"b", "m", "480_800", 3, "4.4"};
    d.channel = "c";
    d.hallVersion = 300;
    out.push_back({"download-app-info body", ramo::yvoEncodeBare(d), Bare<TBodyDownloadAppInfoPCRsp>()});
    TBodyInstalledAppPCRsp apps;
    apps.apps = {{"com.a", "1"}, {"com.b", "2.0"}};
    out.push_back({"installed apps body", ramo::yvoEncodeBare(apps), Bare<TBodyInstalledAppPCRsp>()});
  }
  {
    HallGameList games;
    for (int i = 0; i < 3; ++i) {
      HallGameInfo g;
      g.gameId = i;
      g.gameName = "g";
      g.urlInfo = TUrlInfo{"u", 1, "m"};
      g.pkgName = "p" + std::to_string(i);
      g.updateType = static_cast<int16_t>(i + 1);
      g.urlInfo2 = TUrlInfo{"u2", -1, ""};
      g.text27 = "end";
      games.games.push_back(g);
    }
    HallRspPacket reply;
    reply.response.head.command = 6;
    reply.response.head.number5 = 0xFFFFFFFFu;
    reply.response.body = ramo::yvoEncodeBare(games);
    out.push_back({"hall reply", ramo::yvoEncodeBare(reply), Bare<HallRspPacket>()});
    out.push_back({"hall game list", reply.response.body, Bare<HallGameList>()});
  }
  {
    SavedAccountList file;
    file.flag = 1;
    file.accounts = {{1, "a", 1, YvoBytes(40, 0x55)}, {2, "b", 0, {}}};
    out.push_back({"saved accounts", ramo::yvoEncodeBare(file), Bare<SavedAccountList>()});
  }
  return out;
}

// The most a decode of n bytes may ask for at once: n of the largest list element.
size_t AllocationBound(size_t n) {
  size_t element = sizeof(TGameInfo) > sizeof(HallGameInfo) ? sizeof(TGameInfo) : sizeof(HallGameInfo);
  return 256 + n * element;
}

// Runs one decode: fine when it returns or throws a ramo exception; anything else fails the test.
void Survives(const Decoder& decode, const YvoBytes& input, const std::string& what) {
  g_largest = 0;
  g_tracking = true;
  try {
    decode(input);
  } catch (const ramo::YvoException&) {
  } catch (const std::exception& e) {
    g_tracking = false;
    ADD_FAILURE() << what << ": threw " << e.what();
    return;
  }
  g_tracking = false;
  EXPECT_LE(g_largest, AllocationBound(input.size())) << what;
}

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : s_(seed) {}
  uint32_t next() {
    s_ = s_ * 1664525u + 1013904223u;
    return s_ >> 8;
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint32_t s_;
};

TEST(YvoRobustness, GoldensDecode) {
  for (const Golden& g : Goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_NO_THROW(g.decode(g.bytes));
  }
}

TEST(YvoRobustness, TruncationAtEveryOffset) {
  for (const Golden& g : Goldens()) {
    for (size_t n = 0; n < g.bytes.size(); ++n) {
      Survives(g.decode, YvoBytes(g.bytes.begin(), g.bytes.begin() + n),
               std::string(g.name) + " cut to " + std::to_string(n));
    }
  }
}

TEST(YvoRobustness, MutatedGoldens) {
  Lcg rng(5);
  const uint8_t interesting[] = {0x00, 0x0A, 0x0B, 0x0E, 0x0F, 0x7F, 0x80, 0xFF, 0xF7, 0x09, 0x08, 0x0D};
  for (const Golden& g : Goldens()) {
    for (int i = 0; i < 1500; ++i) {
      YvoBytes m = g.bytes;
      int edits = 1 + static_cast<int>(rng.below(4));
      for (int e = 0; e < edits && !m.empty(); ++e) {
        size_t at = rng.below(static_cast<uint32_t>(m.size()));
        switch (rng.below(4)) {
          case 0:
            m[at] = static_cast<uint8_t>(rng.next());
            break;
          case 1:
            m[at] = interesting[rng.below(sizeof interesting)];
            break;
          case 2:
            m.insert(m.begin() + static_cast<long>(at), interesting[rng.below(sizeof interesting)]);
            break;
          default:
            m.erase(m.begin() + static_cast<long>(at));
        }
      }
      Survives(g.decode, m, std::string(g.name) + " mutant " + std::to_string(i));
    }
  }
}

TEST(YvoRobustness, RandomBytes) {
  Lcg rng(11);
  std::vector<Golden> goldens = Goldens();
  for (int i = 0; i < 3000; ++i) {
    YvoBytes b(rng.below(64));
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng.next());
    for (const Golden& g : goldens) Survives(g.decode, b, "random " + std::to_string(i));
  }
}

// Tag 0 read as a number, then n bytes of nesting at tag 0 again: reading tag 1 must skip them.
YvoBytes AfterTag0(const YvoBytes& rest) {
  YvoBytes out = {0x00, 0x01};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A list (0x09) or map (0x08) at tag 0 holding one such field, and so on, n bytes long.
YvoBytes Nested(uint8_t head, size_t n) {
  YvoBytes out;
  while (out.size() + 3 <= n) {
    out.push_back(head);
    out.push_back(0x00);
    out.push_back(0x01);
  }
  return AfterTag0(out);
}

// Inputs that would make a reader without bounds loop, allocate gigabytes or overflow its stack.
TEST(YvoRobustness, HostileInputs) {
  auto frame = [](YvoBytes head) {
    head.resize(32 * 1024, 0x41);
    return head;
  };
  struct Case {
    const char* what;
    YvoBytes bytes;
    Decoder decode;
  } cases[] = {
      // A repeated tag 0 whose length, added to a 32-bit position, would lead back to its own head
      // and loop for ever.
      {"long string skip wrapping the position", frame({0x0A, 0x0B, 0x07, 0xFF, 0xFF, 0xFF, 0xFB}),
       Bare<TBodyHallInfo2PCRsp>()},
      {"same inside a structure", frame({0x0A, 0x06, 0x01, 0x61, 0x07, 0xFF, 0xFF, 0xFF, 0xFB}),
       AtTag0<PhoneDeviceInfo>()},
      {"list count of 2^31-1", frame({0x09, 0x02, 0x7F, 0xFF, 0xFF, 0xFF}), Bare<TBodyGameListPCRsp>()},
      {"byte list count of 2^31-1", frame({0x00, 0x01, 0x19, 0x00, 0x01, 0x0A, 0x00, 0x01, 0x16, 0x00, 0x20, 0x01,
                                           0x3D, 0x00, 0x02, 0x7F, 0xFF, 0xFF, 0xFF}),
       Bare<SavedAccountList>()},
      {"list-form bytes count of 2^31-1", frame({0x0A, 0x0A, 0x0A, 0x00, 0x06, 0x1C, 0x0B, 0x19, 0x02, 0x7F, 0xFF,
                                                 0xFF, 0xFF}),
       Bare<HallRspPacket>()},
      {"skipped map count of 2^31-1", frame({0x0A, 0x00, 0x01, 0x38, 0x02, 0x7F, 0xFF, 0xFF, 0xFF}),
       AtTag0<TUrlInfo>()},
      {"32 KiB of structure heads", YvoBytes(32 * 1024, 0x0A), AtTag0<TGameInfo>()},
      {"32 KiB of structure heads skipped", AfterTag0(YvoBytes(32 * 1024, 0x0A)), Bare<TBodyHallRunInfoPCRsp>()},
      {"32 KiB of nested lists skipped", Nested(0x09, 32 * 1024), Bare<TBodyHallRunInfoPCRsp>()},
      {"32 KiB of nested maps skipped", Nested(0x08, 32 * 1024), Bare<TBodyHallRunInfoPCRsp>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Survives(c.decode, c.bytes, c.what);
  }
}

}  // namespace
