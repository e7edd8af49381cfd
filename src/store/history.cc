#include "store/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A line's fields, split at its tabs without copying them.
struct Field {
  const char* text = nullptr;
  size_t length = 0;
  bool is(const char* word) const {
    return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
  }
  std::string str() const { return std::string(text, length); }
};

// The base fields of the longest kind and room for the tagged ones.
const size_t kMostFields = 16;

// The number of fields, or kMostFields + 1 when there are more.
size_t splitFields(const char* text, size_t length, Field* fields) {
  size_t count = 0;
  const char* begin = text;
  const char* end = text + length;
  for (;;) {
    const char* tab = static_cast<const char*>(std::memchr(begin, '\t', end - begin));
    if (count == kMostFields) return kMostFields + 1;
    fields[count++] = {begin, static_cast<size_t>((tab ? tab : end) - begin)};
    if (!tab) return count;
    begin = tab + 1;
  }
}

// At most 18 digits, so that the value and the sum of two fit a long long.
bool wholeNumber(const Field& field, long long* value) {
  if (field.length == 0 || field.length > 18) return false;
  long long result = 0;
  for (size_t i = 0; i < field.length; ++i) {
    const char c = field.text[i];
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

// A counter file may be edited to hold a negative total.
bool signedNumber(const Field& field, long long* value) {
  if (field.length > 1 && field.text[0] == '-') {
    if (!wholeNumber({field.text + 1, field.length - 1}, value)) return false;
    *value = -*value;
    return true;
  }
  return wholeNumber(field, value);
}

// Seconds with up to three decimals ("1774684791", "1774684791.25"), as
// milliseconds.
bool millisecondsOf(const Field& field, long long* millis) {
  const char* point = static_cast<const char*>(std::memchr(field.text, '.', field.length));
  const size_t whole = point ? static_cast<size_t>(point - field.text) : field.length;
  long long seconds = 0;
  if (!wholeNumber({field.text, whole}, &seconds) || seconds > 999999999999999LL) return false;
  long long fraction = 0;
  if (point) {
    const Field decimals{point + 1, field.length - whole - 1};
    if (decimals.length > 3 || !wholeNumber(decimals, &fraction)) return false;
    for (size_t i = decimals.length; i < 3; ++i) fraction *= 10;
  }
  *millis = seconds * 1000 + fraction;
  return true;
}

// Reads the tagged fields after the base ones; false for a field that is
// no tag, or a known tag with a value that is not one.
bool readTags(const Field* fields, size_t count, HistoryEvent* e) {
  bool totals[3] = {false, false, false};
  for (size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    const char* equals = static_cast<const char*>(std::memchr(f.text, '=', f.length));
    if (!equals || equals == f.text) return false;
    const Field name{f.text, static_cast<size_t>(equals - f.text)};
    const Field value{equals + 1, f.length - name.length - 1};
    if (name.is("mono")) {
      if (!wholeNumber(value, &e->mono)) return false;
      e->hasMono = true;
    } else if (name.is("drops") && e->kind == HistoryKind::up) {
      if (!signedNumber(value, &e->drops)) return false;
      totals[0] = true;
    } else if (name.is("total") && e->kind == HistoryKind::up) {
      if (!signedNumber(value, &e->total)) return false;
      totals[1] = true;
    } else if (name.is("rundrops") && e->kind == HistoryKind::up) {
      if (!wholeNumber(value, &e->runDrops)) return false;
      totals[2] = true;
    } else if (name.is("cause") && e->kind == HistoryKind::down) {
      e->cause = causeNamed(value.str());
      e->hasCause = true;
    } else if (name.is("gateway") && e->kind == HistoryKind::down) {
      e->gateway = value.str();
    } else if (name.is("after") && (e->kind == HistoryKind::up || e->kind == HistoryKind::down)) {
      if (!millisecondsOf(value, &e->afterMillis)) return false;
      e->hasAfter = true;
    }
  }
  e->hasTotals = totals[0] && totals[1] && totals[2];
  return true;
}

// "20.512", "20.5" or "20" as microseconds.
bool microsecondsField(const Field& field, long long* us) {
  const char* point = static_cast<const char*>(std::memchr(field.text, '.', field.length));
  const size_t wholeLength = point ? static_cast<size_t>(point - field.text) : field.length;
  long long whole = 0;
  if (wholeLength > 12 || !wholeNumber({field.text, wholeLength}, &whole)) return false;
  long long thousandths = 0;
  if (point) {
    const size_t decimals = field.length - wholeLength - 1;
    if (decimals == 0 || decimals > 3 || !wholeNumber({point + 1, decimals}, &thousandths))
      return false;
    for (size_t i = decimals; i < 3; ++i) thousandths *= 10;
  }
  *us = whole * 1000 + thousandths;
  return true;
}

// The seven base fields of a quality line after its family: false when
// they contradict each other (more received than sent, times out of
// order, some times without the others).
bool readQuality(const Field* f, QualityFigures* q) {
  if (!wholeNumber(f[0], &q->seconds) || !wholeNumber(f[1], &q->sent) ||
      !wholeNumber(f[2], &q->received) || q->received > q->sent)
    return false;
  size_t empty = 0;
  for (size_t i = 3; i < 7; ++i) empty += f[i].length == 0;
  q->replied = empty == 0;
  if (empty == 4) {
    q->minMs = q->medianMs = q->p95Ms = q->maxMs = 0;
    return true;
  }
  long long us[4];
  for (size_t i = 0; i < 4; ++i)
    if (!microsecondsField(f[3 + i], &us[i]) || (i > 0 && us[i] < us[i - 1])) return false;
  q->minMs = us[0] / 1000.0;
  q->medianMs = us[1] / 1000.0;
  q->p95Ms = us[2] / 1000.0;
  q->maxMs = us[3] / 1000.0;
  return true;
}

bool readFamily(const Field& field, Family* family) {
  if (field.is("4")) *family = Family::ipv4;
  else if (field.is("6")) *family = Family::ipv6;
  else return false;
  return true;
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
  Field f[kMostFields];
  const size_t n = splitFields(text, length, f);
  if (n < 2 || n > kMostFields) return false;
  long long when = 0;
  if (!wholeNumber(f[0], &when)) return false;
  HistoryEvent& e = *event;
  e.time = static_cast<time_t>(when);
  e.hasMono = e.hasTotals = e.hasCause = e.hasAfter = false;
  e.cause = Cause::unknown;
  e.gateway.clear();
  size_t base = 0;  // the number of base fields, once the kind is known
  if (f[1].is("up") && n >= 5) {
    e.kind = HistoryKind::up;
    if (!readFamily(f[2], &e.family) || !wholeNumber(f[3], &e.seconds)) return false;
    e.target.assign(f[4].text, f[4].length);
    base = 5;
  } else if (f[1].is("down") && n >= 5) {
    e.kind = HistoryKind::down;
    if (!readFamily(f[2], &e.family) || (!f[4].is("yes") && !f[4].is("no"))) return false;
    e.target.assign(f[3].text, f[3].length);
    e.fallbackAsked = f[4].is("yes");
    base = 5;
  } else if (f[1].is("start") && n >= 4) {
    e.kind = HistoryKind::start;
    e.watches[0] = f[2].is("4") || f[2].is("4,6");
    e.watches[1] = f[2].is("6") || f[2].is("4,6");
    if (!e.watches[0] && !e.watches[1]) return false;
    e.target.assign(f[3].text, f[3].length);
    base = 4;
  } else if (f[1].is("stop") && n >= 3) {
    e.kind = HistoryKind::stop;
    e.signal.assign(f[2].text, f[2].length);
    base = 3;
  } else if (f[1].is("alive")) {
    e.kind = HistoryKind::alive;
    base = 2;
  } else if (f[1].is("sleep") && n >= 3) {
    e.kind = HistoryKind::sleep;
    if (!wholeNumber(f[2], &e.seconds)) return false;
    base = 3;
  } else if (f[1].is("quality") && n >= 10) {
    e.kind = HistoryKind::quality;
    if (!readFamily(f[2], &e.family) || !readQuality(f + 3, &e.quality)) return false;
    base = 10;
  } else if (f[1].is("silent") && n >= 5) {
    e.kind = HistoryKind::silent;
    if (!readFamily(f[2], &e.family) || !wholeNumber(f[4], &e.seconds)) return false;
    e.target.assign(f[3].text, f[3].length);
    base = 5;
  } else {
    return false;
  }
  if (!readTags(f + base, n - base, &e)) return false;
  e.place = e.time;
  return true;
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

// Reads fd to its end in blocks, handing each line without its line feed
// to line and counting those too long for any event; a last line without
// its line feed was cut by a crash or a full disk. False on a read error,
// with errno.
bool readLines(int fd, size_t limit, const std::function<void(const char*, size_t)>& line,
               long long* skipped) {
  // A line longer than any event can be is skipped without being kept.
  const size_t kLongestLine = 4096;
  std::vector<char> buffer(1 << 16);
  std::string carry;
  bool overlong = false;
  size_t total = 0;
  for (;;) {
    const size_t want = std::min(buffer.size(), limit - total);
    if (want == 0) return true;
    const ssize_t got = read(fd, buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    total += static_cast<size_t>(got);
    const char* begin = buffer.data();
    const char* end = begin + got;
    while (begin < end) {
      const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
      const char* stop = feed ? feed : end;
      if (feed && carry.empty() && !overlong) {
        if (static_cast<size_t>(feed - begin) > kLongestLine)
          ++*skipped;
        else
          line(begin, static_cast<size_t>(feed - begin));
        begin = feed + 1;
        continue;
      }
      if (!overlong) {
        carry.append(begin, stop);
        if (carry.size() > kLongestLine) {
          overlong = true;
          carry.clear();
        }
      }
      if (!feed) break;
      if (overlong)
        ++*skipped;
      else
        line(carry.data(), carry.size());
      carry.clear();
      overlong = false;
      begin = feed + 1;
    }
  }
  if (!carry.empty() || overlong) ++*skipped;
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
      [&](const char* text, size_t length) {
        if (parseHistoryLine(text, length, &judge.slot()))
          judge.take();
        else
          judge.refuse();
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
            [&](const char* text, size_t length) {
              if (parseHistoryLine(text, length, &judge.slot())) judge.take();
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
