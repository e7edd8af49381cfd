// Arbitrary text as a probe's output, and each of its lines as a line of
// the history: the reading keeps its counts consistent, the figures of a
// window made of it are in order, and every quality line written reads
// back as the same line.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/ping_output.h"
#include "monitor/quality_window.h"
#include "store/history.h"

namespace {

// The line written for the record must read back and be written again the
// same.
void checkRoundTrip(const HistoryEvent& record) {
  const std::string line = historyLine(record);
  HistoryEvent read;
  if (!parseHistoryLine(line.data(), line.size() - 1, &read)) std::abort();
  if (read.kind != HistoryKind::quality || historyLine(read) != line) std::abort();
}

QualityWindow window;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const PingReading reading = readPingOutput(text, size);
  if (reading.received < 0 || reading.received > reading.sent) std::abort();
  if (!reading.counted && (reading.sent != 0 || reading.received != 0)) std::abort();
  if (reading.replies < 0 || reading.replies > kMostPingReplies) std::abort();
  for (int i = 0; i < reading.replies; ++i)
    if (!std::isfinite(reading.replyMs[i]) || reading.replyMs[i] < 0) std::abort();

  openQualityWindow(&window, 0);
  addPingReading(&window, reading);
  HistoryEvent record;
  record.kind = HistoryKind::quality;
  record.hasMono = true;
  record.mono = 300;
  if (closeQualityWindow(&window, 300, &record.quality)) {
    const QualityFigures& f = record.quality;
    if (f.replied && !(f.minMs <= f.medianMs && f.medianMs <= f.p95Ms && f.p95Ms <= f.maxMs))
      std::abort();
    checkRoundTrip(record);
  }

  for (const char* begin = text; begin < text + size;) {
    const char* feed = static_cast<const char*>(std::memchr(begin, '\n', text + size - begin));
    const char* end = feed ? feed : text + size;
    HistoryEvent read;
    if (parseHistoryLine(begin, static_cast<size_t>(end - begin), &read) &&
        read.kind == HistoryKind::quality)
      checkRoundTrip(read);
    begin = end + 1;
  }
  return 0;
}
