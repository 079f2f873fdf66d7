# Two entry points (see README.md):
#   make run   installs what is missing, builds, and starts the server in ./run
#   make tools builds the command-line tools (zavo-bot, zavo-transport-echo,
#              zavo-enc-tables) under build/tools/
#   make test  installs what is missing, builds, and runs every test
# and, for hardening (README.md, "Fuzzing and sanitizers"):
#   make fuzz           every fuzz target for FUZZ_SECONDS (60) each
#   make fuzz-smoke     every fuzz target over its seeds and for 10 s each
#   make test-sanitize  the whole suite built with AddressSanitizer and
#                       UndefinedBehaviorSanitizer, leak detection on
#                       (SANITIZE=thread SANITIZE_BUILD=build-tsan TESTS=regex
#                       for ThreadSanitizer over the threaded parts)
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CORPUS ?= $(FUZZ_BUILD)/corpus
FUZZ_PARALLEL ?= 1
SANITIZE ?= address,undefined
SANITIZE_BUILD ?= build-sanitize
TESTS ?=

.PHONY: run tools test build bench deps configure fuzz-build fuzz fuzz-smoke test-sanitize

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

TOOLS = zavo-bot zavo-transport-echo zavo-enc-tables

tools: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(TOOLS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zavo-server zavo-dotnet-host $(TOOLS)
	@./scripts/prepare-server-dir run $(BUILD)
	@cd run && exec ../$(BUILD)/server/zavo-server

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@./scripts/install-deps --bench
	@for b in $$(find $(BUILD)/bench -type f -perm -u+x -name '*_bench'); do echo "== $$b"; $$b; done

fuzz-build:
	@./scripts/install-deps --fuzz
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVO_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	@FUZZ_BUILD=$(FUZZ_BUILD) ./scripts/fuzz run -t $(FUZZ_SECONDS) -c $(FUZZ_CORPUS) -j $(FUZZ_PARALLEL)

fuzz-smoke: fuzz-build
	@FUZZ_BUILD=$(FUZZ_BUILD) ./scripts/fuzz smoke -j $(FUZZ_PARALLEL)


# The sanitizers slow every test down several times: the time limit per test
# is wider than make test's.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVO_SANITIZE=$(SANITIZE) \
	  -DZAVO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@ZAVO_ROOT=$(CURDIR) . ./scripts/sanitizer-env && cd $(SANITIZE_BUILD) && \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800 $(if $(TESTS),-R '$(TESTS)')
