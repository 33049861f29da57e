# Hearthwell — build, run and test. `make run` and `make test` work on a new machine.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
SCALE ?= small
SEED ?= 1
KILLS ?= 100
REQUESTS ?= 1000000
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan run test test-cpp test-asan test-frontend test-desktop format format-check bench soak fuzz clean

all: build

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/hearthwell

test: build format-check test-cpp test-asan test-frontend test-desktop
	@echo "make test: all suites passed"

test-cpp: build
	ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHEARTHWELL_SANITIZE=ON \
	  -DHEARTHWELL_BUILD_FRONTEND=OFF -DHEARTHWELL_DESKTOP=OFF -DHEARTHWELL_BENCH=OFF > /dev/null
	ninja -C $(ASAN_BUILD) -j$(JOBS)

# The C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer (with a short fuzz run).
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j$(JOBS) --output-on-failure

test-frontend: build
	@if [ -f frontend/package.json ]; then \
	  cd frontend && npm run --silent typecheck && npm run --silent lint && npm run --silent test:unit && \
	  HEARTHWELL_BIN=$(CURDIR)/$(BUILD)/hearthwell npm run --silent test:e2e; \
	fi

test-desktop: build
	@if [ -f tests/desktop/smoke.sh ]; then bash tests/desktop/smoke.sh $(CURDIR)/$(BUILD)/hearthwell; fi

FORMAT_FILES = $(shell git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^frontend/')
format:
	clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES)

bench: build
	@if [ -f bench/run.sh ]; then bash bench/run.sh $(SCALE) $(BUILD); else echo "no benchmarks yet"; fi

# The reliability suites' long runs; `make test` runs them short (10 kills, 20000 requests).
# SIGKILL at random moments of a write storm, then every acknowledged write and the data rules are checked.
soak: build
	./$(BUILD)/hearthwell-soak --program ./$(BUILD)/hearthwell --kills $(KILLS) --seed $(SEED)

# Generated requests against the sanitizer build.
fuzz: build-asan
	./$(ASAN_BUILD)/hearthwell-fuzz --program ./$(ASAN_BUILD)/hearthwell --requests $(REQUESTS) --seed $(SEED)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
