// The start of every invocation: the home directory, the commands that end
// at once, and the refusal while another instance seems to run.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.h"

namespace {

e2e::RunOptions options(std::vector<std::string> args) {
  e2e::RunOptions result;
  result.args = std::move(args);
  result.timeout = 10;
  return result;
}

TEST(Startup, VersionAndHelpEndWithStatusZero) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  auto r = sandbox.run(options({"-v"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kelvo-1.1.5+ipv6\n");
  // Even a run that only prints creates the state directory first.
  EXPECT_TRUE(e2e::fileExists(sandbox.state("stat")));

  for (const char* help : {"-h", "--help"}) {
    r = sandbox.run(options({"-nd", help, "-bogus"}));
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out.rfind("usage:  kelvo [OPTIONS] [-ip <ip>] [-ip6 <ipv6>]\n"
                          " Options are as follows:\n",
                          0),
              0u)
        << r.out;
    // Newer options follow the version item; the closing lines end it all.
    EXPECT_NE(r.out.find("\n -v, --version\tDisplay version info\n"), std::string::npos) << help;
    const std::string tail = "\n\n See manpage for further information.\n";
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), tail.size())), tail) << help;
  }
}

TEST(Startup, UnsetHomeUsesThePasswordDatabaseSilently) {
  KELVO_REQUIRE_NAMESPACES();
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const struct passwd* self = getpwuid(getuid());
  ASSERT_NE(self, nullptr);
  const std::string passwdHome = self->pw_dir;
  const std::string standIn = sandbox.root() + "/passwd-home";
  ASSERT_EQ(mkdir(standIn.c_str(), 0700), 0);
  auto run = options({"-v"});
  run.env["HOME"] = std::nullopt;
  // The stand-in hides the real home directory inside the run's own mount
  // namespace, so the state directory lands in the sandbox.
  run.inChild = [&] {
    if (mount(standIn.c_str(), passwdHome.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(124);
  };
  const auto r = sandbox.run(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kelvo-1.1.5+ipv6\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(e2e::fileExists(standIn + "/.kelvo/tot"));
  EXPECT_FALSE(e2e::fileExists(sandbox.stateDir()));
}

TEST(Startup, EmptyHomeStopsBeforeTouchingAnything) {
  KELVO_REQUIRE_NAMESPACES();
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  // As nobody, so that a run that went on could not create /.kelvo.
  auto run = options({"-v"});
  run.env["HOME"] = std::string();
  run.asNobody = true;
  const auto r = sandbox.run(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("homedir.size()>0"), std::string::npos) << r.err;
}

TEST(Startup, RefusesWhileAReadablePidFileExists) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  ASSERT_EQ(mkdir(sandbox.stateDir().c_str(), 0700), 0);
  // A stale file: nobody checks whether the process still exists.
  e2e::writeFile(sandbox.state("kelvo.pid"), "999999\n");
  auto r = sandbox.run(options({"-nd", "-ip", "127.0.0.1"}));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Refusing to start, since there appears to be another KELVO process running.\n"
            "Issue `kelvo -quit` and try again\n");

  r = sandbox.run(options({"-s", "-nd", "-ip", "127.0.0.1"}));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), "999999\n");
}

}  // namespace
