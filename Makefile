# Two entry points (see README.md):
#   make run   installs what is missing, builds, and starts the server in ./run
#   make test  installs what is missing, builds, and runs every test
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: run test build bench deps configure

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zavo-server zavo-enc-tables
	@./scripts/prepare-server-dir run $(BUILD)
	@cd run && exec ../$(BUILD)/server/zavo-server

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $$(find $(BUILD)/bench -type f -perm -u+x -name '*_bench'); do echo "== $$b"; $$b; done
