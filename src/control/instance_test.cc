#include "control/instance.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "store/pid_file.h"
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

// The lock decides: a file nobody holds is stale whatever it names, one a
// live process holds is the running instance.
TEST(FindInstance, TheLockOfThePidFileDecides) {
  scratch::Dir dir;
  const std::string pidFile = dir / "kelvo.pid";
  EXPECT_EQ(findInstance(pidFile).liveness, Liveness::none);

  // A file left behind that names this very process is still stale.
  scratch::writeText(pidFile, std::to_string(getpid()) + "\n");
  Instance found = findInstance(pidFile);
  EXPECT_EQ(found.liveness, Liveness::stale);
  EXPECT_EQ(found.pid, getpid());
  EXPECT_FALSE(found.lockless);
  std::remove(pidFile.c_str());

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    PidFile held;
    Failure failure;
    if (claimPidFile(pidFile, &held, &failure) != PidClaim::claimed) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  found = findInstance(pidFile);
  EXPECT_EQ(found.liveness, Liveness::running);
  EXPECT_EQ(found.pid, child);
  EXPECT_EQ(found.pidText, std::to_string(child));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Killed, it left its file and its lock went with it.
  EXPECT_EQ(findInstance(pidFile).liveness, Liveness::stale);
}

// A locked file belongs to a live instance whatever it holds: for a
// moment it may name no id yet, or one that has just handed the instance
// over. It is read again, and never called invalid and removed.
TEST(FindInstance, ALockedFileIsReadAgainUntilItNamesALiveProcess) {
  scratch::Dir dir;
  const std::string pidFile = dir / "kelvo.pid";
  PidFile held;
  Failure failure;
  ASSERT_EQ(claimPidFile(pidFile, &held, &failure), PidClaim::claimed) << failure.text;
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string endedText = std::to_string(ended) + "\n";
  ASSERT_EQ(pwrite(held.fd, endedText.data(), endedText.size(), 0),
            static_cast<ssize_t>(endedText.size()));
  ASSERT_EQ(ftruncate(held.fd, static_cast<off_t>(endedText.size())), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    usleep(300 * 1000);
    if (!recordPid(held)) _exit(1);
    pause();
    _exit(0);
  }
  const Instance found = findInstance(pidFile);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(found.liveness, Liveness::running);
  EXPECT_EQ(found.pid, writer);

  ASSERT_EQ(ftruncate(held.fd, 0), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(signalRunningInstance(pidFile, false, SIGTERM, dir / "status"),
            SignalResult::notDelivered);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvo: " + pidFile + " does not hold a valid process id\n");
  EXPECT_TRUE(scratch::exists(pidFile));
  releasePidFile(held);
}

}  // namespace
