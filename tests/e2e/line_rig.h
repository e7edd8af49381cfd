// A line with real loss and delay, for tests of what kelvo makes of a bad
// connection. Two private network namespaces of this test, the client's
// and the target's, are joined by a wire of user-space programs: a tap
// device in the client's namespace on a hub (vde_switch), and a wire
// filter (wirefilter) between that hub and a tap device in the target's
// namespace, which delays every frame by half the added round trip in
// each direction. The target's kernel drops echo requests with nftables.
// Real ping, run in the client's namespace, reaches the target's
// addresses only through that wire. (This kernel has no netem, so the
// delay cannot come from tc.)
//
// The namespaces have no names: they live as long as the rig holds them,
// and the wire's programs end when the rig closes their standard input,
// so a test that dies leaves nothing running behind it.
//
//   KELVO_REQUIRE_LINE_RIG();
//   e2e::LineRig rig({60, 3});   // 60 ms more per round trip, every third lost
//   ASSERT_EQ(rig.problem(), "");
//   e2e::RunOptions options;
//   options.args = {"-nd", "-ip", e2e::LineRig::kTarget4, ...};
//   options.inChild = [&rig] { if (!rig.enterClient()) _exit(125); };
//   sandbox.start(options);      // kelvo's pings now cross the wire
#ifndef KELVO_TESTS_E2E_LINE_RIG_H
#define KELVO_TESTS_E2E_LINE_RIG_H

#include <sys/types.h>

#include <string>

namespace e2e {

struct LineFaults {
  // Milliseconds added to every round trip; even, since each direction
  // gets half.
  int roundTripMs = 0;
  // The target drops the first echo request of each family and every
  // dropEvery-th after it (1: all of them); 0 drops none.
  int dropEvery = 0;
};

// Why a rig cannot be set up here (needs root, or a program is missing),
// in one line; "" when it can.
std::string lineRigMissing();

class LineRig {
 public:
  // The client's address is .1 and ::1 of these networks; the target has
  // two of each family, to be kelvo's target and fallback.
  static constexpr const char* kTarget4 = "198.18.0.2";
  static constexpr const char* kFallback4 = "198.18.0.3";
  static constexpr const char* kTarget6 = "2001:2::2";
  static constexpr const char* kFallback6 = "2001:2::3";

  explicit LineRig(const LineFaults& faults);
  ~LineRig();
  LineRig(const LineRig&) = delete;
  LineRig& operator=(const LineRig&) = delete;

  // "" when the rig stands and one ping of each family went through it;
  // otherwise what failed.
  const std::string& problem() const { return problem_; }

  // Moves the calling process into the client's network namespace; for
  // RunOptions::inChild, after the fork (it calls only setns).
  bool enterClient() const;

  // Runs a command through sh in the client's network namespace and waits
  // for it; its standard output and error go to *output. The exit status,
  // or -1.
  int runInClient(const std::string& command, std::string* output) const;

  // The echo requests of family 4 or 6 that reached the target's kernel,
  // and those of them it dropped; -1 when they cannot be read.
  long long requests(int family) const;
  long long dropped(int family) const;

 private:
  bool setUp(const LineFaults& faults);
  int runIn(int network, const std::string& command, std::string* output) const;
  long long counter(const std::string& name) const;

  std::string problem_;
  std::string directory_;  // the hub's socket and the programs' logs
  int client_ = -1;        // the namespaces, held open
  int target_ = -1;
  int hold_ = -1;          // the wire's standard input
  pid_t hub_ = -1;
  pid_t wire_ = -1;
};

}  // namespace e2e

// Skips (or, in CI, fails) a test that needs the rig where it cannot be
// set up, saying why in one line.
#define KELVO_REQUIRE_LINE_RIG()                                                \
  do {                                                                          \
    const std::string missing = e2e::lineRigMissing();                          \
    if (!missing.empty()) {                                                     \
      if (getenv("CI") && std::string(getenv("CI")) == "true")                  \
        FAIL() << missing << " (required in CI)";                               \
      GTEST_SKIP() << missing;                                                  \
    }                                                                           \
  } while (0)

#endif
