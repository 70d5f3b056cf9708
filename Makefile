# Kestrin: `make run`, `make test`, `make bench`, `make fuzz`, `make soak`, `make install`, `make package`.
# Each target installs what is missing, configures and builds before it runs.

BUILD        ?= build
RELEASE_DIR  := $(BUILD)/release
DEBUG_DIR    := $(BUILD)/debug
FUZZ_DIR     := $(BUILD)/fuzz
JOBS         ?= $(shell nproc)
ARGS         ?=
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= fuzz_*
SOAK_KILLS   ?= 100
SOAK_EXCHANGES ?= 200
SOAK_ROUNDS  ?= 20
PREFIX       ?= /usr/local

.PHONY: all deps run test bench fuzz soak build-release build-debug install package clean

all: build-release

deps:
	@scripts/install-deps

build-release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

build-debug: deps
	@cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIN_SANITIZE=ON -DKESTRIN_WERROR=ON -DKESTRIN_BENCH=OFF >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS)

run: build-release
	$(RELEASE_DIR)/bin/kestrin $(ARGS)

# The Release build installed under PREFIX (DESTDIR is honoured, for staging).
install: build-release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"

# The Debian package of the Release build, written to $(BUILD)/kestrin_VERSION_ARCH.deb.
package: build-release
	@rm -f $(RELEASE_DIR)/package/kestrin_*.deb
	cd $(RELEASE_DIR) && cpack -G DEB
	cp $(RELEASE_DIR)/package/kestrin_*.deb $(BUILD)/

test: build-debug
	cd $(DEBUG_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The long forms of the reliability tests: many more kills of a working kestrin-cli, and a long sync soak.
# The sync partners of the soak are the Release kestrin-cli, so that their memory figures mean something.
# QtTest stops a test function after five minutes unless told otherwise; the long forms take longer.
soak: build-debug build-release
	cd $(DEBUG_DIR) && QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=36000000 KESTRIN_CRASH_KILLS=$(SOAK_KILLS) \
	    ./tests/test_crash_safety
	cd $(DEBUG_DIR) && QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=36000000 KESTRIN_SOAK_EXCHANGES=$(SOAK_EXCHANGES) \
	    KESTRIN_SOAK_ROUNDS=$(SOAK_ROUNDS) KESTRIN_SOAK_CLI=$(abspath $(RELEASE_DIR))/bin/kestrin-cli ./tests/test_sync_soak

bench: build-release
	@for b in $(RELEASE_DIR)/bench/bench_*; do \
	    [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	    echo "== $$(basename $$b)"; "$$b" || exit 1; echo; \
	done

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_FUZZ=ON -DKESTRIN_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target kestrin_fuzz
	@for f in $(addprefix $(FUZZ_DIR)/fuzz/,$(FUZZ_TARGETS)); do \
	    [ -f "$$f" ] && [ -x "$$f" ] || continue; \
	    name=$$(basename $$f); mkdir -p $(FUZZ_DIR)/corpus/$$name $(FUZZ_DIR)/artifacts/$$name; \
	    seeds=; [ -d fuzz/corpus/$$name ] && seeds=fuzz/corpus/$$name || echo "(no seed folder fuzz/corpus/$$name)"; \
	    echo "== $$name for $(FUZZ_SECONDS) s"; found=$$(ls $(FUZZ_DIR)/artifacts/$$name | wc -l); \
	    if ! $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/artifacts/$$name/ \
	            $(FUZZ_DIR)/corpus/$$name $$seeds > $(FUZZ_DIR)/$$name.log 2>&1; then \
	        tail -n 40 $(FUZZ_DIR)/$$name.log; \
	        if [ "$$(ls $(FUZZ_DIR)/artifacts/$$name | wc -l)" -gt "$$found" ]; then \
	            echo "$$name found a fault: see $(FUZZ_DIR)/artifacts/$$name"; \
	        else \
	            echo "$$name did not run: see $(FUZZ_DIR)/$$name.log"; \
	        fi; \
	        exit 1; \
	    fi; \
	    tail -n 12 $(FUZZ_DIR)/$$name.log; \
	done

# Pictures of the windows over a sample store of long names, in English and Portuguese, written to
# $(BUILD)/screenshots/en and $(BUILD)/screenshots/pt.
.PHONY: screenshots
screenshots: deps
	@cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIN_SANITIZE=ON -DKESTRIN_WERROR=ON -DKESTRIN_BENCH=OFF >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS) --target test_gui_main_screenshots
	@mkdir -p $(BUILD)/screenshots
	KESTRIN_SCREENSHOTS_DIR=$(abspath $(BUILD))/screenshots QT_QPA_PLATFORM=offscreen $(DEBUG_DIR)/tests/test_gui_main_screenshots

clean:
	rm -rf $(BUILD)
