# The two commands of the README. Both set up a fresh machine first (scripts/setup.sh installs the
# Debian packages that are missing), then build with CMake and Ninja.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DGLX_WERROR=ON
endif

.PHONY: all setup configure build test fuzz demo clean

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

fuzz: setup
	@bash scripts/fuzz-smoke.sh 60

demo: build
	@bash scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-fuzz
