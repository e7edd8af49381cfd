// -report: availability per family for the whole history or a period, with
// one row per day, week or month when asked, as text or as a page.
#ifndef KELVO_COMMANDS_REPORT_H
#define KELVO_COMMANDS_REPORT_H

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "commands/outage_source.h"
#include "commands/period.h"
#include "config/command_line.h"
#include "config/settings.h"
#include "monitor/quality_window.h"
#include "store/cause.h"

// The bounds the words gave, checked: an unparseable date, -since after
// -until or an unknown -by word is a one-line refusal.
struct ReportRange {
  bool hasSince = false;
  bool hasUntil = false;
  time_t since = 0;
  time_t until = 0;
  PeriodUnit unit = PeriodUnit::none;
};
bool readReportRange(const CommandArguments& arguments, ReportRange* range, Failure* failure);

// Seconds and counts of one family over one period.
struct PeriodFigures {
  long long monitored = 0;
  long long down = 0;
  long long outages = 0;
  long long longest = 0;
  time_t lastOutage = 0;  // the start of the latest, when outages > 0
  long long silent = 0;   // checks whose target alone was silent: no outage
};

// A day cut into slots, for the page's timeline: per slot the seconds
// monitored and down.
const int kSlotsPerDay = 144;
struct DaySlots {
  uint16_t monitored[kSlotsPerDay] = {};
  uint16_t down[kSlotsPerDay] = {};
};

// The line quality of the windows in one of the page's slots: every
// window that covers part of the slot counts in it whole.
struct QualitySlot {
  long long sent = 0;
  long long received = 0;
  bool replied = false;
  double minMs = 0;
  double maxMs = 0;
  double p95Ms = 0;          // the largest of the windows'
  double medianSum = 0;      // the windows' medians, each times its replies
  long long medianWeight = 0;
};
struct DayQuality {
  QualitySlot slots[kSlotsPerDay];
};

// One month measured against the contract: the seconds monitored, down,
// and down by the provider's share of causes (provider and dns).
struct ContractMonth {
  long long monitored = 0;
  long long down = 0;
  long long providersDown = 0;
};

struct FamilyFigures {
  bool seen = false;
  PeriodFigures total;
  PeriodFigures causes[kCauseCount];       // the total, by cause
  std::map<time_t, ContractMonth> months;  // by month start, with a contract
  std::map<time_t, PeriodFigures> periods;  // by period start
  std::map<time_t, DaySlots> slots;         // by day start, when slots are kept
  // The line quality of the windows whose middle lies in the range, and
  // in each period; by day, in slots, when slots are kept.
  QualityPeriod quality;
  std::map<time_t, QualityPeriod> qualityPeriods;
  std::map<time_t, DayQuality> qualitySlots;
};

struct ReportFigures {
  time_t from = 0;
  time_t to = 0;
  PeriodUnit unit = PeriodUnit::none;
  FamilyFigures families[2];
  SourceNotes notes;
  std::deque<Outage> latest;  // the most recent outages, when kept
  long long outagesInRange = 0;
  std::deque<Silence> latestSilences;  // and the most recent silent targets
  long long silencesInRange = 0;
  bool hasContract = false;   // sla is set: the months are measured against it
  double sla = 0;             // the availability promised per month, in percent
  std::string slaText;        // as the setting writes it
};

// Sums what readOutages hands on. keepOutages bounds the lists of recent
// outages and of silent targets (0 keeps none); slots fills the day slots.
bool gatherReport(const Settings& settings, const ReportRange& range, size_t keepOutages,
                  bool slots, ReportFigures* figures, Failure* failure);

// The availability in percent with three decimals, or "-" without
// monitored time.
std::string availabilityText(const PeriodFigures& figures);

// The month's availability counting every outage, or only those of the
// provider's share; "-" without monitored time.
struct ContractShare {
  std::string availability;
  bool measured = false;  // there was monitored time
  bool met = false;       // the availability reaches the contract's
};
ContractShare contractShare(const ContractMonth& month, double sla, bool providersOnly);
// hh:mm:ss with the hours not reduced to days.
std::string durationText(long long seconds);

// The loss of what was sent in percent with three decimals, rounded up so
// that one packet lost never shows as 0.000%, or "-" when nothing was sent.
std::string lossText(const QualityFigures& figures);
// Milliseconds with one decimal and " ms", or "-" without replies.
std::string roundTripText(bool replied, double ms);

// The line quality of the windows in one of the family's periods (nothing
// sent when none lay there).
QualityFigures periodQuality(const FamilyFigures& figures, time_t period);

// The figures of the line quality that the summary has as rows and a row
// of -by or of the page as columns, in this order: the loss, the median
// and the p95; each with its name in the text, its title on the page and
// its column's head in -by.
struct QualityRow {
  const char* text;
  const char* title;
  const char* column;
  std::string (*value)(const QualityFigures& figures);
};
extern const QualityRow kQualityRows[3];

// "2 lines skipped in PATH (cut, unknown or out of order)", for the
// history at path.
std::string skippedText(long long skipped, const std::string& path);

// The plain-text report.
std::string reportText(const ReportFigures& figures, const Settings& settings);

#endif
