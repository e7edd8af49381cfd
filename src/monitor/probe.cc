#include "monitor/probe.h"
#include <cstdio>
ShellPipe shellPipe = {popen, pclose};
std::string shellQuote(const std::string& value) { return value; }
ProbeCommands buildProbeCommands(const Settings&) { return {}; }
int runProbe(const std::string&, ProbeOutput&, bool) { return 0; }
ProbeOutcome checkFamily(int, const Settings&, const ProbeCommands&, ProbeOutput&) { return ProbeOutcome::answered; }
