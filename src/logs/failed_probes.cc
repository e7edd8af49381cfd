#include "logs/failed_probes.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "logs/log_viewer.h"

void showFailedProbes(const std::string& errfile, int family) {
  // The family chooses nothing inside the file, which may hold the entries
  // of both families; only an unknown family prints nothing but the notice.
  bool printed = false;
  if (family == 4 || family == 6) {
    const int fd = open(errfile.c_str(), O_RDONLY);
    if (fd >= 0) {
      printed = copyLines(fd) > 0;
      close(fd);
    }
  }
  if (!printed)
    std::cout << "No errors to display. Are you sure your connection has been unavailable?"
              << std::endl;
}
