#include "store/failed_probe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "base/files.h"
#include "config/family.h"

void appendFailedProbeRecord(Family family, const std::string& path, const std::string& when,
                             const std::string& output) {
  appendRecord(path, traitsOf(family).failedProbeTag + when + output + "\n");
}

void showFailedProbes(const std::string& path) {
  // The file may hold the records of both families; both viewers show it
  // whole.
  bool printed = false;
  const int fd = openRegular(path, O_RDONLY);
  if (fd >= 0) {
    printed = copyToOutput(fd) > 0;
    close(fd);
  }
  if (!printed)
    std::cout << "No errors to display. Are you sure your connection has been unavailable?"
              << std::endl;
}
