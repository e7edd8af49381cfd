#include "control/instance.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "testing/scratch.h"

namespace {

// Zero or a negative id would address a process group, or every process
// the user may signal; such a file is only ever removed.
TEST(SignalRunningInstance, TextWithoutAPositiveIdIsNeverSignalled) {
  scratch::Dir dir;
  const std::string pidFile = dir / "kelvo.pid";
  for (const char* text : {"", "0\n", "-1\n", "abc\n", "99999999999\n", "12\n-0\n"}) {
    for (int signal : {SIGTERM, SIGUSR1}) {
      scratch::writeText(pidFile, text);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      EXPECT_EQ(signalRunningInstance(pidFile, false, signal, dir / "status"),
                SignalResult::notDelivered);
      const std::string out = testing::internal::GetCapturedStdout();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(out, "") << '"' << text << '"';
      EXPECT_EQ(err, "kelvo: " + pidFile + " does not hold a valid process id\n");
      EXPECT_FALSE(scratch::exists(pidFile)) << '"' << text << '"';
    }
  }
}

}  // namespace
