#include "monitor/monitor_loop.h"
#include <cstdlib>
int (*runHook)(const char*) = system;
void stepFamily(int, FamilyState&, const Settings&, const ProbeCommands&) {}
void monitorLoop(const Settings&, const ProbeCommands&, FamilyState&, FamilyState&) { for (;;) {} }
