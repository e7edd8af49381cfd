/*
 * Answers 0 at once, in the calling process, whatever the argument.
 */
#include "control/daemon.h"
int forkIntoBackground(bool) { return 0; }
