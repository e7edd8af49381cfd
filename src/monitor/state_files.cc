#include "monitor/state_files.h"
void prepareStateDirectory(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {}
void writeStartSnapshot(const Settings&) {}
void writeStatusSnapshot(Snapshot, const std::string&, const Settings&) {}
void readCounters(const std::string&, int&, int&) {}
void writeCounters(int, const std::string&, int, int) {}
void appendFailedProbeRecord(int, const std::string&, const ProbeOutput&) {}
bool replaceFile(const std::string&, const std::string&, const char**) { return true; }
