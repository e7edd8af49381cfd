// The system log as a test sees it: a datagram socket of the test's own,
// made to appear as /dev/log inside the private mount namespace of a run
// (the machine itself need not have a system logger).
#ifndef KELVO_TESTS_E2E_SYSLOG_CAPTURE_H
#define KELVO_TESTS_E2E_SYSLOG_CAPTURE_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

class SyslogCapture {
 public:
  // Binds the socket in the sandbox's directory.
  explicit SyslogCapture(const Sandbox& sandbox);
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  // For RunOptions::inChild, after the harness has made the mount namespace
  // private: lays an overlay over /dev whose "log" leads to the socket.
  std::function<void()> redirectDevLog() const;

  // The datagrams received so far, each as sent (for example
  // "<11>Jan  2 10:00:00 KELVO[42]: text").
  std::vector<std::string> received();

 private:
  int socket_ = -1;
  std::string dir_;
};

// The message a process with the given id sends with the identity
// "KELVO", LOG_PID, LOG_USER and LOG_ERR, without its time stamp: the
// priority part and what follows the time.
std::string syslogEssentials(const std::string& datagram);
std::string expectedSyslog(pid_t pid, const std::string& message);

}  // namespace e2e

#endif
