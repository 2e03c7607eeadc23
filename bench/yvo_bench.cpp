// Encode and decode throughput of the phone's game list: a 1000-entry TGameInfo list as the
// game-list reply body carries it. Prints the size in bytes and the figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "protocol/phone_records.h"
#include "protocol/yvo.h"
#include "protocol/yvo_fields.h"

namespace {

// Builds n records whose ids and several texts vary with the index while the description, MD5 text
// and state stay the same in each. Adding i to a base above 32 bits makes gameId need a 64-bit
// value: i = 7 gives 0x200000007, with number6 = 7 % 5 = 2.
TBodyGameListPCRsp MakeList(int n) {
  TBodyGameListPCRsp list;
  list.games.resize(n);
  for (int i = 0; i < n; ++i) {
    TGameInfo& g = list.games[i];
    g.gameId = INT64_C(0x200000000) + i;
    g.secondId = i;
    g.number2 = 40000 + i;
    g.gameName = "Game number " + std::to_string(i);
    g.number6 = i % 5;
    g.text9 = "1.0." + std::to_string(i);
    g.number10 = 1000 + i;
    g.text11 = "http://img.example.com/icon/" + std::to_string(i) + ".png";
    g.text12 = "A short description of the game.";
    g.pkgName = "com.example.game" + std::to_string(i);
    g.state = 2;
    g.text15 = "480_800";
    g.number18 = 123456789;
    g.urlInfo.url = "http://dl.example.com/apk/" + std::to_string(i) + ".apk";
    g.urlInfo.size = 12345678;
    g.urlInfo.md5 = "0123456789abcdef0123456789abcdef";
  }
  return list;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  const int kGames = 1000;
  const int kRounds = 200;
  TBodyGameListPCRsp list = MakeList(kGames);

  ramo::YvoBytes bytes;
  auto t0 = std::chrono::steady_clock::now();
  // Each round replaces the previous result, so the decode loop below reads the last encoding,
  // made from the same unchanged list.
  for (int i = 0; i < kRounds; ++i) bytes = ramo::yvoEncodeBare(list);
  auto t1 = std::chrono::steady_clock::now();
  size_t games = 0;
  for (int i = 0; i < kRounds; ++i) {
    // A fresh list per round keeps entries from one decode out of the next; building and freeing
    // it is part of the measured time.
    TBodyGameListPCRsp back;
    ramo::yvoDecodeBare(bytes, back);
    // Reaches 200 * 1000 = 200000 when each round yields the full list.
    games += back.games.size();
  }
  auto t2 = std::chrono::steady_clock::now();

  double enc = Seconds(t1 - t0) / kRounds;
  double dec = Seconds(t2 - t1) / kRounds;
  // Size of one encoded list, matching enc and dec, which are seconds per list: 0.25 MiB in 0.002
  // s prints as 125 MiB/s.
  double mib = bytes.size() / (1024.0 * 1024.0);
  std::printf("TGameInfo list of %d entries: %u bytes\n", kGames, static_cast<unsigned>(bytes.size()));
  std::printf("encode: %.3f ms per list, %.1f MiB/s, %.0f records/s\n", enc * 1e3, mib / enc, kGames / enc);
  std::printf("decode: %.3f ms per list, %.1f MiB/s, %.0f records/s (%u decoded)\n", dec * 1e3, mib / dec,
              kGames / dec, static_cast<unsigned>(games));
  return 0;
}
