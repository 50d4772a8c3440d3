# make run       - build, then run the door on a copy of the example BBS in local mode
# make test      - install what is missing, build, run every test
# make demo      - a remote callback on the simulated modem, at real speed
# make demo-telnet - a telnet caller verified by a code sent through the
#                  simulated GSM modem, at real speed
# make bench     - the benchmarks, figures side by side
# make install   - install under DESTDIR and PREFIX (default /usr/local)
# make uninstall - take away what make install put there
# make deb       - the Debian package, ringbak_VERSION_ARCH.deb
# Build output shows only when something fails; V=1 shows it all.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
V ?= 0
export V DESTDIR
MAKEFLAGS += --no-print-directory

# What scripts/setup installs: the build alone, unless a target asks for more
# (its prerequisites inherit the value).
NEEDS = build
QUIET = sh scripts/quiet

.PHONY: all setup build run demo demo-telnet test test-sanitize fuzz bench install uninstall deb clean

all: build

setup:
	@RINGBAK_SETUP_LOG=$(BUILD)/setup.log sh scripts/setup $(NEEDS)

$(BUILD)/CMakeCache.txt:
	@$(QUIET) $(BUILD)/configure.log cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	@$(QUIET) $(BUILD)/build.log cmake --build $(BUILD) -j $(JOBS)

# Both run in a fresh copy of examples/bbs, $(BUILD)/examples/bbs, which
# keeps the last run's RINGBAK.LOG.
run: build
	@sh scripts/examples run $(BUILD) --drive C=. RINGBAK.CNF

demo: build
	@sh scripts/examples run $(BUILD) --com2=sim DEMO.CNF

demo-telnet: build
	@sh scripts/examples run $(BUILD) --com1=sim-telnet --policy=TELNET.INI TELNET.CNF

test: NEEDS = test
test: build
	@sh scripts/test $(BUILD) $(JOBS)

test-sanitize: NEEDS = test
test-sanitize: setup
	@$(QUIET) $(BUILD)-asan/configure.log \
	  cmake -S . -B $(BUILD)-asan -DRINGBAK_SANITIZE=ON -DRINGBAK_WERROR=ON $(CMAKE_FLAGS)
	@$(QUIET) $(BUILD)-asan/build.log cmake --build $(BUILD)-asan -j $(JOBS)
	@sh scripts/test $(BUILD)-asan $(JOBS)

fuzz: NEEDS = test
fuzz: setup
	sh scripts/fuzz $(BUILD)-fuzz

bench: NEEDS = test
bench: build
	sh bench/run $(BUILD)

install: build
	@sh scripts/install install $(BUILD) $(PREFIX)

uninstall:
	@sh scripts/install uninstall $(BUILD) $(PREFIX)

# The package is built apart, with /usr as its prefix and no tests.
deb: NEEDS = deb
deb: setup
	@$(QUIET) $(BUILD)-deb/configure.log cmake -S . -B $(BUILD)-deb -DRINGBAK_PACKAGE=ON \
	  -DRINGBAK_TESTS=OFF -DRINGBAK_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr $(CMAKE_FLAGS)
	@$(QUIET) $(BUILD)-deb/build.log cmake --build $(BUILD)-deb -j $(JOBS)
	@rm -f $(BUILD)-deb/ringbak_*.deb
	@$(QUIET) $(BUILD)-deb/cpack.log cpack -G DEB -B $(abspath $(BUILD)-deb) \
	  --config $(BUILD)-deb/CPackConfig.cmake
	@rm -f ringbak_*.deb && cp $(BUILD)-deb/ringbak_*.deb . && ls ringbak_*.deb

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-deb
