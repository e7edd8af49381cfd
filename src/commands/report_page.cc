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
    ".chart{display:flex;align-items:flex-start}.chart>div:last-child{flex:1 1 auto}"
    ".scale{position:relative;height:100px;width:4.2em;margin:.5em .4em .5em 0;"
    "border-right:1px solid #9aa5ae;color:#5b6770;font-size:.7em;flex:none}"
    ".scale span{position:absolute;right:.4em;transform:translateY(-50%)}"
    ".scale i{position:absolute;right:-1px;width:.35em;border-top:1px solid #9aa5ae}"
    ".bars{display:flex;align-items:flex-end;height:100px;gap:2px;margin:.5em 0}"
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
    ".note{color:#5b6770;font-size:.9em}"
    ".rtt td{padding:.1em .5em}.rtt svg{display:block;width:30em;height:3.6em;"
    "background:#f4f6f8}"
    ".rtt .band{fill:#a9c1dc}.rtt .p95{fill:none;stroke:#5b7fa6;stroke-width:1;"
    "stroke-dasharray:3 2}.rtt .med{fill:none;stroke:#123f7a;stroke-width:1.5}"
    ".rtt .loss{fill:#d93a2f}";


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
  for (const QualityRow& quality : kQualityRows)
    row(quality.title, [&quality](const FamilyFigures& f) {
      return quality.value(qualityPeriodFigures(f.quality));
    });
  return out + "</table>\n";
}

// The bars' scale: the availability of a day's monitored time in nines
// (90% is one, 99.9% three), up to five at the top, so that a day of
// 99.9% stands well below one of 100% and each nine is the same step.
const double kScaleNines = 5;
const char* const kScaleLabels[] = {"99.999%", "99.99%", "99.9%", "99%", "90%", "0%"};

// The decimal logarithm of x above 0, without the maths library, which
// would otherwise be mapped into every process of kelvo, the monitor's
// too, for this alone (half a megabyte of its memory): x is brought into
// [1, 2) by powers of two, and ln there is 2 atanh((x - 1) / (x + 1)),
// whose series has converged to the last bit after twenty terms.
double log10Of(double x) {
  int exponent = 0;
  for (; x < 1; x *= 2) --exponent;
  for (; x >= 2; x /= 2) ++exponent;
  const double y = (x - 1) / (x + 1);
  double power = y;
  double sum = 0;
  for (int k = 1; k < 40; k += 2) {
    sum += power / k;
    power *= y * y;
  }
  const double ln2 = 0.69314718055994530942;
  const double ln10 = 2.30258509299404568402;
  return (2 * sum + exponent * ln2) / ln10;
}

// The share of the bar below the top that a day's unavailability takes.
double downHeight(double down) {
  if (down <= 0) return 0;
  if (down >= 1) return 1;
  const double nines = std::min(kScaleNines, -log10Of(down));
  return 1 - nines / kScaleNines;
}

// Shares of the day's part inside the report's range: the time nobody
// watched, and the part of the rest that the bar shows down.
struct DayShares {
  double unmonitored = 1;
  double down = 0;  // of the bar, on the scale of nines
  PeriodFigures figures;
};

DayShares sharesOf(const FamilyFigures& f, time_t day, const ReportFigures& r) {
  DayShares s;
  const long long length =
      std::min(nextPeriodStart(day, PeriodUnit::day), r.to) - std::max(day, r.from);
  const auto found = f.periods.find(day);
  if (found != f.periods.end()) s.figures = found->second;
  if (length <= 0) return s;
  const double monitored = std::min(1.0, static_cast<double>(s.figures.monitored) / length);
  s.unmonitored = 1 - monitored;
  if (s.figures.monitored > 0)
    s.down = monitored * downHeight(static_cast<double>(s.figures.down) /
                                    static_cast<double>(s.figures.monitored));
  return s;
}

std::string scale() {
  std::string out = "<div class=\"scale\">";
  const int steps = sizeof kScaleLabels / sizeof kScaleLabels[0] - 1;
  for (int i = 0; i <= steps; ++i) {
    const std::string top = "top:" + std::to_string(i * 100 / steps) + "%";
    out += "<i style=\"" + top + "\"></i><span style=\"" + top + "\">" + kScaleLabels[i] +
           "</span>";
  }
  return out + "</div>";
}

std::string dayBars(const ReportFigures& r, const FamilyFigures& f) {
  int days = 0;
  forEachPeriod(r.from, r.to, PeriodUnit::day, [&days](time_t) { ++days; });
  // Up to 40 days the bars keep their full width, and one line under them
  // names the first and the last; more share the width of the page, with
  // the two dates at its ends.
  const bool narrow = days <= 40;
  const std::string width =
      narrow ? " style=\"width:" + std::to_string(days * 24) + "px\"" : std::string();
  std::string out = "<div class=\"chart\">" + scale() + "<div><div class=\"bars\"" + width + ">";
  bool any = false;
  time_t firstDay = 0;
  time_t lastDay = 0;
  forEachPeriod(r.from, r.to, PeriodUnit::day, [&](time_t day) {
    if (!any) firstDay = day;
    any = true;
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
  const std::string first = periodName(firstDay, PeriodUnit::day);
  const std::string last = periodName(lastDay, PeriodUnit::day);
  out += "</div>\n<div class=\"axis\">";
  if (narrow)
    out += cell("span", firstDay == lastDay ? first : first + " to " + last);
  else
    out += cell("span", first) + cell("span", last);
  return out + "</div></div></div>\n";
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

// The least ceiling of 1, 2 or 5 times a power of ten (from 0.1 ms) at or
// above ms.
double ceilingOver(double ms) {
  double ceiling = 0.1;
  while (ceiling < ms && ceiling < 1e7)
    for (const double step : {2.0, 2.5, 2.0})
      if (ceiling < ms) ceiling *= step;
  return ceiling;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// One day of round trips as the smoke of a band from the least to the
// greatest of each slot, the lines of the p95 (dashed) and the median, and
// red marks under it where the slot lost packets, higher the more it lost
// (a quarter of the lane for the least, all of it for everything); nothing
// where no window lay. ceiling is the height of the band in milliseconds, above which the
// band is cut.
const int kBandHeight = 48;
const int kLossHeight = 12;
const int kSlotWidth = 10;

std::string daySvg(const DayQuality* day, double ceiling) {
  const int height = kBandHeight + 2 + kLossHeight;
  std::string out = "<svg viewBox=\"0 0 " + std::to_string(kSlotsPerDay * kSlotWidth) + " " +
                    std::to_string(height) + "\" preserveAspectRatio=\"none\">";
  if (!day) return out + "</svg>";
  const auto y = [ceiling](double ms) {
    return number(kBandHeight - std::min(ms, ceiling) / ceiling * kBandHeight);
  };
  const auto x = [](int slot) { return std::to_string(slot * kSlotWidth); };
  const auto median = [](const QualitySlot& s) {
    return s.medianWeight > 0 ? s.medianSum / static_cast<double>(s.medianWeight) : 0;
  };
  std::string band, p95, med, loss;
  for (int i = 0; i < kSlotsPerDay;) {
    if (!day->slots[i].replied) {
      ++i;
      continue;
    }
    int j = i;
    while (j < kSlotsPerDay && day->slots[j].replied) ++j;
    // The run of slots i to j - 1: the band's upper edge left to right,
    // its lower edge back; each line a step per slot.
    band += "M" + x(i) + "," + y(day->slots[i].maxMs);
    p95 += "M" + x(i) + "," + y(day->slots[i].p95Ms);
    med += "M" + x(i) + "," + y(median(day->slots[i]));
    for (int k = i; k < j; ++k) {
      const QualitySlot& s = day->slots[k];
      band += "V" + y(s.maxMs) + "H" + x(k + 1);
      p95 += "V" + y(s.p95Ms) + "H" + x(k + 1);
      med += "V" + y(median(s)) + "H" + x(k + 1);
    }
    for (int k = j - 1; k >= i; --k) band += "V" + y(day->slots[k].minMs) + "H" + x(k);
    band += "Z";
    i = j;
  }
  for (int i = 0; i < kSlotsPerDay; ++i) {
    const QualitySlot& s = day->slots[i];
    if (s.sent <= 0 || s.received >= s.sent) continue;
    const double lost = static_cast<double>(s.sent - s.received) / static_cast<double>(s.sent);
    const double h = 3 + lost * (kLossHeight - 3);
    loss += "<rect x=\"" + x(i) + "\" y=\"" + number(height - h) + "\" width=\"" +
            std::to_string(kSlotWidth) + "\" height=\"" + number(h) + "\"/>";
  }
  if (!band.empty())
    out += "<path class=\"band\" d=\"" + band + "\"/><path class=\"p95\" d=\"" + p95 +
           "\" vector-effect=\"non-scaling-stroke\"/><path class=\"med\" d=\"" + med +
           "\" vector-effect=\"non-scaling-stroke\"/>";
  if (!loss.empty()) out += "<g class=\"loss\">" + loss + "</g>";
  return out + "</svg>";
}

std::string roundTrips(const ReportFigures& r, const FamilyFigures& f) {
  if (f.quality.sent <= 0) return "<p>No line quality was recorded in this period.</p>\n";
  // One scale for every day, above the largest p95 of a slot.
  double highest = 0;
  for (const auto& day : f.qualitySlots)
    for (const QualitySlot& s : day.second.slots)
      if (s.replied) highest = std::max(highest, s.p95Ms);
  const double ceiling = ceilingOver(highest);
  std::string out =
      "<p class=\"note\">" +
      escapeHtml("In every ten minutes: shaded from the least to the greatest round trip, the "
                 "line of the median and the dashed line of the p95; the scale runs from 0 to " +
                 (ceiling < 1 ? number(ceiling)
                              : std::to_string(static_cast<long long>(ceiling + 0.5))) +
                 " ms, and a greater round trip is cut at its top. Red marks under it show the "
                 "loss, the higher the more was lost.") +
      "</p>\n<table class=\"rtt\"><tr><th>Day</th><th><div class=\"hours\"><span>00:00</span>"
      "<span>06:00</span><span>12:00</span><span>18:00</span><span>24:00</span></div></th>";
  for (const QualityRow& quality : kQualityRows) out += cell("th", quality.title);
  out += "</tr>\n";
  forEachPeriod(r.from, r.to, PeriodUnit::day, [&](time_t day) {
    const auto slots = f.qualitySlots.find(day);
    const QualityFigures q = periodQuality(f, day);
    out += "<tr>" + cell("td", periodName(day, PeriodUnit::day)) + "<td>" +
           daySvg(slots == f.qualitySlots.end() ? nullptr : &slots->second, ceiling) + "</td>";
    for (const QualityRow& quality : kQualityRows) out += cell("td", quality.value(q));
    out += "</tr>\n";
  });
  return out + "</table>\n";
}

// What the monitor does, with the settings of this report: the targets,
// how many requests a check sends and how long it waits, and when a
// family counts as down.
std::string checking(const std::vector<Family>& shown, const Settings& settings) {
  std::string out = "<p>As kelvo is configured here:</p>\n<ul>\n";
  for (const Family family : shown) {
    const FamilyConfig& config = settings.of(family);
    std::string text = std::string(familyName(family)) + ": ";
    if (config.target.empty())
      text += "no target configured now.";
    else
      text += "target " + config.target +
              (config.fallback.empty() ? ", no fallback." : ", fallback " + config.fallback + ".");
    out += cell("li", text) + "\n";
  }
  const std::string wait =
      settings.pwait.empty() ? "as long as ping does by itself (about 10 s for the last reply)"
                             : "up to " + settings.pwait + " s for each reply";
  out += "</ul>\n<p>" +
         escapeHtml("Every " + std::to_string(settings.interval) + " s (every " +
                    std::to_string(settings.dinterval) +
                    " s while a connection is down) a check runs ping with 2 echo requests, " +
                    settings.pint + " s apart, to the target, and waits " + wait +
                    ". When no reply comes back, the fallback is asked the same way; only when "
                    "it too stays silent (or there is no fallback) is the connection counted as "
                    "down, from the start of that check, and it is up again from the start of the "
                    "first probe that gets a reply. The loss and the round trips come from every "
                    "request to the target and the fallback, summed up every " +
                    std::to_string(qualityWindowSeconds(settings)) + " s.") +
         "</p>\n";
  return out;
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
             "<span style=\"background:#c9d0d6\"></span>not monitored</p>\n"
             "<p class=\"note\">The scale is that of the availability of the monitored time, "
             "one step for each nine: the green of a day of 99.9% reaches up to the 99.9% "
             "mark, and red fills the bar above it.</p>\n";
      out += "<h2>" + escapeHtml(name) + ": round trip and loss</h2>\n" + roundTrips(r, f);
      out += "<h2>" + escapeHtml(name) + ": timeline</h2>\n" + timeline(r, f);
    }
    out += "<h2>Outages</h2>\n" + outageList(r);
    out += "<h2>How the line is checked</h2>\n" + checking(shown, settings);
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
