# Two commands matter: `make run` and `make test`. The rest are for developers.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
SAN_CXX := $(shell command -v clang++ >/dev/null 2>&1 && echo clang++ || echo g++)
SOURCES = $(shell git ls-files '*.cpp' '*.hpp')
# The folders of the layers, from the layer table (tools/layers.cmake).
LAYER_FOLDERS = $(shell cmake -P tools/layer_folders.cmake)

PREFIX ?= /usr/local

.PHONY: run build test test-release test-sanitize test-install test-package install uninstall \
  package bench fuzz lint format check-format clean

# A user's build: warnings stay warnings, so a newer compiler with a new one still builds.
run:
	@sh tools/setup.sh build
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DRAILWAY_WERROR=OFF
	cmake --build build --target railway -j $(JOBS)
	./build/railway

# The developers' build: warnings are errors.
build:
	@sh tools/setup.sh build
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DRAILWAY_WERROR=ON
	cmake --build build --target railway -j $(JOBS)

# Every test: the release build (unit, program and end-to-end tests in tmux), the sanitizer
# build (unit and program tests, and a short fuzz run), the install and the Debian package.
# Installs what they need first.
test:
	@sh tools/setup.sh test
	$(MAKE) test-release
	$(MAKE) test-sanitize
	$(MAKE) test-install
	$(MAKE) test-package

# The layer checks run by name first: a test renamed away would otherwise pass by not running.
test-release:
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DRAILWAY_TESTS=ON -DRAILWAY_WERROR=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure --no-tests=error -R '^Layers[.]'
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DRAILWAY_SANITIZE=ON -DRAILWAY_TESTS=ON -DRAILWAY_WERROR=ON \
	  -DRAILWAY_FUZZ=$(if $(filter clang++,$(SAN_CXX)),ON,OFF)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# make install DESTDIR=/tmp/stage and make uninstall, from a scratch folder, with the manual page
# checked; then the package, its contents and lintian.
test-install:
	sh tests/app/install_test.sh
test-package: package
	sh tests/app/package_test.sh build-package

# Installs the program, its manual page and the README under PREFIX (and DESTDIR), from the
# build of make run or make test when there is one.
install:
	@sh tools/setup.sh build
	test -f build/CMakeCache.txt || cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DRAILWAY_WERROR=OFF -DRAILWAY_TESTS=OFF
	cmake --build build --target railway -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# Removes exactly what the last make install put in place (build/install_manifest.txt), with
# the same DESTDIR.
uninstall:
	@test -f build/install_manifest.txt || { echo "uninstall: nothing installed from build/"; exit 1; }
	sed 's|^|$(DESTDIR)|' build/install_manifest.txt | xargs -r -d '\n' rm -f
	sed -n 's|^\(.*\)/README.md$$|$(DESTDIR)\1|p' build/install_manifest.txt | \
	  xargs -r -d '\n' rmdir --ignore-fail-on-non-empty
	rm -f build/install_manifest.txt

# build-package/railway_<version>_<arch>.deb, installing under /usr. The time stamps in it are
# the last commit's, so that the same commit always makes the same package, byte for byte.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
package:
	@sh tools/setup.sh package
	cmake -S . -B build-package $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DRAILWAY_WERROR=ON \
	  -DRAILWAY_TESTS=OFF -DRAILWAY_PACKAGE=ON
	cmake --build build-package -j $(JOBS)
	cd build-package && SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) cpack
	@ls build-package/railway_*.deb

bench:
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DRAILWAY_BENCH=ON -DRAILWAY_WERROR=ON
	cmake --build build -j $(JOBS)
	./build/bench/railway_bench $(if $(N),--tickets $(N)) $(if $(PAIRS),--pairs $(PAIRS))

fuzz:
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DRAILWAY_SANITIZE=ON -DRAILWAY_TESTS=ON -DRAILWAY_FUZZ=ON -DRAILWAY_WERROR=ON
	cmake --build build-asan --target railway_fuzz -j $(JOBS)
	mkdir -p fuzz-corpus fuzz-artifacts
	./build-asan/tests/railway_fuzz -max_total_time=600 -timeout=10 -max_len=4096 \
	  -artifact_prefix=$(CURDIR)/fuzz-artifacts/ $(CURDIR)/fuzz-corpus $(CURDIR)/tests/fuzz/fuzz_seeds

lint:
	@sh tools/setup.sh check
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DRAILWAY_WERROR=ON
	run-clang-tidy-14 -quiet -p build -header-filter='^$(CURDIR)/($(LAYER_FOLDERS))/' \
	  '^$(CURDIR)/($(LAYER_FOLDERS))/' > build/lint.log 2>&1 \
	  || { grep -E 'warning:|error:' build/lint.log; exit 1; }
	@echo "clang-tidy: no findings"

format:
	clang-format-14 -i $(SOURCES)

check-format:
	@sh tools/setup.sh check
	clang-format-14 --dry-run -Werror $(SOURCES)
	@echo "clang-format: every file follows .clang-format"

clean:
	rm -rf build build-asan build-package
