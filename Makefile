# make test: install what is missing, build, run every C++ and Python test.
# make demo: install what is missing, build, run a power flow on the shipped IEEE 14-bus grid.

BUILD  ?= build
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PYTHON := /usr/bin/python3
PACKAGES := cmake g++ make pkg-config libarmadillo-dev libsuitesparse-dev libopenblas-dev rapidjson-dev \
            pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest libgtest-dev libzip-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test test-cpp test-python demo clean
# Each step runs on all cores itself; make -jN runs the steps one after the other (the install before the
# configure, the C++ tests before the Python ones, so that timed tests do not share the cores).
.NOTPARALLEL:

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

# The stamp is written only by a configure that succeeded, after the packages are in (order-only: under any -j the
# install ends first). A configure that fails leaves no cache behind, so that the next make configures afresh
# instead of reusing what it cached (a compiler that does not exist, say).
CONFIGURED := $(BUILD)/.configured

$(CONFIGURED): | deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release || { rm -rf $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles; exit 1; }
	@touch $@

configure: $(CONFIGURED)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-python: build
	VZ_BUILD_DIR=$(abspath $(BUILD)) $(PYTHON) -m pytest -q tests/python

test: test-cpp test-python

# Only the module is needed to run the example, not the test programs.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target vudezaza
	PYTHONPATH=$(abspath $(BUILD))/python $(PYTHON) examples/power_flow.py

clean:
	rm -rf $(BUILD)
