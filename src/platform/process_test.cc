#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/scratch.h"

namespace {

// Whose process it is: the real user id, on every platform, also when the
// effective one differs (as in a program that changed its ids, which Linux
// no longer lets anyone but root inspect).
TEST(ProcessInfo, GivesTheRealUserId) {
  KELVO_UNIT_REQUIRE_ROOT("to give a process a real user id apart from its effective one");
  const uid_t nobody = 65534;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(gate[1]);
    char byte;
    if (setresuid(nobody, 0, 0) != 0) _exit(1);
    // Held until the parent has looked; the end of the pipe lets it go.
    while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(gate[0]);
  // The ids change moments after the fork; the child is asked until they
  // have.
  ProcessInfo info;
  for (int tries = 0; tries < 500; ++tries) {
    ASSERT_TRUE(processInfo(child, &info));
    if (info.uid == nobody) break;
    usleep(2000);
  }
  std::string name;
  EXPECT_TRUE(processCommandName(child, &name));
  close(gate[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(info.uid, nobody);
  EXPECT_EQ(info.name, name);
  EXPECT_FALSE(info.zombie);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
