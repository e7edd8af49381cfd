#include "control/signals.h"
#include <cstdlib>
void installSignalHandlers() {}
void actOnPendingSignal() {}
void pauseFor(int) {}
void stopFatally(const char*) { std::exit(1); }
void logToSystem(const char*) {}
