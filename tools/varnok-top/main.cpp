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
#include <vector>

#include "batch.h"
#include "cells.h"
#include "cpu_types.h"
#include "keys.h"
#include "messages.h"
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
        tool::say(PROGRAM, std::string("cannot write the output: ") + std::strerror(error));
    }
    return EXIT_FAILURE;
}

std::string give_up_text() {
    return "no snapshot in " + std::to_string(tool::MAX_TRIES) +
           " tries, a second apart; giving up";
}

// The CPU type of -t as the tree names it, once a snapshot shows its types.
// Throws UsageError when there is no such type.
std::optional<std::string> present_filter(const Options &options, const Monitor &monitor) {
    if (!options.type_filter) {
        return std::nullopt;
    }
    const std::optional<Model> every = monitor.model(std::nullopt, options.order);
    if (!has_cpu_types(*every)) {
        throw UsageError(tree_words(member_place(*every)).no_types_option);
    }
    return present_type(every->types, *options.type_filter);
}

// Prints the current model in batch; the exit status when the program must
// end, else nothing.
std::optional<int> print_batch(const Options &options, const Monitor &monitor, bool shown) {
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
            tool::say(PROGRAM, std::string("no ") + tool::place_words(member_place(*model)).one +
                                   " " + *options.system);
            return EXIT_FAILURE;
        }
        text = (shown ? "\n" : "") + *block;
    }
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        return write_failure();
    }
    return std::nullopt;
}

// One block of the batch output; the first one fixes the type filter to the
// types the snapshot has. An exit status where the program must end.
std::optional<int> show_batch(Options &options, const Monitor &monitor, bool &shown) {
    if (!shown) {
        options.type_filter = present_filter(options, monitor);
    }
    if (const std::optional<int> status = print_batch(options, monitor, shown)) {
        return status;
    }
    shown = true;
    return std::nullopt;
}

// Batch over a recording: every entry at once, a recorded failure said on
// standard error as a live one is.
int run_replay_batch(const Options &given, Monitor &monitor) {
    Options options = given;
    bool shown = false;
    for (long index = 0; static_cast<size_t>(index) < monitor.length() &&
                         (options.count == 0 || index < options.count);
         ++index) {
        if (stop_requested()) {
            break;
        }
        (void)monitor.show(index);
        if (!monitor.note().empty()) {
            tool::say(PROGRAM, monitor.note());
            continue;
        }
        if (const std::optional<int> status = show_batch(options, monitor, shown)) {
            return *status;
        }
    }
    return shown ? EXIT_SUCCESS : EXIT_FAILURE;
}

int run_batch(const Options &given, Monitor &monitor) {
    if (monitor.replaying()) {
        return run_replay_batch(given, monitor);
    }
    Options options = given;
    bool shown = false;
    for (long taken = 0; options.count == 0 || taken < options.count; ++taken) {
        if (taken > 0 &&
            !tool::pause_unless_stopped(tool::seconds_to_next_turn(options.interval))) {
            break;
        }
        // A refresh refused as busy is tried again in the next seconds,
        // silently (take.h).
        if (!monitor.tick(true)) {
            if (stop_requested()) {
                break;
            }
            tool::say(PROGRAM, monitor.note());
            if (!shown) {
                // Without a first snapshot there is nothing to go on from.
                break;
            }
            // The next interval tries again.
            continue;
        }
        if (const std::optional<int> status = show_batch(options, monitor, shown)) {
            return *status;
        }
    }
    return shown ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The time to the next snapshot, about interval seconds ahead: monitors of
// one filesystem take turns at its one refresh a second (take.h).
Clock::duration turn(double interval) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(tool::seconds_to_next_turn(interval)));
}

// When the screen takes its snapshots, and how many it took.
struct Schedule {
    long taken = 0;        // tries since the first snapshot, that one too
    int failed_tries = 0;  // tries at the first snapshot that failed
    bool given_up = false; // on the first snapshot: the cause lasts, or
                           // the last try failed
    bool seen = false;     // a snapshot was taken
    Clock::time_point last;
    Clock::time_point next = Clock::now();
};

// Takes a snapshot when one is due. Until the first is taken, a try that
// failed for a cause that may pass comes again in a second, up to
// tool::MAX_TRIES tries; any other failure gives up.
void tick_if_due(Monitor &monitor, const ViewState &state, Schedule &schedule) {
    const Clock::time_point now = Clock::now();
    if (state.paused || now < schedule.next) {
        return;
    }
    const bool taken = monitor.tick(false);
    schedule.last = now;
    if (!taken && !schedule.seen) {
        ++schedule.failed_tries;
        schedule.given_up = !monitor.worth_another_try(schedule.failed_tries);
        schedule.next = now + turn(MIN_INTERVAL);
        return;
    }
    schedule.seen = true;
    ++schedule.taken;
    schedule.next = now + turn(state.interval);
}

// Replaying: when the entry after the one shown is due, and where the
// replay stands.
void schedule_replay(const Monitor &monitor, ViewState &state, Schedule &schedule) {
    schedule.next =
        schedule.last + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds_to_next_entry(state, monitor)));
    state.replay_status = replay_status(state, monitor);
}

// Replaying: the steps and jumps typed show their entry at once, and the
// play shows the next one once its recorded time has come.
void play_if_due(Monitor &monitor, ViewState &state, Schedule &schedule) {
    const size_t before = monitor.position();
    apply_replay_keys(state, monitor);
    const Clock::time_point now = Clock::now();
    if (monitor.position() != before) {
        schedule.last = now;
    } else if (!state.paused && now >= schedule.next) {
        if (play_next(state, monitor)) {
            ++schedule.taken;
        }
        schedule.last = now;
    }
    schedule_replay(monitor, state, schedule);
}

// Replaying: the first entry, shown at once.
void start_replay(const Options &options, Monitor &monitor, ViewState &state, Schedule &schedule) {
    state.replaying = true;
    state.speed = options.speed;
    (void)monitor.show(0);
    schedule.seen = true;
    schedule.taken = 1;
    schedule.last = Clock::now();
    schedule_replay(monitor, state, schedule);
}

// Waits for a key or for the next snapshot, and acts on the keys typed.
void read_keys(Terminal &terminal, ViewState &state, Schedule &schedule,
               const std::optional<Model> &model, size_t page) {
    int timeout_ms = -1;
    if (!state.paused) {
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(schedule.next - Clock::now());
        timeout_ms = static_cast<int>(std::max<long long>(wait.count(), 0));
    }
    if (wait_for_input(STDIN_FILENO, timeout_ms)) {
        const KeyContext context = key_context(model ? &*model : nullptr, page);
        for (int key = terminal.read_key(); key != ERR; key = terminal.read_key()) {
            if (key != KEY_RESIZE) {
                handle_key(key, state, context);
            }
        }
    }
    if (state.interval_changed) {
        // The new interval counts from the last snapshot.
        state.interval_changed = false;
        const std::chrono::duration<double> since = Clock::now() - schedule.last;
        schedule.next = Clock::now() + turn(std::max(state.interval - since.count(), MIN_INTERVAL));
    }
}

// Opens the view below the systems view of the system that -S names, once
// there is a model.
void choose_system(const Options &options, const Model &model, ViewState &state) {
    if (const SystemRow *row = named_system(model, *options.system)) {
        state.selected = row->path;
        open_details(state, row->place, member_place(model));
    } else {
        state.message = std::string("no ") + tool::place_words(member_place(model)).one + " " +
                        printable(*options.system);
    }
}

// How a run on the screen ends: the exit status, and the lines for standard
// error once the terminal is given back.
struct Ending {
    int status = EXIT_SUCCESS;
    std::vector<std::string> messages;
};

Ending run_interactive(const Options &options, Monitor &monitor) {
    hold_signals_between_waits();
    Terminal terminal;
    ViewState state;
    state.order = options.order;
    state.interval = options.interval;
    Schedule schedule;
    if (monitor.replaying()) {
        start_replay(options, monitor, state, schedule);
    }
    bool system_chosen = !options.system.has_value();
    bool filter_checked = false;
    while (!stop_requested() && !state.quit) {
        if (monitor.replaying()) {
            play_if_due(monitor, state, schedule);
        } else {
            tick_if_due(monitor, state, schedule);
        }
        if (!schedule.seen && schedule.given_up) {
            if (schedule.failed_tries < tool::MAX_TRIES) {
                return {EXIT_FAILURE, {monitor.note()}};
            }
            return {EXIT_FAILURE, {monitor.note(), give_up_text()}};
        }
        if (schedule.seen && !filter_checked) {
            filter_checked = true;
            state.type_filter = present_filter(options, monitor);
        }
        if (take_resize()) {
            terminal.resize();
        }
        const std::optional<Model> model = monitor.model(state.type_filter, state.order);
        if (!system_chosen && model) {
            system_chosen = true;
            choose_system(options, *model, state);
        }
        if (state.replaying && model && model->interval > 0) {
            // The title gives the recorded interval.
            state.interval = static_cast<double>(model->interval);
        }
        const ScreenData data{model ? &*model : nullptr, monitor.note(), schedule.failed_tries,
                              monitor.root(), &options.columns};
        const size_t page = draw_screen(state, data);
        if (options.count != 0 && schedule.taken >= options.count) {
            break;
        }
        read_keys(terminal, state, schedule, model, page);
    }
    // Quit before the first snapshot: none could be shown.
    if (!schedule.seen && !stop_requested()) {
        return {EXIT_FAILURE, {monitor.note()}};
    }
    return {};
}

// The recording to replay; what a cut-off end dropped and the damage
// passed over are said on standard error. Throws std::runtime_error when it cannot be read.
tool::Recording read_replay(const std::string &path) {
    std::string error;
    std::optional<tool::Recording> recording = tool::read_recording(path, &error);
    if (!recording) {
        throw std::runtime_error(error);
    }
    if (recording->entries.empty()) {
        throw std::runtime_error(path + ": the recording holds no snapshot");
    }
    for (const std::string &warning : recording->warnings()) {
        tool::say(PROGRAM, warning);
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
            if (options->batch) {
                status = run_batch(*options, *monitor);
            } else {
                const Ending ending = run_interactive(*options, *monitor);
                for (const std::string &message : ending.messages) {
                    if (!message.empty()) {
                        varnok::tool::say(PROGRAM, message);
                    }
                }
                status = ending.status;
            }
        }
        // The terminal is restored and the demonstration tree removed.
        varnok::tool::end_by_stop_signal();
        return status;
    } catch (const UsageError &error) {
        report_usage_error(PROGRAM, error);
        return EXIT_USAGE;
    } catch (const std::system_error &error) {
        varnok::tool::say(PROGRAM,
                          std::string("cannot build the demonstration tree: ") + error.what());
        return EXIT_FAILURE;
    } catch (const std::exception &error) {
        // A stop signal ends the reading of a recording.
        varnok::tool::end_by_stop_signal();
        varnok::tool::say(PROGRAM, error.what());
        return EXIT_FAILURE;
    }
}
