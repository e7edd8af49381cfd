/*
 * Runs the state file functions on real files in scratch directories and compares the bytes they
 * leave, the messages they print and the system's reasons. Calls that may end the process, move
 * its working directory or print go through inChild, whose result holds the exit status and the
 * output. Failures are provoked with ordinary means: a file where a directory should be, a
 * directory where a file should be, a missing directory, or a file-size limit of a few bytes or
 * none. Where limits, signal handling or the umask change in the test process itself, they are put
 * back before the next expectation.
 */
#include "monitor/state_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "monitor/clock.h"
#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;
using scratch::writeText;

// Only names the paths under a scratch home; nothing is created until prepare() or the test does
// it. stateDir must stay the first member: members are initialized in the order of declaration,
// and the other paths are built from it.
struct StateFiles {
  std::string stateDir, log, tot, stat, tot6;
  explicit StateFiles(const scratch::Dir& home)
      : stateDir(home / ".kelvo"),
        log(stateDir + "/log"),
        tot(stateDir + "/tot"),
        stat(stateDir + "/stat"),
        tot6(stateDir + "/tot6") {}
  // The two HTML paths are empty, as they are at start-up.
  void prepare() const { prepareStateDirectory(stateDir, log, tot, stat, "", "", tot6); }
};

TEST(PrepareStateDirectory, FirstRunCreatesDirectoryAndFiles) {
  scratch::Dir home;
  const StateFiles files(home);
  const scratch::Run run = scratch::inChild([&] {
    // The umask is set so that an inherited one cannot take owner bits from the expected 0700.
    umask(022);
    files.prepare();
    // A first run leaves the working directory where it was.
    char cwd[4096];
    std::cout << (getcwd(cwd, sizeof cwd) && files.stateDir == cwd ? "moved" : "stayed");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "stayed");
  struct stat info;
  ASSERT_EQ(stat(files.stateDir.c_str(), &info), 0);
  // The mask takes in the set-ID and sticky bits as well, so the mode must be 0700 and nothing
  // more.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(readText(files.log), "\n");
  EXPECT_EQ(readText(files.tot), "0\n0\n");
  EXPECT_EQ(readText(files.tot6), "0\n0\n");
  EXPECT_EQ(readText(files.stat), "UP\nJUSTSTARTED\n");
}

TEST(PrepareStateDirectory, ExistingDirectoryOnlyGetsMissingTot6) {
  scratch::Dir home;
  const StateFiles files(home);
  // With the directory there, chdir succeeds and the first-run branch is skipped, so only tot6 is
  // looked at.
  mkdir(files.stateDir.c_str(), 0755);
  const scratch::Run run = scratch::inChild([&] {
    files.prepare();
    char cwd[4096];
    // getcwd returns a resolved absolute path, so this gives "moved" only while the scratch path
    // is absolute and free of symbolic links.
    std::cout << (getcwd(cwd, sizeof cwd) && files.stateDir == cwd ? "moved" : "stayed");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "moved");
  EXPECT_EQ(readText(files.tot6), "0\n0\n");
  EXPECT_FALSE(exists(files.tot));
  EXPECT_FALSE(exists(files.stat));
  EXPECT_FALSE(exists(files.log));

  // A readable tot6 is left as it is.
  writeText(files.tot6, "3\n40\n");
  EXPECT_EQ(scratch::inChild([&] { files.prepare(); }).status, 0);
  EXPECT_EQ(readText(files.tot6), "3\n40\n");
}

TEST(PrepareStateDirectory, UnwritableFilesEndTheRun) {
  scratch::Dir home;
  // A state directory that is a plain file: chdir and mkdir fail, and so
  // does every file below it.
  const StateFiles blocked(home);
  writeText(blocked.stateDir, "");
  scratch::Run run = scratch::inChild([&] { blocked.prepare(); });
  EXPECT_EQ(run.status, 1);
  // The log is the first file a first run opens, so the message names it and the run ends before
  // the others are tried.
  EXPECT_EQ(run.out, "Could not open " + blocked.log + " for writing. Aborting..\n");

  // tot6 that cannot be created in an existing directory names the reason.
  scratch::Dir other;
  const StateFiles files(other);
  mkdir(files.stateDir.c_str(), 0700);
  // The state directory can be entered, but the one above tot6 is missing. Opening tot6 for
  // reading fails, and then creating it fails too, with ENOENT.
  const std::string tot6 = files.stateDir + "/missing/tot6";
  run = scratch::inChild([&] {
    prepareStateDirectory(files.stateDir, files.log, files.tot, files.stat, "", "", tot6);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Could not open " + tot6 + " for writing: " + std::strerror(ENOENT) + "\n");

  // Only opening counts: files that open but take no data (a full disk, or
  // here the file-size limit) let the first run go on without a word.
  scratch::Dir full;
  const StateFiles fullFiles(full);
  run = scratch::inChild([&] {
    // Exceeding the limit raises SIGXFSZ, which ends a process by default. Once ignored, the write
    // fails with EFBIG instead, much as a full disk makes it fail.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit none = {0, 0};
    // A limit of 0 still lets files be created but lets no byte into them. It is set in the child,
    // so the tests' own process keeps its limit.
    setrlimit(RLIMIT_FSIZE, &none);
    fullFiles.prepare();
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  for (const std::string& path : {fullFiles.log, fullFiles.tot, fullFiles.stat, fullFiles.tot6})
    EXPECT_EQ(readText(path), "") << path;
}

// The addresses, paths and numbers all differ, so a value written on the wrong line shows up in
// the comparison.
Settings snapshotSettings(const scratch::Dir& dir, int family) {
  Settings s;
  s.statFile = dir / "stat";
  s.ip = "127.0.0.1";
  s.ip6 = "::1";
  s.interval = 10;
  s.dinterval = 6;
  s.logFile = "/l4";
  s.htmlFile = "/h4";
  s.logFile6 = "/l6";
  s.htmlFile6 = "/h6";
  s.family = family;
  return s;
}

// Family 0 is neither 4 nor 6, so both sets of values are written. For a single family the other's
// lines stay but are empty, which keeps every value at its line number among the eleven.
TEST(WriteStartSnapshot, BlanksTheFamilyNotMonitored) {
  struct Case {
    int family;
    const char* expected;
  } cases[] = {
      {0, "UP\nHas not been down\n\n127.0.0.1\n10\n6\n/l4\n/h4\n::1\n/l6\n/h6\n"},
      {4, "UP\nHas not been down\n\n127.0.0.1\n10\n6\n/l4\n/h4\n\n\n\n"},
      {6, "UP\nHas not been down\n\n\n10\n6\n\n\n::1\n/l6\n/h6\n"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    const Settings s = snapshotSettings(dir, c.family);
    // The old third line must be gone afterwards: the file is replaced, not written over in place.
    writeText(s.statFile, "UP\nJUSTSTARTED\nleft over from before\n");
    writeStartSnapshot(s);
    EXPECT_EQ(readText(s.statFile), c.expected) << "family " << c.family;
  }
}

// when ends with its own newline, so the one added after it makes the empty third line. The IPv4
// kinds write eleven lines. The IPv6 ones are shorter and end without a newline: down stops after
// the IPv6 address, up puts the IPv6 values where the IPv4 ones would be.
TEST(WriteStatusSnapshot, WritesEachKindsLayout) {
  const std::string when = "Mon Jan  2 10:00:00 2023\n";
  struct Case {
    Snapshot kind;
    std::string expected;
  } cases[] = {
      {Snapshot::ipv4Down, "DOWN\n" + when + "\n127.0.0.1\n10\n6\n/l4\n/h4\n::1\n/l6\n/h6\n"},
      {Snapshot::ipv4Up, "UP\n" + when + "\n127.0.0.1\n10\n6\n/l4\n/h4\n::1\n/l6\n/h6\n"},
      {Snapshot::ipv6Down, "IPv6: DOWN\n" + when + "\n127.0.0.1\n10\n6\n/l4\n/h4\n::1"},
      {Snapshot::ipv6Up, "UP\n" + when + "\n::1\n10\n6\n/l6\n/h6"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    // Family 4 does not matter to the change snapshots.
    const Settings s = snapshotSettings(dir, 4);
    writeText(s.statFile, "UP\nHas not been down\n\nold\nold\nold\nold\nold\nold\nold\nold\n"
                          "Daemonized\n");
    writeStatusSnapshot(c.kind, when, s);
    EXPECT_EQ(readText(s.statFile), c.expected);
    // Nothing is left behind beside the file.
    EXPECT_EQ(scratch::entries(dir.path), std::vector<std::string>{"stat"});
  }
}

// Each kind has its own wording on standard output, while the failing call and the system's reason
// go to standard error.
TEST(WriteStatusSnapshot, ReportsAFailedReplacementAndKeepsTheOldFile) {
  const char* const old = "UP\nHas not been down\n";
  struct Case {
    Snapshot kind;
    std::string line;
  } cases[] = {
      {Snapshot::ipv4Down, "Could not remove %s..."},
      {Snapshot::ipv6Down, "Could not remove %s..."},
      {Snapshot::ipv4Up, "Could not overwrite status file.. "},
      {Snapshot::ipv6Up, "Could not overwrite statFile.. "},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    const Settings s = snapshotSettings(dir, 0);
    writeText(s.statFile, old);
    // Renaming over a directory fails after the content was written.
    const Settings intoDirectory = [&] {
      Settings copy = s;
      copy.statFile = dir / "statdir";
      mkdir(copy.statFile.c_str(), 0700);
      writeText(copy.statFile + "/keep", "x");
      return copy;
    }();
    const scratch::Run run =
        scratch::inChild([&] { writeStatusSnapshot(c.kind, "T\n", intoDirectory); });
    std::string line = c.line;
    // Only the two down messages name the file; the up messages have no mark and stay as they are.
    const size_t mark = line.find("%s");
    if (mark != std::string::npos) line.replace(mark, 2, intoDirectory.statFile);
    EXPECT_EQ(run.out, line + "\n");
    // rfind from position 0 tests for a prefix. The reason after it is the system's text and is
    // left open.
    EXPECT_EQ(run.err.rfind("rename(): ", 0), 0u) << run.err;
    EXPECT_EQ(readText(s.statFile), old);
  }
}

TEST(ReplaceFile, FailureLeavesTheOldContentAndNoTemporary) {
  scratch::Dir dir;
  const std::string path = dir / "tot";
  writeText(path, "4\n100\n");
  const char* failedCall = nullptr;

  // The temporary's name is taken by a directory: it cannot be created.
  const std::string temporary = path + ".tmp";
  // The exclusive open fails with EEXIST, and unlink cannot remove a directory, so no second open
  // is tried and "open()" is reported.
  mkdir(temporary.c_str(), 0700);
  writeText(temporary + "/inside", "");
  EXPECT_FALSE(replaceFile(path, "5\n160\n", &failedCall));
  EXPECT_STREQ(failedCall, "open()");
  EXPECT_EQ(readText(path), "4\n100\n");
  // The name must be free again, since the parts below need to create the same temporary.
  remove((temporary + "/inside").c_str());
  rmdir(temporary.c_str());

  // A disk that fills up while the content is written: the file-size limit
  // makes write() fail the same way.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // The new content has 6 bytes: the first write stores 3, and the next one, for the rest, fails
  // with EFBIG. Only the soft limit is lowered, so the process may raise it again.
  small.rlim_cur = 3;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const bool replaced = replaceFile(path, "5\n160\n", &failedCall);
  // errno is read before setrlimit and signal, which could change it.
  const int error = errno;
  // The limit is lifted before any expectation runs, as a failure message or a later file would
  // come under it too.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(replaced);
  EXPECT_STREQ(failedCall, "write()");
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(readText(path), "4\n100\n");
  // The half-written temporary is removed on failure, and the EFBIG above shows that errno
  // outlives that removal.
  EXPECT_FALSE(exists(temporary));

  // A left-over temporary file of an earlier process is taken over.
  writeText(temporary, "stale");
  // The stale file is unlinked and created anew, so nothing of its content or mode carries over.
  EXPECT_TRUE(replaceFile(path, "5\n160\n", &failedCall));
  EXPECT_EQ(readText(path), "5\n160\n");
  EXPECT_FALSE(exists(temporary));
}

TEST(ReplaceFile, CreatesAMissingFileWithTheUsualMode) {
  scratch::Dir dir;
  const std::string path = dir / "tot6";
  // The file is created with 0666, and a umask of 027 takes away group write and all access for
  // others: 0640. It is restored before the ASSERT, which could leave the test early.
  const mode_t saved = umask(027);
  const char* failedCall = nullptr;
  const bool replaced = replaceFile(path, "1\n2\n", &failedCall);
  umask(saved);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(readText(path), "1\n2\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// An empty line counts as present and reads as 0, whereas a missing line leaves the caller's
// value. A last line without a newline is still read.
TEST(ReadCounters, ReadsLikeAtoiAndKeepsWhatIsMissing) {
  struct Case {
    const char* content;  // nullptr: no file
    int drops, seconds;
  } cases[] = {
      {"3\n75\n", 3, 75},         {"  +4x\n-20 s\nextra\n", 4, -20},
      {"abc\n\n", 0, 0},          {"7\n", 7, 99},
      {"7", 7, 99},               {"", 11, 99},
      {nullptr, 11, 99},          {"8\n9", 8, 9},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    const std::string path = dir / "tot";
    if (c.content) writeText(path, c.content);
    // 11 and 99 are what remains when nothing is read, so "7" gives 7 and 99.
    int drops = 11;
    int seconds = 99;
    readCounters(path, drops, seconds);
    EXPECT_EQ(drops, c.drops) << (c.content ? c.content : "(no file)");
    EXPECT_EQ(seconds, c.seconds) << (c.content ? c.content : "(no file)");
  }
}

TEST(WriteCounters, DropsAddUpOverRuns) {
  scratch::Dir dir;
  const std::string path = dir / "tot";
  writeText(path, "0\n0\n");
  int drops = 0, seconds = 0;
  readCounters(path, drops, seconds);
  writeCounters(4, path, drops + 1, seconds + 65);
  EXPECT_EQ(readText(path), "1\n65\n");
  // Reads the totals back from the file, as writeCounters leaves the variables alone; 65 + 10 then
  // gives 75.
  readCounters(path, drops, seconds);
  writeCounters(4, path, drops + 1, seconds + 10);
  EXPECT_EQ(readText(path), "2\n75\n");

  // A missing IPv6 file is simply created, without a message.
  const scratch::Run run = scratch::inChild([&] { writeCounters(6, dir / "tot6", 1, 5); });
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(readText(dir / "tot6"), "1\n5\n");
}

TEST(WriteCounters, ReportsAFailedReplacement) {
  scratch::Dir dir;
  const std::string path = dir / "missing-dir/tot";
  const scratch::Run run = scratch::inChild([&] { writeCounters(4, path, 1, 2); });
  EXPECT_EQ(run.out, "Could not overwrite " + path + "...\n");
  // The temporary is opened beside the target, so the missing directory already fails open(). The
  // reason is still ENOENT after the message was printed, because errno is saved around it.
  EXPECT_EQ(run.err, std::string("open(): ") + std::strerror(ENOENT) + "\n");
}

time_t fixedTime() { return 1672653600; }  // Mon Jan  2 10:00:00 2023 UTC

TEST(AppendFailedProbeRecord, AppendsTimedRecordsOfBothFamilies) {
  scratch::Dir dir;
  const std::string path = dir / "errors";
  const scratch::Run run = scratch::inChild([&] {
    // The expected text is in UTC. The zone and the replaced clock are set in the child and do not
    // reach other tests.
    setenv("TZ", "UTC0", 1);
    tzset();
    currentTime = fixedTime;
    ProbeOutput output;
    const char text[] = "PING 127.0.0.1\nno answer\nPING fallback\nno answer\n";
    std::memcpy(output.text, text, sizeof text);
    // The length leaves out the terminating zero that memcpy copied along.
    output.length = sizeof text - 1;
    appendFailedProbeRecord(4, path, output);
    ProbeOutput partial;
    // No terminator is copied here: the record must take its end from length alone.
    std::memcpy(partial.text, "cut", 3);
    partial.length = 3;
    appendFailedProbeRecord(6, path, partial);
  });
  EXPECT_EQ(run.status, 0);
  // Each record adds one newline after the output. The first output already ends with one, so an
  // empty line follows it; the cut one merely gets its line ended.
  EXPECT_EQ(readText(path),
            "[IPv4] Mon Jan  2 10:00:00 2023\n"
            "PING 127.0.0.1\nno answer\nPING fallback\nno answer\n\n"
            "[IPv6] Mon Jan  2 10:00:00 2023\ncut\n");
}

}  // namespace
