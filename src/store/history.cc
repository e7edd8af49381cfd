#include "store/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/files.h"

namespace {

const char* const kWords[] = {"start", "down", "up", "stop", "alive", "sleep", "quality",
                              "silent"};

std::string cleanField(const std::string& text) {
  std::string clean = text;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return clean;
}

// The reader walks each line once, parsing every field where it lies: a
// history of a million outages is millions of lines, and splitting them
// into fields first (a search per field) and parsing the fields after cost
// the report most of its time. Every line handed to parseAt ends in a line
// feed that the caller guarantees, so the loops stop at that byte and need
// no bound of their own. Numbers and targets are read eight bytes at a
// time, which may read up to seven bytes past the line feed: the buffers
// hold kPadding bytes after it, and what lies there changes no result.

// A field ends at a tab, or with its line at the line feed.
inline bool fieldEnds(char c) { return c == '\t' || c == '\n'; }

// Moves p past the tab after a field; false when the line ends there
// instead, so that a field the kind requires is missing.
inline bool nextField(const char*& p) {
  if (*p != '\t') return false;
  ++p;
  return true;
}

// The reader's buffers hold this many bytes after the last line feed, so
// that a number may be read eight bytes at a time from anywhere before it.
const size_t kPadding = 8;

// The eight bytes at p as one word, the first in the lowest byte: one load,
// turned on a machine that keeps the highest byte first.
inline uint64_t eightBytes(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The high bit of each byte of the word that is zero: exact for every
// byte, since no sum below carries from one byte into the next.
inline uint64_t zeroBytes(uint64_t word) {
  const uint64_t low = 0x7F7F7F7F7F7F7F7FULL;
  return ~(word | ((word & low) + low)) & ~low;
}

// Moves p to the end of its field, eight bytes at a time: a target is
// passed over without a branch per byte. It stops at the line feed, so
// it reads no further than the padding after it.
inline void skipField(const char*& p) {
  const uint64_t tabs = 0x0909090909090909ULL;
  const uint64_t feeds = 0x0A0A0A0A0A0A0A0AULL;
  for (;;) {
    const uint64_t word = eightBytes(p);
    const uint64_t ends = zeroBytes(word ^ tabs) | zeroBytes(word ^ feeds);
    if (ends != 0) {
      p += __builtin_ctzll(ends) / 8;
      return;
    }
    p += 8;
  }
}

// The first length (at most 8) bytes of text as eightBytes reads them, and
// the mask that keeps them: a word or a tag's name is compared at once.
constexpr uint64_t wordOf(const char* text, int length) {
  uint64_t word = 0;
  for (int i = length - 1; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(text[i]);
  return word;
}
constexpr uint64_t maskOf(int length) { return length >= 8 ? ~0ULL : (1ULL << (8 * length)) - 1; }

// Whether the length bytes at p, which lie before the line's feed, are the
// word (at most 8 bytes).
inline bool isWord(const char* p, size_t length, const char* word, int size) {
  return length == static_cast<size_t>(size) &&
         (eightBytes(p) & maskOf(size)) == wordOf(word, size);
}

// The field at p as it lies, p left at its end.
struct Span {
  const char* text;
  size_t length;
};
inline Span readSpan(const char*& p) {
  const char* const begin = p;
  skipField(p);
  return {begin, static_cast<size_t>(p - begin)};
}

// Sets text to the field at p, p left at its end; a history names the
// same targets line after line, and comparing first spares the copy.
inline void readText(const char*& p, std::string* text) {
  const Span field = readSpan(p);
  if (text->size() != field.length || std::memcmp(text->data(), field.text, field.length) != 0)
    text->assign(field.text, field.length);
}

// The value of the first count (1 to 8) digits of a word from each byte
// of which '0' was taken.
inline long long digitsValue(uint64_t digits, int count) {
  uint64_t v = digits << (8 * (8 - count));
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
  v = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFULL;
  return static_cast<long long>(v);
}

// A whole field of 1 to 18 digits, p left at its end: at most 18, so that
// the value and the sum of two fit a long long. Read eight digits at a
// time, in fewer instructions than a loop per byte, which the report is
// bound by. Less '0', a digit is a byte of 0 to 9, and adding 0x76 sets
// the high bit of any larger one; neither the difference nor the sum
// carries out of a digit, so each is exact up to the first byte that is
// none, and what comes after that does not count.
inline bool readNumber(const char*& p, long long* value) {
  static const long long kScale[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                      100000000};
  const char* const begin = p;
  long long result = 0;
  for (;;) {
    const uint64_t digits = eightBytes(p) - 0x3030303030303030ULL;
    const uint64_t others = (digits | (digits + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
    const int count = others == 0 ? 8 : __builtin_ctzll(others) / 8;
    if (count == 0) break;
    if ((p - begin) + count > 18) return false;
    result = result * kScale[count] + digitsValue(digits, count);
    p += count;
    if (count < 8) break;
  }
  if (p == begin || !fieldEnds(*p)) return false;
  *value = result;
  return true;
}

// A counter file may be edited to hold a negative total.
inline bool readSigned(const char*& p, long long* value) {
  const bool negative = *p == '-';
  if (negative) ++p;
  if (!readNumber(p, value)) return false;
  if (negative) *value = -*value;
  return true;
}

inline bool readFamily(const char*& p, Family* family) {
  const char digit = *p;
  if ((digit != '4' && digit != '6') || !fieldEnds(p[1])) return false;
  *family = digit == '4' ? Family::ipv4 : Family::ipv6;
  ++p;
  return true;
}

// "20.512", "20.5" or "20" as thousandths: 1 to wholeDigits digits before
// the point, whose value is at most wholeMost, and 1 to 3 after it. A
// round trip in milliseconds becomes microseconds, an edge's bound in
// seconds milliseconds.
inline bool readThousandths(const char*& p, long wholeDigits, long long wholeMost,
                            long long* value) {
  const auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  const char* begin = p;
  long long whole = 0;
  while (p - begin < wholeDigits && digit(*p)) whole = whole * 10 + (*p++ - '0');
  if (p == begin || digit(*p) || whole > wholeMost) return false;
  long long thousandths = 0;
  if (*p == '.') {
    begin = ++p;
    while (p - begin < 3 && digit(*p)) thousandths = thousandths * 10 + (*p++ - '0');
    if (p == begin || digit(*p)) return false;
    for (long i = p - begin; i < 3; ++i) thousandths *= 10;
  }
  if (!fieldEnds(*p)) return false;
  *value = whole * 1000 + thousandths;
  return true;
}

// A round trip has at most 12 digits before its point; a bound of up to
// 18 (so that it fits a long long) is a time of at most 15.
inline bool readMicroseconds(const char*& p, long long* us) {
  return readThousandths(p, 12, std::numeric_limits<long long>::max(), us);
}
inline bool readMilliseconds(const char*& p, long long* ms) {
  return readThousandths(p, 18, 999999999999999LL, ms);
}

// The fields of a quality line after its family, p at the first: false
// when they contradict each other (more received than sent, times out of
// order, some times without the others).
bool readQuality(const char*& p, QualityFigures* q) {
  if (!readNumber(p, &q->seconds) || !nextField(p) || !readNumber(p, &q->sent) ||
      !nextField(p) || !readNumber(p, &q->received) || q->received > q->sent)
    return false;
  long long us[4];
  int empty = 0;
  for (int i = 0; i < 4; ++i) {
    if (!nextField(p)) return false;
    if (fieldEnds(*p)) {
      ++empty;
      continue;
    }
    if (!readMicroseconds(p, &us[i]) || (i > 0 && empty == 0 && us[i] < us[i - 1])) return false;
  }
  // Either all four times are given or none is.
  if (empty != 0 && empty != 4) return false;
  q->replied = empty == 0;
  if (!q->replied) {
    q->minMs = q->medianMs = q->p95Ms = q->maxMs = 0;
    return true;
  }
  q->minMs = us[0] / 1000.0;
  q->medianMs = us[1] / 1000.0;
  q->p95Ms = us[2] / 1000.0;
  q->maxMs = us[3] / 1000.0;
  return true;
}

// The cause a down line's word names, as causeNamed has it, compared where
// the word lies.
Cause causeOf(const Span& word) {
  for (const Cause cause : kCauses) {
    const char* const name = causeName(cause);
    if (std::strlen(name) == word.length && std::memcmp(name, word.text, word.length) == 0)
      return cause;
  }
  return Cause::unknown;
}

// The base fields of the longest kind and room for the tagged ones.
const int kMostFields = 16;

// Reads the tagged fields after the base ones, p at the tab before the
// first or at the line feed; false for a field that is no tag, a known
// tag with a value that is not one, or more fields than a line may have.
bool readTags(const char*& p, int fields, HistoryEvent* e) {
  bool totals[3] = {false, false, false};
  const bool up = e->kind == HistoryKind::up;
  const bool down = e->kind == HistoryKind::down;
  while (*p == '\t') {
    if (++fields > kMostFields) return false;
    const char* const name = ++p;
    // The tags the monitor writes are told by their first bytes; any other
    // name is read to its '=' and its value passed over.
    const uint64_t start = eightBytes(name);
    if ((start & maskOf(5)) == wordOf("mono=", 5)) {
      p += 5;
      if (!readNumber(p, &e->mono)) return false;
      e->hasMono = true;
    } else if (up && (start & maskOf(6)) == wordOf("drops=", 6)) {
      p += 6;
      if (!readSigned(p, &e->drops)) return false;
      totals[0] = true;
    } else if (up && (start & maskOf(6)) == wordOf("total=", 6)) {
      p += 6;
      if (!readSigned(p, &e->total)) return false;
      totals[1] = true;
    } else if (up && start == wordOf("rundrops", 8) && name[8] == '=') {
      p += 9;
      if (!readNumber(p, &e->runDrops)) return false;
      totals[2] = true;
    } else if (down && (start & maskOf(6)) == wordOf("cause=", 6)) {
      p += 6;
      const Span word = readSpan(p);
      e->cause = causeOf(word);
      e->hasCause = true;
    } else if (down && start == wordOf("gateway=", 8)) {
      p += 8;
      readText(p, &e->gateway);
    } else if ((up || down) && (start & maskOf(6)) == wordOf("after=", 6)) {
      p += 6;
      if (!readMilliseconds(p, &e->afterMillis)) return false;
      e->hasAfter = true;
    } else {
      while (*p != '=' && !fieldEnds(*p)) ++p;
      if (*p != '=' || p == name) return false;
      skipField(p);
    }
  }
  e->hasTotals = totals[0] && totals[1] && totals[2];
  return true;
}

// Reads the fields from p on as an event, p left where it stopped.
bool readEvent(const char*& p, HistoryEvent* event) {
  HistoryEvent& e = *event;
  long long when = 0;
  if (!readNumber(p, &when) || !nextField(p)) return false;
  e.time = static_cast<time_t>(when);
  e.hasMono = e.hasTotals = e.hasCause = e.hasAfter = false;
  e.cause = Cause::unknown;
  e.gateway.clear();
  const char* const word = p;
  skipField(p);
  const size_t length = static_cast<size_t>(p - word);
  const auto is = [word, length](const char* kind, int size) {
    return isWord(word, length, kind, size);
  };
  int base = 0;  // the number of base fields
  // The kinds by how often a history holds them.
  if (is("up", 2)) {
    e.kind = HistoryKind::up;
    if (!nextField(p) || !readFamily(p, &e.family) || !nextField(p) ||
        !readNumber(p, &e.seconds) || !nextField(p))
      return false;
    readText(p, &e.target);
    base = 5;
  } else if (is("down", 4)) {
    e.kind = HistoryKind::down;
    if (!nextField(p) || !readFamily(p, &e.family) || !nextField(p)) return false;
    readText(p, &e.target);
    if (!nextField(p)) return false;
    const Span answer = readSpan(p);
    const bool yes = isWord(answer.text, answer.length, "yes", 3);
    if (!yes && !isWord(answer.text, answer.length, "no", 2)) return false;
    e.fallbackAsked = yes;
    base = 5;
  } else if (is("quality", 7)) {
    e.kind = HistoryKind::quality;
    if (!nextField(p) || !readFamily(p, &e.family) || !nextField(p) ||
        !readQuality(p, &e.quality))
      return false;
    base = 10;
  } else if (is("alive", 5)) {
    e.kind = HistoryKind::alive;
    base = 2;
  } else if (is("start", 5)) {
    e.kind = HistoryKind::start;
    if (!nextField(p)) return false;
    const Span families = readSpan(p);
    const bool both = isWord(families.text, families.length, "4,6", 3);
    e.watches[0] = both || (families.length == 1 && *families.text == '4');
    e.watches[1] = both || (families.length == 1 && *families.text == '6');
    if ((!e.watches[0] && !e.watches[1]) || !nextField(p)) return false;
    readText(p, &e.target);
    base = 4;
  } else if (is("stop", 4)) {
    e.kind = HistoryKind::stop;
    if (!nextField(p)) return false;
    readText(p, &e.signal);
    base = 3;
  } else if (is("sleep", 5)) {
    e.kind = HistoryKind::sleep;
    if (!nextField(p) || !readNumber(p, &e.seconds)) return false;
    base = 3;
  } else if (is("silent", 6)) {
    e.kind = HistoryKind::silent;
    if (!nextField(p) || !readFamily(p, &e.family) || !nextField(p)) return false;
    readText(p, &e.target);
    if (!nextField(p) || !readNumber(p, &e.seconds)) return false;
    base = 5;
  } else {
    return false;
  }
  if (!readTags(p, base, &e) || *p != '\n') return false;
  e.place = e.time;
  return true;
}

// Parses the line at text, which ends at a line feed at or before last;
// *feed is set to that line feed whether the line is an event or not.
bool parseAt(const char* text, const char* last, HistoryEvent* event, const char** feed) {
  const char* p = text;
  const bool parsed = readEvent(p, event);
  // A refused line was left anywhere within it.
  *feed = *p == '\n' ? p : static_cast<const char*>(std::memchr(p, '\n', last + 1 - p));
  return parsed;
}

}  // namespace

double lostShare(const QualityFigures& figures) {
  if (figures.sent <= 0) return 0;
  return static_cast<double>(figures.sent - figures.received) /
         static_cast<double>(figures.sent);
}

// Digit by digit, since printf would follow the locale's decimal point.
std::string millisecondsText(double ms) {
  const long long us = ms > 0 ? static_cast<long long>(ms * 1000 + 0.5) : 0;
  const std::string fraction = std::to_string(1000 + us % 1000);
  return std::to_string(us / 1000) + "." + fraction.substr(1);
}

std::string historyLine(const HistoryEvent& e) {
  std::string line = std::to_string(static_cast<long long>(e.time)) + "\t" +
                     kWords[static_cast<int>(e.kind)];
  const std::string digit(1, familyDigit(e.family));
  switch (e.kind) {
    case HistoryKind::start:
      line += std::string("\t") + (e.watches[0] && e.watches[1] ? "4,6" : e.watches[1] ? "6" : "4") + "\t" +
              cleanField(e.target);
      break;
    case HistoryKind::down:
      line += "\t" + digit + "\t" + cleanField(e.target) + "\t" + (e.fallbackAsked ? "yes" : "no");
      if (e.hasCause) line += std::string("\tcause=") + causeName(e.cause);
      if (!e.gateway.empty()) line += "\tgateway=" + cleanField(e.gateway);
      break;
    case HistoryKind::up:
      line += "\t" + digit + "\t" + std::to_string(e.seconds) + "\t" + cleanField(e.target);
      if (e.hasTotals)
        line += "\tdrops=" + std::to_string(e.drops) + "\ttotal=" + std::to_string(e.total) +
                "\trundrops=" + std::to_string(e.runDrops);
      break;
    case HistoryKind::silent:
      line += "\t" + digit + "\t" + cleanField(e.target) + "\t" + std::to_string(e.seconds);
      break;
    case HistoryKind::stop: line += "\t" + cleanField(e.signal); break;
    case HistoryKind::alive: break;
    case HistoryKind::sleep: line += "\t" + std::to_string(e.seconds); break;
    case HistoryKind::quality: {
      const QualityFigures& q = e.quality;
      line += "\t" + digit + "\t" + std::to_string(q.seconds) + "\t" + std::to_string(q.sent) +
              "\t" + std::to_string(q.received);
      for (const double ms : {q.minMs, q.medianMs, q.p95Ms, q.maxMs})
        line += "\t" + (q.replied ? millisecondsText(ms) : std::string());
      break;
    }
  }
  if (e.hasAfter && (e.kind == HistoryKind::down || e.kind == HistoryKind::up)) {
    char after[48];
    std::snprintf(after, sizeof after, "\tafter=%lld.%03lld", e.afterMillis / 1000,
                  e.afterMillis % 1000);
    line += after;
  }
  if (e.hasMono) line += "\tmono=" + std::to_string(e.mono);
  return line + "\n";
}

bool parseHistoryLine(const char* text, size_t length, HistoryEvent* event) {
  // The parser wants the line feed that ends a line, and a line holds none
  // of its own.
  if (std::memchr(text, '\n', length)) return false;
  std::string line(text, length);
  line += '\n';
  line.append(kPadding, '\0');
  const char* feed = nullptr;
  return parseAt(line.data(), line.data() + length, event, &feed);
}

bool appendHistoryEvent(Backlog& backlog, const std::string& path, const HistoryEvent& event) {
  return appendRecord(backlog, path, historyLine(event), 0600);
}

namespace {

// A monotonic clock may or may not count the time the machine was
// suspended: the monotonic clocks that both systems are read by now do not,
// Linux's boot time, by which earlier versions wrote mono, does.
// Within this many seconds of a sleep's end, the next line after it counts
// as lying after it anyway: its mono and the sleep are rounded on their own.
const long long kSleepSlack = 2;

// Decides which events scanHistory hands on and where each lies. Every
// line is held until the next readable one has come, since a time is
// judged against the line after it; the place of that next line is taken
// as if the held one were kept, which changes nothing the judgement sees:
// a start line moves later places, but the lines of its own run lie after
// it; a sleep moves them past its end, which is what it is judged by.
class LineJudge {
 public:
  LineJudge(time_t now, const std::function<bool(const HistoryEvent&)>& each, long long* skipped)
      : latest_(static_cast<long long>(now) + kHistoryLeeway), each_(each), skipped_(skipped) {}

  // Where the next line is to be read; take() when it is an event.
  HistoryEvent& slot() { return events_[1 - heldAt_]; }

  void take() {
    if (holding_) {
      const long long next = nextPlace(slot());
      decide(&next);
    }
    heldAt_ = 1 - heldAt_;
    holding_ = true;
  }

  void refuse() { ++*skipped_; }

  void finish() {
    if (holding_) decide(nullptr);
    holding_ = false;
  }

 private:
  const HistoryEvent& held() const { return events_[heldAt_]; }

  // The place the held event has, with the state of the lines before it.
  long long placeOf(const HistoryEvent& e) const {
    const long long time = static_cast<long long>(e.time);
    if (e.kind == HistoryKind::start)
      return e.hasMono && any_ ? std::max(time, last_) : time;
    if (e.hasMono && monoRun_) return pastSleep(anchor_ + e.mono, afterSleep_, sleepEnd_, slept_);
    return time;
  }

  // The place of a line with mono after a sleep that ends at end: a clock
  // that did not count the sleep puts the line before its end, and the
  // sleep's seconds belong to every later line of the run.
  static long long pastSleep(long long place, bool afterSleep, long long end, long long slept) {
    return afterSleep && place + kSleepSlack < end ? place + slept : place;
  }

  // The place of the line after the held one, as if that were kept. A new
  // run with mono begins no earlier than what came before it: no limit.
  long long nextPlace(const HistoryEvent& e) const {
    if (e.kind == HistoryKind::start)
      return e.hasMono ? std::numeric_limits<long long>::max() - kHistoryLeeway
                       : static_cast<long long>(e.time);
    if (!e.hasMono) return static_cast<long long>(e.time);
    if (held().kind == HistoryKind::start)
      return held().hasMono ? placeOf(held()) + e.mono : static_cast<long long>(e.time);
    if (!monoRun_) return static_cast<long long>(e.time);
    if (held().kind == HistoryKind::sleep && held().hasMono)
      return pastSleep(anchor_ + e.mono, true, placeOf(held()) + held().seconds, held().seconds);
    return placeOf(e);
  }

  void decide(const long long* next) {
    HistoryEvent& e = events_[heldAt_];
    const long long place = placeOf(e);
    const long long reach = e.kind == HistoryKind::sleep ? place + e.seconds : place;
    const bool start = e.kind == HistoryKind::start;
    bool keep = reach <= latest_ && (!next || reach <= *next + kHistoryLeeway);
    // A line with mono belongs to the run of its start line; without that
    // line its mono places it nowhere.
    if (!start && e.hasMono && orphan_) keep = false;
    // Within a run with mono only mono orders; any other line is ordered
    // by its place against the line before.
    const bool monoLine = !start && e.hasMono && monoRun_;
    if (monoLine ? place < runLast_ : !(start && e.hasMono) && any_ && place < last_) keep = false;
    if (keep) {
      e.place = static_cast<time_t>(place);
      keep = each_(e);
    }
    if (start) {
      orphan_ = !keep && e.hasMono;
      monoRun_ = keep && e.hasMono;
      afterSleep_ = false;
      if (keep) anchor_ = place;
    }
    if (!keep) {
      ++*skipped_;
      return;
    }
    any_ = true;
    last_ = place;
    if (monoLine || (start && monoRun_)) runLast_ = place;
    if (!monoLine) return;
    // The first line after a sleep tells whether the clock counted it.
    if (afterSleep_ && place != anchor_ + e.mono) anchor_ += slept_;
    afterSleep_ = e.kind == HistoryKind::sleep;
    if (afterSleep_) {
      sleepEnd_ = place + e.seconds;
      slept_ = e.seconds;
    }
  }

  const long long latest_;
  const std::function<bool(const HistoryEvent&)>& each_;
  long long* skipped_;
  // The held event and the one read after it, in turn, so that holding a
  // line costs no copy.
  HistoryEvent events_[2];
  int heldAt_ = 0;
  bool holding_ = false;
  bool any_ = false;       // a line was handed on
  long long last_ = 0;     // the place of the last one
  bool monoRun_ = false;   // the run handed on last began with mono
  long long anchor_ = 0;   // and lies from there
  long long runLast_ = 0;  // the place of its last line with mono
  bool afterSleep_ = false;  // that line is a sleep
  long long sleepEnd_ = 0;   // which ends here
  long long slept_ = 0;      // after so many seconds
  bool orphan_ = false;    // the last start line with mono was skipped
};

// A line longer than any event can be is skipped without being kept.
const size_t kLongestLine = 4096;

// Reads fd to its end in blocks and hands every whole line to take, as
// take(line, last): the line begins at line and ends at a line feed at or
// before last, the block's last one; take parses it in place and returns
// where its line feed is. A line cut by a block is moved to the front of
// the buffer and completed by the next read, so that no line is copied
// but those. Lines too long for any event are skipped and counted here
// when they span blocks, by take within one; a last line without its line
// feed was cut by a crash or a full disk. take is a template parameter so
// that the call per line is inlined. False on a read error, with errno.
template <typename Take>
bool readLines(int fd, size_t limit, Take take, long long* skipped) {
  const size_t kBlock = 1 << 17;
  std::vector<char> buffer(kBlock + kPadding);
  char* const start = buffer.data();
  size_t kept = 0;        // the cut line at the front of the buffer
  bool overlong = false;  // a line too long is being passed over
  size_t total = 0;
  for (;;) {
    const size_t want = std::min(kBlock - kept, limit - total);
    if (want == 0) return true;
    const ssize_t got = read(fd, start + kept, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    total += static_cast<size_t>(got);
    const char* begin = start;
    const char* const end = start + kept + got;
    if (overlong) {
      const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
      if (!feed) continue;
      ++*skipped;
      overlong = false;
      begin = feed + 1;
    }
    // The lines up to the block's last line feed are whole; the parser
    // stops at each line's feed, so it needs no other bound.
    const char* rest = end;
    while (rest > begin && rest[-1] != '\n') --rest;
    while (begin < rest) begin = take(begin, rest - 1) + 1;
    const size_t cut = static_cast<size_t>(end - rest);
    overlong = cut > kLongestLine;
    kept = overlong ? 0 : cut;
    if (kept > 0) std::memmove(start, rest, kept);
  }
  if (kept > 0 || overlong) ++*skipped;
  return true;
}

}  // namespace

bool scanHistory(const std::string& path, time_t now,
                 const std::function<bool(const HistoryEvent&)>& each, long long* skipped,
                 bool* found, Failure* failure) {
  *found = false;
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *failure = {path + ": " + std::strerror(errno), nullptr, 0};
    return false;
  }
  *found = true;
  LineJudge judge(now, each, skipped);
  const bool read = readLines(
      fd, std::numeric_limits<size_t>::max(),
      [&judge](const char* line, const char* last) {
        const char* feed = nullptr;
        if (parseAt(line, last, &judge.slot(), &feed) &&
            static_cast<size_t>(feed - line) <= kLongestLine)
          judge.take();
        else
          judge.refuse();
        return feed;
      },
      skipped);
  if (!read) {
    *failure = {path + ": " + std::strerror(errno), nullptr, 0};
    close(fd);
    return false;
  }
  close(fd);
  judge.finish();
  return true;
}

bool firstHistoryTime(const std::string& path, time_t now, time_t* when) {
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) return false;
  bool any = false;
  long long skipped = 0;
  const std::function<bool(const HistoryEvent&)> first = [&](const HistoryEvent& e) {
    if (!any) *when = e.place;
    any = true;
    return true;
  };
  LineJudge judge(now, first, &skipped);
  // Only whole lines count: a cut at the end of the first block is no line.
  readLines(fd, 1 << 16,
            [&judge](const char* line, const char* last) {
              const char* feed = nullptr;
              if (parseAt(line, last, &judge.slot(), &feed) &&
                  static_cast<size_t>(feed - line) <= kLongestLine)
                judge.take();
              return feed;
            },
            &skipped);
  close(fd);
  judge.finish();
  return any;
}

namespace {

// Hands each event of the whole lines within the last bytes of the history
// (about 64 KiB) to each, in order.
void readTail(const std::string& path, const std::function<void(const HistoryEvent&)>& each) {
  std::string tail;
  bool whole = false;
  if (!readFileTail(path, 1 << 16, &tail, &whole)) return;
  // The first line of the tail may be the end of a longer one; it is no
  // whole line unless the tail is the whole file.
  size_t at = whole ? 0 : tail.find('\n');
  if (at == std::string::npos) return;
  if (!whole) ++at;
  HistoryEvent event;
  while (at < tail.size()) {
    const size_t feed = tail.find('\n', at);
    if (feed == std::string::npos) break;
    if (parseHistoryLine(tail.data() + at, feed - at, &event)) each(event);
    at = feed + 1;
  }
}

}  // namespace

LastReturns lastReturns(const std::string& path) {
  LastReturns last;
  bool downSeen[2] = {false, false};
  HistoryEvent downs[2];
  readTail(path, [&](const HistoryEvent& event) {
    const int i = indexOf(event.family);
    if (event.kind == HistoryKind::down) {
      downSeen[i] = true;
      downs[i] = event;
    } else if (event.kind == HistoryKind::up) {
      last.found[i] = true;
      last.up[i] = event;
      last.downFound[i] = downSeen[i];
      if (downSeen[i]) last.down[i] = downs[i];
      downSeen[i] = false;
    }
  });
  return last;
}

LastWindows lastWindows(const std::string& path) {
  LastWindows last;
  readTail(path, [&last](const HistoryEvent& event) {
    if (event.kind == HistoryKind::start) last.found[0] = last.found[1] = false;
    if (event.kind != HistoryKind::quality) return;
    const int i = indexOf(event.family);
    last.found[i] = true;
    last.window[i] = event;
  });
  return last;
}
