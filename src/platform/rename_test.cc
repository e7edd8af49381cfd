/*
 * Tries the rename in a scratch directory, first onto a taken name, then onto a free one.
 */
#include "platform/rename.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

TEST(RenameWithoutReplacing, MovesTheFileOnlyToAFreeName) {
  scratch::Dir dir;
  scratch::writeText(dir / "new", "mine\n");
  scratch::writeText(dir / "taken", "theirs\n");
  EXPECT_FALSE(renameWithoutReplacing(dir / "new", dir / "taken"));
  // Checked before the files are read, since those calls may change errno.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(scratch::readText(dir / "taken"), "theirs\n");
  EXPECT_EQ(scratch::readText(dir / "new"), "mine\n");

  const int fd = open((dir / "new").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(renameWithoutReplacing(dir / "new", dir / "free"));
  // The whole listing also proves that the old name is gone.
  EXPECT_EQ(scratch::entries(dir.path), (std::vector<std::string>{"free", "taken"}));
  EXPECT_EQ(scratch::readText(dir / "free"), "mine\n");
  // Where the system can rename, the open descriptor goes by the new name.
  char shown[4096];
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), shown, sizeof shown - 1);
  // Where /proc/self/fd is absent, readlink returns -1 and the check is skipped.
  if (length > 0) {
    // readlink adds no NUL, so its length ends the text.
    EXPECT_EQ(std::string(shown, static_cast<size_t>(length)), dir / "free");
  }
  close(fd);
}

}  // namespace
