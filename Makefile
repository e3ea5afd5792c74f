# Top-level commands.  `make run` and `make test` work on a fresh Debian
# machine: they install the missing system packages first.
#
#   make run      set up, then start quengui
#   make test     set up, then run every test (under a virtual X display
#                 when none is set), each fuzz target for 30 seconds among
#                 them
#   make fuzz     build every fuzz target with clang and libFuzzer and run
#                 each for FUZZ_SECONDS (default 600) seconds (dev/fuzz.sh)
#   make install  build and lay out ~/.quenfit for the current user
#   make build    configure and build into $(BUILD)
#   make deps     install the missing Debian packages
#   make clean    remove the build directory

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Everything the build, the program and the tests need from Debian.
PACKAGES = build-essential cmake pkg-config \
	tcl8.6 tcl8.6-dev tk8.6 tk8.6-dev tix tix-dev libx11-dev \
	googletest libgtest-dev \
	xvfb xauth xdotool imagemagick x11-utils \
	libfftw3-dev libeigen3-dev libcairo2-dev \
	ghostscript poppler-utils groff \
	nlohmann-json3-dev libnifti2-dev zlib1g-dev
# The tests of the installation validate the desktop entry with it, and
# look up the installed manual pages with man.
PACKAGES += desktop-file-utils man-db
# The tests of quenbatch and of the execution script slurm start a
# single-node Slurm cluster (as root); nothing else needs Slurm.
PACKAGES += slurm-wlm munge
# The fuzz targets are built with clang's libFuzzer and sanitizers.
PACKAGES += clang libclang-rt-14-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# A virtual display for the tests when there is no real one.
SCREEN = -screen 0 1280x1024x24
ifeq ($(strip $(DISPLAY)),)
WITH_DISPLAY = xvfb-run -a -s "$(SCREEN)"
endif

FUZZ_SECONDS ?= 600

.PHONY: all deps build install run test fuzz fuzz-build clean

all: build

deps:
	@missing=""; \
	for package in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$package 2>/dev/null \
	        | grep -q 'ok installed' || missing="$$missing $$package"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    $(SUDO) apt-get update -qq && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive \
	        apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j$(JOBS)

install: build
	install/install-user.sh $(BUILD)

run: install
	$(BUILD)/bin/quengui

# The libFuzzer build that the tests fuzz.* run (dev/fuzz.sh).
fuzz-build: deps
	dev/fuzz.sh --build-dir $(BUILD)/fuzz --build-only

test: install fuzz-build
	cd $(BUILD) && $(WITH_DISPLAY) ctest --output-on-failure -j$(JOBS)

fuzz: deps
	dev/fuzz.sh --build-dir $(BUILD)/fuzz --seconds $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
