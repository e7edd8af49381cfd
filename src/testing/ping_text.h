// Ping's own lines for the unit tests that read a probe's output.
#ifndef KELVO_TESTING_PING_TEXT_H
#define KELVO_TESTING_PING_TEXT_H

#include <string>
#include <vector>

#include "platform/process.h"

namespace fake {

// What ping prints for a target on the loopback that was sent two
// requests: the replies to the requests given (counted from 0, numbered as
// this system's ping numbers them), each after half a millisecond, then
// the summary.
inline std::string pingText(const std::vector<int>& answered) {
  std::string text = "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n";
  for (const int request : answered)
    text += "64 bytes from 127.0.0.1: icmp_seq=" + std::to_string(firstPingSequence() + request) +
            " ttl=64 time=0.500 ms\n";
  return text + "\n--- 127.0.0.1 ping statistics ---\n2 packets transmitted, " +
         std::to_string(answered.size()) + " received, time 1001ms\n";
}

}  // namespace fake

#endif
