#include "commands/export.h"

#include <cstdio>
#include <cstring>
#include <iostream>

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

}  // namespace

std::string csvHeader() { return "family,start,end,duration,target,fallback,cause\r\n"; }

std::string csvRecord(const Outage& o, LocalClock* clock) {
  std::string record;
  record.reserve(96);
  record += familyName(o.family);
  record += ',';
  record += isoTime(o.start, clock);
  record += ',';
  if (!o.open) record += isoTime(o.end, clock);
  record += ',';
  record += std::to_string(o.end - o.start);
  record += ',';
  record += csvField(o.target);
  record += o.fallbackAsked ? ",yes," : ",no,";
  record += causeName(o.cause);
  record += "\r\n";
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
         ", \"fallback\": " + (o.fallbackAsked ? "true" : "false") + ", \"cause\": \"" +
         causeName(o.cause) + "\"}";
}

Exit runExport(Settings& settings, const CommandLine& line) {
  const CommandArguments& arguments = line.arguments;
  const bool csv = arguments.format == "csv";
  if (!csv && arguments.format != "json") {
    std::cerr << "kelvo: -export " << arguments.format << ": unknown format (csv or json)"
              << std::endl;
    return {1};
  }
  ReportRange range;
  Failure failure;
  if (!arguments.by.empty()) {
    std::cerr << "kelvo: -by belongs to -report; -export writes every outage" << std::endl;
    return {1};
  }
  if (!readReportRange(arguments, &range, &failure)) {
    std::cerr << failure.text;
    return {1};
  }
  LocalClock clock;
  // Output is built in blocks, so that a million records cost a few large
  // writes instead of one call per record.
  std::string block = csv ? csvHeader() : "[";
  bool first = true;
  OutageSink sink;
  sink.monitored = [](const Monitored&) {};
  sink.outage = [&](const Outage& o) {
    if ((range.hasSince && o.end < range.since) || (range.hasUntil && o.start >= range.until))
      return;
    if (csv) {
      block += csvRecord(o, &clock);
    } else {
      block += first ? "\n  " : ",\n  ";
      block += jsonRecord(o, &clock);
    }
    first = false;
    if (block.size() >= (1 << 16)) {
      std::fwrite(block.data(), 1, block.size(), stdout);
      block.clear();
    }
  };
  SourceNotes notes;
  if (!readOutages(settings, sink, &notes, &failure)) {
    std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
    std::cerr << "kelvo: " << failure.text << std::endl;
    return {1};
  }
  if (!csv) block += first ? "]\n" : "\n]\n";
  std::fwrite(block.data(), 1, block.size(), stdout);
  std::fflush(stdout);
  if (notes.logs)
    std::cerr << "kelvo: until " << readableTime(notes.logsUntil)
              << " the outages come from the plain logs, which hold local times" << std::endl;
  if (notes.skipped > 0)
    std::cerr << "kelvo: " << skippedText(notes.skipped, settings.historyFile) << std::endl;
  return {};
}
