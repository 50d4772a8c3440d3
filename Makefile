# make run   - build, then run the door on the bundled example BBS in local mode
# make test  - install what is missing, build, run every test
# make demo  - a remote callback on the simulated modem, at real speed
# make bench - the benchmarks, figures side by side
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build run demo test test-sanitize fuzz bench clean

all: build

setup:
	@sh scripts/setup

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples/bbs && ../../$(BUILD)/ringbak --drive C=. RINGBAK.CNF; echo "exit status $$?"

demo: build
	cd examples/bbs && ../../$(BUILD)/ringbak --com2=sim DEMO.CNF; echo "exit status $$?"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: setup
	cmake -S . -B $(BUILD)-asan -DRINGBAK_SANITIZE=ON -DRINGBAK_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

fuzz: setup
	sh scripts/fuzz $(BUILD)-fuzz

bench: build
	sh bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
