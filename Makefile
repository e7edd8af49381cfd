# A thin wrapper around CMake: `make`, `make run`, `make check`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run check deps libcxx bench clean install

all: build

deps:
	@scripts/ensure-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kelvo -nd -ip 127.0.0.1 -ip6 ::1

# The whole suite, then a warning-free build with clang++ against libc++,
# the C++ library of FreeBSD.
check: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure
	@$(MAKE) --no-print-directory libcxx

# The whole suite again, end-to-end and reliability tests included, with the
# program and the tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer. kelvo writes its reports into
# build-asan/sanitizer-reports (also those of background instances, whose
# standard error is the null device); any report fails the target.
.PHONY: check-asan fuzz
check-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON \
	  -DKELVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@rm -rf build-asan/sanitizer-reports && mkdir -p build-asan/sanitizer-reports
	@cd build-asan && ctest -j $(JOBS) --output-on-failure; status=$$?; \
	  reports=$$(ls sanitizer-reports | wc -l); \
	  if [ "$$reports" -gt 0 ]; then head -n 40 sanitizer-reports/*; fi; \
	  echo "sanitizers: $$reports reports"; \
	  [ "$$status" -eq 0 ] && [ "$$reports" -eq 0 ]

# Each libFuzzer target for FUZZ_SECONDS (default 20) on the seed corpus in
# fuzz/corpus; see fuzz/run to run one target longer.
FUZZ_SECONDS ?= 20
fuzz: deps
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVO_FUZZ=ON -DKELVO_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@fuzz/run build-fuzz $(FUZZ_SECONDS)

libcxx:
	@cmake -S . -B $(BUILD)-libcxx -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
	  -DKELVO_WERROR=ON -DKELVO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-libcxx -j $(JOBS)
	@echo "clang++/libc++ build: ok"

# kelvo measured side by side with a shell loop, cat and mv, on a Release
# build of its own; a report, not part of check. See bench/README.md.
bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS) --target kelvo
	bench/run.sh build-bench/kelvo

install: build
	cmake --install $(BUILD) --prefix "$(or $(PREFIX),/usr/local)"

clean:
	rm -rf $(BUILD) $(BUILD)-libcxx build-asan build-fuzz build-bench
