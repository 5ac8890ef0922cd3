# The two commands of the README. Both set up a fresh machine first (scripts/setup.sh installs the
# Debian packages that are missing), then build with CMake and Ninja.
BUILD ?= build
WIN_BUILD ?= build-win
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DGLX_WERROR=ON
endif

.PHONY: all setup configure build test windows fuzz demo console screenshots clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/fuzz-smoke.sh 5
	@bash scripts/sanitize-engine.sh $(BUILD)-tsan
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null && \
	    { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null; }; then \
	  JOBS=$(JOBS) bash scripts/windows-tests.sh $(WIN_BUILD); \
	else \
	  echo "Windows tests skipped: no mingw-w64 compiler or 64-bit Wine on this machine"; \
	fi

# The client side cross-built for 64-bit Windows (mingw-w64); the tests run with make test.
# GLXCli.exe and GLXVSW.exe then go into the console's program folder (PROGRAM_DIR, default the
# console's own default), where the console installs them from.
PROGRAM_DIR ?=
windows: setup
	@cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)
	@bash scripts/install-client-programs.sh $(WIN_BUILD) $(PROGRAM_DIR)

fuzz: setup
	@bash scripts/fuzz-smoke.sh 60

demo: build
	@bash scripts/demo.sh $(BUILD)

# The console's window on the demo's store and fleet (started when not running, stopped after).
console: build
	@bash scripts/console.sh $(BUILD)

# The README's pictures of the console, taken under Xvfb into docs/.
screenshots: build
	@bash scripts/screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-fuzz $(WIN_BUILD)
