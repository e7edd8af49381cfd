// The metrics file as a fleet's monitoring reads it: the node exporter's
// textfile collector serves it over HTTP while a real outage runs in a
// private network namespace, promtool finds nothing wrong with it, and a
// Prometheus server that scrapes the exporter answers queries about it.
// Every server runs on a free port of 127.0.0.1 and is stopped by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::readFile;

// A port of 127.0.0.1 that nothing listens on at the moment of asking.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The body of a GET of path from 127.0.0.1:port when the answer is 200 OK;
// false when there is no such answer within a few seconds. HTTP/1.0, so
// that the body is neither chunked nor kept open.
bool httpGet(int port, const std::string& path, std::string* body) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  bool whole = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[8192];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
          whole = got == 0;
          break;
        }
        answer.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  close(fd);
  const size_t headerEnd = answer.find("\r\n\r\n");
  if (!whole || headerEnd == std::string::npos || answer.compare(9, 3, "200") != 0) return false;
  *body = answer.substr(headerEnd + 4);
  return true;
}

// A server program this test starts, output into a file of the sandbox,
// ended with SIGTERM (or, when it does not end then, SIGKILL) when the
// object goes.
class Server {
 public:
  Server(const std::vector<std::string>& argv, const std::string& logPath) : log_(logPath) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ~Server() {
    if (pid_ <= 0) return;
    if (e2e::signalOwn(pid_, SIGTERM) && e2e::waitExit(pid_, 10) == -1) {
      e2e::signalOwn(pid_, SIGKILL);
      e2e::waitExit(pid_, 10);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string log() const { return readFile(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

// The node exporter with only its textfile collector, reading folder.
struct Exporter {
  Exporter(const e2e::Sandbox& sandbox, const std::string& folder)
      : port(freePort()),
        server({"prometheus-node-exporter",
                "--web.listen-address=127.0.0.1:" + std::to_string(port),
                "--collector.disable-defaults", "--collector.textfile",
                "--collector.textfile.directory=" + folder, "--web.disable-exporter-metrics"},
               sandbox.root() + "/exporter.log") {}

  // The exporter's page, or "" when it gives none.
  std::string scrape() const {
    std::string body;
    return httpGet(port, "/metrics", &body) ? body : "";
  }

  const int port;
  Server server;
};

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_PROGRAM(program)                                                \
  do {                                                                          \
    if (!installed(program)) {                                                  \
      if (getenv("CI") && std::string(getenv("CI")) == "true")                  \
        FAIL() << program << " is required in CI";                              \
      GTEST_SKIP() << program << " is not installed (scripts/ensure-deps test)"; \
    }                                                                           \
  } while (0)

// The value of one sample in an exposition page, or "" when it is missing.
std::string sample(const std::string& page, const std::string& series) {
  std::smatch found;
  if (!std::regex_search(page, found,
                         std::regex("(^|\n)" + std::regex_replace(series, std::regex(R"([{}])"),
                                                                  R"(\$&)") +
                                    " ([^\n]+)\n")))
    return "";
  return found[2].str();
}

// What promtool says about an exposition page; "" when it is clean.
std::string promtoolComplaints(const e2e::Sandbox& sandbox, const std::string& page) {
  const std::string input = sandbox.root() + "/promtool.in";
  const std::string output = sandbox.root() + "/promtool.out";
  e2e::writeFile(input, page);
  const int status =
      std::system(("promtool check metrics <" + input + " >" + output + " 2>&1").c_str());
  if (status == 0) return "";
  return "status " + std::to_string(status) + ": " + readFile(output);
}

std::string textfileFolder(const e2e::Sandbox& sandbox) {
  const std::string folder = sandbox.root() + "/textfile";
  mkdir(folder.c_str(), 0755);
  return folder;
}

TEST(Metrics, TheNodeExporterServesThemThroughARealOutage) {
  KELVO_REQUIRE_NAMESPACES();
  REQUIRE_PROGRAM("prometheus-node-exporter");
  REQUIRE_PROGRAM("promtool");
  e2e::Sandbox sandbox;
  const std::string folder = textfileFolder(sandbox);
  const std::string file = folder + "/kelvo.prom";
  const Exporter exporter(sandbox, folder);
  ASSERT_NE(exporter.port, 0);

  e2e::RunOptions options;
  options.args = {"-config",
                  sandbox.writeConfig("ip=127.0.0.1\nip6=::1\ninterval=1\ndinterval=1\npint=0.21\n"
                                      "metricsFile=" + file + "\n"),
                  "-nd"};
  options.inChild = [] {
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) _exit(125);
  };
  const e2e::Process process = sandbox.start(options);

  // Every page the exporter gives must have read the file without a fault.
  std::string page;
  std::vector<std::string> faulty;
  const auto scrape = [&] {
    page = exporter.scrape();
    if (!page.empty() && sample(page, "node_textfile_scrape_error") != "0") faulty.push_back(page);
  };
  const auto seen = [&](const std::string& series, const std::string& value) {
    scrape();
    return sample(page, series) == value;
  };
  ASSERT_TRUE(e2e::waitFor([&] { return seen("kelvo_up{family=\"ipv6\"}", "1"); }, 20))
      << page << exporter.server.log() << process.out() << process.err();
  EXPECT_EQ(sample(page, "kelvo_up{family=\"ipv4\"}"), "1") << page;
  EXPECT_EQ(sample(page, "kelvo_outages_total{family=\"ipv4\"}"), "0") << page;
  EXPECT_EQ(sample(page, "kelvo_current_outage_seconds{family=\"ipv6\"}"), "0") << page;
  EXPECT_NE(page.find("# TYPE kelvo_down_seconds_total counter\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\nkelvo_info{ip=\"127.0.0.1\",ip6=\"::1\",version=\"kelvo-"),
            std::string::npos)
      << page;
  EXPECT_NE(sample(page, "node_textfile_mtime_seconds{file=\"" + file + "\"}"), "") << page;
  EXPECT_EQ(promtoolComplaints(sandbox, readFile(file)), "");

  ASSERT_EQ(e2e::inNetworkOf(process.pid, "ip link set lo down"), 0);
  EXPECT_TRUE(e2e::waitFor([&] { return seen("kelvo_up{family=\"ipv4\"}", "0"); }, 1 + 12 + 5))
      << page << process.out();
  // The outage goes on at least until the next check of the family.
  EXPECT_TRUE(e2e::waitFor(
      [&] {
        scrape();
        const std::string seconds = sample(page, "kelvo_current_outage_seconds{family=\"ipv4\"}");
        return !seconds.empty() && std::stod(seconds) > 0;
      },
      2 * (1 + 12) + 5))
      << page;
  EXPECT_EQ(promtoolComplaints(sandbox, readFile(file)), "");

  ASSERT_EQ(e2e::inNetworkOf(process.pid, "ip link set lo up"), 0);
  EXPECT_TRUE(e2e::waitFor([&] { return seen("kelvo_outages_total{family=\"ipv4\"}", "1"); },
                           2 * (1 + 12) + 5))
      << page << process.out();
  EXPECT_EQ(sample(page, "kelvo_up{family=\"ipv4\"}"), "1") << page;
  EXPECT_EQ(sample(page, "kelvo_current_outage_seconds{family=\"ipv4\"}"), "0") << page;
  // The counter the exporter serves is the counter file's.
  const std::string tot = readFile(sandbox.state("tot"));
  EXPECT_EQ(sample(page, "kelvo_down_seconds_total{family=\"ipv4\"}"),
            tot.substr(tot.find('\n') + 1, tot.size() - tot.find('\n') - 2))
      << page << tot;
  EXPECT_EQ(promtoolComplaints(sandbox, readFile(file)), "");
  EXPECT_TRUE(faulty.empty()) << faulty.front();
  // Only the file itself is left in the folder: no temporary is in the way.
  // The monitor keeps replacing the file, so a look may fall in the moment
  // a temporary is written; one left behind stays.
  EXPECT_TRUE(e2e::waitFor(
      [&] { return e2e::listDirectory(folder) == std::vector<std::string>{"kelvo.prom"}; }, 2))
      << e2e::listDirectory(folder).size();
}

TEST(Metrics, APrometheusServerScrapesTheExporterAndAnswersAQuery) {
  REQUIRE_PROGRAM("prometheus-node-exporter");
  REQUIRE_PROGRAM("prometheus");
  e2e::Sandbox sandbox;
  const std::string folder = textfileFolder(sandbox);
  const Exporter exporter(sandbox, folder);
  ASSERT_NE(exporter.port, 0);
  const e2e::Process process = sandbox.start(
      {"-config",
       sandbox.writeConfig("ip=127.0.0.1\nip6=::1\ninterval=1\ndinterval=1\npint=0.21\n"
                           "metricsFile=" + folder + "/kelvo.prom\n"),
       "-nd"});

  // The shipped rules are loaded too, so that a name they use that the
  // file does not have would show as a rule that fails.
  const std::string config = sandbox.root() + "/prometheus.yml";
  e2e::writeFile(config, "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                         "rule_files:\n  - " KELVO_SOURCE_DIR "/dist/prometheus/kelvo-rules.yml\n"
                         "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                         "      - targets: ['127.0.0.1:" +
                             std::to_string(exporter.port) + "']\n");
  const int port = freePort();
  ASSERT_NE(port, 0);
  const Server prometheus({"prometheus", "--config.file=" + config,
                           "--storage.tsdb.path=" + sandbox.root() + "/tsdb",
                           "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                          sandbox.root() + "/prometheus.log");

  std::string answer;
  const std::regex up(R"(\{"metric":\{"__name__":"kelvo_up","family":"ipv4","instance":"127\.0\.0\.1:)" +
                      std::to_string(exporter.port) + R"(","job":"node"\},"value":\[[0-9.]+,"1"\]\})");
  EXPECT_TRUE(e2e::waitFor(
      [&] {
        return httpGet(port, "/api/v1/query?query=kelvo_up", &answer) &&
               std::regex_search(answer, up);
      },
      60))
      << answer << prometheus.log() << process.out();
  EXPECT_NE(answer.find(R"("status":"success")"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("family":"ipv6")"), std::string::npos) << answer;

  // A query over the counters as a dashboard would ask it.
  EXPECT_TRUE(httpGet(port, "/api/v1/query?query=sum%20by%20(family)(kelvo_outages_total)",
                      &answer));
  EXPECT_NE(answer.find(R"({"metric":{"family":"ipv4"},"value":[)"), std::string::npos)
      << answer;
  // Every shipped rule evaluates without an error.
  EXPECT_TRUE(e2e::waitFor(
      [&] {
        return httpGet(port, "/api/v1/rules", &answer) &&
               answer.find(R"("name":"KelvoMetricsStale")") != std::string::npos &&
               answer.find(R"("lastEvaluation":"0001-01-01T00:00:00Z")") == std::string::npos;
      },
      10))
      << answer;
  EXPECT_EQ(answer.find(R"("health":"err")"), std::string::npos) << answer;
  EXPECT_EQ(answer.find(R"("health":"unknown")"), std::string::npos) << answer;
}

}  // namespace
