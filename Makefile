# The two commands of the README: `make demo` and `make test`. Both install what is missing first.
BUILD ?= build
# The Windows build (README: "Windows"): `make windows` and `make test-windows`.
WINDOWS_BUILD ?= build-windows
# The second build of `make test`: everything with AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup configure build test demo bench package clean \
        check-format check-layers format tidy configure-asan build-asan test-asan windows test-windows \
        test-windows-if-built windows-installer

all: build

setup:
	./scripts/setup.sh

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The quick checks first, then the build (warnings are errors) and its tests, then clang-tidy over
# the product code, then every test again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Windows build's tests under wine when the Windows libraries
# are already built on this machine (their first build takes longer than the rest together; when
# they are missing one line says how to build them). Each step stops `make test` at its first
# failure.
test: setup
	$(MAKE) check-format check-layers
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	./scripts/tidy.sh $(BUILD)
	$(MAKE) build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-windows-if-built

test-windows-if-built:
	@if ./scripts/windows-deps.sh --ready; then \
	  $(MAKE) test-windows; \
	else \
	  echo "test: the Windows tests did not run: the Windows libraries are not built on this machine; 'make windows' builds them once (45 to 90 minutes on 2 cores), after that 'make test' runs them"; \
	fi

# Layout as .clang-format says (changes nothing; lists the files that differ).
check-format: setup
	./scripts/check-format.sh

# Lays every source out as .clang-format says.
format: setup
	scripts/source-files.sh | xargs clang-format-14 --style=file -i

# Includes point the right way between the folders.
check-layers:
	./scripts/check-layers.sh

# clang-tidy over the product code, with the checks in .clang-tidy; zero findings.
tidy: setup
	$(MAKE) configure
	./scripts/tidy.sh $(BUILD)

# -O1 and line tables only: the sanitizers' reports keep their file and line, and the build takes
# half the time it takes at -O2 -g.
configure-asan:
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DBL_SANITIZE=ON -DBL_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"

build-asan: configure-asan
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Every test again, in the sanitizer build; the first finding fails the test that made it.
test-asan: setup
	$(MAKE) build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

demo: setup
	$(MAKE) build
	./scripts/demo.sh $(BUILD)

# The Debian package, build/brisklane_<version>_<arch>.deb (README: "Install on a server").
package: setup
	$(MAKE) build
	cd $(BUILD) && cpack -G DEB

bench: setup
	$(MAKE) build
	@echo "benchmarks: see bench/README.md"

# The Windows build, cross-built here: the third-party libraries once from Debian's source packages
# into a cache outside the checkout (45 to 90 minutes on 2 cores the first time), then the program,
# the stand-in station and the test programs into build-windows/.
# setup first: the Windows roads use the Linux side's mail servers and clang-tidy.
windows: setup
	./scripts/windows-build.sh $(WINDOWS_BUILD)

# The Windows build's tests under wine64 and Xvfb: the test programs, then the program's own roads
# (the mail road against the real servers, the window, the end of the session, the installer);
# then clang-tidy over the files only the Windows build compiles.
test-windows: windows
	./scripts/windows-test.sh $(WINDOWS_BUILD)
	./scripts/tidy.sh $(WINDOWS_BUILD)

# The Windows installer, $(WINDOWS_BUILD)/Brisklane-setup-<version>.exe (NSIS).
windows-installer: windows
	./scripts/windows-installer.sh $(WINDOWS_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WINDOWS_BUILD)
