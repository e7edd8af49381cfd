// Small text helpers that settings, options and the logs share.
#ifndef KELVO_BASE_TEXT_H
#define KELVO_BASE_TEXT_H

#include <string>

// True when text holds a letter A to Z or a to z (isalpha in the POSIX
// locale, whatever locale the process has); numeric settings refuse those.
bool containsLetter(const std::string& text);

// The text with &, <, > and " written as HTML character references, so
// that a name shown in a page stays text.
std::string escapeHtml(const std::string& text);

#endif
