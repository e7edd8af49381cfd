#include "config/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

FileStatus checkFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileStatus::NE;
  // The system-wide file is normally root's; only that one path is spared
  // the warning, every other file a user did not create is worth a word.
  if (info.st_uid != getuid() && path != kConfigPath) {
    std::cout << "WARNING: You are not the owner of " << path << std::endl;
    std::cout << "Attempting to proceed..." << std::endl;
  }
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    const int error = errno;
    std::cout << "Could not open " << path << " for reading.." << std::strerror(error)
              << std::endl;
    return FileStatus::ENP;
  }
  std::fclose(file);
  return FileStatus::EX;
}

void writeMessage(const std::string& text) {
  // The whole text: a configuration line may hold NUL bytes.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool containsLetter(const std::string& text) {
  // Letters as the POSIX locale sees them, whatever locale the process has.
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

namespace {

enum class Kind { append, replace, pint, dinterval, interval, daemonize, nobeep };

struct Key {
  const char* start;
  size_t skip;  // characters before the value
  std::string Settings::*field;
  Kind kind;
};

// Tested in this order; the first key a line starts with wins. Keys written
// without "=" skip one more character unseen, whatever it is.
const Key kKeys[] = {
    {"ip=", 3, &Settings::ip, Kind::append},
    {"iface=", 6, &Settings::iface, Kind::append},
    {"ip6=", 4, &Settings::ip6, Kind::append},
    {"fbip6=", 6, &Settings::fbip6, Kind::append},
    {"fbip=", 5, &Settings::fbip, Kind::append},
    {"cmd4dn", 7, &Settings::cmd4dn, Kind::append},
    {"cmd4up", 7, &Settings::cmd4up, Kind::append},
    {"cmd6dn", 7, &Settings::cmd6dn, Kind::append},
    {"cmd6up", 7, &Settings::cmd6up, Kind::append},
    {"errfile6", 9, &Settings::errfile6, Kind::replace},
    {"errfile", 8, &Settings::errfile, Kind::replace},
    {"pint=", 5, &Settings::pint, Kind::pint},
    {"dinterval=", 10, nullptr, Kind::dinterval},
    {"interval=", 9, nullptr, Kind::interval},
    {"daemonize=", 0, nullptr, Kind::daemonize},
    {"nobeep=", 0, nullptr, Kind::nobeep},
    {"htmlFile=", 9, &Settings::htmlFile, Kind::replace},
    {"logFile=", 8, &Settings::logFile, Kind::replace},
    {"htmlFile6=", 10, &Settings::htmlFile6, Kind::replace},
    {"logFile6", 9, &Settings::logFile6, Kind::replace},
};

// What one reading of a file keeps beside the settings.
struct Reader {
  const std::string& path;
  Settings& settings;
  std::string dintervalText;
  std::string intervalText;
};

// The whole line is searched, "false" first, so that a comment after the
// value can still decide ("nobeep=false # true" is false).
bool readSwitch(const std::string& line, const char* name, long number, bool* field,
                std::string* error) {
  if (line.find("false") != std::string::npos) {
    *field = false;
  } else if (line.find("true") != std::string::npos) {
    *field = true;
  } else {
    *error = "Config misspelled at line " + std::to_string(number) + "\n" + name +
             " must be either true or false\n";
    return false;
  }
  return true;
}

// The private text keeps growing, so a second line adds its digits to the
// first ("interval=1" then "interval=5" gives 15).
bool readInteger(std::string& text, const std::string& value, const char* shownName,
                 const std::string& where, int* field, std::string* error) {
  text += value;
  if (containsLetter(text)) {
    *error = std::string("The value of ") + shownName + " must be of type integer\nEdit " + where;
    return false;
  }
  *field = std::atoi(text.c_str());
  return true;
}

// Applies one setting line; false with the message in *error when the
// value is refused.
bool applyKey(Reader& reader, const Key& key, const std::string& line, long number,
              std::string* error) {
  Settings& s = reader.settings;
  const std::string value = line.size() > key.skip ? line.substr(key.skip) : "";
  const std::string where = reader.path + " at line " + std::to_string(number) + ".\n";
  switch (key.kind) {
    case Kind::append:
      s.*key.field += value;
      return true;
    case Kind::replace:
      s.*key.field = value;
      return true;
    case Kind::pint:
      s.pint = value;
      if (!containsLetter(value)) return true;
      *error = "The value of pint must not contain anything but decimal numbers\nPlease edit " +
               where + "Aborting...\n";
      return false;
    case Kind::dinterval:
      return readInteger(reader.dintervalText, value, "-dinterval", where, &s.dinterval, error);
    case Kind::interval:
      return readInteger(reader.intervalText, value, "'interval'", where, &s.interval, error);
    case Kind::daemonize:
      return readSwitch(line, "daemonize", number, &s.daemonize, error);
    case Kind::nobeep:
      return readSwitch(line, "nobeep", number, &s.nobeep, error);
  }
  return true;
}

}  // namespace

bool readConfigFile(const std::string& configFile, Settings& settings, std::string* error) {
  std::ifstream in(configFile, std::ios::binary);
  if (!in) return true;
  Reader reader{configFile, settings, "", ""};
  long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const Key* match = nullptr;
    for (const Key& key : kKeys)
      if (line.compare(0, std::strlen(key.start), key.start) == 0) {
        match = &key;
        break;
      }
    if (match) {
      if (!applyKey(reader, *match, line, number, error)) return false;
      continue;
    }
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    *error = "Unknown argument: " + line + "\n in config file at line " +
             std::to_string(number) + "\n";
    return false;
  }
  return true;
}

namespace {

// Errors of the system-wide file end the run before the command line is
// looked at.
void readConfigFileOrExit(const std::string& configFile, Settings& settings) {
  std::string error;
  if (readConfigFile(configFile, settings, &error)) return;
  writeMessage(error);
  std::exit(1);
}

}  // namespace

void searchConfigFile(Settings& settings, int argc) {
  if (checkFile(kConfigPath) == FileStatus::EX) {
    readConfigFileOrExit(kConfigPath, settings);
    return;
  }
  if (checkFile(kFallbackConfigPath) == FileStatus::EX) {
    std::cout << "Could not find " << kConfigPath << ". Falling back on " << kFallbackConfigPath
              << std::endl;
    readConfigFileOrExit(kFallbackConfigPath, settings);
    return;
  }
  if (argc > 1) return;
  std::cout << "No " << kConfigPath
            << " file was found. And no command line arguments is available." << std::endl;
  std::cout << "Refer to 'man kelvo' or 'kelvo --help' for further information." << std::endl;
  std::exit(1);
}
