# The two entry points: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test unit fuzz sanitize bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The application and what it needs, not the tests.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target halvo
	@if [ -x $(BUILD_DIR)/src/halvo ]; then exec $(BUILD_DIR)/src/halvo; \
	else echo "The application entry is not built yet; 'make test' runs what exists."; fi

unit: build
	@bash scripts/run-tests.sh $(BUILD_DIR) $(JOBS)

fuzz: deps
	@bash scripts/run-fuzz.sh

# The models, core, terminal, design and feature test programs, built with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-sanitize (SANITIZE_SET=base leaves out the features).
sanitize: deps
	@bash scripts/run-sanitized-tests.sh build-sanitize $(JOBS)

# Fuzzing and the sanitized programs first, so that the run closes on the whole suite's summary.
test: fuzz sanitize unit

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR) build-fuzz build-sanitize
