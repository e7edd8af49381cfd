/*
 * Defines log functions that write nothing and return fixed results.
 */
#include "logs/log_files.h"
std::string nodeName() { return ""; }
void writeHtmlHeader(FILE*) {}
void writeStartBanner(const Settings&) {}
bool appendToFile(const std::string&, const std::string&) { return true; }
