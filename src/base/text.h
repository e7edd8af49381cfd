// Small tests on texts that settings and options share.
#ifndef KELVO_BASE_TEXT_H
#define KELVO_BASE_TEXT_H

#include <string>

// True when text holds a letter A to Z or a to z (isalpha in the POSIX
// locale, whatever locale the process has); numeric settings refuse those.
bool containsLetter(const std::string& text);

#endif
