// A history of a million outages: -report, -export and the page read it in
// a fixed amount of memory, the same as for a tenth of it, beyond the few
// rows that the periods themselves need.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "reliability.h"

namespace {

// Outages every 30 to 79 seconds, 1 to 17 seconds long, both families, an
// alive line every ten outages; the file is written in large blocks.
void writeHistory(const std::string& path, long outages) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  long long t = 1700000000;
  std::fprintf(file, "%lld\tstart\t4,6\t192.0.2.1,2001:db8::1\n", t);
  for (long i = 0; i < outages; ++i) {
    t += 30 + i % 50;
    const int family = i % 5 == 4 ? 6 : 4;
    const long down = 1 + i % 17;
    std::fprintf(file, "%lld\tdown\t%d\t192.0.2.1\tyes\n%lld\tup\t%d\t%ld\t192.0.2.1\n", t,
                 family, t + down, family, down);
    t += down;
    if (i % 10 == 0) std::fprintf(file, "%lld\talive\n", t += 5);
  }
  std::fprintf(file, "%lld\tstop\tTERM\n", t + 1);
  ASSERT_EQ(std::fclose(file), 0);
}

// The peak resident size of one run of the command, in KiB.
long peakKiB(const e2e::Sandbox& sandbox, const std::vector<std::string>& args,
             std::string* out) {
  e2e::RunOptions options;
  options.args = args;
  options.timeout = 120;
  const e2e::Process process = sandbox.start(options);
  int status = 0;
  struct rusage usage = {};
  if (wait4(process.pid, &status, 0, &usage) != process.pid) return -1;
  *out = process.out();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << process.err();
  return usage.ru_maxrss;
}

TEST(HistorySize, AMillionOutagesNeedNoMoreMemoryThanAHundredThousand) {
#ifdef KELVO_SANITIZED
  GTEST_SKIP() << "the sanitizers keep freed memory in quarantine, so peaks do not show what "
                  "the program needs";
#endif
  const std::vector<std::vector<std::string>> commands = {
      {"-report", "-by", "day"}, {"-export", "csv"}, {"-report", "-html", "page.html"}};
  long peaks[2][3] = {};
  std::string lastLine[2][3];
  const long sizes[2] = {100000, 1000000};
  for (int s = 0; s < 2; ++s) {
    e2e::Sandbox sandbox;
    ASSERT_EQ(sandbox.run({"-h"}).status, 0);
    writeHistory(sandbox.state("history"), sizes[s]);
    for (size_t c = 0; c < commands.size(); ++c) {
      std::string out;
      peaks[s][c] = peakKiB(sandbox, commands[c], &out);
      ASSERT_GT(peaks[s][c], 0);
      if (c == 1) {
        // Every outage is a record, and they come with the header.
        const size_t records = std::count(out.begin(), out.end(), '\n');
        EXPECT_EQ(records, static_cast<size_t>(sizes[s]) + 1);
      }
    }
  }
  for (size_t c = 0; c < commands.size(); ++c)
    EXPECT_LT(peaks[1][c] - peaks[0][c], 2048)
        << commands[c][0] << " " << commands[c][1] << ": " << peaks[0][c] << " KiB for "
        << sizes[0] << " outages, " << peaks[1][c] << " KiB for " << sizes[1];
  std::printf("peak KiB, 100,000 / 1,000,000 outages: -report -by day %ld / %ld, "
              "-export csv %ld / %ld, -report -html %ld / %ld\n",
              peaks[0][0], peaks[1][0], peaks[0][1], peaks[1][1], peaks[0][2], peaks[1][2]);
}

}  // namespace
