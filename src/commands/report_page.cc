#include "commands/report_page.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/text.h"
#include "config/family.h"

namespace {

const char kStyle[] =
    "body{font-family:Helvetica,Arial,sans-serif;color:#1d2733;margin:2em auto;max-width:60em;"
    "padding:0 1em;line-height:1.4}"
    "h1{font-size:1.6em;margin-bottom:.1em}h2{font-size:1.15em;margin-top:1.8em;"
    "border-bottom:1px solid #d5dbe1;padding-bottom:.2em}"
    ".sub{color:#5b6770;margin-top:0}"
    "table{border-collapse:collapse}td,th{padding:.25em .8em;text-align:right}"
    "th{font-weight:600;color:#3a4650}td:first-child,th:first-child{text-align:left}"
    ".summary td,.summary th{border-bottom:1px solid #e7ebef}"
    ".big{font-size:1.3em;font-weight:600}"
    ".bars{display:flex;align-items:flex-end;height:110px;gap:2px;margin:.5em 0}"
    ".bar{flex:1 1 0;max-width:22px;min-width:2px;height:100px;display:flex;"
    "flex-direction:column;background:#2e9d57}"
    ".bar .un{background:#c9d0d6}.bar .dn{background:#d93a2f;min-height:2px}"
    ".axis{display:flex;justify-content:space-between;color:#5b6770;font-size:.8em}"
    ".legend span{display:inline-block;width:.9em;height:.9em;vertical-align:-.1em;"
    "margin:0 .3em 0 1em}"
    ".timeline td{padding:.1em .5em}.strip{position:relative;width:30em;height:.9em;"
    "background:#2e9d57}.strip div{position:absolute;top:0;bottom:0}"
    ".strip .un{background:#c9d0d6}.strip .dn{background:#d93a2f;min-width:2px}"
    ".hours{display:flex;justify-content:space-between;width:30em;color:#5b6770;"
    "font-weight:400}.hours span{font-size:.75em}"
    ".outages td{font-variant-numeric:tabular-nums;border-bottom:1px solid #f0f2f4}"
    ".outages .silent td{color:#5b6770;font-style:italic}"
    ".note{color:#5b6770;font-size:.9em}";


std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f%%", share * 100);
  return text;
}

std::string cell(const std::string& tag, const std::string& text, const char* cls = nullptr) {
  return "<" + tag + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" +
         escapeHtml(text) + "</" + tag + ">";
}

std::string summaryTable(const ReportFigures& r, const std::vector<Family>& shown) {
  std::string out = "<table class=\"summary\"><tr><th></th>";
  for (const Family family : shown) out += cell("th", familyName(family));
  out += "</tr>\n";
  const long long span = r.to - r.from;
  const auto row = [&](const char* name, const auto& value, const char* cls = nullptr) {
    out += "<tr>" + cell("td", name);
    for (const Family family : shown) out += cell("td", value(r.families[indexOf(family)]), cls);
    out += "</tr>\n";
  };
  row("Availability", [](const FamilyFigures& f) { return availabilityText(f.total); }, "big");
  row("Monitored", [](const FamilyFigures& f) { return durationText(f.total.monitored); });
  row("Not monitored", [span](const FamilyFigures& f) {
    return durationText(std::max(0LL, span - f.total.monitored));
  });
  row("Outages", [](const FamilyFigures& f) { return std::to_string(f.total.outages); });
  row("Down, total", [](const FamilyFigures& f) { return durationText(f.total.down); });
  row("Down, longest", [](const FamilyFigures& f) { return durationText(f.total.longest); });
  row("Down, mean", [](const FamilyFigures& f) {
    return f.total.outages ? durationText(f.total.down / f.total.outages) : std::string("-");
  });
  row("Last outage", [](const FamilyFigures& f) {
    return f.total.outages ? readableTime(f.total.lastOutage) : std::string("-");
  });
  return out + "</table>\n";
}

// Shares of the day's part inside the report's range.
struct DayShares {
  double up = 0, down = 0, unmonitored = 1;
  PeriodFigures figures;
};

DayShares sharesOf(const FamilyFigures& f, time_t day, const ReportFigures& r) {
  DayShares s;
  const long long length =
      std::min(nextPeriodStart(day, PeriodUnit::day), r.to) - std::max(day, r.from);
  const auto found = f.periods.find(day);
  if (found != f.periods.end()) s.figures = found->second;
  if (length <= 0) return s;
  s.down = static_cast<double>(s.figures.down) / length;
  s.up = static_cast<double>(s.figures.monitored - s.figures.down) / length;
  s.unmonitored = std::max(0.0, 1 - s.up - s.down);
  return s;
}

std::string dayBars(const ReportFigures& r, const FamilyFigures& f) {
  int days = 0;
  forEachPeriod(r.from, r.to, PeriodUnit::day, [&days](time_t) { ++days; });
  // Up to 40 days the bars keep their full width and the dates under them
  // stand at their ends; more share the width of the page.
  const std::string width =
      days <= 40 ? " style=\"width:" + std::to_string(days * 24) + "px\"" : std::string();
  std::string out = "<div class=\"bars\"" + width + ">";
  time_t firstDay = 0;
  time_t lastDay = 0;
  forEachPeriod(r.from, r.to, PeriodUnit::day, [&](time_t day) {
    if (firstDay == 0) firstDay = day;
    lastDay = day;
    const DayShares s = sharesOf(f, day, r);
    const std::string title = periodName(day, PeriodUnit::day) + ": " +
                              availabilityText(s.figures) + " available, " +
                              std::to_string(s.figures.outages) + " outages";
    out += "<div class=\"bar\" title=\"" + escapeHtml(title) + "\"><div class=\"un\" style=\"height:" +
           percent(s.unmonitored) + "\"></div>";
    if (s.figures.down > 0) out += "<div class=\"dn\" style=\"height:" + percent(s.down) + "\"></div>";
    out += "</div>";
  });
  out += "</div>\n<div class=\"axis\"" + width + ">" + cell("span", periodName(firstDay, PeriodUnit::day)) +
         cell("span", periodName(lastDay, PeriodUnit::day)) + "</div>\n";
  return out;
}

// Runs of slots of one kind become one mark each.
std::string strip(const DaySlots* slots) {
  std::string out = "<div class=\"strip\">";
  const auto mark = [&out](const char* cls, int from, int to) {
    char style[96];
    std::snprintf(style, sizeof style, "left:%.3f%%;width:%.3f%%", from * 100.0 / kSlotsPerDay,
                  (to - from) * 100.0 / kSlotsPerDay);
    out += std::string("<div class=\"") + cls + "\" style=\"" + style + "\"></div>";
  };
  const auto kind = [slots](int i) {
    if (!slots) return 1;
    if (slots->down[i] > 0) return 2;
    return slots->monitored[i] == 0 ? 1 : 0;
  };
  for (int i = 0; i < kSlotsPerDay;) {
    const int k = kind(i);
    int j = i + 1;
    while (j < kSlotsPerDay && kind(j) == k) ++j;
    if (k != 0) mark(k == 2 ? "dn" : "un", i, j);
    i = j;
  }
  return out + "</div>";
}

std::string timeline(const ReportFigures& r, const FamilyFigures& f) {
  std::string out =
      "<table class=\"timeline\"><tr><th>Day</th><th><div class=\"hours\"><span>00:00</span>"
      "<span>06:00</span><span>12:00</span><span>18:00</span><span>24:00</span></div></th>"
      "<th>Available</th></tr>\n";
  forEachPeriod(r.from, r.to, PeriodUnit::day, [&](time_t day) {
    const auto found = f.slots.find(day);
    const DayShares s = sharesOf(f, day, r);
    out += "<tr>" + cell("td", periodName(day, PeriodUnit::day)) + "<td>" +
           strip(found == f.slots.end() ? nullptr : &found->second) + "</td>" +
           cell("td", availabilityText(s.figures)) + "</tr>\n";
  });
  return out + "</table>\n";
}

// "± 3 s": the width of the interval before the edge in which it lies,
// rounded up; nothing where no bound is known.
std::string errorBar(bool bounded, time_t edge, long long after) {
  if (!bounded) return "";
  const long long millis = std::max(0LL, static_cast<long long>(edge) * 1000 - after);
  return " \xc2\xb1 " + std::to_string((millis + 999) / 1000) + " s";
}

// The outages and the silent targets together, the most recent first; a
// silent target is no outage and is marked apart.
std::string outageList(const ReportFigures& r) {
  std::string out;
  if (r.latest.empty() && r.latestSilences.empty())
    return "<p>No outages in this period.</p>\n";
  const auto mostRecent = [&out](size_t shown, long long all, const char* what) {
    if (static_cast<long long>(shown) < all)
      out += "<p class=\"note\">" +
             escapeHtml("The " + std::to_string(shown) + " most recent of " +
                        std::to_string(all) + " " + what + ".") +
             "</p>\n";
  };
  mostRecent(r.latest.size(), r.outagesInRange, "outages");
  mostRecent(r.latestSilences.size(), r.silencesInRange, "silent targets");
  out += "<table class=\"outages\"><tr><th>Family</th><th>Down from</th><th>Up at</th>"
         "<th>Duration</th><th>Answered</th></tr>\n";
  auto o = r.latest.rbegin();
  auto b = r.latestSilences.rbegin();
  while (o != r.latest.rend() || b != r.latestSilences.rend()) {
    if (b != r.latestSilences.rend() && (o == r.latest.rend() || b->at > o->start)) {
      out += "<tr class=\"silent\">" + cell("td", familyName(b->family)) +
             cell("td", readableTime(b->at)) + cell("td", "(target silent)") +
             cell("td", durationText(b->seconds)) + cell("td", b->target + " silent, fallback answered") +
             "</tr>\n";
      ++b;
      continue;
    }
    out += "<tr>" + cell("td", familyName(o->family)) +
           cell("td", readableTime(o->start) + errorBar(o->startBounded, o->start, o->startAfter)) +
           cell("td", o->open ? "(monitor ended)"
                              : readableTime(o->end) + errorBar(o->endBounded, o->end, o->endAfter)) +
           cell("td", durationText(o->end - o->start)) +
           cell("td", o->fromLog ? "(from the log)" : o->target) + "</tr>\n";
    ++o;
  }
  out += "</table>\n";
  if (!r.latestSilences.empty())
    out += "<p class=\"note\">(target silent): a check whose target did not answer while its "
           "fallback did; no outage.</p>\n";
  bool bounded = false;
  for (const Outage& each : r.latest) bounded = bounded || each.startBounded || each.endBounded;
  if (bounded)
    out += "<p class=\"note\">" +
           escapeHtml("\xc2\xb1 N s: the edge lies within the N seconds before the time shown, "
                      "as the probes around it tell.") +
           "</p>\n";
  return out;
}

}  // namespace

std::string reportPage(const ReportFigures& r, const Settings& settings,
                       const std::string& host) {
  std::vector<Family> shown;
  for (const Family family : kFamilies)
    if (r.families[indexOf(family)].seen) shown.push_back(family);
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    escapeHtml("Connection availability of " + host) + "</title>\n<style>" +
                    kStyle + "</style>\n</head>\n<body>\n";
  out += "<h1>Connection availability</h1>\n<p class=\"sub\">" +
         escapeHtml(host + ", " + readableTime(r.from) + " to " + readableTime(r.to)) +
         "</p>\n";
  if (shown.empty()) {
    out += "<p>No monitored time in this period.</p>\n";
  } else {
    out += "<h2>Summary</h2>\n" + summaryTable(r, shown);
    for (const Family family : shown) {
      const FamilyFigures& f = r.families[indexOf(family)];
      const std::string name = familyName(family);
      out += "<h2>" + escapeHtml(name) + ": availability per day</h2>\n" + dayBars(r, f) +
             "<p class=\"legend\"><span style=\"background:#2e9d57\"></span>up"
             "<span style=\"background:#d93a2f\"></span>down"
             "<span style=\"background:#c9d0d6\"></span>not monitored</p>\n";
      out += "<h2>" + escapeHtml(name) + ": timeline</h2>\n" + timeline(r, f);
    }
    out += "<h2>Outages</h2>\n" + outageList(r);
  }
  if (r.notes.logs)
    out += "<p class=\"note\">" +
           escapeHtml("Until " + readableTime(r.notes.logsUntil) +
                      " the times come from the plain logs, which hold local times without "
                      "an offset.") +
           "</p>\n";
  if (r.notes.skipped > 0)
    out += "<p class=\"note\">" + escapeHtml(skippedText(r.notes.skipped, settings.historyFile) + ".") +
           "</p>\n";
  out += "<p class=\"note\">" + escapeHtml(std::string("Made by ") + kVersionText) +
         "</p>\n</body>\n</html>\n";
  return out;
}

bool writeReportPage(const std::string& path, const ReportFigures& figures,
                     const Settings& settings, Failure* failure) {
  struct utsname system;
  const std::string host = uname(&system) == 0 ? system.nodename : "this host";
  if (replaceFile(path, reportPage(figures, settings, host), failure)) return true;
  failure->text = path + ": " + failure->call + ": " + std::strerror(failure->error);
  failure->call = nullptr;
  return false;
}
