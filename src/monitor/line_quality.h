// What a family's probes say of the line while the instance runs, beside
// the up or down its checks decide: every probe's output is read into the
// family's window of line quality, which the cycle writes into the history
// when it ends; the counts and round trips of the whole run, for the
// metrics; and the figures of the last window that ended, for the hooks.
#ifndef KELVO_MONITOR_LINE_QUALITY_H
#define KELVO_MONITOR_LINE_QUALITY_H

#include <cstddef>

#include "monitor/hook_context.h"
#include "monitor/quality_window.h"
#include "store/history.h"
#include "store/metrics_file.h"

struct LineQuality {
  bool opened = false;  // the window has begun
  QualityWindow window;
  // Over the run.
  long long sent = 0;
  long long received = 0;
  RttHistogram roundTrips;
  // The last probes' replies: whether there were any, and their median.
  bool lastReplied = false;
  double lastMedianMs = 0;
  // The last window that ended with packets sent, and so has a history
  // line: what it measured, and when it ended on the steady clock.
  bool windowEnded = false;
  QualityFigures lastWindow;
  double lastWindowEnd = 0;
};

// Begins the window at steady, as a run's history begins.
void openLineQuality(LineQuality* quality, double steady);

// Reads the output of one check's probes; a window not yet begun begins at
// steady. Output that no ping of a known make wrote adds nothing.
void addProbeOutput(LineQuality* quality, const char* text, size_t length, double steady);

// Whether the window has lasted its seconds by steady.
bool qualityWindowDue(const LineQuality& quality, double steady, int windowSeconds);

// Ends the window at steady and begins the next one from there. True, with
// its figures, when it sent packets, and so has a history line.
bool endQualityWindow(LineQuality* quality, double steady, QualityFigures* figures);

// Puts the last window's loss and median round trip into a hook's context.
void describeLastWindow(const LineQuality& quality, HookContext* context);

#endif
