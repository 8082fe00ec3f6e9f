# Entry points: `make test` is what CI runs.
.PHONY: all deps build test tsan run bench fuzz clean format

JOBS ?= $(shell nproc)

all: build

deps:
	@bash scripts/install-deps.sh

# The program and what it runs beside it (the input watchdog, the embedded pages); the tests are built
# by `make test`.
build: deps
	cmake --preset dev >/dev/null
	cmake --build build/dev -j $(JOBS) --target zav-tiller

test: deps
	cmake --preset asan >/dev/null
	cmake --build build/asan -j $(JOBS)
	bash scripts/run-tests.sh build/asan

# The unit tests of the modules that own threads, under ThreadSanitizer; not part of `make test`.
# Every report is kept (halt_on_error=0) and listed at the end; see scripts/run-tsan.sh.
TSAN_TESTS = zt_core_test zt_net_test zt_shared_http_test zt_effects_test zt_chat_test zt_music_test \
	zt_points_test zt_zav_bridge_test zt_voice_test
TSAN_JOBS ?= 2

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build build/tsan -j $(TSAN_JOBS) --target $(TSAN_TESTS)
	bash scripts/run-tsan.sh build/tsan $(TSAN_TESTS)

# The program from the dev build (under a private Xvfb when there is no display); ARGS go to it.
run: build
	@bash scripts/run.sh build/dev $(ARGS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS)
	bash scripts/run-benchmarks.sh build/release

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
