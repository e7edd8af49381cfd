#include "store/failed_probe_file.h"

bool appendFailedProbeRecord(Backlog& backlog, Family family, const std::string& path,
                             const std::string& when, const std::string& output) {
  static const char* const kTags[] = {"[IPv4] ", "[IPv6] "};
  return appendRecord(backlog, path, kTags[indexOf(family)] + when + output + "\n");
}
