// SPDX-License-Identifier: MIT
// varnok-top: a live view of which systems of the s390 hypervisor, and
// which of their CPUs, are busy; full screen or in batch.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "batch.h"
#include "cells.h"
#include "keys.h"
#include "monitor.h"
#include "options.h"
#include "replay_controls.h"
#include "screen.h"
#include "signals.h"
#include "stop.h"
#include "take.h"
#include "terminal.h"

namespace varnok::top {

using tool::report_usage_error;

namespace {

inline constexpr const char PROGRAM[] = "varnok-top";
inline constexpr int EXIT_USAGE = 2;

using Clock = std::chrono::steady_clock;

int write_failure() {
    // A closed pipe needs no message: the reader is gone.
    const int error = errno;
    if (error != EPIPE) {
        (void)std::fprintf(stderr, "%s: cannot write the output: %s\n", PROGRAM,
                           std::strerror(error));
    }
    return EXIT_FAILURE;
}

// The next snapshot: taken in the interval's turn, or the recording's next
// entry at once. False when there is none (stopped, or at the recording's
// end).
bool next_batch_snapshot(const Options &options, Monitor &monitor, long taken, bool *good) {
    if (monitor.replaying()) {
        *good = monitor.show(taken) && monitor.note().empty();
        return static_cast<size_t>(taken) < monitor.length();
    }
    if (taken > 0 && !tool::pause_unless_stopped(tool::seconds_to_next_turn(options.interval))) {
        return false;
    }
    *good = monitor.tick(true);
    return true;
}

int run_batch(const Options &options, Monitor &monitor) {
    bool shown = false;
    for (long taken = 0; options.count == 0 || taken < options.count; ++taken) {
        bool good = false;
        if (!next_batch_snapshot(options, monitor, taken, &good)) {
            break;
        }
        if (!good) {
            if (stop_requested()) {
                break;
            }
            // The next interval tries again.
            (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, monitor.note().c_str());
            continue;
        }
        const std::optional<Model> model = monitor.model(options.type_filter, options.order);
        std::string text;
        if (options.json) {
            text = json_line(*model);
        } else {
            // A replay's title gives the recorded interval.
            Options titled = options;
            if (monitor.replaying() && model->interval > 0) {
                titled.interval = static_cast<double>(model->interval);
            }
            const std::optional<std::string> block = text_block(*model, titled);
            if (!block) {
                (void)std::fprintf(stderr, "%s: no system %s\n", PROGRAM, options.system->c_str());
                return EXIT_FAILURE;
            }
            text = (shown ? "\n" : "") + *block;
        }
        if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
            return write_failure();
        }
        shown = true;
    }
    return shown ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The time to the next snapshot, about interval seconds ahead: monitors of
// one filesystem take turns at its one refresh a second (take.h).
Clock::duration turn(double interval) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(tool::seconds_to_next_turn(interval)));
}

// The time to the next snapshot: the interval's turn, or the recorded time
// to the next entry at the replay's speed.
Clock::duration next_delay(const ViewState &state, const Monitor &monitor) {
    if (!monitor.replaying()) {
        return turn(state.interval);
    }
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(seconds_to_next_entry(state, monitor)));
}

KeyContext key_context(const std::optional<Model> &model, size_t page) {
    KeyContext context;
    context.page = page;
    if (model) {
        for (const SystemRow *row : flatten(*model)) {
            context.paths.push_back(row->path);
            context.names.push_back(row->name);
        }
        for (const auto &entry : model->types) {
            context.types.push_back(entry.first);
        }
    }
    return context;
}

int run_interactive(const Options &options, Monitor &monitor) {
    hold_signals_between_waits();
    Terminal terminal;
    ViewState state;
    state.order = options.order;
    state.type_filter = options.type_filter;
    state.interval = options.interval;
    bool choose_system = options.system.has_value();
    long taken = 0;
    Clock::time_point last_tick = Clock::now();
    Clock::time_point next_tick = last_tick;
    if (monitor.replaying()) {
        state.replaying = true;
        state.speed = options.speed;
        (void)monitor.show(0);
        taken = 1;
        next_tick = last_tick + next_delay(state, monitor);
        state.replay_status = replay_status(state, monitor);
    }
    for (;;) {
        if (stop_requested() || state.quit) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (!state.paused && now >= next_tick) {
            if (monitor.replaying()) {
                (void)play_next(state, monitor);
            } else {
                (void)monitor.tick(false);
            }
            ++taken;
            last_tick = now;
            next_tick = now + next_delay(state, monitor);
        }
        if (take_resize()) {
            terminal.resize();
        }
        const std::optional<Model> model = monitor.model(state.type_filter, state.order);
        if (choose_system && model) {
            choose_system = false;
            if (const SystemRow *row = named_system(*model, *options.system)) {
                state.selected = row->path;
                state.view = View::cpus;
            } else {
                state.message = "no system " + printable(*options.system);
            }
        }
        if (state.replaying && model && model->interval > 0) {
            state.interval = static_cast<double>(model->interval);
        }
        const ScreenData data{model ? &*model : nullptr, monitor.note(), monitor.root(),
                              &options.columns};
        const size_t page = draw_screen(state, data);
        if (options.count != 0 && taken >= options.count) {
            break;
        }
        int timeout_ms = -1;
        if (!state.paused) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now());
            timeout_ms = static_cast<int>(std::max<long long>(wait.count(), 0));
        }
        if (wait_for_input(STDIN_FILENO, timeout_ms)) {
            const KeyContext context = key_context(model, page);
            for (int key = terminal.read_key(); key != ERR; key = terminal.read_key()) {
                if (key != KEY_RESIZE) {
                    handle_key(key, state, context);
                }
            }
        }
        if (monitor.replaying()) {
            // Steps and jumps show their snapshot now; the play goes on
            // from it at the recorded pace.
            const size_t before = monitor.position();
            apply_replay_keys(state, monitor);
            if (monitor.position() != before) {
                last_tick = Clock::now();
            }
            state.replay_status = replay_status(state, monitor);
            next_tick = last_tick + next_delay(state, monitor);
        }
        if (state.interval_changed) {
            // The new interval counts from the last snapshot.
            state.interval_changed = false;
            const std::chrono::duration<double> since = Clock::now() - last_tick;
            next_tick = Clock::now() + turn(std::max(state.interval - since.count(), MIN_INTERVAL));
        }
    }
    return EXIT_SUCCESS;
}

// The recording to replay; what a cut-off end dropped is said on standard
// error. Throws std::runtime_error when it cannot be read.
tool::Recording read_replay(const std::string &path) {
    std::string error;
    std::optional<tool::Recording> recording = tool::read_recording(path, &error);
    if (!recording) {
        throw std::runtime_error(error);
    }
    if (recording->entries.empty()) {
        throw std::runtime_error(path + ": the recording holds no snapshot");
    }
    if (recording->dropped) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, recording->dropped->c_str());
    }
    return std::move(*recording);
}

} // namespace

} // namespace varnok::top

int main(int argc, char **argv) {
    using namespace varnok::top;
    (void)std::setlocale(LC_ALL, "");
    try {
        const std::optional<Options> options = parse_options(argc, argv);
        if (!options) {
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        // Before the demonstration tree exists, so that a signal never
        // leaves it behind.
        install_signal_handlers();
        int status = EXIT_FAILURE;
        {
            std::optional<Monitor> monitor;
            if (options->replay) {
                monitor.emplace(read_replay(*options->replay));
            } else {
                monitor.emplace(options->demo, options->root);
            }
            status = options->batch ? run_batch(*options, *monitor)
                                    : run_interactive(*options, *monitor);
        }
        // The terminal is restored and the demonstration tree removed.
        varnok::tool::end_by_stop_signal();
        return status;
    } catch (const UsageError &error) {
        report_usage_error(PROGRAM, error);
        return EXIT_USAGE;
    } catch (const std::system_error &error) {
        (void)std::fprintf(stderr, "%s: cannot build the demonstration tree: %s\n", PROGRAM,
                           error.what());
        return EXIT_FAILURE;
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
        return EXIT_FAILURE;
    }
}
