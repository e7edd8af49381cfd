#include "store/status_file.h"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "base/files.h"

namespace {

// A line after the empty third one: a setting of one family, or one of
// the two intervals.
enum class Shown { target, interval, dinterval, logFile, htmlFile };
struct Field {
  Shown shown;
  int family;  // the index into the view's arrays
};

const Field kFull[] = {{Shown::target, 0},  {Shown::interval, 0}, {Shown::dinterval, 0},
                       {Shown::logFile, 0}, {Shown::htmlFile, 0}, {Shown::target, 1},
                       {Shown::logFile, 1}, {Shown::htmlFile, 1}};
const Field kIpv6Down[] = {{Shown::target, 0},  {Shown::interval, 0}, {Shown::dinterval, 0},
                           {Shown::logFile, 0}, {Shown::htmlFile, 0}, {Shown::target, 1}};
const Field kIpv6Up[] = {{Shown::target, 1},  {Shown::interval, 0}, {Shown::dinterval, 0},
                         {Shown::logFile, 1}, {Shown::htmlFile, 1}};

struct Layout {
  const char* state;  // line 1
  const Field* fields;
  size_t count;
  bool lastLineEnds;           // whether the last line has its line feed
  const char* replaceFailure;  // said when the file cannot be replaced
  bool failureNamesFile;       // the words are followed by the path and "..."
};

// By family index, then down and up.
const Layout kLayouts[2][2] = {
    {{"DOWN", kFull, 8, true, "Could not remove ", true},
     {"UP", kFull, 8, true, "Could not overwrite status file.. ", false}},
    {{"IPv6: DOWN", kIpv6Down, 6, false, "Could not remove ", true},
     {"UP", kIpv6Up, 5, false, "Could not overwrite statFile.. ", false}},
};

std::string fieldText(const Field& field, const StatusView& view) {
  switch (field.shown) {
    case Shown::target: return view.target[field.family];
    case Shown::interval: return std::to_string(view.interval);
    case Shown::dinterval: return std::to_string(view.dinterval);
    case Shown::logFile: return view.logFile[field.family];
    case Shown::htmlFile: return view.htmlFile[field.family];
  }
  return "";
}

// The lines after the third; a family's settings are left empty unless
// shows says it is shown.
std::string fieldLines(const Layout& layout, const StatusView& view, const bool shows[2]) {
  std::string lines;
  for (size_t i = 0; i < layout.count; ++i) {
    const Field& field = layout.fields[i];
    const bool intervals = field.shown == Shown::interval || field.shown == Shown::dinterval;
    if (intervals || shows[field.family]) lines += fieldText(field, view);
    if (i + 1 < layout.count || layout.lastLineEnds) lines += "\n";
  }
  return lines;
}

// The label of each line by its position; lines without one (the empty
// third line, the run-mode note and anything after) are not shown.
const char* const kLabels[] = {
    "Connection is currently: ",
    "Since: ",
    nullptr,
    "Using ip: ",
    "Using interval: ",
    "Using dinterval: ",
    "Logging to: ",
    "HTML duplicating to: ",
    "Using IPv6 ip: ",
    "Logging IPv6 connection to: ",
    "IPv6 log duplicated to: ",
};
const size_t kLabelCount = sizeof kLabels / sizeof kLabels[0];

}  // namespace

StatusView statusViewOf(const std::string& statFile, const FamilyConfig (&families)[2],
                        int interval, int dinterval) {
  StatusView view;
  view.path = statFile;
  for (int i = 0; i < 2; ++i) {
    view.target[i] = families[i].target;
    view.logFile[i] = families[i].logFile;
    view.htmlFile[i] = families[i].htmlFile;
  }
  view.interval = interval;
  view.dinterval = dinterval;
  return view;
}

bool appendFirstRunStatus(const std::string& statFile) {
  FILE* file = openRegularStream(statFile, "a");
  if (!file) return false;
  std::fputs("UP\nJUSTSTARTED\n", file);
  std::fclose(file);
  return true;
}

bool removeStatusFile(const std::string& statFile, Failure* failure) {
  if (std::remove(statFile.c_str()) == 0) return true;
  *failure = {"Could not remove status file\n", "remove()", errno};
  return false;
}

bool writeStartSnapshot(const StatusView& view, FamilyChoice only, Failure* failure) {
  // The start snapshot has every line of the IPv4 ones, the state not yet
  // known.
  const bool shows[2] = {allows(only, Family::ipv4), allows(only, Family::ipv6)};
  const std::string content =
      "UP\nHas not been down\n\n" + fieldLines(kLayouts[0][1], view, shows);
  if (replaceFile(view.path, content, failure)) return true;
  failure->text = "Could not overwrite " + view.path + "...\n";
  return false;
}

void appendRunMode(const std::string& statFile, bool daemonized) {
  appendToFile(statFile, daemonized ? "Daemonized\n" : "Foreground\n");
}

bool writeStatusSnapshot(const StatusView& view, Family family, bool down,
                         const std::string& when, Failure* failure) {
  const Layout& layout = kLayouts[indexOf(family)][down ? 0 : 1];
  // The change snapshots show the settings as they are, whatever the run
  // left out; when carries its own newline, which ends line 2.
  const bool shows[2] = {true, true};
  const std::string content = std::string(layout.state) + "\n" + when + "\n" +
                              fieldLines(layout, view, shows);
  if (replaceFile(view.path, content, failure)) return true;
  failure->text = std::string(layout.replaceFailure) +
                  (layout.failureNamesFile ? view.path + "..." : "") + "\n";
  return false;
}

bool statusSaysDaemonized(const std::string& statFile) {
  std::string content;
  readWholeFile(statFile, &content);
  std::istringstream status(content);
  std::string text;
  while (std::getline(status, text))
    if (text == "Daemonized") return true;
  return false;
}

std::string labelledStatus(const std::string& statFile) {
  std::string content;
  readWholeFile(statFile, &content);
  std::istringstream status(content);
  std::string text;
  std::string report;
  for (size_t index = 0; std::getline(status, text); ++index)
    if (index < kLabelCount && kLabels[index]) report += kLabels[index] + text + "\n";
  return report;
}
