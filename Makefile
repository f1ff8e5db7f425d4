# Set-up and everyday commands. Each target installs what is missing first,
# so both work on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test test-sanitize fuzz bench clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/dist/gustfold

test: build
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j $(JOBS) --timeout 300

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# render service under ThreadSanitizer, in build folders of their own.
test-sanitize: deps
	JOBS=$(JOBS) scripts/test-sanitize

# The fuzz targets, built with clang; FUZZ_SECONDS=600 also runs each that
# long, all at once, one core each.
FUZZ_SECONDS ?= 0
fuzz:
	scripts/install-deps fuzz
	scripts/fuzz $(FUZZ_SECONDS)

bench: build
	xvfb-run -a -s "-screen 0 1600x1000x24" cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
