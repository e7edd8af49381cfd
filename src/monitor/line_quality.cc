/*
 * Spreads each check's ping output over the open window, the run's totals and the last-reply
 * fields, and keeps the figures of the last window that closed with true for describeLastWindow to
 * copy into a hook's context. The first output opens the window if openLineQuality has not.
 */
#include "monitor/line_quality.h"

#include <algorithm>

#include "monitor/ping_output.h"

namespace {

// The median by nearest rank, as a window has it: of two replies the
// shorter, always a time that was measured.
double medianOf(const PingReading& reading) {
  double sorted[kMostPingReplies];
  std::copy(reading.replyMs, reading.replyMs + reading.replies, sorted);
  std::sort(sorted, sorted + reading.replies);
  // Ranks count from one: 5 replies take index 2, 4 take index 1. No replies would give index -1,
  // so callers check first.
  return sorted[(reading.replies + 1) / 2 - 1];
}

}  // namespace

void openLineQuality(LineQuality* quality, double steady) {
  openQualityWindow(&quality->window, steady);
  quality->opened = true;
}

void addProbeOutput(LineQuality* quality, const char* text, size_t length, double steady) {
  if (!quality->opened) openLineQuality(quality, steady);
  const PingReading reading = readPingOutput(text, length);
  addPingReading(&quality->window, reading);
  quality->sent += reading.sent;
  quality->received += reading.received;
  // Replies are read in milliseconds, while the histogram takes seconds.
  for (int i = 0; i < reading.replies; ++i)
    addRoundTripSeconds(&quality->roundTrips, reading.replyMs[i] / 1000);
  quality->lastReplied = reading.replies > 0;
  // Without replies the older median stays, so it counts only while lastReplied is true.
  if (quality->lastReplied) quality->lastMedianMs = medianOf(reading);
}

bool qualityWindowDue(const LineQuality& quality, double steady, int windowSeconds) {
  return quality.opened && qualityWindowOver(quality.window, steady, windowSeconds);
}

bool endQualityWindow(LineQuality* quality, double steady, QualityFigures* figures) {
  if (!quality->opened) return false;
  // On false the figures of the earlier window stay in force.
  if (!closeQualityWindow(&quality->window, steady, figures)) return false;
  quality->windowEnded = true;
  quality->lastWindow = *figures;
  quality->lastWindowEnd = steady;
  return true;
}

void describeLastWindow(const LineQuality& quality, HookContext* context) {
  context->windowEnded = quality.windowEnded;
  if (!quality.windowEnded) return;
  context->windowSent = quality.lastWindow.sent;
  context->windowReceived = quality.lastWindow.received;
  context->windowReplied = quality.lastWindow.replied;
  context->windowMedianMs = quality.lastWindow.medianMs;
}
