// The scripted stand-in for ping and ping6 that the end-to-end harness puts
// first on PATH (Sandbox::installFakePing), compiled so that the thousands
// of probes of the long tests cost a process start and not a shell's run.
// It does what this shell script would, run from SANDBOX/bin:
//
//   fake=SANDBOX/fake
//   for last in "$@"; do :; done
//   echo "${0##*/} $*" >> "$fake/calls"
//   plan="$fake/$last"
//   status=0
//   if [ -f "$plan" ]; then
//     status=$(head -n 1 "$plan")
//     if [ "$(wc -l < "$plan")" -gt 1 ]; then sed -i 1d "$plan"; fi
//   fi
//   if [ -f "$plan.flaps" ]; then
//     read left < "$plan.flaps"
//     if [ "${left:-0}" -gt 0 ]; then
//       echo $((left - 1)) > "$plan.flaps"
//       status=$((1 - left % 2))
//     fi
//   fi
//   if [ -f "$plan.out" ]; then cat "$plan.out"; else echo "reply from $last"; fi
//   exit "$status"
//
// with /bin/sh's echo, which reads backslash escapes, its rules for the
// numbers that [ and exit take, and its error messages. The sandbox is
// found from the path of the executable, which the harness copies into
// SANDBOX/bin.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool readWhole(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char block[8192];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) text->append(block, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The script's own path, as its error messages begin with it.
std::string scriptName;

// An error message as the shell prints it for the given line of the script.
void complain(int line, const std::string& message) {
  const std::string text = scriptName + ": " + std::to_string(line) + ": " + message + "\n";
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

void writeFile(const std::string& path, const std::string& text, int flags, int line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0666);
  if (fd < 0) {
    complain(line, "cannot create " + path + ": " +
                       (errno == ENOENT ? "Directory nonexistent" : std::strerror(errno)));
    return;
  }
  writeAll(fd, text);
  close(fd);
}

// The text the shell's echo prints for one argument: backslash escapes
// are replaced, and \c ends the output there, without the newline.
std::string echoed(const std::string& argument) {
  std::string out;
  for (size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] != '\\' || i + 1 == argument.size()) {
      out += argument[i];
      continue;
    }
    const char c = argument[++i];
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'c': return out;
      case 'e': out += '\033'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      default:
        if (c >= '0' && c <= '7') {
          // \0 takes up to three octal digits more; \1 to \7 up to two.
          int value = c - '0';
          const size_t digits = c == '0' ? 3 : 2;
          for (size_t n = 0; n < digits && i + 1 < argument.size() && argument[i + 1] >= '0' &&
                             argument[i + 1] <= '7';
               ++n)
            value = value * 8 + (argument[++i] - '0');
          out += static_cast<char>(value);
        } else {
          out += '\\';
          out += c;
        }
    }
  }
  return out + '\n';
}

// A decimal number as [ and exit read it: blanks around it and a sign
// allowed, nothing else.
bool shellNumber(const std::string& text, intmax_t* value) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  *value = std::strtoimax(start, &end, 10);
  if (end == start || errno != 0) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

// What `read left` sets from the first line: backslashes taken as escapes
// (one before the newline joins the next line), blanks trimmed.
std::string readLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '\n') line += text[i];
    } else {
      line += text[i];
    }
  }
  const char* blanks = " \t\n";
  const size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// SANDBOX/bin, where this program was started from.
std::string binDirectory() {
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return "";
  std::string path(exe, static_cast<size_t>(length));
  return path.erase(path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = binDirectory();
  const std::string fake = bin.substr(0, bin.rfind('/') + 1) + "fake";
  const std::string last = argc > 1 ? argv[argc - 1] : "";
  std::string name = argv[0];
  name.erase(0, name.rfind('/') + 1);
  scriptName = bin + "/" + name;
  std::string call = name + " ";
  for (int i = 1; i < argc; ++i) call += (i > 1 ? " " : "") + std::string(argv[i]);
  writeFile(fake + "/calls", echoed(call), O_APPEND, 5);

  const std::string plan = fake + "/" + last;
  std::string status = "0";
  if (isRegularFile(plan)) {
    std::string text;
    readWhole(plan, &text);
    status = text.substr(0, text.find('\n'));
    // The command substitution drops the bytes that cannot be in a word.
    status.erase(std::remove(status.begin(), status.end(), '\0'), status.end());
    const size_t firstEnd = text.find('\n');
    if (firstEnd != std::string::npos && text.find('\n', firstEnd + 1) != std::string::npos)
      writeFile(plan, text.substr(firstEnd + 1), O_TRUNC, 10);
  }
  const std::string flaps = plan + ".flaps";
  if (isRegularFile(flaps)) {
    std::string text;
    readWhole(flaps, &text);
    std::string left = readLine(text);
    if (left.empty()) left = "0";
    intmax_t checked = 0;
    if (!shellNumber(left, &checked)) {
      complain(14, "[: Illegal number: " + left);
    } else if (checked > 0) {
      // Arithmetic takes the value as a C constant: 010 is eight.
      const long long value = std::strtoll(left.c_str(), nullptr, 0);
      writeFile(flaps, std::to_string(value - 1) + "\n", O_TRUNC, 15);
      status = std::to_string(1 - value % 2);
    }
  }
  std::string out;
  if (isRegularFile(plan + ".out")) {
    readWhole(plan + ".out", &out);
  } else {
    out = echoed("reply from " + last);
  }
  writeAll(STDOUT_FILENO, out);

  intmax_t code = 0;
  if (!shellNumber(status, &code) || code < 0 || code > INT_MAX) {
    complain(20, "exit: Illegal number: " + status);
    return 2;
  }
  return static_cast<int>(code & 0xff);
}
