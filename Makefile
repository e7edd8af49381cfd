# A thin wrapper around CMake: `make`, `make run`, `make check`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run check deps libcxx clean install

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

libcxx:
	@cmake -S . -B $(BUILD)-libcxx -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
	  -DKELVO_WERROR=ON -DKELVO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-libcxx -j $(JOBS)
	@echo "clang++/libc++ build: ok"

install: build
	cmake --install $(BUILD) --prefix "$(or $(PREFIX),/usr/local)"

clean:
	rm -rf $(BUILD) $(BUILD)-libcxx
