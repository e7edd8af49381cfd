/*
 * Turns the recorded outages into availability figures and those into the plain-text report.
 * readReportRange checks the command's words and yields a half-open range; gatherReport then gives
 * readOutages a sink of callbacks that clip what arrives to that range and add it to the family's
 * total and, where asked for, to periods, contract months and day slots. reportText only reads the
 * result, so gatherReport has to succeed first. Monitored and down time stay whole seconds until
 * text is written, which is where percentages are worked out, so rounding errors do not add up
 * across periods.
 */
#include "commands/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "base/share.h"
#include "config/setting_values.h"

namespace {

// Reads one end of the range into *when. On refusal *failure names the option and its text. With
// end set, a bare date moves to the next midnight: -until 2026-03-29 becomes the start of
// 2026-03-30, which as an exclusive bound keeps the whole 29th.
bool readBound(const std::string& word, const std::string& text, bool end, time_t* when,
               Failure* failure) {
  bool dateOnly = false;
  if (!parseLocalTime(text, when, &dateOnly)) {
    *failure = {"kelvo: " + word + " " + text +
                    ": not a date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS], local time)\n",
                nullptr, 0};
    return false;
  }
  // A date alone as the end includes that whole day.
  if (end && dateOnly) *when = nextPeriodStart(*when, PeriodUnit::day);
  return true;
}

// Adds the part of [from, to) inside the slots of its days.
void fillSlots(PeriodSplitter& splitter, std::map<time_t, DaySlots>& days, time_t from,
               time_t to, bool down) {
  // A span over midnight arrives as one piece per day, so the slot numbers below are relative to
  // that day's own start. down chooses which of the two arrays is added to.
  splitter.split(from, to, [&](time_t day, time_t a, time_t b) {
    DaySlots& slots = days[day];
    const long long dayLength = nextPeriodStart(day, PeriodUnit::day) - day;
    // Slots are fractions of the day's true length, so a 23-hour day fills
    // its timeline like any other.
    for (time_t t = a; t < b;) {
      // A 24-hour day has slots of 86400 / 144 = 600 s and a 23-hour day slots of 575 s.
      // Multiplying before dividing keeps the fraction until the last step.
      const int slot = static_cast<int>((t - day) * kSlotsPerDay / dayLength);
      const time_t slotEnd = day + (slot + 1) * dayLength / kSlotsPerDay;
      // At least one second is taken per turn, or the loop could stand still. In a day of 23.5
      // hours a slot is 587.5 s: at second 587 the slot is still 0 and its rounded end is 587 too,
      // so without t + 1 nothing would move on.
      const time_t end = std::min<time_t>(b, std::max<time_t>(slotEnd, t + 1));
      uint16_t& cell = down ? slots.down[slot] : slots.monitored[slot];
      // The cell has 16 bits. Spans that overlap add up in it, and the sum stops at 65535 instead
      // of wrapping round to a small number.
      cell = static_cast<uint16_t>(std::min<long long>(cell + (end - t), 65535));
      t = end;
    }
  });
}

// Adds the window to the page's slots of the days it covers.
void fillQualitySlots(PeriodSplitter& splitter, std::map<time_t, DayQuality>& days,
                      const QualitySpan& span) {
  const QualityFigures& q = span.figures;
  // A window without length is taken as one second long, so that b - 1 below does not fall before
  // a.
  const time_t end = std::max(span.end, span.start + 1);
  splitter.split(span.start, end, [&](time_t day, time_t a, time_t b) {
    DayQuality& quality = days[day];
    const long long dayLength = nextPeriodStart(day, PeriodUnit::day) - day;
    const int first = static_cast<int>((a - day) * kSlotsPerDay / dayLength);
    // b is exclusive, so the last second inside decides. On a 24-hour day a window from 00:05 to
    // 00:10 has b - 1 at second 599 and stays in slot 0; b itself, at 600, would put it in slot 1
    // as well.
    const int last = static_cast<int>((b - 1 - day) * kSlotsPerDay / dayLength);
    for (int i = std::max(first, 0); i <= std::min(last, kSlotsPerDay - 1); ++i) {
      QualitySlot& slot = quality.slots[i];
      // Packets are added before the test for replies, so a window in which nothing came back
      // still counts as loss.
      slot.sent += q.sent;
      slot.received += q.received;
      if (!q.replied) continue;
      // The zeros of a fresh slot are no measurement: the first window with replies sets the
      // extremes, and later ones widen them.
      slot.minMs = slot.replied ? std::min(slot.minMs, q.minMs) : q.minMs;
      slot.maxMs = slot.replied ? std::max(slot.maxMs, q.maxMs) : q.maxMs;
      slot.p95Ms = slot.replied ? std::max(slot.p95Ms, q.p95Ms) : q.p95Ms;
      // Medians are weighted by their replies: 20 ms with 30 replies and 40 ms with 10 give (600 +
      // 400) / 40 = 25 ms. A weight of at least 1 keeps the divisor above zero once a window has
      // replied.
      const long long replies = q.received > 0 ? q.received : 1;
      slot.medianSum += q.medianMs * static_cast<double>(replies);
      slot.medianWeight += replies;
      slot.replied = true;
    }
  });
}

// The figures of the period last added to, per family: an outage mostly
// lies in the day of the one before, and a million of them then cost no
// search of the map each.
template <typename Figures>
struct LastPeriod {
  // Zero is a possible period start, so it is the null figures, not this value, that marks the
  // cache as unused.
  time_t start = 0;
  Figures* figures = nullptr;

  // Use one LastPeriod with one map only: on a hit the map passed in is not looked at. The pointer
  // stays good while other periods are added, because std::map does not move its elements; erasing
  // the period would leave it dangling.
  Figures& in(std::map<time_t, Figures>& periods, time_t period) {
    if (!figures || start != period) {
      figures = &periods[period];
      start = period;
    }
    return *figures;
  }
};

// Keeps the most recent items, at most as many as given.
template <typename Item>
void keepLatest(std::deque<Item>& latest, const Item& item, size_t most) {
  // Most recent means last handed in, as nothing is sorted here. With a limit of 0 the list is
  // left untouched.
  if (most == 0) return;
  latest.push_back(item);
  if (latest.size() > most) latest.pop_front();
}

// Text wider than the column comes back whole, so a long value pushes its row out of line rather
// than losing digits. The width is counted in bytes.
std::string padLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string padRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The line quality's columns at the end of a row of -by, with its line
// feed: their heads, or the figures of a period.
const size_t kQualityWidths[] = {8, 9, 9};

// A null pointer asks for the heads. Heads and figures go through the same loop and widths, which
// keeps them aligned. Widths and rows are matched by index, so both arrays and the bound of 3 have
// to change together.
std::string qualityColumns(const QualityFigures* figures) {
  std::string text;
  for (size_t i = 0; i < 3; ++i) {
    const QualityRow& row = kQualityRows[i];
    text += " " + padLeft(figures ? row.value(*figures) : row.column, kQualityWidths[i]);
  }
  return text + "\n";
}

// The summary's label and the width of each family's column, which the
// table of causes shares.
const size_t kLabelWidth = 14;
// The widest value of the summary, a time such as 2026-03-29 14:02:11 +02:00, has 26 characters,
// which leaves two spaces between families.
const size_t kColumnWidth = 28;

// The outages and their seconds per cause and family, in the order of the
// decision.
std::string causeTable(const ReportFigures& r, const std::vector<Family>& shown) {
  // Causes without outages keep their row, with 0 and 00:00:00, so the table has the same shape in
  // each report.
  std::string out = "\nOutages and down time by cause\n" + padRight("", kLabelWidth);
  for (const Family family : shown) out += padLeft(familyName(family), kColumnWidth);
  out += "\n";
  for (const Cause cause : kCauses) {
    out += padRight(causeName(cause), kLabelWidth);
    for (const Family family : shown) {
      const PeriodFigures& figures = r.families[indexOf(family)].causes[indexOf(cause)];
      out += padLeft(std::to_string(figures.outages) + ", " + durationText(figures.down),
                     kColumnWidth);
    }
    out += "\n";
  }
  return out;
}

// Without monitored time the text is the bare "-": there is nothing to call met or not met.
std::string shareText(const ContractShare& share) {
  return share.availability + (share.measured ? share.met ? " met" : " not met" : "");
}

// Each month of the report against the contract, every outage counted and
// only the provider's share.
std::string contractLines(const ReportFigures& r, const std::vector<Family>& shown) {
  // Empty without a contract, so reportText can append the result without asking.
  if (!r.hasContract) return "";
  char row[160];
  std::snprintf(row, sizeof row,
                "\nAgainst the contract's %s%% per month\n%-8s %-6s %-20s %s\n",
                r.slaText.c_str(), "month", "family", "every outage",
                "provider's share (provider, dns)");
  std::string out = row;
  // The walk goes over the calendar, not over the map, so a month in which nothing was recorded
  // gets a row with "-". Months at the edges of the range are judged on the seconds inside it
  // alone.
  forEachPeriod(r.from, r.to, PeriodUnit::month, [&](time_t month) {
    for (const Family family : shown) {
      const FamilyFigures& f = r.families[indexOf(family)];
      const auto found = f.months.find(month);
      const ContractMonth figures = found == f.months.end() ? ContractMonth() : found->second;
      std::snprintf(row, sizeof row, "%-8s %-6s %-20s %s\n",
                    periodName(month, PeriodUnit::month).c_str(), familyName(family),
                    shareText(contractShare(figures, r.sla, false)).c_str(),
                    shareText(contractShare(figures, r.sla, true)).c_str());
      out += row;
    }
  });
  return out;
}

}  // namespace

// Options left empty keep the defaults of *range, so pass a fresh one. False means *failure is set
// and the range may be half filled.
bool readReportRange(const CommandArguments& a, ReportRange* range, Failure* failure) {
  if (!a.by.empty() && !parsePeriodUnit(a.by, &range->unit)) {
    *failure = {"kelvo: -by " + a.by + ": unknown period (day, week or month)\n", nullptr, 0};
    return false;
  }
  if (!a.since.empty()) {
    if (!readBound("-since", a.since, false, &range->since, failure)) return false;
    range->hasSince = true;
  }
  if (!a.until.empty()) {
    if (!readBound("-until", a.until, true, &range->until, failure)) return false;
    range->hasUntil = true;
  }
  // Compared after -until was moved to the end of its day: the same bare date for both options is
  // accepted and means that one day, while two equal times of day are refused because [since,
  // until) would be empty.
  if (range->hasSince && range->hasUntil && range->since >= range->until) {
    *failure = {"kelvo: -since " + a.since + " is not before -until " + a.until + "\n", nullptr,
                0};
    return false;
  }
  return true;
}

// Adds to *r without clearing it, so it needs a fresh ReportFigures. keepOutages limits the two
// lists of recent items but not the counts beside them. If readOutages fails, r->from and r->to
// are not set.
bool gatherReport(const Settings& settings, const ReportRange& range, size_t keepOutages,
                  bool slots, ReportFigures* r, Failure* failure) {
  r->unit = range.unit;
  bool any = false;
  time_t first = 0;
  time_t last = 0;
  // Cuts [a, b) to the range and tells whether it still counts. Instants, where both ends are
  // equal, are allowed for: with a range of [100, 200), one at 150 stays, one at 200 is dropped,
  // and one at 90 becomes a = 100, b = 90 and is dropped too.
  const auto clip = [&range](time_t* a, time_t* b) {
    if (range.hasSince) *a = std::max(*a, range.since);
    if (range.hasUntil) *b = std::min(*b, range.until);
    return *a < *b || (*a == *b && (!range.hasSince || *a >= range.since) &&
                       (!range.hasUntil || *a < range.until));
  };
  // Has to come before reading, since the callbacks consult hasContract to decide whether to fill
  // the months.
  r->hasContract = readSlaPercent(settings.sla, &r->sla);
  r->slaText = settings.sla;
  PeriodSplitter periods(range.unit);
  PeriodSplitter daySplitter(PeriodUnit::day);
  PeriodSplitter monthSplitter(PeriodUnit::month);
  // One per family, because each points into its own family's periods. Monitored spans, outages
  // and silences share it, as they all add to the same map.
  LastPeriod<PeriodFigures> lastPeriods[2];
  OutageSink sink;
  sink.monitored = [&](const Monitored& m) {
    time_t a = m.from;
    time_t b = m.to;
    if (!clip(&a, &b)) return;
    FamilyFigures& f = r->families[indexOf(m.family)];
    f.seen = true;
    f.total.monitored += b - a;
    LastPeriod<PeriodFigures>& lastPeriod = lastPeriods[indexOf(m.family)];
    if (range.unit != PeriodUnit::none)
      periods.split(a, b, [&](time_t p, time_t x, time_t y) {
        lastPeriod.in(f.periods, p).monitored += y - x;
      });
    if (slots) fillSlots(daySplitter, f.slots, a, b, false);
    if (r->hasContract)
      monthSplitter.split(a, b, [&f](time_t p, time_t x, time_t y) { f.months[p].monitored += y - x; });
    // Only monitored spans widen first and last, which stand in for a bound the command did not
    // give. any marks whether the two hold a value yet.
    first = any ? std::min(first, a) : a;
    last = any ? std::max(last, b) : b;
    any = true;
  };
  // An outage is counted once in the total and once under its cause, but once in each period it
  // touches. From 23:50 to 00:20 that is 1 outage of 1800 s in total, and by day one of 600 s and
  // one of 1200 s, so the outages of the rows can add up to more than the total.
  sink.outage = [&](const Outage& o) {
    time_t a = o.start;
    time_t b = o.end;
    if (!clip(&a, &b)) return;
    FamilyFigures& f = r->families[indexOf(o.family)];
    f.seen = true;
    const auto count = [&o](PeriodFigures& p, long long length) {
      p.down += length;
      ++p.outages;
      p.longest = std::max(p.longest, length);
      // The start is the outage's own, not the clipped one, so an outage already running at -since
      // is shown with its true beginning.
      p.lastOutage = std::max(p.lastOutage, o.start);
    };
    count(f.total, b - a);
    count(f.causes[indexOf(o.cause)], b - a);
    if (r->hasContract) {
      const bool providers = providersShare(o.cause);
      monthSplitter.split(a, b, [&f, providers](time_t p, time_t x, time_t y) {
        ContractMonth& month = f.months[p];
        month.down += y - x;
        if (providers) month.providersDown += y - x;
      });
    }
    // Two references at most, so that std::function keeps the piece's
    // lambda in itself instead of allocating it for every outage.
    LastPeriod<PeriodFigures>& lastPeriod = lastPeriods[indexOf(o.family)];
    const auto figuresOf = [&](time_t p) -> PeriodFigures& { return lastPeriod.in(f.periods, p); };
    if (range.unit != PeriodUnit::none)
      periods.split(a, b, [&count, &figuresOf](time_t p, time_t x, time_t y) {
        count(figuresOf(p), y - x);
      });
    if (slots) fillSlots(daySplitter, f.slots, a, b, true);
    ++r->outagesInRange;
    // The list keeps the outage as it arrived, while the figures above use the clipped ends.
    keepLatest(r->latest, o, keepOutages);
  };
  // A silence is an instant: both ends start out equal, and clip answers whether it lies in the
  // range. It raises a count but adds no down time.
  sink.silence = [&](const Silence& b) {
    time_t a = b.at;
    time_t end = b.at;
    if (!clip(&a, &end)) return;
    FamilyFigures& f = r->families[indexOf(b.family)];
    f.seen = true;
    ++f.total.silent;
    LastPeriod<PeriodFigures>& lastPeriod = lastPeriods[indexOf(b.family)];
    // Splitting the empty span [a, a) yields exactly one piece, which serves here to find the
    // period holding a.
    if (range.unit != PeriodUnit::none)
      periods.split(a, a, [&f, &lastPeriod](time_t p, time_t, time_t) {
        ++lastPeriod.in(f.periods, p).silent;
      });
    ++r->silencesInRange;
    keepLatest(r->latestSilences, b, keepOutages);
  };
  // A window counts where its middle lies, in the range and in a period.
  PeriodSplitter qualityPeriods(range.unit);
  PeriodSplitter qualityDays(PeriodUnit::day);
  LastPeriod<QualityPeriod> lastQuality[2];
  // A window is not cut at a boundary, since a median or p95 cannot be divided. From 23:58 to
  // 00:04 its middle is 00:01, so it counts whole in the new day. It does not set seen: a family
  // with windows alone gets no column.
  sink.quality = [&](const QualitySpan& q) {
    const time_t middle = q.start + (q.end - q.start) / 2;
    if ((range.hasSince && middle < range.since) || (range.hasUntil && middle >= range.until))
      return;
    FamilyFigures& f = r->families[indexOf(q.family)];
    LastPeriod<QualityPeriod>& period = lastQuality[indexOf(q.family)];
    addQualityWindow(&f.quality, q.figures);
    const auto addTo = [&](time_t p) {
      addQualityWindow(&period.in(f.qualityPeriods, p), q.figures);
    };
    if (range.unit != PeriodUnit::none)
      qualityPeriods.split(middle, middle, [&addTo](time_t p, time_t, time_t) { addTo(p); });
    // The slots take the window over its full length, on both sides of a midnight, unlike the
    // periods, which go by the middle.
    if (slots) fillQualitySlots(qualityDays, f.qualitySlots, q);
  };
  if (!readOutages(settings, sink, &r->notes, failure)) return false;
  // Set after reading, when first and last are known. Without bounds and without monitored time
  // both stay 0.
  r->from = range.hasSince ? range.since : first;
  r->to = range.hasUntil ? range.until : last;
  return true;
}

// Hours run on past a day: 93784 s gives 26:03:04. From 100 hours on the text grows wider than
// eight characters.
std::string durationText(long long seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string availabilityText(const PeriodFigures& p) {
  if (p.monitored <= 0) return "-";
  char text[32];
  // Rounded down, so that a single lost second never shows as 100.000%.
  const long long upMillis = flooredShare(p.monitored - p.down, p.monitored, 100000);
  // upMillis is in thousandths of a percent. One second lost in 30 days is 2591999 of 2592000, or
  // 99999.96, and is written as 99.999%.
  std::snprintf(text, sizeof text, "%lld.%03lld%%", upMillis / 1000, upMillis % 1000);
  return text;
}

std::string lossText(const QualityFigures& figures) {
  if (figures.sent <= 0) return "-";
  // One packet lost of 200000 is half a thousandth of a percent and is written as 0.001%.
  const long long lost = ceiledShare(figures.sent - figures.received, figures.sent, 100000);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld%%", lost / 1000, lost % 1000);
  return text;
}

// replied decides, not the value, so a measured 0.0 ms is told apart from no answer.
std::string roundTripText(bool replied, double ms) {
  if (!replied) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

// Looks up with find, which adds nothing to the map; a period without windows yields default
// figures.
QualityFigures periodQuality(const FamilyFigures& figures, time_t period) {
  const auto windows = figures.qualityPeriods.find(period);
  return windows == figures.qualityPeriods.end() ? QualityFigures()
                                                 : qualityPeriodFigures(windows->second);
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// QualityRow.
const QualityRow kQualityRows[3] = {
    {"packet loss", "Packet loss", "loss", [](const QualityFigures& q) { return lossText(q); }},
    {"round trip median", "Round trip median", "rtt p50",
     [](const QualityFigures& q) { return roundTripText(q.replied, q.medianMs); }},
    {"round trip p95", "Round trip p95", "rtt p95",
     [](const QualityFigures& q) { return roundTripText(q.replied, q.p95Ms); }},
};

ContractShare contractShare(const ContractMonth& month, double sla, bool providersOnly) {
  ContractShare share;
  PeriodFigures figures;
  figures.monitored = month.monitored;
  figures.down = providersOnly ? month.providersDown : month.down;
  share.availability = availabilityText(figures);
  share.measured = month.monitored > 0;
  // In millionths of a percent, so that an availability right at the
  // contract's (999 of 1000 s against 99.9) is met, whatever binary
  // fraction the percentage becomes. A month has fewer than 10^7 seconds.
  const long long promised = std::llround(sla * 1e6);
  // Both sides are whole numbers, so equality is exact: at 99.9 promised is 99900000, and 999 of
  // 1000 s gives 999 * 100000000 = 99900000 * 1000, which is met. The rounded text in availability
  // plays no part.
  share.met = share.measured &&
              (figures.monitored - figures.down) * 100000000LL >= promised * figures.monitored;
  return share;
}

std::string skippedText(long long skipped, const std::string& path) {
  return std::to_string(skipped) + (skipped == 1 ? " line" : " lines") + " skipped in " + path +
         " (cut, unknown or out of order)";
}

// A family without monitored time, outages or silences in the range is left out of all the tables.
// The notes at the end are written even when no family is shown.
std::string reportText(const ReportFigures& r, const Settings& settings) {
  std::string out;
  std::vector<Family> shown;
  for (const Family family : kFamilies)
    if (r.families[indexOf(family)].seen) shown.push_back(family);
  if (shown.empty()) {
    out += "No monitored time";
    if (r.from != 0 || r.to != 0) out += " between " + readableTime(r.from) + " and " +
                                         readableTime(r.to);
    out += ": nothing in " + settings.historyFile + " or in the plain logs.\n";
  } else {
    out += "Report from " + readableTime(r.from) + " to " + readableTime(r.to) + "\n\n";
    const size_t label = kLabelWidth;
    const size_t column = kColumnWidth;
    // A label longer than its column takes room from the first value's, so
    // that every value still ends where the others do.
    const auto line = [&](const std::string& name, const auto& value) {
      std::string text = padRight(name, label);
      // "round trip median" has 17 characters against a label of 14, so the first value gets 28 -
      // 3 = 25 and still ends at column 42. padRight guarantees at least label characters, so the
      // subtraction cannot wrap, and the min leaves a width of at least 1.
      size_t width = column - std::min(column - 1, text.size() - label);
      for (const Family family : shown) {
        text += padLeft(value(r.families[indexOf(family)]), width);
        width = column;
      }
      out += text + "\n";
    };
    std::string head = padRight("", label);
    for (const Family family : shown) head += padLeft(familyName(family), column);
    out += head + "\n";
    const long long span = r.to - r.from;
    line("monitored", [](const FamilyFigures& f) { return durationText(f.total.monitored); });
    // Overlapping monitored spans can sum to more than the range, hence the floor at zero.
    line("unmonitored", [span](const FamilyFigures& f) {
      return durationText(std::max(0LL, span - f.total.monitored));
    });
    line("outages", [](const FamilyFigures& f) { return std::to_string(f.total.outages); });
    line("target silent", [](const FamilyFigures& f) { return std::to_string(f.total.silent); });
    line("down, total", [](const FamilyFigures& f) { return durationText(f.total.down); });
    line("down, longest", [](const FamilyFigures& f) { return durationText(f.total.longest); });
    line("down, mean", [](const FamilyFigures& f) {
      return f.total.outages ? durationText(f.total.down / f.total.outages) : std::string("-");
    });
    line("availability", [](const FamilyFigures& f) { return availabilityText(f.total); });
    line("last outage", [](const FamilyFigures& f) {
      return f.total.outages ? readableTime(f.total.lastOutage) : std::string("-");
    });
    // The line quality of the windows in the range.
    for (const QualityRow& row : kQualityRows)
      line(row.text, [&row](const FamilyFigures& f) {
        return row.value(qualityPeriodFigures(f.quality));
      });
  }
  if (!shown.empty()) out += causeTable(r, shown) + contractLines(r, shown);
  if (r.unit != PeriodUnit::none && !shown.empty()) {
    const char* unitName = r.unit == PeriodUnit::day ? "day" : r.unit == PeriodUnit::week
                                                                   ? "week of"
                                                                   : "month";
    for (const Family family : shown) {
      const FamilyFigures& f = r.families[indexOf(family)];
      char row[256];
      // The widths here have to match those of the rows below. qualityColumns adds the last three
      // columns and the line feed.
      std::snprintf(row, sizeof row, "\n%s by %s\n%-10s %10s %11s %7s %10s %10s %9s %6s",
                    familyName(family), r.unit == PeriodUnit::day ? "day"
                                           : r.unit == PeriodUnit::week ? "week" : "month",
                    unitName, "monitored", "unmonitored", "outages", "down", "longest",
                    "available", "silent");
      out += row + qualityColumns(nullptr);
      forEachPeriod(r.from, r.to, r.unit, [&](time_t p) {
        const time_t next = nextPeriodStart(p, r.unit);
        // Only the part of the period inside the report counts: if it starts at 22:00, the first
        // day is 7200 s long, and the hours before are not reported as unmonitored.
        const long long length = std::min(next, r.to) - std::max(p, r.from);
        const auto found = f.periods.find(p);
        // A period with nothing recorded still gets its row, with zeros and "-" for the
        // availability.
        const PeriodFigures figures = found == f.periods.end() ? PeriodFigures() : found->second;
        std::snprintf(row, sizeof row, "%-10s %10s %11s %7lld %10s %10s %9s %6lld",
                      periodName(p, r.unit).c_str(), durationText(figures.monitored).c_str(),
                      durationText(std::max(0LL, length - figures.monitored)).c_str(),
                      figures.outages, durationText(figures.down).c_str(),
                      durationText(figures.longest).c_str(), availabilityText(figures).c_str(),
                      figures.silent);
        const QualityFigures q = periodQuality(f, p);
        out += row + qualityColumns(&q);
      });
    }
  }
  if (r.notes.logs)
    out += "\nUntil " + readableTime(r.notes.logsUntil) +
           " the times come from the plain logs, which hold local times without an offset;\n"
           "there a run counts as monitored from its start banner to its last record.\n";
  if (r.notes.skipped > 0) out += "\n" + skippedText(r.notes.skipped, settings.historyFile) + "\n";
  return out;
}

