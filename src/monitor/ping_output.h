// What the text of a ping run says about the line: the round trip of each
// reply and the packets sent and received, read from the output of Linux
// iputils ping/ping6 and of FreeBSD's ping/ping6. Text of another make, or
// no text at all, gives an empty reading and never an error: the probe's
// up or down comes from ping's exit status alone.
#ifndef KELVO_MONITOR_PING_OUTPUT_H
#define KELVO_MONITOR_PING_OUTPUT_H

#include <cstddef>

// More reply times than a probe's 1023 characters can hold, since a reply
// line is at least "from x time=0 ms" and its line feed.
const int kMostPingReplies = 128;

struct PingReading {
  // Whether a summary line ("N packets transmitted, ...") gave the counts.
  // Without one (output cut short) the reply times still count, the
  // packets do not: the replies alone cannot tell how many were lost.
  bool counted = false;
  long long sent = 0;
  // Replies as the summaries count them: each sequence once, duplicates
  // not included, never more than were sent.
  long long received = 0;
  long long duplicates = 0;  // "+N duplicates"
  long long errors = 0;      // "+N errors": ICMP errors instead of replies
  // The round trip of each reply line, in milliseconds, in the order they
  // came. A line marked "(DUP!)", or one repeating a sequence number
  // already seen in the same run, adds nothing.
  int replies = 0;
  double replyMs[kMostPingReplies] = {};
  // The sequence number of each of those replies ("icmp_seq=2"), -1 for a
  // line that has none; the moment a request went out follows from it.
  long long replySequence[kMostPingReplies] = {};
};

// Reads the text of one ping run, or of several one after another (a
// target's and then its fallback's, as the probe collects them): their
// counts add up. Only whole lines are read, so that a reply cut in the
// middle by the 1023-character limit cannot give a wrong time. Pure: no
// allocation, no locale.
PingReading readPingOutput(const char* text, size_t length);

#endif
