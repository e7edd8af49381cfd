/*
 * Feeds ping output to readPingOutput and checks the reading that comes back, first with a table
 * of whole outputs and then with every prefix of one output. Each table row goes through
 * appendOutput into a ProbeOutput, the target's text before the fallback's, so the reader sees the
 * text as cut and joined by the probe's own buffer. The row's remaining fields are then compared
 * with the PingReading. The prefix test leaves that buffer out and passes a pointer and a length
 * directly, which puts the cut at each possible place. The rows share no state, so their order
 * does not matter.
 */
#include "monitor/ping_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/outside.h"

namespace {

// An aggregate filled by position, so the order of the fields is the order of the values in each
// row of kCases. For example "true, 2, 2, 1, 0, {12.108, 11.950}, {0, 1}" means counted, 2 sent, 2
// received, 1 duplicate, no errors, two times and their sequence numbers. The four counts have the
// same type: swapping two of them still compiles and only changes what the rows claim.
struct Case {
  // Goes into the failure message through SCOPED_TRACE; the reader never sees it.
  const char* name;
  // The target's output and, where the fallback was asked, the fallback's,
  // collected as the probe collects them: behind one another, at most 1023
  // characters.
  std::string target;
  // Empty for a single run; appending it then adds no characters. Where it is set, the expected
  // values below cover both runs together.
  std::string fallback;
  // True as soon as one summary line was read in either run. Only a summary writes the four
  // counts, so a row with false here expects zero for all of them, even if it has replies.
  bool counted;
  // Added up over the runs: the row with a fallback has 2 packets from each summary and expects 4.
  long long sent;
  // Each summary's number is limited to its own sent count before it is added, so "2 packets
  // transmitted, 3 packets received" expects 2 here.
  long long received;
  // Comes from the summary's "+N duplicates" and not from counting lines. The IPv4 duplicates row
  // of Linux has eight lines marked "(DUP!)" and a summary that says "+8"; a repeated line without
  // a summary leaves this at 0.
  long long duplicates;
  // Also from the summary alone. The "From ... Destination Host Unreachable" lines add nothing:
  // readReply looks for a lower-case "from " and for a time, and they have neither.
  long long errors;
  // In milliseconds and in the order of the lines; its size is also the expected
  // PingReading::replies. Dropped duplicates are left out: the Linux IPv4 duplicates row prints 14
  // reply lines and lists 6 times.
  std::vector<double> replies;
  // As long as the list of times, which the test asserts. A number may stand here twice if it
  // comes from two runs, as in {2, 1, 2}, because repeats are only looked for within one run.
  std::vector<long long> sequences;  // of the replies, -1 where a line has none
};

// Used by two rows, as the target's output in the first and as the fallback's in the one where the
// target loses a packet. A change to its times or counts has to be carried into the expected
// values of both.
const char kLinuxLoopback4[] =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.048 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.068 ms\n"
    "\n"
    "--- 127.0.0.1 ping statistics ---\n"
    "2 packets transmitted, 2 received, 0% packet loss, time 204ms\n"
    "rtt min/avg/max/mdev = 0.048/0.058/0.068/0.010 ms\n";

// The Linux rows are iputils 20221126 (Debian 12) as kelvo runs it, with
// its error output for IPv4; the ones through a line with loss, errors,
// duplicates and delay were taken in private network namespaces. The
// FreeBSD rows are FreeBSD 14's ping and ping6.
const Case kCases[] = {
    {"linux ipv4 loopback",
     kLinuxLoopback4,
     "", true, 2, 2, 0, 0, {0.048, 0.068}, {1, 2}},
    {"linux ipv6 loopback",
     "PING ::1(::1) 56 data bytes\n"
     "64 bytes from ::1: icmp_seq=1 ttl=64 time=0.030 ms\n"
     "64 bytes from ::1: icmp_seq=2 ttl=64 time=0.047 ms\n"
     "\n"
     "--- ::1 ping statistics ---\n"
     "2 packets transmitted, 2 received, 0% packet loss, time 201ms\n"
     "rtt min/avg/max/mdev = 0.030/0.038/0.047/0.008 ms\n",
     "", true, 2, 2, 0, 0, {0.030, 0.047}, {1, 2}},
    {"linux ipv4 loss",
     "PING 198.18.0.2 (198.18.0.2) 56(84) bytes of data.\n"
     "64 bytes from 198.18.0.2: icmp_seq=2 ttl=64 time=20.5 ms\n"
     "64 bytes from 198.18.0.2: icmp_seq=3 ttl=64 time=20.5 ms\n"
     "64 bytes from 198.18.0.2: icmp_seq=5 ttl=64 time=20.5 ms\n"
     "\n"
     "--- 198.18.0.2 ping statistics ---\n"
     "5 packets transmitted, 3 received, 40% packet loss, time 814ms\n"
     "rtt min/avg/max/mdev = 20.487/20.505/20.528/0.017 ms\n",
     "", true, 5, 3, 0, 0, {20.5, 20.5, 20.5}, {2, 3, 5}},
    {"linux ipv6 loss",
     "PING 2001:2::2(2001:2::2) 56 data bytes\n"
     "64 bytes from 2001:2::2: icmp_seq=2 ttl=64 time=20.6 ms\n"
     "64 bytes from 2001:2::2: icmp_seq=3 ttl=64 time=20.6 ms\n"
     "64 bytes from 2001:2::2: icmp_seq=5 ttl=64 time=20.7 ms\n"
     "\n"
     "--- 2001:2::2 ping statistics ---\n"
     "5 packets transmitted, 3 received, 40% packet loss, time 810ms\n"
     "rtt min/avg/max/mdev = 20.563/20.602/20.658/0.040 ms\n",
     "", true, 5, 3, 0, 0, {20.6, 20.6, 20.7}, {2, 3, 5}},
    {"linux ipv4 every packet lost",
     "PING 198.18.0.2 (198.18.0.2) 56(84) bytes of data.\n"
     "\n"
     "--- 198.18.0.2 ping statistics ---\n"
     "2 packets transmitted, 0 received, 100% packet loss, time 202ms\n"
     "\n",
     "", true, 2, 0, 0, 0, {}, {}},
    {"linux ipv4 errors",
     "PING 198.18.0.2 (198.18.0.2) 56(84) bytes of data.\n"
     "From 198.18.0.2 icmp_seq=1 Destination Host Unreachable\n"
     "From 198.18.0.2 icmp_seq=2 Destination Host Unreachable\n"
     "From 198.18.0.2 icmp_seq=3 Destination Host Unreachable\n"
     "\n"
     "--- 198.18.0.2 ping statistics ---\n"
     "3 packets transmitted, 0 received, +3 errors, 100% packet loss, time 401ms\n"
     "\n",
     "", true, 3, 0, 0, 3, {}, {}},
    {"linux ipv6 errors",
     "PING 2001:2::2(2001:2::2) 56 data bytes\n"
     "From 2001:2::2 icmp_seq=1 Destination unreachable: Administratively prohibited\n"
     "From 2001:2::2 icmp_seq=2 Destination unreachable: Administratively prohibited\n"
     "From 2001:2::2 icmp_seq=3 Destination unreachable: Administratively prohibited\n"
     "\n"
     "--- 2001:2::2 ping statistics ---\n"
     "3 packets transmitted, 0 received, +3 errors, 100% packet loss, time 401ms\n"
     "\n",
     "", true, 3, 0, 0, 3, {}, {}},
    {"linux ipv4 duplicates",
     "PING 198.18.0.2 (198.18.0.2) 56(84) bytes of data.\n"
     "64 bytes from 198.18.0.2: icmp_seq=1 ttl=64 time=120 ms\n"
     "64 bytes from 198.18.0.2: icmp_seq=1 ttl=64 time=120 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=1 ttl=64 time=120 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=2 ttl=64 time=121 ms\n"
     "64 bytes from 198.18.0.2: icmp_seq=3 ttl=64 time=121 ms\n"
     "64 bytes from 198.18.0.2: icmp_seq=4 ttl=64 time=121 ms\n"
     "64 bytes from 198.18.0.2: icmp_seq=4 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=4 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=4 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=4 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=5 ttl=64 time=121 ms\n"
     "64 bytes from 198.18.0.2: icmp_seq=5 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=5 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 198.18.0.2: icmp_seq=6 ttl=64 time=121 ms\n"
     "\n"
     "--- 198.18.0.2 ping statistics ---\n"
     "6 packets transmitted, 6 received, +8 duplicates, 0% packet loss, time 1002ms\n"
     "rtt min/avg/max/mdev = 120.397/120.738/121.037/0.211 ms\n",
     "", true, 6, 6, 8, 0, {120, 121, 121, 121, 121, 121}, {1, 2, 3, 4, 5, 6}},
    {"linux ipv6 duplicates",
     "PING 2001:2::2(2001:2::2) 56 data bytes\n"
     "64 bytes from 2001:2::2: icmp_seq=1 ttl=64 time=120 ms\n"
     "64 bytes from 2001:2::2: icmp_seq=2 ttl=64 time=121 ms\n"
     "64 bytes from 2001:2::2: icmp_seq=3 ttl=64 time=121 ms\n"
     "64 bytes from 2001:2::2: icmp_seq=3 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 2001:2::2: icmp_seq=4 ttl=64 time=121 ms\n"
     "64 bytes from 2001:2::2: icmp_seq=4 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 2001:2::2: icmp_seq=4 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 2001:2::2: icmp_seq=4 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 2001:2::2: icmp_seq=5 ttl=64 time=121 ms\n"
     "64 bytes from 2001:2::2: icmp_seq=5 ttl=64 time=121 ms (DUP!)\n"
     "64 bytes from 2001:2::2: icmp_seq=6 ttl=64 time=121 ms\n"
     "\n"
     "--- 2001:2::2 ping statistics ---\n"
     "6 packets transmitted, 6 received, +5 duplicates, 0% packet loss, time 1001ms\n"
     "rtt min/avg/max/mdev = 119.885/121.085/121.399/0.402 ms\n",
     "", true, 6, 6, 5, 0, {120, 121, 121, 121, 121, 121}, {1, 2, 3, 4, 5, 6}},
    // 1349 characters, of which the probe keeps 1023: the cut falls inside
    // the seventeenth reply, whose "time=0.048" must not be read.
    {"linux ipv4 cut before its summary",
     "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
     "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.043 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.047 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=0.050 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=4 ttl=64 time=0.052 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=5 ttl=64 time=0.053 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=6 ttl=64 time=0.053 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=7 ttl=64 time=0.049 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=8 ttl=64 time=0.053 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=9 ttl=64 time=0.050 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=10 ttl=64 time=0.049 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=11 ttl=64 time=0.050 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=12 ttl=64 time=0.051 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=13 ttl=64 time=0.053 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=14 ttl=64 time=0.048 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=15 ttl=64 time=0.049 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=16 ttl=64 time=0.044 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=17 ttl=64 time=0.048 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=18 ttl=64 time=0.046 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=19 ttl=64 time=0.049 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=20 ttl=64 time=0.066 ms\n"
     "\n"
     "--- 127.0.0.1 ping statistics ---\n"
     "20 packets transmitted, 20 received, 0% packet loss, time 307ms\n"
     "rtt min/avg/max/mdev = 0.043/0.050/0.066/0.004 ms\n",
     "", false, 0, 0, 0, 0,
     {0.043, 0.047, 0.050, 0.052, 0.053, 0.053, 0.049, 0.053, 0.050, 0.049, 0.050, 0.051,
      0.053, 0.048, 0.049, 0.044},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    // Both runs number their requests from 1: the fallback's replies are
    // no duplicates of the target's.
    {"linux ipv4 target lost, fallback answered",
     "PING 198.18.0.2 (198.18.0.2) 56(84) bytes of data.\n"
     "64 bytes from 198.18.0.2: icmp_seq=2 ttl=64 time=20.5 ms\n"
     "\n"
     "--- 198.18.0.2 ping statistics ---\n"
     "2 packets transmitted, 1 received, 50% packet loss, time 201ms\n"
     "rtt min/avg/max/mdev = 20.487/20.487/20.487/0.000 ms\n",
     kLinuxLoopback4,
     true, 4, 3, 0, 0, {20.5, 0.048, 0.068}, {2, 1, 2}},
    {"linux unknown host", "ping: nosuch.invalid: Name or service not known\n", "", false, 0,
     0, 0, 0, {}, {}},
    {"linux no route", "ping: connect: Network is unreachable\n", "", false, 0, 0, 0, 0, {}, {}},
    {"linux ipv6 unreachable, its complaint not collected", "", "", false, 0, 0, 0, 0, {}, {}},

    {"freebsd ipv4 loopback",
     "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
     "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=0.051 ms\n"
     "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.044 ms\n"
     "\n"
     "--- 127.0.0.1 ping statistics ---\n"
     "2 packets transmitted, 2 packets received, 0.0% packet loss\n"
     "round-trip min/avg/max/stddev = 0.044/0.047/0.051/0.003 ms\n",
     "", true, 2, 2, 0, 0, {0.051, 0.044}, {0, 1}},
    {"freebsd ipv6 loopback",
     "PING6(56=40+8+8 bytes) ::1 --> ::1\n"
     "16 bytes from ::1, icmp_seq=0 hlim=64 time=0.061 ms\n"
     "16 bytes from ::1, icmp_seq=1 hlim=64 time=0.089 ms\n"
     "\n"
     "--- ::1 ping6 statistics ---\n"
     "2 packets transmitted, 2 packets received, 0.0% packet loss\n"
     "round-trip min/avg/max/std-dev = 0.061/0.075/0.089/0.014 ms\n",
     "", true, 2, 2, 0, 0, {0.061, 0.089}, {0, 1}},
    {"freebsd ipv4 loss",
     "PING 192.0.2.1 (192.0.2.1): 56 data bytes\n"
     "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=12.431 ms\n"
     "\n"
     "--- 192.0.2.1 ping statistics ---\n"
     "2 packets transmitted, 1 packets received, 50.0% packet loss\n"
     "round-trip min/avg/max/stddev = 12.431/12.431/12.431/0.000 ms\n",
     "", true, 2, 1, 0, 0, {12.431}, {1}},
    {"freebsd ipv6 duplicates",
     "PING6(56=40+8+8 bytes) 2001:db8::2 --> 2001:db8::1\n"
     "16 bytes from 2001:db8::1, icmp_seq=0 hlim=64 time=12.108 ms\n"
     "16 bytes from 2001:db8::1, icmp_seq=0 hlim=64 time=12.377 ms(DUP!)\n"
     "16 bytes from 2001:db8::1, icmp_seq=1 hlim=64 time=11.950 ms\n"
     "\n"
     "--- 2001:db8::1 ping6 statistics ---\n"
     "2 packets transmitted, 2 packets received, +1 duplicates, 0.0% packet loss\n"
     "round-trip min/avg/max/std-dev = 11.950/12.145/12.377/0.176 ms\n",
     "", true, 2, 2, 1, 0, {12.108, 11.950}, {0, 1}},
    {"freebsd ipv4 duplicates",
     "PING 192.0.2.1 (192.0.2.1): 56 data bytes\n"
     "64 bytes from 192.0.2.1: icmp_seq=0 ttl=57 time=12.108 ms\n"
     "64 bytes from 192.0.2.1: icmp_seq=0 ttl=57 time=12.377 ms (DUP!)\n"
     "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=11.950 ms\n"
     "\n"
     "--- 192.0.2.1 ping statistics ---\n"
     "2 packets transmitted, 2 packets received, +1 duplicates, 0.0% packet loss\n"
     "round-trip min/avg/max/stddev = 11.950/12.145/12.377/0.176 ms\n",
     "", true, 2, 2, 1, 0, {12.108, 11.950}, {0, 1}},
    {"freebsd ipv4 no route",
     "PING 192.0.2.1 (192.0.2.1): 56 data bytes\n"
     "ping: sendto: No route to host\n"
     "ping: sendto: No route to host\n"
     "\n"
     "--- 192.0.2.1 ping statistics ---\n"
     "2 packets transmitted, 0 packets received, 100.0% packet loss\n",
     "", true, 2, 0, 0, 0, {}, {}},
    {"freebsd ipv4 host unreachable",
     "PING 192.0.2.1 (192.0.2.1): 56 data bytes\n"
     "92 bytes from 192.0.2.254: Destination Host Unreachable\n"
     "Vr HL TOS  Len   ID Flg  off TTL Pro  cks      Src      Dst\n"
     " 4  5  00 0054 8a6d   0 0000  3f  01 6e2c 192.0.2.10  192.0.2.1 \n"
     "\n"
     "\n"
     "--- 192.0.2.1 ping statistics ---\n"
     "2 packets transmitted, 0 packets received, 100.0% packet loss\n",
     "", true, 2, 0, 0, 0, {}, {}},
    // More came back than went out: FreeBSD ends the line with "--
    // somebody's printing up packets!".
    {"freebsd more received than sent",
     "2 packets transmitted, 3 packets received, -- somebody's printing up packets!\n", "",
     true, 2, 2, 0, 0, {}, {}},
    {"freebsd unknown host", "ping: cannot resolve nosuch.invalid: Unknown host\n", "", false,
     0, 0, 0, 0, {}, {}},
    {"old iputils unknown host", "ping: unknown host nosuch.invalid\n", "", false, 0, 0, 0, 0,
     {}, {}},

    {"a reply below the resolution counts as the bound",
     "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\n"
     "64 bytes from 192.0.2.1: icmp_seq=3 ttl=57 time<1 ms\n",
     "", false, 0, 0, 0, 0, {1, 1}, {-1, 3}},
    {"a sequence repeated without its mark counts once",
     "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=5.5 ms\n"
     "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=7.5 ms\n"
     "64 bytes from 192.0.2.1: icmp_seq=2 ttl=57 time=6.5 ms\n",
     "", false, 0, 0, 0, 0, {5.5, 6.5}, {1, 2}},
    {"garbage",
     "Build time=5 ms\n"
     "from here time=ms\n"
     "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=5.5 s\n"
     "64 bytes from 192.0.2.1: icmp_seq=2 ttl=57 time=99999999999 ms\n"
     "x packets transmitted, 2 received\n"
     "2 packets transmitted, many received\n"
     "\x01\xff\x7f\t\t\n",
     "", false, 0, 0, 0, 0, {}, {}},
};

// Takes each row the way the probe would. In the row cut before its summary, the header has 49
// characters, replies 1 to 9 have 57 each and replies 10 to 16 have 58 each, 968 in all. The 55
// characters left of the 1023 end just behind "time=0.048 " of the seventeenth reply, without its
// "ms" and line feed, so 16 replies are expected and no counts.
TEST(PingOutput, EveryFormReadsAsItSays) {
  for (const Case& c : kCases) {
    // All rows run through the same checks, so a failure's line number alone would not tell which
    // row it belongs to.
    SCOPED_TRACE(c.name);
    // Made anew for each row, because appendOutput writes behind what is already there and never
    // resets the length: a buffer kept across rows would still hold the text of the earlier ones.
    ProbeOutput output;
    appendOutput(output, c.target.data(), c.target.size());
    // Nothing is put between the two texts. The target's own last line feed is what keeps the
    // fallback's "PING" header at the start of a line.
    appendOutput(output, c.fallback.data(), c.fallback.size());
    // Takes the buffer's length and not the sizes of the row's strings, since appendOutput
    // silently drops what does not fit.
    const PingReading reading = readPingOutput(output.text, output.length);
    // EXPECT and not ASSERT for the counts, so that one wrong count does not hide the others.
    EXPECT_EQ(reading.counted, c.counted);
    EXPECT_EQ(reading.sent, c.sent);
    EXPECT_EQ(reading.received, c.received);
    EXPECT_EQ(reading.duplicates, c.duplicates);
    EXPECT_EQ(reading.errors, c.errors);
    // ASSERT, because the loop below indexes the row's lists by reading.replies and would run past
    // their end if the reader found more. A failure here leaves the whole test, so later rows are
    // not checked in that run.
    ASSERT_EQ(reading.replies, static_cast<int>(c.replies.size()));
    // Checks the table itself: a row with a sequence number missing would otherwise be read out of
    // bounds.
    ASSERT_EQ(c.sequences.size(), c.replies.size());
    for (int i = 0; i < reading.replies; ++i) {
      // The reader computes 12.431 as 12 + 431/1000, whose rounding may differ from the literal's
      // in the last bits; this comparison allows a few units in the last place.
      EXPECT_DOUBLE_EQ(reading.replyMs[i], c.replies[i]);
      // The position ties a number to its time, so a reply stored under its neighbour's number
      // fails here.
      EXPECT_EQ(reading.replySequence[i], c.sequences[i]);
    }
  }
}

// Whatever the cut, a line read is a line whole: no prefix of the output
// gives a time that the whole output does not have.
TEST(PingOutput, NoCutGivesATimeThatWasNotPrinted) {
  // The two times differ, and both are still numbers when cut short: "120" could be taken for 12,
  // "121.5" for 121. The summary has to stay the last line, with its line feed as the last
  // character, for the check of counted below.
  const std::string text =
      "PING 198.18.0.2 (198.18.0.2) 56(84) bytes of data.\n"
      "64 bytes from 198.18.0.2: icmp_seq=1 ttl=64 time=120 ms\n"
      "64 bytes from 198.18.0.2: icmp_seq=2 ttl=64 time=121.5 ms\n"
      "\n"
      "--- 198.18.0.2 ping statistics ---\n"
      "2 packets transmitted, 2 received, 0% packet loss, time 200ms\n";
  // Both ends are included: 0 is the empty text and text.size() the whole one, the only length at
  // which the summary is complete.
  for (size_t length = 0; length <= text.size(); ++length) {
    // The rest of the text still lies in memory behind the cut, with no terminator in between, so
    // a reader that went past length would find the missing line feed and fail the checks below.
    const PingReading reading = readPingOutput(text.data(), length);
    // Short prefixes have no replies and skip this loop. Plain equality is enough, since 120 and
    // 121 + 5/10 are both exact in a double.
    for (int i = 0; i < reading.replies; ++i)
      EXPECT_TRUE(reading.replyMs[i] == (i == 0 ? 120 : 121.5)) << length;
    // One character short of the end, the summary can be read in full but lacks its line feed, and
    // must still not count.
    EXPECT_EQ(reading.counted, length == text.size()) << length;
  }
}

}  // namespace
