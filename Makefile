# The two commands of the README: `make run` and `make test`.
SITE      ?= $(CURDIR)/site
BUILD     ?= $(CURDIR)/build
TESTBUILD ?= $(CURDIR)/build-test
JOBS      ?= $(shell nproc)

.PHONY: run test deps build install site test-build clean format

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

run: site
	@scripts/run-site $(SITE)

test-build: deps
	cmake -S . -B $(TESTBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQRN_SANITIZE=ON
	cmake --build $(TESTBUILD) -j $(JOBS)

test: test-build
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TESTBUILD)
