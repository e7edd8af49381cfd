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
};

// A day cut into slots, for the page's timeline: per slot the seconds
// monitored and down.
const int kSlotsPerDay = 144;
struct DaySlots {
  uint16_t monitored[kSlotsPerDay] = {};
  uint16_t down[kSlotsPerDay] = {};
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
  PeriodFigures causes[kCauseCount];              // the total, by cause
  std::map<time_t, ContractMonth> months;         // by month start, with a contract
  std::map<time_t, PeriodFigures> periods;  // by period start
  std::map<time_t, DaySlots> slots;         // by day start, when slots are kept
};

struct ReportFigures {
  time_t from = 0;
  time_t to = 0;
  PeriodUnit unit = PeriodUnit::none;
  FamilyFigures families[2];
  SourceNotes notes;
  std::deque<Outage> latest;  // the most recent outages, when kept
  long long outagesInRange = 0;
  bool hasContract = false;   // sla is set: the months are measured against it
  double sla = 0;             // the availability promised per month, in percent
  std::string slaText;        // as the setting writes it
};

// Sums what readOutages hands on. keepOutages bounds the list of recent
// outages (0 keeps none); slots fills the day slots.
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

// "2 lines skipped in PATH (cut, unknown or out of order)", for the
// history at path.
std::string skippedText(long long skipped, const std::string& path);

// The plain-text report.
std::string reportText(const ReportFigures& figures, const Settings& settings);

#endif
