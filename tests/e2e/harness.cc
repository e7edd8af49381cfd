#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  chmod(path.c_str(), mode);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool waitFor(const std::function<bool()>& cond, double seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    for (const auto& name : listDirectory(path)) removeTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Mounts the sandbox's stand-ins over the two system configuration paths in
// a private mount namespace. Returns false when that is not permitted.
bool isolateSystemConfig(const std::string& root) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string local = root + "/usr-local-etc";
  mkdir("/usr/local/etc", 0755);
  if (mount(local.c_str(), "/usr/local/etc", nullptr, MS_BIND, nullptr) != 0) return false;
  std::string options = "lowerdir=/etc,upperdir=" + root + "/etc-upper,workdir=" + root +
                        "/etc-work";
  return mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
}

}  // namespace

bool namespacesAvailable() {
  static int cached = -1;
  if (cached < 0) {
    char dir[] = "/tmp/kelvo-ns-XXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string root = dir;
    for (const char* sub : {"/usr-local-etc", "/etc-upper", "/etc-work"})
      mkdir((root + sub).c_str(), 0755);
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = isolateSystemConfig(root) && unshare(CLONE_NEWNET) == 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    cached = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    removeTree(root);
  }
  return cached == 1;
}

std::string kelvoBinary() {
  const char* path = getenv("KELVO_BINARY");
  return path ? path : "kelvo";
}

std::string Process::out() const { return readFile(outPath); }
std::string Process::err() const { return readFile(errPath); }

Sandbox::Sandbox() {
  char dir[] = "/tmp/kelvo-e2e-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  root_ = dir;
  chmod(root_.c_str(), 0755);
  for (const char* sub : {"/home", "/work", "/bin", "/fake", "/usr-local-etc", "/etc-upper",
                          "/etc-work"})
    mkdir((root_ + sub).c_str(), 0755);
}

Sandbox::~Sandbox() {
  // A monitor a test left running, in the foreground or the background.
  for (pid_t pid : started_) kill(-pid, SIGKILL);
  std::string pids = readFile(state("kelvo.pid"));
  std::istringstream lines(pids);
  for (std::string line; std::getline(lines, line);)
    if (atoi(line.c_str()) > 1) kill(atoi(line.c_str()), SIGKILL);
  for (pid_t pid : started_) waitpid(pid, nullptr, WNOHANG);
  if (!getenv("KELVO_KEEP_SANDBOX")) removeTree(root_);
}

std::string Sandbox::writeConfig(const std::string& content, const std::string& name) {
  std::string path = work() + "/" + name;
  writeFile(path, content);
  return path;
}

void Sandbox::installFakePing() {
  // Copied, not linked to the built file: the fake finds its sandbox from
  // the path it runs from.
  const char* fake = getenv("KELVO_FAKE_PING");
  if (!fake || !*fake) fake = KELVO_FAKE_PING;
  const std::string program = readFile(fake);
  if (program.empty()) throw std::runtime_error(std::string("cannot read ") + fake);
  writeFile(bin() + "/ping", program, 0755);
  if (link((bin() + "/ping").c_str(), (bin() + "/ping6").c_str()) != 0)
    writeFile(bin() + "/ping6", program, 0755);
}

void Sandbox::setPingStatuses(const std::string& target, const std::string& statuses) {
  writeFile(root_ + "/fake/" + target, statuses);
}

void Sandbox::setPingFlaps(const std::string& target, long outages) {
  writeFile(root_ + "/fake/" + target + ".flaps", std::to_string(2 * outages) + "\n", 0666);
}

std::string Sandbox::pingCalls() const { return readFile(root_ + "/fake/calls"); }

std::vector<std::string> Sandbox::environment(const RunOptions& options) const {
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home()},
      {"PATH", bin() + ":/usr/bin:/bin"},
      {"LOGNAME", std::string("tester")},
      {"LANG", std::string("C")},
      {"TZ", std::string("UTC")},
  };
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env)
    if (value) result.push_back(name + "=" + *value);
  return result;
}

pid_t Sandbox::spawn(const RunOptions& options, const std::string& outPath,
                     const std::string& errPath) const {
  std::string inPath = root_ + "/stdin." + std::to_string(runs_);
  writeFile(inPath, options.stdinText);
  std::vector<std::string> env = environment(options);
  std::vector<std::string> args = {kelvoBinary()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::string cwd = options.cwd.empty() ? work() : options.cwd;
  const bool isolate = options.isolate && namespacesAvailable();

  pid_t pid = fork();
  if (pid != 0) return pid;

  // The child: its own process group, so that a test can signal it alone.
  setpgid(0, 0);
  int in = open(inPath.c_str(), O_RDONLY);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (isolate && !isolateSystemConfig(root_)) {
    dprintf(2, "harness: cannot isolate the system configuration\n");
    _exit(125);
  }
  if (options.inChild) options.inChild();
  if (options.asNobody) {
    struct passwd* nobody = getpwnam("nobody");
    if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0) {
      dprintf(2, "harness: cannot become nobody\n");
      _exit(125);
    }
  }
  if (chdir(cwd.c_str()) != 0) _exit(125);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& var : env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  execve(args[0].c_str(), argv.data(), envp.data());
  _exit(127);
}

int waitExit(pid_t pid, double seconds) {
  int status = 0;
  pid_t done = 0;
  if (!waitFor([&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; }, seconds))
    return -1;
  if (done < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RunResult Sandbox::run(const RunOptions& options) const {
  int n = runs_++;
  std::string outPath = root_ + "/out." + std::to_string(n);
  std::string errPath = root_ + "/err." + std::to_string(n);
  pid_t pid = spawn(options, outPath, errPath);
  RunResult result;
  result.status = waitExit(pid, options.timeout);
  if (result.status == -1) {
    result.timedOut = true;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

RunResult Sandbox::run(const std::vector<std::string>& args) const {
  RunOptions options;
  options.args = args;
  return run(options);
}

Process Sandbox::start(const RunOptions& options) const {
  int n = runs_++;
  Process process;
  process.outPath = root_ + "/out." + std::to_string(n);
  process.errPath = root_ + "/err." + std::to_string(n);
  process.pid = spawn(options, process.outPath, process.errPath);
  started_.push_back(process.pid);
  return process;
}

Process Sandbox::start(const std::vector<std::string>& args) const {
  RunOptions options;
  options.args = args;
  return start(options);
}

}  // namespace e2e
