# The README's commands. `make run` builds and starts the hub; `make test`
# builds everything and runs every test; `make bench` runs the benchmarks.
BUILD ?= build
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: setup build-run run install build test tsan tsan-build tsan-test bench fuzz clean

setup:
	@bash scripts/setup

# CONFIGURE_ARGS: more options for the test build's first configure.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELMOR_SANITIZE=ON $(CONFIGURE_ARGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-run: setup
	cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMOR_TESTS=OFF
	cmake --build build-run -j $(JOBS) --target ovanti-zelmor zelmor-relay-server

run: build-run
	./build-run/ovanti-zelmor/ovanti-zelmor run $(ARGS)

# The hub and the relay program into $(PREFIX)/bin.
PREFIX ?= $(HOME)/.local
install: build-run
	cmake --install build-run --prefix $(PREFIX)

# Many tests at once each draw with Mesa's software renderer, which would
# start a thread per core for every one of them: two each draw as fast. The
# hub `make run` starts keeps Mesa's own choice.
test tsan-test: export LP_NUM_THREADS ?= 2

test: build
	cd $(BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The lock-free primitives and tapes under ThreadSanitizer (.ci/run times the
# build and the run apart). Line tables are all its reports need; unoptimised,
# the build takes a fifth less CPU time than at -O1 (about 450 CPU seconds
# against 550) and its tests two fifths more (145 against 105).
tsan: tsan-test

# Configured once (.ci/run does it beside the test build's configure); the
# build runs CMake again itself when a CMakeLists.txt changes.
build-tsan/build.ninja:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMOR_TESTS=ON \
	  '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG' \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread

tsan-build: setup build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target ovanti-rt-tests ovanti-tape-tests ovanti-time-tests ovanti-mix-tests zelmor-api-ring-tests zelmor-takes-ring-tests zelmor-surfaces-registry-tests zelmor-video-in-ring-tests zelmor-video-tests zelmor-video-render-tests zelmor-video-live-tests zelmor-video-feeds-tests zelmor-plugins-seat-tests platform-video-tests zelmor-video-cameras-tests

tsan-test: tsan-build
	cd build-tsan && ctest --output-on-failure $(CTEST_ARGS) -j $(JOBS) -R 'ovanti-(rt|tape|time|mix)|zelmor-api-ring|zelmor-takes-ring|zelmor-surfaces-registry|zelmor-video-in-ring|zelmor-video-tests|zelmor-video-render-tests|zelmor-video-live-tests|zelmor-video-feeds-tests|zelmor-plugins-seat|platform-video-tests|zelmor-video-cameras-tests'

bench: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELMOR_TESTS=OFF -DZELMOR_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench-*; do echo "== $$b"; $$b || exit 1; done

fuzz:
	@bash scripts/setup --fuzz
	bash scripts/fuzz $(abspath $(FUZZ_BUILD)) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) build-run
