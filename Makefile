# Quick start: `make demo` and `make test`. Each first installs missing Debian packages.
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# 0 lets each run pick its own seed; a fixed seed makes a run from the committed seeds repeatable.
FUZZ_SEED ?= 0
# The test programs whose operations run in parallel; `make tsan` runs them at two thread counts.
TSAN_TESTS ?= imagelib frame pyramid holograms channels geometry coding
CMAKE_FLAGS ?=
# Flags of the memory and round-trip table that follows the benchmarks, e.g. "--sizes a4 --sets 0".
MEMORY_ARGS ?=

.PHONY: deps configure build test sanitize demo bench install clean tsan fuzz

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure

demo: build
	./$(BUILD)/tools/varnoth demo

sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOTH_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOTH_BUILD_BENCH=ON -DVARNOTH_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) --target varnoth_bench varnoth varnoth_python
	./$(BENCH_BUILD)/bench/varnoth_bench $(BENCH_ARGS)
	/usr/bin/python3 bench/peak_memory.py $(BENCH_BUILD) $(MEMORY_ARGS)

# ThreadSanitizer over the parallel tests. The parallel layer runs on plain threads here: the
# system oneTBB is not instrumented, so TSan would report its pool's own hand-offs as races.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOTH_PARALLEL_STD_THREAD=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
	  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) --target $(addprefix test_,$(TSAN_TESTS))
	for threads in 2 7; do for t in $(TSAN_TESTS); do \
	  echo "tsan: $$t with $$threads threads"; \
	  VARNOTH_THREADS=$$threads VARNOTH_TRACE=0 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	    ./$(TSAN_BUILD)/tests/test_$$t --gtest_brief=1 || exit 1; done; done

# libFuzzer targets (clang 14, ASan + UBSan), each run for FUZZ_SECONDS from the seeds in
# fuzz/corpus; findings are written to $(FUZZ_BUILD)/findings.
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_SEED)

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
