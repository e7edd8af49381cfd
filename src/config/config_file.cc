#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/files.h"
#include "base/text.h"

// KELVO_SYSCONFDIR must be defined as a string literal, since it is joined to the file name by
// literal concatenation.
const char kSystemConfigFile[] = KELVO_SYSCONFDIR "/kelvo.conf";
const char kFallbackConfigFile[] = "/etc/kelvo.conf";

// Checking has a visible effect: the notes collected by examineFile are written out at once, so
// each further call may print them again. The flag passed to it is false for the system path
// alone, compared as text.
FileStatus checkFile(const std::string& path) {
  std::string notes;
  const FileStatus status = examineFile(path, path != kSystemConfigFile, &notes);
  writeMessage(notes);
  return status;
}

namespace {

// append joins repeated lines, so "ip=a" then "ip=b" gives "ab", while with replace the last line
// wins. The other kinds have a parser or a check of their own.
enum class Kind { append, replace, pint, dinterval, interval, daemonize, nobeep, quiet, syslog };

struct Key {
  const char* start;
  // Zero for the switches, whose reader searches the whole line and takes no separate value.
  size_t skip;  // characters before the value
  // Left empty for the numbers and switches, because applyKey names their settings directly.
  TextField field;
  Kind kind;
};

const Family v4 = Family::ipv4;
const Family v6 = Family::ipv6;

// Tested in this order; the first key a line starts with wins. Keys written
// without "=" skip one more character unseen, whatever it is.
const Key kKeys[] = {
    {"ip=", 3, familyField(v4, &FamilyConfig::target), Kind::append},
    {"iface=", 6, commonField(&Settings::iface), Kind::append},
    {"ip6=", 4, familyField(v6, &FamilyConfig::target), Kind::append},
    {"fbip6=", 6, familyField(v6, &FamilyConfig::fallback), Kind::append},
    {"fbip=", 5, familyField(v4, &FamilyConfig::fallback), Kind::append},
    {"cmd4dn", 7, familyField(v4, &FamilyConfig::downHook), Kind::append},
    {"cmd4up", 7, familyField(v4, &FamilyConfig::upHook), Kind::append},
    {"cmd6dn", 7, familyField(v6, &FamilyConfig::downHook), Kind::append},
    {"cmd6up", 7, familyField(v6, &FamilyConfig::upHook), Kind::append},
    {"errfile6", 9, familyField(v6, &FamilyConfig::errfile), Kind::replace},
    {"errfile", 8, familyField(v4, &FamilyConfig::errfile), Kind::replace},
    {"pint=", 5, commonField(&Settings::pint), Kind::pint},
    {"pwait=", 6, commonField(&Settings::pwait), Kind::replace},
    {"dinterval=", 10, {}, Kind::dinterval},
    {"interval=", 9, {}, Kind::interval},
    {"daemonize=", 0, {}, Kind::daemonize},
    {"nobeep=", 0, {}, Kind::nobeep},
    {"htmlFile=", 9, familyField(v4, &FamilyConfig::htmlFile), Kind::replace},
    {"logFile=", 8, familyField(v4, &FamilyConfig::logFile), Kind::replace},
    {"htmlFile6=", 10, familyField(v6, &FamilyConfig::htmlFile), Kind::replace},
    {"logFile6", 9, familyField(v6, &FamilyConfig::logFile), Kind::replace},
    {"quiet=", 0, {}, Kind::quiet},
    {"syslog=", 0, {}, Kind::syslog},
    {"metricsFile=", 12, commonField(&Settings::metricsFile), Kind::replace},
    {"qualityWindow=", 14, commonField(&Settings::qualityWindow), Kind::replace},
    {"gateway=", 8, familyField(v4, &FamilyConfig::gateway), Kind::replace},
    {"gateway6=", 9, familyField(v6, &FamilyConfig::gateway), Kind::replace},
    {"sla=", 4, commonField(&Settings::sla), Kind::replace},
};

// What one reading of a file keeps beside the settings.
struct Reader {
  const std::string& path;
  Settings& settings;
  // These two start empty for every file, so digits collected from one file do not run into those
  // of the next.
  std::string dintervalText;
  std::string intervalText;
};

// The whole line is searched, "false" first, so that a comment after the
// value can still decide ("nobeep=false # true" is false).
bool readSwitch(const std::string& line, const char* name, long number, bool* field,
                Failure* failure) {
  if (line.find("false") != std::string::npos) {
    *field = false;
  } else if (line.find("true") != std::string::npos) {
    *field = true;
  } else {
    // The field keeps its earlier value here. The search is case-sensitive, so "quiet=True" ends
    // up refused.
    failure->text = "Config misspelled at line " + std::to_string(number) + "\n" + name +
                    " must be either true or false\n";
    return false;
  }
  return true;
}

// The private text keeps growing, so a second line adds its digits to the
// first ("interval=1" then "interval=5" gives 15).
bool readInteger(std::string& text, const std::string& value, const char* shownName,
                 const std::string& where, int* field, Failure* failure) {
  text += value;
  // The letter test covers all the text gathered so far, and the field is written only once that
  // has passed.
  if (containsLetter(text)) {
    failure->text = std::string("The value of ") + shownName + " must be of type integer\nEdit " + where;
    return false;
  }
  *field = std::atoi(text.c_str());
  return true;
}

// Applies one setting line; false with the message when the value is
// refused.
bool applyKey(Reader& reader, const Key& key, const std::string& line, long number,
              Failure* failure) {
  Settings& s = reader.settings;
  // A line no longer than the skip gives an empty value, where substr alone would throw if the
  // start lay past the end. "cmd4up" has 6 characters and a skip of 7, so it gives "", and
  // "cmd4up=x" gives "x".
  const std::string value = line.size() > key.skip ? line.substr(key.skip) : "";
  const std::string where = reader.path + " at line " + std::to_string(number) + ".\n";
  switch (key.kind) {
    case Kind::append:
      textOf(s, key.field) += value;
      return true;
    case Kind::replace:
      textOf(s, key.field) = value;
      return true;
    case Kind::pint:
      // Stored before the test, so a refused value remains in the settings after the failure.
      s.pint = value;
      if (!containsLetter(value)) return true;
      failure->text =
          "The value of pint must not contain anything but decimal numbers\nPlease edit " +
          where + "Aborting...\n";
      return false;
    case Kind::dinterval:
      return readInteger(reader.dintervalText, value, "-dinterval", where, &s.dinterval, failure);
    case Kind::interval:
      return readInteger(reader.intervalText, value, "'interval'", where, &s.interval, failure);
    case Kind::daemonize:
      return readSwitch(line, "daemonize", number, &s.daemonize, failure);
    case Kind::nobeep:
      return readSwitch(line, "nobeep", number, &s.nobeep, failure);
    case Kind::quiet:
      return readSwitch(line, "quiet", number, &s.quiet, failure);
    case Kind::syslog:
      return readSwitch(line, "syslog", number, &s.syslog, failure);
  }
  return true;
}

}  // namespace

bool readConfigFile(const std::string& configFile, Settings& settings, Failure* failure) {
  const int fd = openRegular(configFile, O_RDONLY);
  if (fd < 0) {
    // EINVAL is taken to mean that the path is no regular file, which is an error. Any other
    // failure to open, such as a missing file, counts as nothing to read and leaves the settings
    // as they were. errno has to be tested before another call can change it.
    if (errno != EINVAL) return true;
    failure->text = "kelvo: " + configFile + " is not a regular file\n";
    return false;
  }
  // What others may write decides what this user's hooks run, as sshd's
  // StrictModes holds for its files.
  struct stat info;
  // Either write bit is enough to refuse: mode 0644 passes, 0664 and 0646 do not.
  if (fstat(fd, &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    // The mask leaves at most four octal digits, so with the closing NUL the text fits.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    failure->text = "kelvo: " + configFile + " is writable by others than its owner (mode " +
                    mode + "); refusing to read it\n";
    return false;
  }
  close(fd);
  std::string content;
  if (!readWholeFile(configFile, &content)) return true;
  std::istringstream in(content);
  Reader reader{configFile, settings, "", ""};
  long number = 0;
  // getline also delivers a last line that has no newline. Numbers start at 1 and count blank and
  // comment lines, so a message gives the line an editor shows.
  for (std::string line; std::getline(in, line);) {
    ++number;
    const Key* match = nullptr;
    // Stopping at the first match makes the table order matter: "errfile6" must precede "errfile",
    // or "errfile6=x" would match the shorter key, skip 8 characters and store "=x" as the IPv4
    // name.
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
        // Keys written with "=" lose it for the message, so "ip=" is shown as "ip".
        if (!key.empty() && key.back() == '=') key.pop_back();
        failure->text = "kelvo: " + configFile + ": line " + std::to_string(number) +
                        ": the value of " + key + " holds a NUL byte\n";
        return false;
      }
      if (!applyKey(reader, *match, line, number, failure)) return false;
      continue;
    }
    // Reached when no key matched. A line beginning with a space is passed over like a comment,
    // even if a key follows the space; one beginning with a tab is refused as unknown.
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    failure->text = "Unknown argument: " + line + "\n in config file at line " +
                    std::to_string(number) + "\n";
    return false;
  }
  return true;
}

bool searchConfigFile(Settings& settings, int argc, Failure* failure) {
  // A readable system file settles the search: if its content is refused, that failure is returned
  // and the fallback path is not tried.
  if (checkFile(kSystemConfigFile) == FileStatus::readable)
    return readConfigFile(kSystemConfigFile, settings, failure);
  if (checkFile(kFallbackConfigFile) == FileStatus::readable) {
    writeMessage(std::string("Could not find ") + kSystemConfigFile + ". Falling back on " +
                 kFallbackConfigFile + "\n");
    return readConfigFile(kFallbackConfigFile, settings, failure);
  }
  // argc counts the program name, so more than 1 means at least one word was given. The run may
  // then go on without a file, with the settings untouched; with no words it ends with the message
  // below.
  if (argc > 1) return true;
  failure->text = std::string("No ") + kSystemConfigFile +
                  " file was found. And no command line arguments is available.\n"
                  "Refer to 'man kelvo' or 'kelvo --help' for further information.\n";
  return false;
}
