/*
 * Prints nothing and leaves the terminal mode alone; raw mode always reports success.
 */
#include "logs/log_viewer.h"
void showLogFile(const std::string&, bool) {}
int enterRawMode() { return 0; }
void leaveRawMode() {}
