#include "store/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"

namespace {

const char* const kWords[] = {"start", "down", "up", "stop", "alive", "sleep"};

std::string cleanField(const std::string& text) {
  std::string clean = text;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return clean;
}

// A line's fields, split at its tabs without copying them.
struct Field {
  const char* text = nullptr;
  size_t length = 0;
  bool is(const char* word) const {
    return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
  }
  std::string str() const { return std::string(text, length); }
};

const size_t kMostFields = 6;

// The number of fields, or kMostFields + 1 when there are more.
size_t splitFields(const char* text, size_t length, Field* fields) {
  size_t count = 0;
  const char* begin = text;
  const char* end = text + length;
  for (;;) {
    const char* tab = static_cast<const char*>(std::memchr(begin, '\t', end - begin));
    if (count == kMostFields) return kMostFields + 1;
    fields[count++] = {begin, static_cast<size_t>((tab ? tab : end) - begin)};
    if (!tab) return count;
    begin = tab + 1;
  }
}

bool wholeNumber(const Field& field, long long* value) {
  if (field.length == 0 || field.length > 18) return false;
  long long result = 0;
  for (size_t i = 0; i < field.length; ++i) {
    const char c = field.text[i];
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

bool readFamily(const Field& field, Family* family) {
  if (field.is("4")) *family = Family::ipv4;
  else if (field.is("6")) *family = Family::ipv6;
  else return false;
  return true;
}

}  // namespace

std::string historyLine(const HistoryEvent& e) {
  std::string line = std::to_string(static_cast<long long>(e.time)) + "\t" +
                     kWords[static_cast<int>(e.kind)];
  const std::string digit(1, familyDigit(e.family));
  switch (e.kind) {
    case HistoryKind::start:
      line += std::string("\t") + (e.watches[0] && e.watches[1] ? "4,6" : e.watches[1] ? "6" : "4") + "\t" +
              cleanField(e.target);
      break;
    case HistoryKind::down:
      line += "\t" + digit + "\t" + cleanField(e.target) + "\t" + (e.fallbackAsked ? "yes" : "no");
      break;
    case HistoryKind::up:
      line += "\t" + digit + "\t" + std::to_string(e.seconds) + "\t" + cleanField(e.target);
      break;
    case HistoryKind::stop: line += "\t" + cleanField(e.signal); break;
    case HistoryKind::alive: break;
    case HistoryKind::sleep: line += "\t" + std::to_string(e.seconds); break;
  }
  return line + "\n";
}

bool parseHistoryLine(const char* text, size_t length, HistoryEvent* event) {
  Field f[kMostFields];
  const size_t n = splitFields(text, length, f);
  if (n < 2 || n > kMostFields) return false;
  long long when = 0;
  if (!wholeNumber(f[0], &when)) return false;
  HistoryEvent& e = *event;
  e.time = static_cast<time_t>(when);
  if (f[1].is("up") && n == 5) {
    e.kind = HistoryKind::up;
    if (!readFamily(f[2], &e.family) || !wholeNumber(f[3], &e.seconds)) return false;
    e.target.assign(f[4].text, f[4].length);
  } else if (f[1].is("down") && n == 5) {
    e.kind = HistoryKind::down;
    if (!readFamily(f[2], &e.family) || (!f[4].is("yes") && !f[4].is("no"))) return false;
    e.target.assign(f[3].text, f[3].length);
    e.fallbackAsked = f[4].is("yes");
  } else if (f[1].is("start") && n == 4) {
    e.kind = HistoryKind::start;
    e.watches[0] = f[2].is("4") || f[2].is("4,6");
    e.watches[1] = f[2].is("6") || f[2].is("4,6");
    if (!e.watches[0] && !e.watches[1]) return false;
    e.target = f[3].str();
  } else if (f[1].is("stop") && n == 3) {
    e.kind = HistoryKind::stop;
    e.signal = f[2].str();
  } else if (f[1].is("alive") && n == 2) {
    e.kind = HistoryKind::alive;
  } else if (f[1].is("sleep") && n == 3) {
    e.kind = HistoryKind::sleep;
    if (!wholeNumber(f[2], &e.seconds)) return false;
  } else {
    return false;
  }
  return true;
}

bool appendHistoryEvent(const std::string& path, const HistoryEvent& event) {
  if (path.empty()) return false;
  const std::string line = historyLine(event);
  const int fd = openRegular(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  struct stat before;
  const bool sized = fstat(fd, &before) == 0;
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const bool whole = written == static_cast<ssize_t>(line.size());
  // Half a line would be read as a cut one and joined to the next; the
  // file goes back to where it ended.
  if (!whole && written > 0 && sized) {
    const bool cutBack = ftruncate(fd, before.st_size) == 0;
    static_cast<void>(cutBack);
  }
  return close(fd) == 0 && whole;
}

bool scanHistory(const std::string& path, const std::function<bool(const HistoryEvent&)>& each,
                 long long* skipped, bool* found, Failure* failure) {
  *found = false;
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *failure = {path + ": " + std::strerror(errno), nullptr, 0};
    return false;
  }
  *found = true;
  // A line longer than any event can be is skipped without being kept.
  const size_t kLongestLine = 4096;
  std::vector<char> buffer(1 << 16);
  std::string carry;
  bool overlong = false;
  bool any = false;
  time_t last = 0;
  HistoryEvent event;
  const auto line = [&](const char* text, size_t length) {
    if (!parseHistoryLine(text, length, &event) || (any && event.time < last) || !each(event)) {
      ++*skipped;
      return;
    }
    any = true;
    last = event.time;
  };
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *failure = {path + ": " + std::strerror(errno), nullptr, 0};
      close(fd);
      return false;
    }
    if (got == 0) break;
    const char* begin = buffer.data();
    const char* end = begin + got;
    while (begin < end) {
      const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
      const char* stop = feed ? feed : end;
      if (feed && carry.empty() && !overlong) {
        if (static_cast<size_t>(feed - begin) > kLongestLine)
          ++*skipped;
        else
          line(begin, static_cast<size_t>(feed - begin));
        begin = feed + 1;
        continue;
      }
      if (!overlong) {
        carry.append(begin, stop);
        if (carry.size() > kLongestLine) {
          overlong = true;
          carry.clear();
        }
      }
      if (!feed) break;
      if (overlong)
        ++*skipped;
      else
        line(carry.data(), carry.size());
      carry.clear();
      overlong = false;
      begin = feed + 1;
    }
  }
  close(fd);
  // The last line without its line feed was cut by a crash or a full disk.
  if (!carry.empty() || overlong) ++*skipped;
  return true;
}

bool firstHistoryTime(const std::string& path, time_t* when) {
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) return false;
  std::vector<char> buffer(1 << 16);
  size_t filled = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    if (filled == buffer.size()) break;
  }
  close(fd);
  const char* begin = buffer.data();
  const char* end = begin + filled;
  HistoryEvent event;
  while (begin < end) {
    const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    if (!feed) break;
    if (parseHistoryLine(begin, static_cast<size_t>(feed - begin), &event)) {
      *when = event.time;
      return true;
    }
    begin = feed + 1;
  }
  return false;
}
