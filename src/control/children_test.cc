#include "control/children.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

volatile sig_atomic_t childEnds = 0;

extern "C" void countChildEnd(int) { childEnds = childEnds + 1; }

// Every child that ends tells the process with SIGCHLD: a hook with a
// command is one, a hook that is not set starts none.
TEST(RunHookCommand, StartsNoShellForAHookThatIsNotSet) {
  struct sigaction action {};
  action.sa_handler = countChildEnd;
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGCHLD, &action, &before), 0);
  HookContext context;
  context.target = "127.0.0.1";
  childEnds = 0;
  runHookCommand("exit 0", context);
  EXPECT_EQ(childEnds, 1);
  childEnds = 0;
  runHookCommand("", context);
  runHookCommand("", context);
  EXPECT_EQ(childEnds, 0);
  sigaction(SIGCHLD, &before, nullptr);
}

}  // namespace
