# The two commands of the README: `make run` and `make test`.
SITE      ?= $(CURDIR)/site
BUILD     ?= $(CURDIR)/build
TESTBUILD ?= $(CURDIR)/build-test
TSANBUILD ?= $(CURDIR)/build-tsan
FUZZBUILD ?= $(CURDIR)/build-fuzz
JOBS      ?= $(shell nproc)
# Every build of `make test` treats warnings as errors.
WERROR    := -DQRN_WERROR=ON

# The ThreadSanitizer runtime of gcc 12 stops with "unexpected memory mapping" when the
# kernel randomises mmap with more than 28 bits (vm.mmap_rnd_bits); without address
# randomisation its memory layout always fits.
NOASLR := $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)
SUDO   := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: run test deps build install site package test-build clean format \
        test-asan tsan-build test-tsan fuzz-build test-fuzz test-format test-tidy

# The stages of `make test` run one after the other; each build uses every core itself.
.NOTPARALLEL:

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRN_BUILD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(SITE)

# A demo main database and a settings file pointing at it, made once.
site: install
	@scripts/make-site $(SITE)

# The Debian package of the program folder (/opt/qrnsp), in the build folder.
package: build
	cd $(BUILD) && cpack -G DEB

run: site
	@scripts/run-site $(SITE)

test-build: deps
	cmake -S . -B $(TESTBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQRN_SANITIZE=ON $(WERROR)
	cmake --build $(TESTBUILD) -j $(JOBS)

test: test-format test-asan test-tidy test-tsan test-fuzz

# gcc 12's (and clang 14's) __tls_get_addr interceptor takes a dynamic TLS block that malloc
# happens to place 16 bytes past a page boundary for a pre-2.25 glibc block with a header, reads
# a wild range from it, and LeakSanitizer's exit scan then dies ("Tracer caught signal 11").
# Without the interceptor the scan still counts what the dynamic linker allocated, the dynamic TLS
# blocks among it, as reachable, so nothing they point to is reported.
SANITIZER_ENV := ASAN_OPTIONS=intercept_tls_get_addr=0 \
                 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp

test-asan: test-build
	cd $(TESTBUILD) && $(SANITIZER_ENV) \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Only the suites labelled "tsan" (QRN_TSAN_TESTS in tests/CMakeLists.txt).
tsan-build: deps
	cmake -S . -B $(TSANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQRN_TSAN=ON -DQRN_WITH_UI=OFF $(WERROR)
	cmake --build $(TSANBUILD) -j $(JOBS) --target tsan_tests

test-tsan: tsan-build
	@if [ -z "$(NOASLR)" ] && [ "$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then \
	  echo "test-tsan: setarch -R is not allowed here; setting vm.mmap_rnd_bits=28"; \
	  $(SUDO) sysctl -w vm.mmap_rnd_bits=28; \
	fi
	cd $(TSANBUILD) && $(NOASLR) ctest -L tsan --output-on-failure -j $(JOBS) --timeout 600

# libFuzzer targets of the link decoders: replays tests/fuzz/regressions and the seeds,
# then fuzzes a copy of each seed corpus for a fixed count of inputs.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQRN_FUZZ=ON -DQRN_WITH_UI=OFF $(WERROR)
	cmake --build $(FUZZBUILD) -j $(JOBS)

test-fuzz: fuzz-build
	cd $(FUZZBUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

SOURCES = find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0

format:
	$(SOURCES) | xargs -0 clang-format -i

# The sources as clang-format would write them; lists every file that differs. Then the rule
# that src/ui includes nothing of platform/db or platform/net (lists every such include).
test-format: deps
	$(SOURCES) | xargs -0 clang-format --dry-run -Werror
	scripts/check-ui-includes

# The checks of .clang-tidy on the program's sources, with the test build's flags.
test-tidy: test-build
	run-clang-tidy -p $(TESTBUILD) -quiet -j $(JOBS) '$(CURDIR)/src/' >$(TESTBUILD)/tidy.log 2>&1 \
	  || { grep -E 'warning:|error:' $(TESTBUILD)/tidy.log | sort -u; exit 1; }

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(TSANBUILD) $(FUZZBUILD)
