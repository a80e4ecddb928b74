# make test: install what is missing, build, run every C++ and Python test.
# make demo: install what is missing, build, run a power flow on the shipped IEEE 14-bus grid.

BUILD  ?= build
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PYTHON := /usr/bin/python3
PACKAGES := cmake g++ make pkg-config libarmadillo-dev libsuitesparse-dev libopenblas-dev rapidjson-dev \
            pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest libgtest-dev libzip-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test test-cpp test-python demo clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD)/CMakeCache.txt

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
