# The front door: every target installs what is missing, then drives CMake.
#   make          build the tool (build/release/vantor)
#   make test     build and run every test
#   make test-sanitize  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make demo     start a virtual modem and tour every subcommand against it

.PHONY: all build test test-sanitize demo setup clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release

test: build
	@ctest --preset release -j2

test-sanitize: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize
	@ctest --preset sanitize -j2

demo: build
	@scripts/demo.sh build/release

clean:
	rm -rf build
