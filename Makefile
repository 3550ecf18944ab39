# The front door: every target installs what is missing, then drives CMake.
#   make                build the tool and the virtual modem (build/release/)
#   make test           build everything and run every test
#   make test-sanitize  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make demo           start a virtual modem and tour every subcommand against it
#   make bench          the codec micro-benchmarks, then vantor against a minimal C
#                       client on a pseudo-terminal (docs/PERFORMANCE.md)
#   make fuzz           every libFuzzer harness for FUZZ_SECONDS each (fuzz/README.md)
#   make install        install both programs, their manual pages and completions
#                       under PREFIX (/usr/local), below DESTDIR when it is set
#   make package        build the Debian package; prints its path last

PREFIX ?= /usr/local
# What an installation or the package holds, beyond the tests.
INSTALLED_TARGETS := vantor vantor-virtual-modem docs changelog

.PHONY: all build configure test test-sanitize demo install package setup clean bench fuzz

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
	@cmake --build --preset release --target vantor vantor-virtual-modem codec_bench bench_responder bench_c_client bench_exec_with_arg bench_alternate
	@scripts/hot-path.sh --check build/release || true
	@build/release/bench/codec_bench
	@bench/compare.sh build/release

install: configure
	@cmake --build --preset release --target $(INSTALLED_TARGETS)
	@DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)" --strip

package: configure
	@cmake --build --preset release --target $(INSTALLED_TARGETS)
	@rm -rf build/package
	@cd build/release && cpack -G DEB -B "$(CURDIR)/build/package" >"$(CURDIR)/build/cpack.log" 2>&1 \
	  || { cat "$(CURDIR)/build/cpack.log" >&2; exit 1; }
	@ls "$(CURDIR)"/build/package/vantor_*.deb

clean:
	rm -rf build
