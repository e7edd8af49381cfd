/*
 * Turns the figures of a reporting period into one HTML page that needs no other file, with
 * styles, bars and SVG written inline. writeReportPage finds the host's name, has gatherEvidence
 * read the failed-probe files, has reportPage build the text in memory, and hands the result to
 * replaceFile. reportPage picks the families seen in the period and joins the sections, which come
 * from helpers that return a string and keep no state between calls. The evidence vector runs
 * parallel to r.latest, index for index, so that list must not change between gathering and
 * rendering. Text from settings, logs and the host passes through escapeHtml on its way into the
 * page.
 */
#include "commands/report_page.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/text.h"
#include "config/family.h"
#include "store/failed_probe_file.h"

namespace {

// The class names here are tied to the markup written below. .scale and .bars share the height of
// 100px and the same upper margin, so that the marks line up with the bars. Green is the
// background of .bar and .strip, and grey and red are laid on it, so time up needs no element of
// its own. The three colours are repeated in the legend in reportPage and must change together
// with it.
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
    ".rtt .loss{fill:#d93a2f}"
    ".met{color:#2e7d46;font-weight:600}.missed{color:#c0392b;font-weight:600}"
    "h3{font-size:1em;margin:1.4em 0 .3em}"
    ".evidence th{text-align:left;font-weight:400;color:#5b6770;padding-left:0}"
    ".evidence td{text-align:left}"
    "pre{background:#f4f6f8;padding:.6em .8em;font-size:.85em;overflow-x:auto}";


// Takes a share, not a percentage: 0.4 becomes "40.000%". The result goes into style attributes as
// a height, where CSS wants a decimal point, so the numeric locale must be one that prints a
// point.
std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f%%", share * 100);
  return text;
}

// Escapes the text but not tag or cls, which therefore have to be literals of this code. A null
// cls leaves the attribute out.
std::string cell(const std::string& tag, const std::string& text, const char* cls = nullptr) {
  return "<" + tag + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" +
         escapeHtml(text) + "</" + tag + ">";
}

// One column for each shown family and one row for each figure. The order of shown fixes the
// columns, so the head and the rows all walk the same vector.
std::string summaryTable(const ReportFigures& r, const std::vector<Family>& shown) {
  std::string out = "<table class=\"summary\"><tr><th></th>";
  for (const Family family : shown) out += cell("th", familyName(family));
  out += "</tr>\n";
  const long long span = r.to - r.from;
  // Appends one whole row to out. value is called once for each shown family and must return a
  // string; cls marks the value cells, not the name in front of them.
  const auto row = [&](const char* name, const auto& value, const char* cls = nullptr) {
    out += "<tr>" + cell("td", name);
    for (const Family family : shown) out += cell("td", value(r.families[indexOf(family)]), cls);
    out += "</tr>\n";
  };
  row("Availability", [](const FamilyFigures& f) { return availabilityText(f.total); }, "big");
  row("Monitored", [](const FamilyFigures& f) { return durationText(f.total.monitored); });
  // The period's length less the monitored time, held at 0 so that monitored time reaching past
  // the range does not print as a negative duration.
  row("Not monitored", [span](const FamilyFigures& f) {
    return durationText(std::max(0LL, span - f.total.monitored));
  });
  row("Outages", [](const FamilyFigures& f) { return std::to_string(f.total.outages); });
  row("Down, total", [](const FamilyFigures& f) { return durationText(f.total.down); });
  row("Down, longest", [](const FamilyFigures& f) { return durationText(f.total.longest); });
  // Without an outage the mean would divide by zero, so a dash stands in its place. The last
  // outage gets the same test, as it has no time to show then.
  row("Down, mean", [](const FamilyFigures& f) {
    return f.total.outages ? durationText(f.total.down / f.total.outages) : std::string("-");
  });
  row("Last outage", [](const FamilyFigures& f) {
    return f.total.outages ? readableTime(f.total.lastOutage) : std::string("-");
  });
  // The titles and formatters come from kQualityRows, which roundTrips uses as well, so a row
  // added there shows up in both tables.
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
// Runs from the top of the scale to its foot and needs kScaleNines + 1 entries, one for each step
// and one for the end. With another count the marks would no longer stand where downHeight puts
// the edge of the red.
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
  // With x in [1, 2), y stays below 1/3, so its square is below 1/9 and each further power shrinks
  // at least ninefold.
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
  // Starts at 1, so a day without figures, or outside the range, is drawn grey from top to bottom.
  double unmonitored = 1;
  double down = 0;  // of the bar, on the scale of nines
  PeriodFigures figures;
};

// day must be the start of a day as forEachPeriod hands it out, since it is also the key into
// f.periods. The two shares add up to at most 1; what is left of the bar shows as green.
DayShares sharesOf(const FamilyFigures& f, time_t day, const ReportFigures& r) {
  DayShares s;
  // Only the part of the day inside the range counts: a report that begins at noon measures its
  // first day against the half that follows. The day's end comes from nextPeriodStart, so no day
  // is assumed to last 86400 seconds.
  const long long length =
      std::min(nextPeriodStart(day, PeriodUnit::day), r.to) - std::max(day, r.from);
  const auto found = f.periods.find(day);
  if (found != f.periods.end()) s.figures = found->second;
  // Guards the division below. The figures are already copied by then, so the caller can still
  // print them.
  if (length <= 0) return s;
  // Held at 1 so that the unmonitored share cannot turn negative. With half the day monitored and
  // 0.1% of that down, the grey part is 0.5, the red 0.5 * 0.4 = 0.2, and 0.3 stays green.
  const double monitored = std::min(1.0, static_cast<double>(s.figures.monitored) / length);
  s.unmonitored = 1 - monitored;
  if (s.figures.monitored > 0)
    s.down = monitored * downHeight(static_cast<double>(s.figures.down) /
                                    static_cast<double>(s.figures.monitored));
  return s;
}

// Draws a tick and a label at equal distances, placed by their distance from the top as in the
// bars.
std::string scale() {
  std::string out = "<div class=\"scale\">";
  // The number of intervals, one less than the labels: six labels give 5, and the marks stand at
  // 0, 20, 40, 60, 80 and 100%. The division below is in whole numbers, so a count that does not
  // divide 100 would shift the marks slightly.
  const int steps = sizeof kScaleLabels / sizeof kScaleLabels[0] - 1;
  for (int i = 0; i <= steps; ++i) {
    const std::string top = "top:" + std::to_string(i * 100 / steps) + "%";
    out += "<i style=\"" + top + "\"></i><span style=\"" + top + "\">" + kScaleLabels[i] +
           "</span>";
  }
  return out + "</div>";
}

// Walks the days twice, because the width of the chart stands in the markup before the first bar
// and depends on how many bars follow.
std::string dayBars(const ReportFigures& r, const FamilyFigures& f) {
  int days = 0;
  forEachPeriod(r.from, r.to, PeriodUnit::day, [&days](time_t) { ++days; });
  // Up to 40 days the bars keep their full width, and one line under them
  // names the first and the last; more share the width of the page, with
  // the two dates at its ends.
  const bool narrow = days <= 40;
  // 24px is the 22px maximum width of .bar and the 2px gap of .bars, so 30 days take 720px. The
  // number has to follow those two styles.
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
    // The bar is stacked from the top: grey for time not monitored, then red, and the green
    // background for the rest. The hover title gives the true figures, since the height of the red
    // is on the scale of nines and cannot be read as a plain share.
    const DayShares s = sharesOf(f, day, r);
    const std::string title = periodName(day, PeriodUnit::day) + ": " +
                              availabilityText(s.figures) + " available, " +
                              std::to_string(s.figures.outages) + " outages";
    out += "<div class=\"bar\" title=\"" + escapeHtml(title) + "\"><div class=\"un\" style=\"height:" +
           percent(s.unmonitored) + "\"></div>";
    // Tested on the real down time, not on the height. A very short outage may have a height of 0
    // and still has to appear through the 2px minimum of .dn, while a day without one must not get
    // an element that this minimum would make visible.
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
  // from is the first slot of the run and to the one after its last, so neighbouring marks meet
  // without a gap.
  const auto mark = [&out](const char* cls, int from, int to) {
    char style[96];
    std::snprintf(style, sizeof style, "left:%.3f%%;width:%.3f%%", from * 100.0 / kSlotsPerDay,
                  (to - from) * 100.0 / kSlotsPerDay);
    out += std::string("<div class=\"") + cls + "\" style=\"" + style + "\"></div>";
  };
  // 0 is up, 1 not monitored, 2 down. Down is tested first, so a slot with even a little down time
  // turns red however much of it was up.
  const auto kind = [slots](int i) {
    if (!slots) return 1;
    if (slots->down[i] > 0) return 2;
    return slots->monitored[i] == 0 ? 1 : 0;
  };
  for (int i = 0; i < kSlotsPerDay;) {
    // The inner loop stops at the first slot of another kind, and j is at least i + 1, so the
    // outer loop moves on in every round.
    const int k = kind(i);
    int j = i + 1;
    while (j < kSlotsPerDay && kind(j) == k) ++j;
    if (k != 0) mark(k == 2 ? "dn" : "un", i, j);
    i = j;
  }
  return out + "</div>";
}

// The strip covers the whole day from 00:00 to 24:00, also where the range begins or ends within
// it. The availability beside it comes from the figures of the day, not from the slots.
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

// One decimal is enough for the coordinates in the drawing and for ceilings below 1 ms.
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
// The lane for loss lies under the band with a gap of 2 units, so the drawing is 48 + 2 + 12 = 62
// units high.
const int kLossHeight = 12;
const int kSlotWidth = 10;

// The drawing is stretched to the size set by the stylesheet without keeping its proportions, so
// its units are not pixels. The lines carry non-scaling-stroke because of that; otherwise their
// thickness would be distorted with the rest. A null day gives an empty drawing, which keeps the
// row's height.
std::string daySvg(const DayQuality* day, double ceiling) {
  const int height = kBandHeight + 2 + kLossHeight;
  std::string out = "<svg viewBox=\"0 0 " + std::to_string(kSlotsPerDay * kSlotWidth) + " " +
                    std::to_string(height) + "\" preserveAspectRatio=\"none\">";
  if (!day) return out + "</svg>";
  // In SVG y grows downwards, so 0 ms lies at 48 and the ceiling at 0. With a ceiling of 50, 20 ms
  // comes to 48 - 19.2 = 28.8. Larger values are cut to the ceiling, or they would leave the
  // drawing at the top.
  const auto y = [ceiling](double ms) {
    return number(kBandHeight - std::min(ms, ceiling) / ceiling * kBandHeight);
  };
  const auto x = [](int slot) { return std::to_string(slot * kSlotWidth); };
  // The slot holds a weighted sum of medians, so this is their weighted mean; a weight of 0 gives
  // 0 rather than a division by zero.
  const auto median = [](const QualitySlot& s) {
    return s.medianWeight > 0 ? s.medianSum / static_cast<double>(s.medianWeight) : 0;
  };
  std::string band, p95, med, loss;
  for (int i = 0; i < kSlotsPerDay;) {
    // A slot without a reply has no round trip to draw. It ends the run, and the next run starts
    // with its own M, so the lines do not bridge the gap.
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
    // For each slot V jumps to its value and H draws across its width. For the first slot of a run
    // V changes nothing, as M already stands at that height.
    for (int k = i; k < j; ++k) {
      const QualitySlot& s = day->slots[k];
      band += "V" + y(s.maxMs) + "H" + x(k + 1);
      p95 += "V" + y(s.p95Ms) + "H" + x(k + 1);
      med += "V" + y(median(s)) + "H" + x(k + 1);
    }
    // Has to go backwards: the pen stands at the right end of the upper edge, and only the way
    // back along the minima encloses the area that Z closes and the style fills.
    for (int k = j - 1; k >= i; --k) band += "V" + y(day->slots[k].minMs) + "H" + x(k);
    band += "Z";
    i = j;
  }
  // A loop of its own over all slots, because a slot that lost everything has no reply and was
  // skipped above, yet needs the tallest mark.
  for (int i = 0; i < kSlotsPerDay; ++i) {
    const QualitySlot& s = day->slots[i];
    if (s.sent <= 0 || s.received >= s.sent) continue;
    const double lost = static_cast<double>(s.sent - s.received) / static_cast<double>(s.sent);
    // At least 3 units, so that one lost packet among many can still be seen. Half lost gives 3 +
    // 0.5 * 9 = 7.5, drawn from 62 - 7.5 = 54.5 down to the lower edge.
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
  // The note names the ceiling in use. Below 1 ms it needs its decimal, or 0.5 would not be told
  // apart from 0 or 1; above that it is rounded to a whole number, which also hides small errors
  // from the repeated multiplication.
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
    // The day's figures are asked for even where it has no slots, so each row has as many cells as
    // the head.
    const QualityFigures q = periodQuality(f, day);
    out += "<tr>" + cell("td", periodName(day, PeriodUnit::day)) + "<td>" +
           daySvg(slots == f.qualitySlots.end() ? nullptr : &slots->second, ceiling) + "</td>";
    for (const QualityRow& quality : kQualityRows) out += cell("td", quality.value(q));
    out += "</tr>\n";
  });
  return out + "</table>\n";
}

// What each cause means, for someone who does not know kelvo.
const char* const kCauseMeaning[kCauseCount] = {
    "this machine's own interface: cable, radio link or address",
    "the router or the local network: the gateway did not answer",
    "the name service: the gateway answered, a target's name did not resolve",
    "the provider: the gateway answered, the targets did not",
    "not known: no gateway to ask, or recorded without a cause",
};

// Prints a row for every cause in kCauses, also where its counts are zero, with two columns for
// each shown family. kCauseMeaning is indexed with indexOf(cause), so its entries must keep the
// order of that index.
std::string causeTable(const ReportFigures& r, const std::vector<Family>& shown) {
  std::string out = "<table class=\"summary\"><tr><th>Cause</th>";
  for (const Family family : shown)
    out += cell("th", std::string(familyName(family)) + " outages") +
           cell("th", std::string(familyName(family)) + " down");
  out += "<th style=\"text-align:left\">Where the fault lay</th></tr>\n";
  for (const Cause cause : kCauses) {
    out += "<tr>" + cell("td", causeName(cause));
    for (const Family family : shown) {
      const PeriodFigures& figures = r.families[indexOf(family)].causes[indexOf(cause)];
      out += cell("td", std::to_string(figures.outages)) + cell("td", durationText(figures.down));
    }
    out += "<td style=\"text-align:left\">" + escapeHtml(kCauseMeaning[indexOf(cause)]) +
           "</td></tr>\n";
  }
  return out + "</table>\n";
}

// Yields exactly two cells in either case, to fit the pairs of columns in contractTable. Where
// nothing was measured there is no verdict, neither met nor missed.
std::string shareCells(const ContractShare& share) {
  return cell("td", share.availability) +
         (share.measured ? cell("td", share.met ? "met" : "not met", share.met ? "met" : "missed")
                         : cell("td", "not monitored"));
}

// One row for each month and shown family. The last argument of contractShare picks the measure,
// false for every outage and true for the provider's share, and the two calls must stay in the
// order of the head.
std::string contractTable(const ReportFigures& r, const std::vector<Family>& shown) {
  std::string out =
      "<p>" +
      escapeHtml("The contract promises " + r.slaText +
                 "% availability per month. Each month is measured twice over the time "
                 "monitored: counting every outage, and counting only the provider's share, "
                 "the outages whose cause is provider or dns.") +
      "</p>\n<table class=\"summary\"><tr><th>Month</th><th>Family</th><th>Every outage</th>"
      "<th></th><th>Provider's share</th><th></th></tr>\n";
  forEachPeriod(r.from, r.to, PeriodUnit::month, [&](time_t month) {
    for (const Family family : shown) {
      const FamilyFigures& f = r.families[indexOf(family)];
      const auto found = f.months.find(month);
      // A month without an entry is judged from an empty ContractMonth, so it still gets its row.
      const ContractMonth figures = found == f.months.end() ? ContractMonth() : found->second;
      out += "<tr>" + cell("td", periodName(month, PeriodUnit::month)) +
             cell("td", familyName(family)) + shareCells(contractShare(figures, r.sla, false)) +
             shareCells(contractShare(figures, r.sla, true)) + "</tr>\n";
    }
  });
  return out + "</table>\n";
}

// What the monitor does, with the settings of this report: the targets,
// how many requests a check sends and how long it waits, when a family
// counts as down, and how the cause of a drop is decided.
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
  // pwait and pint are kept as text and go in as configured. An empty pwait stands for leaving the
  // wait to ping.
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
         "</p>\n<p>" +
         escapeHtml("At each drop kelvo decides once where the fault lies, in this order: link "
                    "when this machine's interface is down, has no carrier or no address; local "
                    "when the gateway does not answer two echo requests sent as to the target; "
                    "dns when the gateway answers and a target given by name does not resolve "
                    "within the wait for a reply; provider when the gateway answers; unknown "
                    "when no gateway is known. (The timing is the one configured as this page "
                    "was made.)") +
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
  // Adds its line only when the list holds fewer entries than the range had, so a complete list
  // gets no such note.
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
         "<th>Duration</th><th>Answered</th><th>Cause</th></tr>\n";
  auto o = r.latest.rbegin();
  auto b = r.latestSilences.rbegin();
  while (o != r.latest.rend() || b != r.latestSilences.rend()) {
    // Takes the silent target when the outages are used up or when it is the later of the two. At
    // the same second the outage comes first. The outer loop guarantees that whichever iterator is
    // read has not reached its end.
    if (b != r.latestSilences.rend() && (o == r.latest.rend() || b->at > o->start)) {
      out += "<tr class=\"silent\">" + cell("td", familyName(b->family)) +
             cell("td", readableTime(b->at)) + cell("td", "(target silent)") +
             cell("td", durationText(b->seconds)) + cell("td", b->target + " silent, fallback answered") +
             cell("td", "") + "</tr>\n";
      ++b;
      continue;
    }
    out += "<tr>" + cell("td", familyName(o->family)) +
           cell("td", readableTime(o->start) + errorBar(o->startBounded, o->start, o->startAfter)) +
           cell("td", o->open ? "(monitor ended)"
                              : readableTime(o->end) + errorBar(o->endBounded, o->end, o->endAfter)) +
           cell("td", durationText(o->end - o->start)) +
           cell("td", o->fromLog ? "(from the log)" : o->target) + cell("td", causeName(o->cause)) +
           "</tr>\n";
    ++o;
  }
  out += "</table>\n";
  if (!r.latestSilences.empty())
    out += "<p class=\"note\">(target silent): a check whose target did not answer while its "
           "fallback did; no outage.</p>\n";
  // The legend for the plus-minus sign appears only if at least one listed edge carries it. Silent
  // targets have no such bound and are not looked at.
  bool bounded = false;
  for (const Outage& each : r.latest) bounded = bounded || each.startBounded || each.endBounded;
  if (bounded)
    out += "<p class=\"note\">" +
           escapeHtml("\xc2\xb1 N s: the edge lies within the N seconds before the time shown, "
                      "as the probes around it tell.") +
           "</p>\n";
  return out;
}

// What the cause of one outage says, with its gateway.
std::string causeSentence(const Outage& o) {
  const std::string gateway = o.gateway.empty() ? "the gateway" : "The gateway " + o.gateway;
  switch (o.cause) {
    case Cause::link:
      return "This machine's own network interface was down, had no carrier or no address: "
             "the fault lay with its cable, radio link or configuration.";
    case Cause::local:
      return gateway + " did not answer either: the fault lay with the router or the way to "
                       "it, inside this network.";
    case Cause::dns:
      return gateway + " answered, but the name of a target did not resolve: the fault lay "
                       "with the name service.";
    case Cause::provider:
      return gateway + " answered, the targets did not: the fault lay beyond the router, "
                       "with the provider.";
    case Cause::unknown: break;
  }
  return o.fromLog ? "The outage comes from the plain log, which names no cause."
                   : "No gateway was known to ask (none set, or no default route), or the "
                     "outage was recorded without a cause: the fault could not be placed.";
}

std::string evidenceRow(const char* name, const std::string& value) {
  return "<tr><th>" + escapeHtml(name) + "</th><td>" + escapeHtml(value) + "</td></tr>";
}

// Uses two sources: the outage itself for what was asked, and the evidence for what the probes
// printed.
std::string evidenceOf(const Outage& o, const OutageEvidence& evidence,
                       const Settings& settings) {
  std::string out = "<h3>" +
                    escapeHtml(std::string(familyName(o.family)) + ": down from " +
                               readableTime(o.start) + (o.open ? " (monitor ended)" : " to " +
                               readableTime(o.end)) + ", " + durationText(o.end - o.start) +
                               ", cause: " + causeName(o.cause)) +
                    "</h3>\n<p>" + escapeHtml(causeSentence(o)) + "</p>\n<table class=\"evidence\">";
  // An outage without a recorded target shows neither of these rows, while the gateway row is
  // printed regardless.
  if (!o.askedTarget.empty()) {
    out += evidenceRow("Target", o.askedTarget);
    out += evidenceRow("Fallback", o.fallbackAsked ? o.askedFallback : "none");
  }
  out += evidenceRow("Gateway asked", o.gateway.empty() ? "none" : o.gateway);
  out += "</table>\n";
  const std::string& file = settings.of(o.family).errfile;
  // Two different cases: no record was matched to this outage, or records were matched but held no
  // output. Both end the entry here, before the block of output is opened.
  if (!evidence.found)
    return out + "<p class=\"note\">" +
           escapeHtml("No record of its failed probes in " + file + ".") + "</p>\n";
  if (evidence.lines.empty())
    return out + "<p class=\"note\">" +
           escapeHtml("Its failed probes printed nothing into " + file + ".") + "</p>\n";
  out += "<p class=\"note\">" + escapeHtml("What the probes printed, from " + file + ":") +
         "</p>\n<pre>";
  for (const std::string& line : evidence.lines) out += escapeHtml(line) + "\n";
  out += "</pre>\n";
  if (evidence.more > 0)
    out += "<p class=\"note\">" +
           escapeHtml("And " + std::to_string(evidence.more) + " more lines in " + file + ".") +
           "</p>\n";
  return out;
}

// The evidence of each listed outage, most recent first; how a drop and
// its cause are decided the page says once, under how the line is checked.
std::string evidenceSection(const ReportFigures& r, const Settings& settings,
                            const std::vector<OutageEvidence>& evidence) {
  std::string out;
  // i and the reverse iterator step back together, so evidence[i] belongs to *o. Decrementing
  // first turns the size into the last index. The test against evidence.size() lets a shorter
  // vector pass, with empty evidence for the outages it does not cover.
  size_t i = r.latest.size();
  for (auto o = r.latest.rbegin(); o != r.latest.rend(); ++o) {
    --i;
    out += evidenceOf(*o, i < evidence.size() ? evidence[i] : OutageEvidence(), settings);
  }
  return out;
}

}  // namespace

// Returns one entry for each outage in r.latest, at the same index, whether or not a record was
// found. Each record goes to the latest outage of its family that had begun by then, provided the
// record is not too late for it.
std::vector<OutageEvidence> gatherEvidence(const ReportFigures& r, const Settings& settings) {
  std::vector<OutageEvidence> evidence(r.latest.size());
  // The listed outages of each family by their start, to find a record's.
  std::vector<std::pair<time_t, size_t>> starts[2];
  for (size_t i = 0; i < r.latest.size(); ++i)
    starts[indexOf(r.latest[i].family)].push_back({r.latest[i].start, i});
  // Sorted by start because the binary search in take depends on it.
  for (auto& family : starts) std::sort(family.begin(), family.end());
  // The longest a drop's check may take after it began: the probes of
  // target, fallback and gateway and the lookups of two names.
  const time_t kLongestCheck = 120;
  const auto take = [&](const FailedProbeRecord& record) {
    // The pair's second part is larger than any index in the list, so the search passes each
    // outage that started up to one second after the record. With starts 100 and 500, a record at
    // 499 goes to the outage of 500, one at 498 to that of 100, and one at 98 to none.
    const auto& list = starts[indexOf(record.family)];
    auto after = std::upper_bound(list.begin(), list.end(),
                                  std::make_pair(record.when + 1, r.latest.size()));
    if (after == list.begin()) return;
    const size_t i = std::prev(after)->second;
    const Outage& o = r.latest[i];
    // For an outage from 100 to 130 the limit is max(130, 220) + 1 = 221: a record at 200 is kept,
    // one at 300 dropped. Without this test, failed probes long after an outage would be added to
    // it.
    if (record.when > std::max(o.end, o.start + kLongestCheck) + 1) return;
    OutageEvidence& kept = evidence[i];
    kept.found = true;
    // The limit applies to the outage as a whole, over all its records, so the first lines in
    // order of reading are kept and later ones are only counted.
    for (const std::string& line : record.lines)
      if (kept.lines.size() < kEvidenceLines)
        kept.lines.push_back(line);
      else
        ++kept.more;
    // record.lines may hold fewer lines than the record had, as the scan is given the same limit.
    // A record of 30 lines that arrives with 20 adds the 10 others here, besides those counted in
    // the loop.
    kept.more += record.lineCount - record.lines.size();
  };
  // Families may share one file. It is listed once, since a second scan would enter its lines
  // twice; take sorts the records by their own family.
  std::vector<std::string> files;
  for (const FamilyConfig& config : settings.families)
    if (!config.errfile.empty() &&
        std::find(files.begin(), files.end(), config.errfile) == files.end())
      files.push_back(config.errfile);
  // What cannot be read leaves the outages without evidence, which the
  // page says for each.
  for (const std::string& file : files) scanFailedProbeRecords(file, kEvidenceLines, take);
  return evidence;
}

// Does no reading or writing of files; what the page shows comes in through the arguments.
// evidence is expected from gatherEvidence for the same r.
std::string reportPage(const ReportFigures& r, const Settings& settings, const std::string& host,
                       const std::vector<OutageEvidence>& evidence) {
  // The sections take their columns and headings from this list, so a family not seen in the
  // period appears in none of the per-family tables.
  std::vector<Family> shown;
  for (const Family family : kFamilies)
    if (r.families[indexOf(family)].seen) shown.push_back(family);
  // Room for the whole page at once, about 2 KiB a day and family and
  // 4 KiB an outage with its evidence: a page grown by doubling would
  // hold its old and its new copy at each step. What is reserved and not
  // written costs no memory.
  const long long days = std::max<long long>(1, (r.to - r.from) / 86400 + 2);
  std::string out;
  out.reserve(static_cast<size_t>(65536 + days * 2048 * static_cast<long long>(shown.size()) +
                                  4096 * static_cast<long long>(r.latest.size())));
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         escapeHtml("Connection availability of " + host) + "</title>\n<style>" + kStyle +
         "</style>\n</head>\n<body>\n";
  out += "<h1>Connection availability</h1>\n<p class=\"sub\">" +
         escapeHtml(host + ", " + readableTime(r.from) + " to " + readableTime(r.to)) +
         "</p>\n";
  // Without monitored time the tables would have no columns, so one sentence replaces them. The
  // closing notes below are still added, as they may explain why figures are missing.
  if (shown.empty()) {
    out += "<p>No monitored time in this period.</p>\n";
  } else {
    out += "<h2>Summary</h2>\n" + summaryTable(r, shown);
    out += "<h2>Where the faults lay</h2>\n" + causeTable(r, shown);
    if (r.hasContract) out += "<h2>Against the contract</h2>\n" + contractTable(r, shown);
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
    if (!r.latest.empty())
      out += "<h2>Evidence of each outage</h2>\n" + evidenceSection(r, settings, evidence);
  }
  // Follows the sections because it concerns the source of all the times above, not a single
  // table.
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

// failure must not be null, since it is written to when the page cannot be replaced. It is left
// for replaceFile to fill, and the outcome of reading the evidence does not affect the result.
bool writeReportPage(const std::string& path, const ReportFigures& figures,
                     const Settings& settings, Failure* failure) {
  struct utsname system;
  // uname returns 0 on success; otherwise system holds nothing usable and a neutral name takes its
  // place.
  const std::string host = uname(&system) == 0 ? system.nodename : "this host";
  const std::vector<OutageEvidence> evidence = gatherEvidence(figures, settings);
  if (replaceFile(path, reportPage(figures, settings, host, evidence), failure)) return true;
  // Joins the path, the failed call and the system's message into one text. call is read here
  // before it is cleared below, so the two lines cannot be swapped.
  failure->text = path + ": " + failure->call + ": " + std::strerror(failure->error);
  failure->call = nullptr;
  return false;
}
