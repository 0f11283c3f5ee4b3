// Damaged replies of every protocol through a player: a server on loopback plays valid exchanges
// of HTTP (with playlists and both kinds of proxy), FTP, MMS over TCP and over HTTP, and RTSP in
// both dialects, with seeded damage to what it sends. Each case opens the URL, plays a moment,
// seeks and stops. A crash, a report to the exception sink, a hang, runaway memory or an open or
// a stop that comes to no end fails the test, with the seed of the case that did it.
//
// TRPLAYER_DAMAGE_ROUNDS sets the number of cases (a short run by default) of each shard,
// TRPLAYER_DAMAGE_SEED the first seed; the server prints the damage of each connection of a case.

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include "host/damage/damage_support.h"
#include "support/background_process.h"
#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/player_config.h"

namespace tarvo::test {
namespace {

struct Protocol {
  const char* name;  // As the server takes it.
  const wchar_t* scheme;
  const wchar_t* path;
  int proxy;  // A ProxyKind that the server itself plays, or 0.
};

const Protocol kProtocols[] = {
    {"http", L"http", L"/tone.mp3", 0},
    {"http", L"http", L"/list.asx", 0},
    {"http", L"http", L"/list.ram", 0},
    {"http", L"http", L"/tone.mp3", kProxyHttp},
    {"socks", L"http", L"/tone.mp3", kProxySocks5},
    {"ftp", L"ftp", L"/tone.mp3", 0},
    {"mmst", L"mmst", L"/tone.asf", 0},
    {"mmsh", L"mmsh", L"/tone.asf", 0},
    {"rtsp", L"rtsp", L"/tone.asf", 0},
    {"rtsp", L"rtsp", L"/tone.rm", 0},
};

// What the server streams: short, so that a case spends its time on the damage.
std::filesystem::path ServedFiles() {
  const std::filesystem::path root = TempDir() / "damage-served";
  std::filesystem::create_directories(root);
  const std::pair<const char*, std::string> files[] = {
      {"tone.mp3", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a libmp3lame -b:a 64k $OUT"},
      {"tone.asf",
       "ffmpeg -v error -f lavfi -i sine=1000:d=1 -c:a wmav2 -b:a 64k -packet_size 2000 $OUT"},
      {"tone.rm", "ffmpeg -v error -f lavfi -i sine=1000:d=1 -c:a ac3 -b:a 96k $OUT"},
  };
  for (const auto& [name, command] : files) {
    std::filesystem::copy_file(Fixture(std::string("damage-served-") + name, command), root / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return root;
}

class DamageServer {
 public:
  DamageServer()
      : port_(FreePort()),
        case_file_(TempDir() / "damage-case"),
        process_(Command(port_, ServedFiles(), case_file_)) {
    process_.WaitForPort(port_);
  }

  int port() const { return port_; }
  std::string Output() const { return process_.Output(); }

  // The connections that follow are damaged by `seed`, in the way of `protocol`.
  void Begin(int seed, const Protocol& protocol) const {
    std::ofstream(case_file_, std::ios::trunc) << seed << " " << protocol.name << "\n";
  }

 private:
  static std::string Command(int port, const std::filesystem::path& root,
                             const std::filesystem::path& case_file) {
    std::ofstream(case_file) << "0 http\n";
    return "python3 " + Quoted(SourceDir() / "tests" / "servers" / "damage_server.py") + " " +
           std::to_string(port) + " " + Quoted(root) + " " + Quoted(case_file);
  }

  int port_;
  std::filesystem::path case_file_;
  BackgroundProcess process_;
};

void RunCases(int first_seed, int rounds) {
  const DamageServer server;
  const std::wstring origin = L"127.0.0.1:" + std::to_wstring(server.port());
  Watchdog watchdog;
  TestPlayer player(Generation::kFirst);
  const size_t baseline = PrivateBytes();
  int reported = 0;
  for (int round = 0; round < rounds; ++round) {
    const int seed = first_seed + round;
    std::mt19937 random(static_cast<uint32_t>(seed));
    const Protocol& protocol = kProtocols[random() % std::size(kProtocols)];
    const std::wstring url = std::wstring(protocol.scheme) + L"://" + origin + protocol.path;
    const std::string what = "seed " + std::to_string(seed) + ": " + testing::PrintToString(url) +
                             (protocol.proxy ? " through a proxy" : "");
    SCOPED_TRACE(what);
    watchdog.Arm(what);
    ReportFaultsAs(what);
    server.Begin(seed, protocol);
    player.Config([&](auto& config) {
      return config.SetProxy(origin.c_str(), protocol.proxy ? protocol.proxy : kProxyHttp,
                             protocol.proxy != 0);
    });
    ASSERT_TRUE(player.OpenPath(url));
    PlayBrieflyOnceOpened(player);
    ASSERT_LT(PrivateBytes(), baseline + (512u << 20)) << "memory ran away";
    // A report to the exception sink comes on another thread, without the trace, and may come
    // as late as the next case. A long run goes on to find more.
    const int failures =
        testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    if (failures > reported) {
      ADD_FAILURE() << "the case that failed, or the one before: " << what;
      reported = failures + 1;
      if (reported > 20) break;
    }
  }
}

// A long run spreads its rounds over TRPLAYER_DAMAGE_SHARDS programs, which run side by side; shard
// N takes the N-th run of consecutive seeds.
class NetworkDamageTest : public testing::TestWithParam<int> {};

TEST_P(NetworkDamageTest, DamagedRepliesOfEveryProtocolEndInAnErrorOrInSound) {
  const int rounds = EnvironmentNumber("TRPLAYER_DAMAGE_ROUNDS", 40);
  RunCases(EnvironmentNumber("TRPLAYER_DAMAGE_SEED", 1) + GetParam() * rounds, rounds);
}

// Seeds that found faults, each named by what its server does.
TEST(NetworkDamageCasesTest, SeedsThatFoundFaults) {
  const std::pair<const char*, int> cases[] = {
      // The transfer ends early, and the player waited for all the time that its unknown length
      // left, in a sum that overflowed the clock's units.
      {"an FTP transfer cut short", 10312},
  };
  for (const auto& [name, seed] : cases) {
    SCOPED_TRACE(name);
    RunCases(seed, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, NetworkDamageTest,
                         testing::Range(0, std::max(1, EnvironmentNumber("TRPLAYER_DAMAGE_SHARDS",
                                                                         1))));

}  // namespace
}  // namespace tarvo::test
