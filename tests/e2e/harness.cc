/*
 * Gives end-to-end tests a disposable directory tree to run a copy of the kelvo binary in, with
 * its own home, fake ping and system configuration. Each run goes through one fork-and-exec path,
 * which sets up files, mounts and identity in the child before kelvo starts. Output goes to files
 * in the tree, which are read back once the run ends or while it goes on. Signals pass an
 * ownership check, built on the set of binary copies this process has made and on its unreaped
 * children. The remaining helpers watch an instance from outside, through its pid file, its lock,
 * /proc and a captured system log socket, mostly by polling against a deadline.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

// ---------------------------------------------------------------------------
// Files and text.

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, not an error. The pid file and /proc
  // readers below count on that, since their files may be gone at any moment.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content, int mode) {
  {
    // The inner block closes the stream, and so flushes the content, before the mode is changed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  // Set separately because the umask would trim a mode given at creation, and an existing file
  // would keep its old one.
  chmod(path.c_str(), mode);
}

bool fileExists(const std::string& path) {
  // lstat looks at the name itself, so a symbolic link whose target is missing still counts as
  // existing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, as happens with /proc/<pid>/fd once the
  // process has gone.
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

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test has to come first: with a longer tail the unsigned subtraction would wrap
  // around.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------
// Deadlines.

bool waitFor(const std::function<bool()>& cond, double seconds) {
  // The steady clock keeps the deadline unaffected by changes to the system time. Fractions below
  // a millisecond are dropped.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  // The condition is tested before the deadline, so it runs at least once even with zero seconds,
  // and a change during the last sleep still counts as success.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int waitExit(pid_t pid, double seconds) {
  int status = 0;
  pid_t done = 0;
  // waitpid returns 0 while the child runs, its id once it has ended and -1 on an error, so any
  // non-zero value ends the wait.
  if (!waitFor([&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; }, seconds))
    return -1;
  if (done < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137. That keeps -1 free
  // for a timeout or an id that is not a child.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Gives the same results as waitExit but polls every 200 microseconds instead of every 10
// milliseconds, so that the measured time overshoots less. *took is written only when the child
// was reaped.
int waitExitPrecisely(pid_t pid, double seconds, double* took) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || secondsSince(start) > seconds) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (took) *took = secondsSince(start);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// ---------------------------------------------------------------------------
// What this machine permits.

namespace {

void removeTree(const std::string& path) {
  struct stat st;
  // lstat again, so that a link to a directory is unlinked and the tree it points to is left
  // alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A directory without read or search permission could not be listed or emptied, so the owner's
    // rights are restored first.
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
  // This moves the calling process itself into a new mount namespace, so call it only in a forked
  // child.
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Where the root mount is shared, the mounts below would otherwise spread back to the rest of
  // the machine.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string local = root + "/usr-local-etc";
  // The result is ignored because the directory may well exist. If it is missing and cannot be
  // made, the bind mount that follows fails.
  mkdir("/usr/local/etc", 0755);
  if (mount(local.c_str(), "/usr/local/etc", nullptr, MS_BIND, nullptr) != 0) return false;
  // Reads of /etc fall through to the real directory unless etc-upper has a file of that name, and
  // writes land in etc-upper. This is how a test replaces single files such as hosts. The overlay
  // needs its work directory on the same file system as the upper one.
  std::string options = "lowerdir=/etc,upperdir=" + root + "/etc-upper,workdir=" + root +
                        "/etc-work";
  return mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
}

}  // namespace

bool namespacesAvailable() {
  // -1 means not yet tried, after which 0 or 1 holds for the life of the process. A failing
  // mkdtemp leaves it at -1, so the next call tries again.
  static int cached = -1;
  if (cached < 0) {
    char dir[] = "/tmp/kelvo-ns-XXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string root = dir;
    for (const char* sub : {"/usr-local-etc", "/etc-upper", "/etc-work"})
      mkdir((root + sub).c_str(), 0755);
    // The attempt is made in a child because success would move the test program itself into the
    // new namespaces. The child's mounts disappear with it, so the directory can be removed after
    // the wait.
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = isolateSystemConfig(root) && unshare(CLONE_NEWNET) == 0;
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // program.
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
  if (!path || !*path) {
    std::fprintf(stderr,
                 "KELVO_BINARY is not set; it must name the kelvo binary under test "
                 "(CTest sets it; by hand: KELVO_BINARY=build/kelvo %s)\n",
                 program_invocation_name);
    std::exit(2);
  }
  if (access(path, X_OK) != 0) {
    std::fprintf(stderr, "KELVO_BINARY=%s is not an executable file: %s\n", path,
                 std::strerror(errno));
    std::exit(2);
  }
  return path;
}

namespace {

// Stops the test program before its first test when the binary is not
// named, rather than letting each test fail on its own.
class BinaryUnderTest : public ::testing::Environment {
 public:
  void SetUp() override { kelvoBinary(); }
};
// Registered while static objects are initialized, hence before the tests are run. GoogleTest
// takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const binaryUnderTest =
    ::testing::AddGlobalTestEnvironment(new BinaryUnderTest);

}  // namespace

// ---------------------------------------------------------------------------
// Signals only to processes of this test. (Before the sandbox, whose
// copies of the binary are what marks a kelvo as this test's.)

namespace {

// The copies of the binary that this process's sandboxes made, by their
// resolved paths. No other test process runs them, so a process running
// one is a kelvo of this test.
std::set<std::string>& ownPrograms() {
  // A static inside the function is built on first use, so it does not depend on the
  // initialization order of other globals.
  static std::set<std::string> programs;
  return programs;
}

std::string exeOf(pid_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminating zero, so the string is built from the returned length. A process
  // that is gone, or whose link may not be read, gives an empty string.
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

// A child that has not been reaped keeps its id, even once it has ended.
bool isUnreapedChild(pid_t pid) {
  // WNOWAIT leaves an ended child to be reaped later, and WNOHANG makes the call succeed for one
  // still running. It fails only when the id is not a child of this process.
  siginfo_t info{};
  return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Sends the signal through a descriptor taken before the identity check,
// so that a process that ends in between cannot pass its id on to the one
// that receives the signal. False when nothing was sent; *refusal then
// says why the process is not this test's, or stays empty when it was but
// ended before the signal reached it.
bool sendIfOwn(pid_t pid, int signal, std::string* refusal) {
  *refusal = pid <= 0 ? whyNotOwn(pid) : "";
  if (!refusal->empty()) return false;
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // A kernel without pidfd_open answers ENOSYS. The handle then stays negative, and the signal
  // goes out by kill after the same ownership check.
  if (handle < 0 && errno != ENOSYS) {
    *refusal = "no process has the id " + std::to_string(pid);
    return false;
  }
  *refusal = whyNotOwn(pid);
  bool sent = false;
  if (refusal->empty())
    sent = handle >= 0 ? syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0
                       : kill(pid, signal) == 0;
  if (handle >= 0) close(handle);
  return sent;
}

}  // namespace

std::string whyNotOwn(pid_t pid) {
  // kill treats 0 and negative ids as groups or as all processes, so they are turned down before
  // any other check.
  if (pid <= 0)
    return "the id " + std::to_string(pid) + " names a process group or every process";
  // A child is accepted before its program is looked at: between fork and exec it still runs the
  // test program, and once ended it has no readable exe link.
  if (isUnreapedChild(pid)) return "";
  const std::string exe = exeOf(pid);
  if (exe.empty()) return "no live process has the id " + std::to_string(pid);
  if (ownPrograms().count(exe) == 0)
    return "process " + std::to_string(pid) + " runs " + exe +
           ", not a copy of the binary under test made by this test";
  return "";
}

bool isOwnKelvo(pid_t pid) {
  // Stricter than whyNotOwn: a child that has not yet executed the copy does not count. An
  // unreadable exe gives "", which is not in the set because only resolved paths are added.
  return pid > 0 && ownPrograms().count(exeOf(pid)) > 0;
}

bool signalOwn(pid_t pid, int signal) {
  std::string refusal;
  // A refusal fails the current test. A process that was this test's but ended first only makes
  // the result false.
  const bool sent = sendIfOwn(pid, signal, &refusal);
  if (!refusal.empty())
    ADD_FAILURE() << "refused to send signal " << signal << " to " << pid << ": " << refusal;
  return sent;
}

// ---------------------------------------------------------------------------
// The sandbox and its runs.

std::string Process::out() const { return readFile(outPath); }
std::string Process::err() const { return readFile(errPath); }

Sandbox::Sandbox() {
  char dir[] = "/tmp/kelvo-e2e-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  root_ = dir;
  // mkdtemp creates the directory with mode 0700, which would shut out a run made as nobody.
  chmod(root_.c_str(), 0755);
  for (const char* sub : {"/home", "/work", "/bin", "/fake", "/usr-local-etc", "/etc-upper",
                          "/etc-work"})
    mkdir((root_ + sub).c_str(), 0755);
}

Sandbox::~Sandbox() {
  // A monitor a test left running, in the foreground or the background:
  // the children it started and has not reaped, and every process that
  // runs this sandbox's copy of the binary, whether or not a pid file
  // still names it.
  // Whatever has ended since is passed over without a word.
  std::string refusal;
  for (pid_t pid : started_)
    if (isUnreapedChild(pid)) sendIfOwn(pid, SIGKILL, &refusal);
  // Only this sandbox's copies are collected, not all of ownPrograms, so instances belonging to
  // another live sandbox are left running.
  std::set<std::string> copies;
  for (const auto& entry : programs_) copies.insert(entry.second);
  if (!copies.empty())
    for (const std::string& name : listDirectory("/proc")) {
      // Names in /proc that are not numbers, such as "self", convert to 0 and are skipped.
      const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
      if (pid > 0 && copies.count(exeOf(pid))) sendIfOwn(pid, SIGKILL, &refusal);
    }
  // Collects the children that have ended by now, without blocking on one that has not.
  for (pid_t pid : started_) waitpid(pid, nullptr, WNOHANG);
  // Setting the variable to any value, even an empty one, keeps the files for inspection.
  if (!getenv("KELVO_KEEP_SANDBOX")) removeTree(root_);
}

std::string Sandbox::program() const {
  const std::string binary = kelvoBinary();
  // There is one copy for each value of KELVO_BINARY, so a test that changes the variable gets a
  // second one, in program-1 beside program-0.
  const auto known = programs_.find(binary);
  if (known != programs_.end()) return known->second;
  const std::string dir = root_ + "/program-" + std::to_string(programs_.size());
  // Without a slash rfind gives npos, and adding 1 wraps it to 0, which takes the whole name.
  const std::string copy = dir + "/" + binary.substr(binary.rfind('/') + 1);
  if (mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + dir);
  chmod(dir.c_str(), 0755);
  {
    // Both streams must be closed before the copy is run, since Linux refuses to execute a file
    // that is open for writing.
    std::ifstream in(binary, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    if (!in || !(out << in.rdbuf()) || !out.flush())
      throw std::runtime_error("cannot copy " + binary + " to " + copy);
  }
  chmod(copy.c_str(), 0755);
  char resolved[PATH_MAX];
  // /proc/<pid>/exe shows the resolved path, so an unresolved one would not match if a parent
  // directory were a symbolic link.
  if (!realpath(copy.c_str(), resolved)) throw std::runtime_error("cannot resolve " + copy);
  ownPrograms().insert(resolved);
  programs_[binary] = resolved;
  return resolved;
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
  // A hard link gives the second name its own path in the same directory. If linking fails, also
  // because ping6 is already there, the content is written out instead.
  if (link((bin() + "/ping").c_str(), (bin() + "/ping6").c_str()) != 0)
    writeFile(bin() + "/ping6", program, 0755);
}

void Sandbox::setPingStatuses(const std::string& target, const std::string& statuses) {
  writeFile(root_ + "/fake/" + target, statuses);
}

void Sandbox::setPingFlaps(const std::string& target, long outages) {
  // The stored number is twice the outages: 3 are written as 6. Mode 0666 lets a run under another
  // user change the file.
  writeFile(root_ + "/fake/" + target + ".flaps", std::to_string(2 * outages) + "\n", 0666);
}

std::string Sandbox::pingCalls() const { return readFile(root_ + "/fake/calls"); }

std::vector<std::string> Sandbox::environment(const RunOptions& options) const {
  // The child gets this list instead of the test's own environment. A variable mapped to nullopt
  // is left out altogether, which is how a test unsets HOME.
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home()},
      {"PATH", bin() + ":/usr/bin:/bin"},
      {"LOGNAME", std::string("tester")},
      {"LANG", std::string("C")},
      {"TZ", std::string("UTC")},
  };
  // The sanitizer build's report options, so that a sanitized kelvo
  // reports where the suite looks.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(name)) env[name] = std::string(value);
  // Applied last, so that a test's choice overrides both the defaults and the inherited sanitizer
  // options.
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env)
    if (value) result.push_back(name + "=" + *value);
  return result;
}

pid_t Sandbox::spawn(const RunOptions& options, const std::string& outPath,
                     const std::string& errPath) const {
  // The callers have already advanced runs_, so the first run reads stdin.1 and writes out.0 and
  // err.0. The names still differ from run to run.
  std::string inPath = root_ + "/stdin." + std::to_string(runs_);
  writeFile(inPath, options.stdinText);
  std::vector<std::string> env = environment(options);
  std::vector<std::string> args = {program()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::string cwd = options.cwd.empty() ? work() : options.cwd;
  // Worked out before the fork, like program() above, so that the cached answer and the record of
  // the copy stay in the test process. Where namespaces are not permitted, the run goes ahead
  // without isolation.
  const bool isolate = options.isolate && namespacesAvailable();

  pid_t pid = fork();
  // The parent leaves here, with -1 if the fork failed. From this point on the child must not
  // return into the test's code.
  if (pid != 0) return pid;

  // The child: its own process group, so that a test can signal it alone.
  setpgid(0, 0);
  // The three files are opened before mounts and identity change, so they are opened with the
  // test's own rights, and later harness messages reach the error file.
  int in = open(inPath.c_str(), O_RDONLY);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (isolate && !isolateSystemConfig(root_)) {
    dprintf(2, "harness: cannot isolate the system configuration\n");
    // 125 marks a setup failure in the harness, as opposed to 127 at the end, when the program
    // could not be executed.
    _exit(125);
  }
  // Runs after the private mounts are in place, while the child still has its privileges and
  // inherited descriptors. The Gate needs those descriptors, and redirectDevLog needs the right to
  // mount.
  if (options.inChild) options.inChild();
  if (options.asNobody) {
    struct passwd* nobody = getpwnam("nobody");
    // The order matters: once setuid has given up root, the groups could no longer be changed.
    if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0) {
      dprintf(2, "harness: cannot become nobody\n");
      _exit(125);
    }
  }
  // Done after the change of user, so the directory must be reachable for the user that kelvo runs
  // as.
  if (chdir(cwd.c_str()) != 0) _exit(125);
  // Keeps the test's own descriptors, and the spare ones left by the opens above, from leaking
  // into kelvo.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // The pointers lead into args and env, which must stay unchanged until execve.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& var : env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  execve(args[0].c_str(), argv.data(), envp.data());
  _exit(127);
}

RunResult Sandbox::run(const RunOptions& options) const {
  int n = runs_++;
  std::string outPath = root_ + "/out." + std::to_string(n);
  std::string errPath = root_ + "/err." + std::to_string(n);
  pid_t pid = spawn(options, outPath, errPath);
  RunResult result;
  result.status = waitExit(pid, options.timeout);
  // The killed child is still unreaped, so signalOwn accepts it, and the blocking wait then
  // collects it. The output read afterwards holds whatever was written up to that point.
  if (result.status == -1) {
    result.timedOut = true;
    signalOwn(pid, SIGKILL);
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
  // Remembered so that the destructor can kill and reap the instance if the test does not.
  started_.push_back(process.pid);
  return process;
}

Process Sandbox::start(const std::vector<std::string>& args) const {
  RunOptions options;
  options.args = args;
  return start(options);
}

void useFilesOnlyResolver(const Sandbox& sandbox, const std::string& extraHosts) {
  // These files are seen only by runs with isolation, through the overlay on /etc. extraHosts must
  // consist of complete lines, as it is appended unchanged.
  writeFile(sandbox.etcUpper() + "/nsswitch.conf", "hosts: files\n");
  writeFile(sandbox.etcUpper() + "/hosts",
            "127.0.0.1 localhost\n::1 localhost ip6-localhost\n" + extraHosts);
}

Gate::Gate() {
  // A pipe that cannot be made is marked by -1, which the closing code checks for.
  if (pipe2(door_, O_CLOEXEC) != 0) door_[0] = door_[1] = -1;
  if (pipe2(arrived_, O_CLOEXEC) != 0) arrived_[0] = arrived_[1] = -1;
}

Gate::~Gate() {
  open();
  // open() has already closed door_[1], so only the other three are left.
  for (int fd : {door_[0], arrived_[0], arrived_[1]})
    if (fd >= 0) close(fd);
}

std::function<void()> Gate::waiter() const {
  // The descriptors are copied as numbers, so the function does not refer to the Gate. The child
  // must still be forked while the Gate is closed but alive.
  const int door = door_[0];
  const int doorKey = door_[1];
  const int arrived = arrived_[1];
  return [door, doorKey, arrived] {
    // The child holds its own copy of the write end. Unless it is closed here, the read below
    // would not see the end of the pipe when the test opens the gate.
    close(doorKey);
    if (write(arrived, "x", 1) != 1) _exit(125);
    char byte;
    // Nothing is written to the door. The read blocks until the last write end is closed and then
    // returns 0; only an interrupting signal makes it start over.
    while (read(door, &byte, 1) < 0 && errno == EINTR) {
    }
  };
}

bool Gate::awaitArrival() const {
  // Waits at most five seconds. Each arrival is one byte and each call takes one, so with several
  // waiters call this once for each.
  struct pollfd readable = {arrived_[0], POLLIN, 0};
  char byte;
  return poll(&readable, 1, 5000) == 1 && read(arrived_[0], &byte, 1) == 1;
}

void Gate::open() {
  if (door_[1] >= 0) close(door_[1]);
  // Makes a second call harmless, such as the one from the destructor after a test has opened the
  // gate itself.
  door_[1] = -1;
}

std::map<std::string, std::optional<std::string>> startUpShimEnvironment() {
  // AddressSanitizer wants to be the first library loaded and would refuse
  // the preloaded one.
  return {{"LD_PRELOAD", std::string(KELVO_START_UP_SHIM)},
          {"ASAN_OPTIONS", std::string("verify_asan_link_order=0")}};
}

SmallHome::SmallHome(const std::string& home, const std::string& size) : path_(home) {
  const std::string options = "size=" + size + ",mode=0755";
  // This moves the test process itself into a new mount namespace, so that kelvo runs started
  // afterwards see the small file system. The destructor unmounts it but does not return to the
  // old namespace.
  mounted_ = unshare(CLONE_NEWNS) == 0 &&
             mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount("tmpfs", home.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallHome::~SmallHome() {
  // A lazy unmount succeeds even while a process still uses the directory.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

// ---------------------------------------------------------------------------
// A running instance and its pid file.

std::string writeQuickConfig(Sandbox& sandbox, const std::string& content) {
  sandbox.installFakePing();
  return sandbox.writeConfig(content);
}

namespace {

// Waits until the started instance has written its pid file and run its
// first probe.
Process awaitInstance(const Sandbox& sandbox, Process process) {
  // Both conditions are needed: a pid file left by another instance names a different process, and
  // the right one may appear before any probe has run.
  const bool up =
      waitFor([&] { return pidInFile(sandbox) == process.pid && probeCount(sandbox) > 0; });
  // Tells the caller that the start failed. The real id remains in started_, so the sandbox still
  // cleans the process up.
  if (!up) process.pid = -1;
  return process;
}

}  // namespace

Process startForegroundInstance(Sandbox& sandbox, const std::string& config) {
  return awaitInstance(sandbox, sandbox.start({"-config", config, "-nd"}));
}

Process startForegroundInstanceWithoutHome(Sandbox& sandbox, const std::string& config) {
  // A lookup takes the first matching entry, so the added line gives root the sandbox's home and
  // the real entries stay available after it. It is seen through the overlay on /etc.
  writeFile(sandbox.etcUpper() + "/passwd",
            "root:x:0:0:root:" + sandbox.home() + ":/bin/sh\n" + readFile("/etc/passwd"));
  RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.env["HOME"] = std::nullopt;
  return awaitInstance(sandbox, sandbox.start(options));
}

bool stopInstance(const Sandbox& sandbox, pid_t pid) {
  signalOwn(pid, SIGTERM);
  // Success means that the pid file is gone. The process may still be ending, and a child still
  // has to be reaped.
  return waitFor([&] { return !fileExists(sandbox.state("kelvo.pid")); });
}

pid_t pidInFile(const Sandbox& sandbox) {
  std::istringstream lines(readFile(sandbox.state("kelvo.pid")));
  std::string line;
  std::string last;
  while (std::getline(lines, line)) last = line;
  // A missing or empty file gives 0. waitForPidInFile uses the stricter wholePidLine, because it
  // may read while the file is being written.
  return static_cast<pid_t>(std::atoi(last.c_str()));
}

namespace {

// The id on the last line of a pid file, or 0 unless that line is ended by
// its newline and holds nothing but digits: a file caught mid-rewrite is
// empty or ends in part of a number.
pid_t wholePidLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return 0;
  const size_t end = text.size() - 1;
  // The search starts before the final newline. In "12\n345\n" that newline is at 6, the one
  // before it at 2, and characters 3 to 5 give 345. For a lone newline, end - 1 would wrap around,
  // hence the test for 0.
  const size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  const size_t begin = newline == std::string::npos ? 0 : newline + 1;
  const std::string last = text.substr(begin, end - begin);
  // Nine digits go up to 999999999, which fits a 32-bit pid_t.
  if (last.empty() || last.size() > 9 ||
      !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return static_cast<pid_t>(std::atol(last.c_str()));
}

}  // namespace

pid_t waitForPidInFile(const Sandbox& sandbox, const std::function<bool(pid_t)>& accept,
                       double seconds) {
  pid_t pid = 0;
  const bool found = waitFor(
      [&] {
        pid = wholePidLine(readFile(sandbox.state("kelvo.pid")));
        // Without a condition from the caller, the id must belong to a running copy of the binary,
        // so a stale number in the file does not end the wait.
        return pid > 0 && (accept ? accept(pid) : isOwnKelvo(pid));
      },
      seconds);
  return found ? pid : 0;
}

Lock lockOf(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO. Any failure to open is reported
  // as noFile.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Lock::noFile;
  // A shared request conflicts only with an exclusive lock, so two simultaneous checks do not take
  // each other for the holder. If it is granted, closing the descriptor releases it again.
  const bool taken = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return taken ? Lock::held : Lock::free;
}

size_t probeCount(const Sandbox& sandbox) {
  // Before the first call there is no file, which reads as empty and counts as 0.
  const std::string calls = sandbox.pingCalls();
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), '\n'));
}

// ---------------------------------------------------------------------------
// A process seen from outside.

char processState(pid_t pid) {
  if (pid <= 0) return '?';
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain spaces or a parenthesis, so the
  // last one is searched for. In "7 (kelvo) S 1" it is at 8, and the state at 10.
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

bool isRunning(pid_t pid) {
  const char state = processState(pid);
  // An ended child that has not been reaped still has its /proc entry, with state Z, and must not
  // pass for running.
  return state != '?' && state != 'Z' && state != 'X';
}

uid_t ownerOf(pid_t pid) {
  struct stat st;
  // A process that has gone also gives 0, the same as one owned by root, so establish first that
  // it is alive.
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : 0;
}

bool onlyDevNullAndPidFileOpen(pid_t pid, const std::string& pidFile) {
  std::map<int, std::string> open;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& name : listDirectory(dir)) {
    char target[4096];
    const ssize_t length = readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    // An unreadable link is kept as "?", so that it makes the comparison fail instead of being
    // overlooked.
    open[std::atoi(name.c_str())] = length < 0 ? "?" : std::string(target, length);
  }
  // The pid file stays open at whatever number it had: its lock marks the
  // instance as alive.
  std::map<int, std::string> expected = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  for (const auto& entry : open)
    if (entry.first > 2 && entry.second == pidFile) expected[entry.first] = pidFile;
  // Four entries mean the three standard descriptors and exactly one for the pid file. None would
  // leave three entries and two would make five.
  return open == expected && expected.size() == 4;
}

pid_t vanishedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Only after reaping is the id free, because an ended child would otherwise keep it.
  waitpid(pid, nullptr, 0);
  return pid;
}

int inNetworkOf(pid_t pid, const std::string& command) {
  // Returns the wait status from system() and not an exit code: a command that exits with 1 gives
  // 256 on Linux.
  return std::system(("nsenter -t " + std::to_string(pid) + " -n " + command).c_str());
}

// ---------------------------------------------------------------------------
// Programs of the test's own.

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

int runCommand(const std::string& command, std::string* output) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char block[4096];
  // Reads to the end before closing, so that the command is not cut off while it still has output
  // to write. Standard error is not captured.
  for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) text.append(block, got);
  const int status = pclose(pipe);
  if (output) *output = text;
  // A command ended by a signal gives -1, as does a pipe that could not be opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string browserCommand(const Sandbox& sandbox) {
  // The first name found wins, and an empty result means there is no browser. The profile goes
  // into the sandbox so that it is removed along with it.
  for (const char* name : {"chromium", "chromium-browser", "chrome"})
    if (onPath(name))
      return std::string(name) +
             " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
             sandbox.root() +
             "/chromium --disable-background-networking --disable-component-update";
  return "";
}

// ---------------------------------------------------------------------------
// The system log.

SyslogCapture::SyslogCapture(const Sandbox& sandbox) : dir_(sandbox.root() + "/syslog") {
  // The empty name comes first because it creates dir_ itself, which the other two need.
  for (const char* sub : {"", "/dev-upper", "/dev-work"}) mkdir((dir_ + sub).c_str(), 0755);
  const std::string path = dir_ + "/socket";
  socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path to leave room for the terminating zero that strcpy
  // writes.
  if (socket_ < 0 || path.size() >= sizeof address.sun_path)
    throw std::runtime_error("cannot make the system log socket");
  std::strcpy(address.sun_path, path.c_str());
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind " + path + ": " + std::strerror(errno));
  // Sending to the socket needs write permission on it, which a kelvo running as nobody would
  // otherwise lack.
  chmod(path.c_str(), 0666);
  // Once the overlay is mounted, this link appears as /dev/log and leads to the socket in the
  // sandbox.
  if (symlink(path.c_str(), (dir_ + "/dev-upper/log").c_str()) != 0)
    throw std::runtime_error("cannot link the system log socket");
}

SyslogCapture::~SyslogCapture() {
  if (socket_ >= 0) close(socket_);
}

std::function<void()> SyslogCapture::redirectDevLog() const {
  const std::string options =
      "lowerdir=/dev,upperdir=" + dir_ + "/dev-upper,workdir=" + dir_ + "/dev-work";
  return [options] {
    // Pass this as inChild of an isolated run: spawn calls it after the private mount namespace is
    // set up. Outside one, the overlay would cover the /dev of the test's surroundings.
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
    // Takes what is queued now and stops at the first failure, normally because the queue is
    // empty. A caller expecting a later message has to poll, and each message is returned only
    // once.
    const ssize_t length = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (length < 0) break;
    datagrams.emplace_back(buffer, static_cast<size_t>(length));
  }
  return datagrams;
}

std::string syslogEssentials(const std::string& datagram) {
  const size_t priorityEnd = datagram.find('>');
  const size_t identity = datagram.find("KELVO[");
  // A message of another shape is returned whole, so that a failed comparison shows what actually
  // arrived.
  if (priorityEnd == std::string::npos || identity == std::string::npos) return datagram;
  // Drops what stands between the priority and the name, such as the time: "<11>(time) KELVO[42]:
  // down" becomes "<11>KELVO[42]: down", the form expectedSyslog builds.
  return datagram.substr(0, priorityEnd + 1) + datagram.substr(identity);
}

std::string expectedSyslog(pid_t pid, const std::string& message) {
  // LOG_USER | LOG_ERR
  return "<11>KELVO[" + std::to_string(pid) + "]: " + message;
}

// ---------------------------------------------------------------------------
// kelvo's words.

std::string caught(const std::string& name, int signal) {
  return "Caught " + name + " (signal " + std::to_string(signal) + "), aborting...\n";
}

const char kPipeText[] =
    "This signal is caught when a program tries to write to something\n"
    "that isn't there. Do you have a shell?\n";

std::string sending(pid_t pid, int signal) {
  // Any signal other than SIGTERM is worded as SIGUSR1, while the number follows the argument. For
  // process 12 and SIGTERM the text is "Sending process 12 the SIGTERM (signal 15)...".
  return "Sending process " + std::to_string(pid) +
         (signal == SIGTERM ? " the SIGTERM" : " the SIGUSR1") + " (signal " +
         std::to_string(signal) + ")...\n";
}

const char kHomeFromPasswd[] =
    "Could not read environment variable $HOME.. It's very recomended to set this.\n"
    "Reverted to passwd struct..\n";

const char kNoInstance[] =
    "There doesn't seem to be an KELVO process running.\n"
    "Or perhaps the PID file is missing.\n";

const char kRefusal[] =
    "Refusing to start, since there appears to be another KELVO process running.\n"
    "Issue `kelvo -quit` and try again\n";

const char kPidFileError[] = "Can not write pid-file. Terminating...\n";

}  // namespace e2e
