#include "monitor/ping_output.h"

#include <cstring>
#include <initializer_list>

namespace {

// A part of the text, read from its front.
struct Cursor {
  const char* at;
  const char* end;

  bool empty() const { return at == end; }
  bool take(const char* word) {
    const size_t length = std::strlen(word);
    if (static_cast<size_t>(end - at) < length || std::memcmp(at, word, length) != 0)
      return false;
    at += length;
    return true;
  }
  // The first place of word from here on, or nullptr.
  const char* find(const char* word) const {
    const size_t length = std::strlen(word);
    for (const char* p = at; static_cast<size_t>(end - p) >= length; ++p) {
      p = static_cast<const char*>(std::memchr(p, word[0], end - p));
      if (!p || static_cast<size_t>(end - p) < length) return nullptr;
      if (std::memcmp(p, word, length) == 0) return p;
    }
    return nullptr;
  }
  void skipSpaces() {
    while (at != end && *at == ' ') ++at;
  }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A count of packets; more than 18 digits is no count.
bool takeCount(Cursor& cursor, long long* value) {
  long long result = 0;
  int digits = 0;
  for (; !cursor.empty() && isDigit(*cursor.at); ++cursor.at) {
    if (++digits > 18) return false;
    result = result * 10 + (*cursor.at - '0');
  }
  *value = result;
  return digits > 0;
}

// "12", "12.3", "0.040": read digit by digit, since strtod would follow
// the locale's decimal point. Digits past the sixth decimal add nothing
// that ping could have measured.
bool takeMilliseconds(Cursor& cursor, double* ms) {
  long long whole = 0;
  int digits = 0;
  for (; !cursor.empty() && isDigit(*cursor.at); ++cursor.at) {
    if (++digits > 9) return false;
    whole = whole * 10 + (*cursor.at - '0');
  }
  if (digits == 0) return false;
  long long fraction = 0;
  long long scale = 1;
  if (cursor.take(".")) {
    for (; !cursor.empty() && isDigit(*cursor.at); ++cursor.at) {
      if (scale == 1000000) continue;
      fraction = fraction * 10 + (*cursor.at - '0');
      scale *= 10;
    }
  }
  *ms = static_cast<double>(whole) + static_cast<double>(fraction) / static_cast<double>(scale);
  return true;
}

// A reply line: "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.040 ms"
// (iputils; FreeBSD's ping alike, its ping6 with "::1, icmp_seq=0
// hlim=64"), the time also as "time=12 ms", "time=12.3 ms" or, as some
// makes print a reply below their resolution, "time<1 ms", which counts as
// the bound. *sequence is -1 when the line has no sequence number.
bool readReply(Cursor line, double* ms, long long* sequence) {
  if (!line.find("from ") || line.find("(DUP!)")) return false;
  Cursor time = line;
  const char* found = time.find(" time=");
  if (!found) found = time.find(" time<");
  if (!found) return false;
  time.at = found + std::strlen(" time=");
  if (!takeMilliseconds(time, ms)) return false;
  time.skipSpaces();
  if (!time.take("ms")) return false;

  *sequence = -1;
  // "icmp_seq=" for both makes, "seq=" for some others, "icmp_req=" for
  // iputils of before 2011.
  for (const char* word : {"seq=", "icmp_req="}) {
    Cursor number = line;
    const char* found = number.find(word);
    if (!found) continue;
    number.at = found + std::strlen(word);
    long long value = 0;
    if (takeCount(number, &value)) *sequence = value;
    break;
  }
  return true;
}

// "2 packets transmitted, 2 received, +1 errors, 0% packet loss, time 1001ms"
// (iputils, which puts duplicates, corrupted replies and errors in that
// order behind the received ones) and "2 packets transmitted, 2 packets
// received, +1 duplicates, 0.0% packet loss" (FreeBSD).
bool readSummary(Cursor line, PingReading* reading) {
  line.skipSpaces();
  long long sent = 0;
  long long received = 0;
  if (!takeCount(line, &sent) || !line.take(" packets transmitted, ") ||
      !takeCount(line, &received) ||
      !(line.take(" received") || line.take(" packets received")))
    return false;
  while (line.take(", +")) {
    long long extra = 0;
    if (!takeCount(line, &extra)) break;
    if (line.take(" duplicates"))
      reading->duplicates += extra;
    else if (line.take(" errors"))
      reading->errors += extra;
  }
  // FreeBSD says "somebody's printing up packets!" when more came back than
  // went out; no loss is the most that can be told from that.
  if (received > sent) received = sent;
  reading->counted = true;
  reading->sent += sent;
  reading->received += received;
  return true;
}

}  // namespace

PingReading readPingOutput(const char* text, size_t length) {
  PingReading reading;
  // A run's sequence numbers are compared only with those of the same run,
  // since the fallback's ping counts from the beginning again.
  const long long* sequences = reading.replySequence;
  int runStart = 0;
  const char* end = text + length;
  for (const char* begin = text; begin < end;) {
    const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    // The last line without its line feed was cut short: nothing of it is
    // sure.
    if (!feed) break;
    Cursor line{begin, feed};
    if (line.end != line.at && line.end[-1] == '\r') --line.end;
    begin = feed + 1;

    if (Cursor(line).take("PING")) {
      runStart = reading.replies;
      continue;
    }
    if (readSummary(line, &reading)) {
      runStart = reading.replies;
      continue;
    }
    double ms = 0;
    long long sequence = -1;
    if (!readReply(line, &ms, &sequence) || reading.replies == kMostPingReplies) continue;
    bool repeated = false;
    for (int i = runStart; i < reading.replies && sequence >= 0; ++i)
      repeated = repeated || sequences[i] == sequence;
    if (repeated) continue;
    reading.replySequence[reading.replies] = sequence;
    reading.replyMs[reading.replies++] = ms;
  }
  return reading;
}
