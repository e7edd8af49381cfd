# A thin wrapper around CMake: `make`, `make run`, `make check`.
#
# It is read by GNU make and by the BSD make of FreeBSD alike, so it uses
# only what both know: `?=` assignments, plain rules and sh in the recipes.
# Anything that has to be found out when make runs is found by the shell.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# The folder of the system-wide kelvo.conf, compiled in; empty: PREFIX/etc.
# The build is configured for the prefix, so `make install PREFIX=...`
# builds a program that reads the configuration under it.
SYSCONFDIR ?=
DESTDIR ?=
# Empty: as many jobs as the machine has processors, which the shell counts
# (nproc on Linux, sysctl on FreeBSD) each time a recipe needs the number.
JOBS ?=
PLACES = -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DKELVO_SYSCONFDIR="$(SYSCONFDIR)"
JOB_COUNT = $$(j='$(JOBS)'; [ -n "$$j" ] || j=$$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2); echo "$$j")
J = -j $(JOB_COUNT)

.PHONY: all build run check check-freebsd freebsd-if-found check-fleet deps deps-test libcxx bench \
  clean install

all: build

# Building needs a compiler and CMake; the test targets also need what the
# suite runs.
deps:
	@scripts/ensure-deps build

deps-test:
	@scripts/ensure-deps test

# The program alone: the test suite, and GoogleTest with it, only come with
# the check targets, also in a build folder that a check configured.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(PLACES) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) $(J) --target kelvo

run: build
	./$(BUILD)/kelvo -nd -ip 127.0.0.1 -ip6 ::1

# The whole suite, with the count of the tests that skipped and why, and
# beside it, on a few processors while the tests mostly wait, a
# warning-free build with clang++ against libc++, the C++ library of
# FreeBSD, and the compile of the FreeBSD sources when their headers are
# there; their output follows the tests'. Only GNU make reads
# GNUMAKEFLAGS; the option itself on the command line would stop the BSD
# make.
check: deps-test
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKELVO_WERROR=ON -DKELVO_TESTS=ON \
	  $(PLACES) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) $(J)
	@status=0; \
	  GNUMAKEFLAGS=--no-print-directory $(MAKE) JOBS=4 libcxx freebsd-if-found \
	    >$(BUILD)/beside-tests.log 2>&1 & beside=$$!; \
	  (cd $(BUILD) && ctest $(J) --output-on-failure) || status=$$?; \
	  sh tests/skipped.sh $(BUILD); \
	  wait $$beside || status=1; cat $(BUILD)/beside-tests.log; exit $$status

# Every source a FreeBSD build compiles, the FreeBSD platform files instead
# of the Linux ones, compiled for FreeBSD 14 (syntax only, clang, libc++)
# against FreeBSD's headers with the project's warnings as errors. The
# headers and the script that compiles are test data kept beside the
# checkout (FREEBSD_SYSROOT, relative to this folder or absolute); the
# program never needs them. scripts/check-freebsd runs that script as it is
# and reads its verdict: a file that fails only for a system header the
# sysroot lacks is named as not checked, any other failure fails the
# target. `make check` runs it when the headers and clang are found and
# says so when not; FREEBSD_CHECK=yes (CI) makes their absence an error,
# FREEBSD_CHECK=no leaves the step out.
FREEBSD_SYSROOT ?= ../shared/freebsd-sysroot
FREEBSD_CHECK ?= auto
check-freebsd:
	@[ -x "$(FREEBSD_SYSROOT)/freebsd-check" ] || \
	  { echo "check-freebsd: no FreeBSD sysroot at $(FREEBSD_SYSROOT) (set FREEBSD_SYSROOT)" >&2; exit 1; }
	@command -v clang++ >/dev/null 2>&1 || { echo "check-freebsd: clang++ is missing" >&2; exit 1; }
	@scripts/check-freebsd "$(FREEBSD_SYSROOT)" "$(JOB_COUNT)" '-DKELVO_SYSCONFDIR="/usr/local/etc"'

freebsd-if-found:
	@case "$(FREEBSD_CHECK)" in \
	no) echo "FreeBSD compile: left out (FREEBSD_CHECK=no)" ;; \
	yes) GNUMAKEFLAGS=--no-print-directory $(MAKE) check-freebsd ;; \
	*) if [ ! -x "$(FREEBSD_SYSROOT)/freebsd-check" ]; then \
	     echo "FreeBSD compile: skipped, no FreeBSD sysroot at $(FREEBSD_SYSROOT) (set FREEBSD_SYSROOT)"; \
	   elif ! command -v clang++ >/dev/null 2>&1; then \
	     echo "FreeBSD compile: skipped, clang++ is missing"; \
	   else GNUMAKEFLAGS=--no-print-directory $(MAKE) check-freebsd; fi ;; \
	esac

# Fifty machines in network namespaces, each with its kelvo and node
# exporter, through a Prometheus server into VictoriaMetrics, with outages
# and a stopped Prometheus (tests/fleet/fleet.sh, about 8 minutes); not
# part of check. It needs root and Linux: without them, or without a
# program it runs, it says so in one line and does nothing (in CI it
# fails). As root the test packages are installed first.
check-fleet: deps
	@if [ "$$(id -u)" = 0 ]; then scripts/ensure-deps test || true; fi
	@sh tests/fleet/fleet.sh --can-run; status=$$?; \
	  if [ "$$status" = 0 ]; then \
	    cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(PLACES) $(CMAKE_FLAGS) >/dev/null && \
	    cmake --build $(BUILD) $(J) --target kelvo && sh tests/fleet/fleet.sh $(BUILD)/kelvo; \
	  else [ "$$status" = 77 ]; fi

# The whole suite again, end-to-end and reliability tests included, with the
# program and the tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer. kelvo writes its reports into
# build-asan/sanitizer-reports (also those of background instances, whose
# standard error is the null device, and of instances run as another user);
# the options compiled into kelvo and those given here to every test say
# so, and the harness hands the latter on to kelvo. Any report fails the
# target, but for the note LeakSanitizer writes when a thread ended while it
# looked at the process's threads. clang++ builds it: with g++ the
# undefined-behaviour runtime is a library of its own beside the address
# one and writes its reports to standard error whatever log_path says.
.PHONY: check-asan fuzz
check-asan: deps-test
	@cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVO_SANITIZE=ON -DKELVO_WERROR=ON -DKELVO_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan $(J)
	@rm -rf build-asan/sanitizer-reports && mkdir -p build-asan/sanitizer-reports && \
	  chmod 1777 build-asan/sanitizer-reports
	@cd build-asan && folder=$$(pwd)/sanitizer-reports; \
	  ASAN_OPTIONS=log_path=$$folder/asan:exitcode=86:detect_leaks=1 \
	  UBSAN_OPTIONS=log_path=$$folder/ubsan:exitcode=86:halt_on_error=1:print_stacktrace=1 \
	  ctest $(J) --output-on-failure; status=$$?; \
	  files=$$(ls sanitizer-reports | wc -l); \
	  if [ "$$files" -gt 0 ]; then head -n 40 sanitizer-reports/*; fi; \
	  reports=$$(cat sanitizer-reports/* 2>/dev/null | grep -c '^SUMMARY: '); \
	  other=$$(cat sanitizer-reports/* 2>/dev/null | \
	    grep -v -E '^==[0-9]+==Unable to get registers from thread [0-9]+\.$$' | grep -c .); \
	  echo "sanitizers: $$reports reports in $$files files"; \
	  [ "$$status" -eq 0 ] && [ "$$other" -eq 0 ]

# Each libFuzzer target for FUZZ_SECONDS (default 20) on the seed corpus in
# fuzz/corpus; see fuzz/run to run one target longer.
FUZZ_SECONDS ?= 20
fuzz: deps-test
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVO_FUZZ=ON -DKELVO_TESTS=OFF >/dev/null
	@cmake --build build-fuzz $(J)
	@fuzz/run build-fuzz $(FUZZ_SECONDS)

libcxx:
	@cmake -S . -B $(BUILD)-libcxx -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
	  -DKELVO_WERROR=ON -DKELVO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-libcxx $(J)
	@echo "clang++/libc++ build: ok"

# kelvo measured side by side with a shell loop, cat and mv, on a Release
# build of its own; a report, not part of check. See bench/README.md.
bench: deps-test
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF >/dev/null
	@cmake --build build-bench $(J) --target kelvo
	bench/run.sh build-bench/kelvo
	bench/report_bench.sh build-bench/kelvo
	bench/history_bytes.sh build-bench/kelvo
	bench/detection.sh build-bench/kelvo

# Strips the program on the way; DESTDIR stages the whole tree elsewhere.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

clean:
	rm -rf $(BUILD) $(BUILD)-libcxx build-asan build-fuzz build-bench
