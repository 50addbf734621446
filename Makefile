# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# Let ccache reuse objects between clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The Node 20 that scripts/install-deps brings when the machine's is older or missing.
export PATH := $(CURDIR)/tools/node/bin:$(PATH)
# Precompiled headers: ccache hashes the .gch instead of the headers in it, and the .gch is newer
# than the compile that uses it starts.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: all deps web build run test test-cpp test-web test-e2e bench clean install deb

all: build

deps:
	@scripts/install-deps

# The page is rebuilt only when its sources changed (the stamp is web/dist/index.html).
WEB_SOURCES := $(shell find web -path web/node_modules -prune -o -path web/dist -prune -o -type f -print 2>/dev/null)
web/dist/index.html: $(WEB_SOURCES)
	cd web && npm run build
	@touch $@

web: deps web/dist/index.html

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps web $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD)/caldrow

test: build
	@scripts/run-tests $(BUILD)

test-cpp: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-web: deps
	cd web && npx vitest run

bench: deps web
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDROW_BENCH=ON -DCALDROW_TESTS=OFF -DCALDROW_TEST_COMMANDS=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@scripts/run-benchmarks $(BUILD)-bench

# The program, its desktop entry and icon under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The same as a Debian package, caldrow_<version>_<arch>.deb in $(BUILD), for `apt install ./…`.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-bench web/dist
