#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "base/files.h"
#include "base/text.h"

namespace {

enum class Kind { append, replace, pint, dinterval, interval, daemonize, nobeep, quiet, syslog };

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
    {"pwait=", 6, &Settings::pwait, Kind::replace},
    {"dinterval=", 10, nullptr, Kind::dinterval},
    {"interval=", 9, nullptr, Kind::interval},
    {"daemonize=", 0, nullptr, Kind::daemonize},
    {"nobeep=", 0, nullptr, Kind::nobeep},
    {"htmlFile=", 9, &Settings::htmlFile, Kind::replace},
    {"logFile=", 8, &Settings::logFile, Kind::replace},
    {"htmlFile6=", 10, &Settings::htmlFile6, Kind::replace},
    {"logFile6", 9, &Settings::logFile6, Kind::replace},
    {"quiet=", 0, nullptr, Kind::quiet},
    {"syslog=", 0, nullptr, Kind::syslog},
    {"metricsFile=", 12, &Settings::metricsFile, Kind::replace},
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
    case Kind::quiet:
      return readSwitch(line, "quiet", number, &s.quiet, error);
    case Kind::syslog:
      return readSwitch(line, "syslog", number, &s.syslog, error);
  }
  return true;
}

}  // namespace

bool readConfigFile(const std::string& configFile, Settings& settings, std::string* error) {
  const int fd = openRegular(configFile, O_RDONLY);
  if (fd < 0) {
    if (errno != EINVAL) return true;
    *error = "kelvo: " + configFile + " is not a regular file\n";
    return false;
  }
  // What others may write decides what this user's hooks run, as sshd's
  // StrictModes holds for its files.
  struct stat info;
  if (fstat(fd, &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *error = "kelvo: " + configFile + " is writable by others than its owner (mode " + mode +
             "); refusing to read it\n";
    return false;
  }
  close(fd);
  std::string content;
  if (!readWholeFile(configFile, &content)) return true;
  std::istringstream in(content);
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
      // Every C interface below (the resolver, the shell) would see the
      // value cut at the NUL byte: a target other than the one written.
      if (line.find('\0', std::strlen(match->start)) != std::string::npos) {
        std::string key(match->start);
        if (!key.empty() && key.back() == '=') key.pop_back();
        *error = "kelvo: " + configFile + ": line " + std::to_string(number) + ": the value of " +
                 key + " holds a NUL byte\n";
        return false;
      }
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

bool searchConfigFile(Settings& settings, int argc, std::string* error) {
  if (checkFile(kSystemConfigFile) == FileStatus::readable)
    return readConfigFile(kSystemConfigFile, settings, error);
  if (checkFile(kFallbackConfigFile) == FileStatus::readable) {
    std::cout << "Could not find " << kSystemConfigFile << ". Falling back on "
              << kFallbackConfigFile << std::endl;
    return readConfigFile(kFallbackConfigFile, settings, error);
  }
  if (argc > 1) return true;
  *error = std::string("No ") + kSystemConfigFile +
           " file was found. And no command line arguments is available.\n"
           "Refer to 'man kelvo' or 'kelvo --help' for further information.\n";
  return false;
}
