#include "monitor/event_records.h"
void writeDownRecord(int, const std::string&, const Settings&) {}
void writeUpRecord(int, const std::string&, int, int, int, const Settings&) {}
std::string formatDuration(int) { return ""; }
