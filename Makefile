# Entry points: `make run` benchmarks this machine, `make test` builds and
# runs every test (plain, then under ASan+UBSan, then the threaded tests
# under TSan, then a bounded run of the fuzz targets). Both install what they
# need first.

JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
APT := $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get

BUILD_PACKAGES := build-essential clang cmake pkg-config libcurl4-openssl-dev libjansson-dev \
	libssl-dev libsodium-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
TEST_PACKAGES := qemu-user stunnel4 tinyproxy-bin microsocks dante-server openssh-server \
	openssh-client fiu-utils openssl python3
# libFuzzer comes with clang's runtime libraries.
FUZZ_PACKAGES := clang libclang-rt-14-dev
FUZZ_SECONDS ?= 60

CTEST := ctest --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all deps test-deps fuzz-deps build run test fuzz clean

all: build

define install_missing
	@missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(APT) update -qq && $(APT) install -y -qq $$missing; \
	fi
endef

deps:
	$(call install_missing,$(BUILD_PACKAGES))

test-deps: deps
	$(call install_missing,$(TEST_PACKAGES))
	@# sshd (the SOCKS4A proxy test) wants the directory its service would make.
	@[ -d /run/sshd ] || $(SUDO) mkdir -p -m 0755 /run/sshd

fuzz-deps: deps
	$(call install_missing,$(FUZZ_PACKAGES))

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

run: build
	./build/korvald --benchmark

test: test-deps build
	cd build && $(CTEST)
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALD_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST) -LE qemu
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALD_TSAN=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -L threads -LE qemu
	$(MAKE) --no-print-directory fuzz

# The fuzz targets built with clang for libFuzzer under ASan+UBSan, each
# fuzzed for FUZZ_SECONDS, all at once.
fuzz: fuzz-deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALD_SANITIZE=ON -DKORVALD_LIBFUZZER=ON -DKORVALD_BENCH=OFF \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build build-fuzz --target fuzz_targets -j $(JOBS)
	tests/fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
