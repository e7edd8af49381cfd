/*
 * Gives a test its own system log: a datagram socket in the sandbox's directory that a child
 * process finds as /dev/log. The constructor prepares the socket and the link to it, and the
 * function from redirectDevLog only has to mount the overlay in the child. Messages then queue in
 * the socket until received drains them, and the two free functions bring a captured and an
 * expected message into the same form for comparison.
 */
#include "syslog_capture.h"

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace e2e {

SyslogCapture::SyslogCapture(const Sandbox& sandbox) : dir_(sandbox.root() + "/syslog") {
  // The empty entry comes first because it makes the parent of the other two.
  for (const char* sub : {"", "/dev-upper", "/dev-work"}) mkdir((dir_ + sub).c_str(), 0755);
  const std::string path = dir_ + "/socket";
  socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused as well, which leaves room for the zero that strcpy
  // writes.
  if (socket_ < 0 || path.size() >= sizeof address.sun_path)
    throw std::runtime_error("cannot make the system log socket");
  std::strcpy(address.sun_path, path.c_str());
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind " + path + ": " + std::strerror(errno));
  // Sending to the socket takes write permission, and the sender may run as another user.
  chmod(path.c_str(), 0666);
  if (symlink(path.c_str(), (dir_ + "/dev-upper/log").c_str()) != 0)
    throw std::runtime_error("cannot link the system log socket");
}

SyslogCapture::~SyslogCapture() {
  if (socket_ >= 0) close(socket_);
}

std::function<void()> SyslogCapture::redirectDevLog() const {
  const std::string options =
      "lowerdir=/dev,upperdir=" + dir_ + "/dev-upper,workdir=" + dir_ + "/dev-work";
  // The options are captured by value, so the function does not depend on this object's lifetime.
  return [options] {
    if (mount("overlay", "/dev", "overlay", 0, options.c_str()) != 0) {
      dprintf(2, "syslog capture: cannot lay the overlay over /dev: %s\n", std::strerror(errno));
      _exit(125);
    }
  };
}

std::vector<std::string> SyslogCapture::received() {
  std::vector<std::string> datagrams;
  char buffer[4096];
  for (;;) {
    // MSG_DONTWAIT makes an empty queue end the loop instead of blocking; a later call returns
    // only what has arrived since.
    const ssize_t length = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (length < 0) break;
    datagrams.emplace_back(buffer, static_cast<size_t>(length));
  }
  return datagrams;
}

// Turns "<11>Jan  2 10:00:00 KELVO[42]: text" into "<11>KELVO[42]: text". A datagram without
// either mark comes back whole, so a failed comparison can show it.
std::string syslogEssentials(const std::string& datagram) {
  const size_t priorityEnd = datagram.find('>');
  const size_t identity = datagram.find("KELVO[");
  if (priorityEnd == std::string::npos || identity == std::string::npos) return datagram;
  return datagram.substr(0, priorityEnd + 1) + datagram.substr(identity);
}

std::string expectedSyslog(pid_t pid, const std::string& message) {
  // LOG_USER | LOG_ERR
  return "<11>KELVO[" + std::to_string(pid) + "]: " + message;
}

}  // namespace e2e
