#include "commands/export.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/share.h"
#include "commands/period.h"
#include "commands/report.h"

namespace {

// A text cell, quoted as RFC 4180 asks. A spreadsheet takes a cell that
// begins with =, +, -, @, a tab or a carriage return for a formula; a
// leading ' makes it text there and shows what the cell holds.
std::string csvField(const std::string& text) {
  const bool formula = !text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr;
  const std::string cell = formula ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t utf8Length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (c >= 0xf5) length = 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  return length;
}

// The loss as a fraction: "0.3334".
std::string lossFraction(const QualityFigures& q) {
  const long long lost = ceiledShare(q.sent - q.received, q.sent, 10000);
  const std::string fraction = std::to_string(10000 + lost % 10000);
  return std::to_string(lost / 10000) + "." + fraction.substr(1);
}

// The four times of a window, each behind the separator; empty without
// replies.
std::string roundTrips(const QualityFigures& q, const char* separator, const char* none) {
  std::string text;
  for (const double ms : {q.minMs, q.medianMs, q.p95Ms, q.maxMs})
    text += separator + (q.replied ? millisecondsText(ms) : std::string(none));
  return text;
}

// The four times of a window as JSON members.
std::string jsonRoundTrips(const QualityFigures& q) {
  static const char* const kNames[] = {"rtt_min", "rtt_median", "rtt_p95", "rtt_max"};
  const double times[] = {q.minMs, q.medianMs, q.p95Ms, q.maxMs};
  std::string text;
  for (int i = 0; i < 4; ++i)
    text += std::string(", \"") + kNames[i] +
            "\": " + (q.replied ? millisecondsText(times[i]) : "null");
  return text;
}

// What each format word writes.
struct Format {
  const char* word;
  bool json;
  bool quality;
};
const Format kFormats[] = {
    {"csv", false, false},
    {"json", true, false},
    {"quality-csv", false, true},
    {"quality-json", true, true},
};

}  // namespace

std::string qualityCsvHeader() {
  return "family,start,end,sent,received,loss,rtt_min,rtt_median,rtt_p95,rtt_max\r\n";
}

std::string qualityCsvRecord(const QualitySpan& span, LocalClock* clock) {
  const QualityFigures& q = span.figures;
  return std::string(familyName(span.family)) + "," + isoTime(span.start, clock) + "," +
         isoTime(span.end, clock) + "," + std::to_string(q.sent) + "," +
         std::to_string(q.received) + "," + lossFraction(q) + roundTrips(q, ",", "") + "\r\n";
}

std::string qualityJsonRecord(const QualitySpan& span, LocalClock* clock) {
  const QualityFigures& q = span.figures;
  return std::string("{\"family\": \"") + familyName(span.family) + "\", \"start\": \"" +
         isoTime(span.start, clock) + "\", \"end\": \"" + isoTime(span.end, clock) +
         "\", \"sent\": " + std::to_string(q.sent) + ", \"received\": " +
         std::to_string(q.received) + ", \"loss\": " + lossFraction(q) + jsonRoundTrips(q) + "}";
}

std::string csvHeader() {
  return "family,start,end,duration,target,fallback,start_after,end_after,cause\r\n";
}

namespace {

// Appends an outage's record to out. The export writes a million of them:
// the times are written straight into out and a target that needs no
// quoting (every target the monitor writes) is appended as it is, so that
// a record builds no string of its own.
void appendCsvRecord(std::string* out, const Outage& o, LocalClock* clock) {
  char text[3 * kTimeTextRoom];
  char* p = text;
  const char* const family = familyName(o.family);
  const size_t familyLength = std::strlen(family);
  std::memcpy(p, family, familyLength);
  p += familyLength;
  *p++ = ',';
  p = writeIsoTime(p, o.start, clock);
  *p++ = ',';
  if (!o.open) p = writeIsoTime(p, o.end, clock);
  *p++ = ',';
  out->append(text, p);
  *out += std::to_string(o.end - o.start);
  *out += ',';
  const std::string& target = o.target;
  const bool plain = target.empty() || (std::strchr("=+-@\t\r", target[0]) == nullptr &&
                                        target.find_first_of(",\"\r\n") == std::string::npos);
  if (plain)
    *out += target;
  else
    *out += csvField(target);
  p = text;
  const char* const fallback = o.fallbackAsked ? ",yes," : ",no,";
  const size_t fallbackLength = std::strlen(fallback);
  std::memcpy(p, fallback, fallbackLength);
  p += fallbackLength;
  if (o.startBounded) p = writeIsoTimeMillis(p, o.startAfter, clock);
  *p++ = ',';
  if (o.endBounded) p = writeIsoTimeMillis(p, o.endAfter, clock);
  *p++ = ',';
  out->append(text, p);
  *out += causeName(o.cause);
  *out += "\r\n";
}

}  // namespace

std::string csvRecord(const Outage& o, LocalClock* clock) {
  std::string record;
  appendCsvRecord(&record, o, clock);
  return record;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c >= 0x80) {
      const size_t length = utf8Length(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      out.append(text, i, length);
      i += length;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string jsonRecord(const Outage& o, LocalClock* clock) {
  return std::string("{\"family\": \"") + familyName(o.family) + "\", \"start\": \"" +
         isoTime(o.start, clock) + "\", \"end\": " +
         (o.open ? "null" : "\"" + isoTime(o.end, clock) + "\"") +
         ", \"duration\": " + std::to_string(o.end - o.start) +
         ", \"target\": " + jsonString(o.target) +
         ", \"fallback\": " + (o.fallbackAsked ? "true" : "false") +
         ", \"start_after\": " + (o.startBounded ? "\"" + isoTimeMillis(o.startAfter, clock) + "\"" : "null") +
         ", \"end_after\": " +
         (o.endBounded ? "\"" + isoTimeMillis(o.endAfter, clock) + "\"" : "null") +
         ", \"cause\": \"" + causeName(o.cause) + "\"}";
}

Exit runExport(Settings& settings, const CommandLine& line) {
  const CommandArguments& arguments = line.arguments;
  const Format* format = nullptr;
  for (const Format& each : kFormats)
    if (arguments.format == each.word) format = &each;
  if (!format) {
    std::cerr << "kelvo: -export " << arguments.format
              << ": unknown format (csv, json, quality-csv or quality-json)" << std::endl;
    return {1};
  }
  ReportRange range;
  Failure failure;
  if (!arguments.by.empty()) {
    std::cerr << "kelvo: -by belongs to -report; -export writes every record" << std::endl;
    return {1};
  }
  if (!readReportRange(arguments, &range, &failure)) {
    std::cerr << failure.text;
    return {1};
  }
  LocalClock clock;
  // Output is built in blocks, so that a million records cost a few large
  // writes instead of one call per record.
  std::string block =
      format->json ? "[" : format->quality ? qualityCsvHeader() : csvHeader();
  bool first = true;
  const auto flushFull = [&block] {
    if (block.size() < (1 << 16)) return;
    std::fwrite(block.data(), 1, block.size(), stdout);
    block.clear();
  };
  const auto add = [&](const std::string& record) {
    if (format->json) block += first ? "\n  " : ",\n  ";
    block += record;
    first = false;
    flushFull();
  };
  // A record counts when any of it lies in the range.
  const auto inRange = [&range](time_t start, time_t end) {
    return !(range.hasSince && end < range.since) && !(range.hasUntil && start >= range.until);
  };
  OutageSink sink;
  sink.monitored = [](const Monitored&) {};
  sink.outage = [&](const Outage& o) {
    if (format->quality || !inRange(o.start, o.end)) return;
    if (format->json) {
      add(jsonRecord(o, &clock));
      return;
    }
    // Appended in place: a string per record was a third of the export.
    appendCsvRecord(&block, o, &clock);
    flushFull();
  };
  if (format->quality)
    sink.quality = [&](const QualitySpan& q) {
      if (!inRange(q.start, q.end)) return;
      add(format->json ? qualityJsonRecord(q, &clock) : qualityCsvRecord(q, &clock));
    };
  SourceNotes notes;
  if (!readOutages(settings, sink, &notes, &failure)) {
    std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
    std::cerr << "kelvo: " << failure.text << std::endl;
    return {1};
  }
  if (format->json) block += first ? "]\n" : "\n]\n";
  std::fwrite(block.data(), 1, block.size(), stdout);
  std::fflush(stdout);
  if (notes.logs && !format->quality)
    std::cerr << "kelvo: until " << readableTime(notes.logsUntil)
              << " the outages come from the plain logs, which hold local times" << std::endl;
  if (notes.skipped > 0)
    std::cerr << "kelvo: " << skippedText(notes.skipped, settings.historyFile) << std::endl;
  return {};
}
