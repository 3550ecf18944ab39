# The front door: every target installs what is missing, then drives CMake.
#   make                build the tool and the virtual modem (build/release/)
#   make test           build everything and run every test
#   make test-sanitize  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make demo           start a virtual modem and tour every subcommand against it
#   make bench          the codec micro-benchmarks, then vantor against a minimal C
#                       client on a pseudo-terminal (docs/PERFORMANCE.md)
#   make fuzz           every libFuzzer harness for FUZZ_SECONDS each (fuzz/README.md)

.PHONY: all build configure test test-sanitize demo setup clean bench fuzz

all: build

setup:
	@scripts/setup.sh

configure: setup
	@cmake --preset release >/dev/null

build: configure
	@cmake --build --preset release --target vantor vantor-virtual-modem

test: configure
	@cmake --build --preset release
	@ctest --preset release -j2

test-sanitize: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize
	@ctest --preset sanitize -j2

demo: build
	@scripts/demo.sh build/release

# Longer than CI's minute per harness: by hand, when there is time to spare.
FUZZ_SECONDS ?= 600
fuzz:
	@scripts/fuzz.sh $(FUZZ_SECONDS)

# Configured afresh, so that a Google Benchmark installed just now is found.
bench:
	@scripts/setup.sh bench
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target vantor codec_bench bench_responder bench_c_client bench_exec_with_arg
	@build/release/bench/codec_bench
	@bench/compare.sh build/release

clean:
	rm -rf build
