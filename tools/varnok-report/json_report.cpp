// SPDX-License-Identifier: MIT
// The report as one JSON document (docs/report.schema.json).
#include <nlohmann/json.hpp>

#include "format.h"
#include "report.h"
#include "text.h"
#include "unreadable.h"

namespace varnok::report {

namespace {

using Json = nlohmann::ordered_json;

// Builds the whole document in memory as a tree and prints it in one go at the end. print_json
// calls span_of for each span, which gathers pools, systems and, on request, steps; these rest on
// figures_of for statistics and on this function for single values. A missing value becomes null,
// so that a reader can tell it from zero, and names from the recording pass through name_of. The
// ordered JSON type keeps members in the order they are added.
Json number(std::optional<double> value) {
    return value ? Json(*value) : Json(nullptr);
}

Json figures_of(const Statistics &statistics) {
    const std::optional<Peak> peak = statistics.maximum();
    // A braced list whose elements are all pairs starting with a string becomes an object, here
    // and in the other builders. The maximum and its time come from the same statistics, so they
    // are null together.
    return Json{{"avg", number(statistics.average())},
                {"p50", number(statistics.percentile(P50))},
                {"p95", number(statistics.percentile(P95))},
                {"p99", number(statistics.percentile(P99))},
                {"max", number(peak_value(statistics))},
                {"max_at", peak ? Json(peak->at) : Json(nullptr)}};
}

std::string name_of(const std::string &bytes) {
    // dump throws on strings that are not valid UTF-8, so without this step one odd byte in a name
    // would cost the entire document.
    return tool::escape_invalid_utf8(bytes);
}

Json pools_of(const Span &span, size_t top) {
    Json pools = Json::array();
    for (const auto &[type, pool] : span.pools) {
        // Headroom is capacity less usage: with 8 CPUs and a p95 of 6.5 it is 1.5. Without a
        // percentile it is null, not the full capacity.
        const std::optional<double> p95 = pool.used.percentile(P95);
        const std::optional<double> max = peak_value(pool.used);
        Json consumers = Json::object();
        // Ranks the consumers twice with the same limit, since a system with short bursts can
        // stand high by p95 and low by average.
        for (const bool by_p95 : {false, true}) {
            Json list = Json::array();
            for (const Consumer &consumer : top_consumers(span, type, top, by_p95)) {
                list.push_back({{"name", name_of(consumer.name)},
                                {"avg", number(consumer.busy->average())},
                                {"p95", number(consumer.busy->percentile(P95))}});
            }
            consumers[by_p95 ? "by_p95" : "by_avg"] = list;
        }
        pools.push_back({{"type", name_of(type)},
                         {"capacity", pool.capacity},
                         {"used", figures_of(pool.used)},
                         {"headroom",
                          {{"p95", p95 ? Json(pool.capacity - *p95) : Json(nullptr)},
                           {"max", max ? Json(pool.capacity - *max) : Json(nullptr)}}},
                         {"mgmt", figures_of(pool.mgmt)},
                         {"top", consumers}});
    }
    return pools;
}

Json guest_of(const SystemSpan &system) {
    // Needs system.guest to be set, which systems_of checks before the call; the optional is
    // dereferenced unchecked here.
    const GuestFacts &facts = *system.guest;
    // An unreadable counter is held as a marker in the same integer type, which would otherwise
    // print like a real reading.
    auto counter = [](uint64_t value) {
        return tool::unreadable(value) ? Json(nullptr) : Json(value);
    };
    // Three outcomes: a negative value gives null, 1 gives true, and 0 or another positive value
    // gives false.
    auto flag = [](int32_t value) { return value < 0 ? Json(nullptr) : Json(value == 1); };
    // The memory average and maximum need at least one reading, which also keeps the division from
    // a zero count; a sum of 10 over 4 readings gives 2.5.
    return Json{{"weight", counter(facts.weight)},
                {"capped", flag(facts.capped)},
                {"dedicated", flag(facts.dedicated)},
                {"entitlement", figures_of(system.entitlement)},
                {"entitlement_use_percent", figures_of(system.entitlement_use)},
                {"mem_used_kib_avg",
                 system.mem_used_count == 0
                     ? Json(nullptr)
                     : Json(system.mem_used_sum / static_cast<double>(system.mem_used_count))},
                {"mem_used_kib_max",
                 system.mem_used_count == 0 ? Json(nullptr) : Json(system.mem_used_max)},
                {"mem_max_kib", counter(facts.mem_max_kib)}};
}

Json systems_of(const Span &span) {
    Json systems = Json::array();
    for (const auto &[name, system] : span.systems) {
        Json types = Json::object();
        for (const auto &[type, statistics] : system.by_type) {
            types[name_of(type)] = figures_of(statistics);
        }
        Json entry = {{"name", name_of(name)},
                      {"kind", span.zvm ? "guest" : "partition"},
                      {"cpus", system.cpus},
                      {"first_seen", system.first_seen},
                      {"last_seen", system.last_seen},
                      {"busy", figures_of(system.busy)},
                      {"online_percent", figures_of(system.online_percent)},
                      {"types", types}};
        // Without guest facts the member is absent, not null.
        if (system.guest) {
            entry["guest"] = guest_of(system);
        }
        systems.push_back(entry);
    }
    return systems;
}

Json steps_of(const Span &span) {
    Json steps = Json::array();
    for (const Figures &figures : span.kept) {
        Json pools = Json::object();
        // A type missing from used is missing here too, whereas a system without a busy value
        // keeps its name with null.
        for (const auto &[type, used] : figures.used) {
            pools[name_of(type)] = used;
        }
        Json systems = Json::object();
        for (const auto &[name, system] : figures.systems) {
            systems[name_of(name)] = number(system.busy);
        }
        steps.push_back({{"start", figures.start},
                         {"end", figures.end},
                         {"seconds", figures.seconds},
                         {"gap", figures.gap},
                         {"pools", pools},
                         {"systems", systems}});
    }
    return steps;
}

Json span_of(const Span &span, const Options &options) {
    Json gaps = Json::array();
    for (const Gap &gap : span.gaps) {
        gaps.push_back({{"from", gap.from}, {"to", gap.to}, {"failures", gap.failures}});
    }
    Json resets = Json::array();
    for (const Reset &reset : span.resets) {
        resets.push_back({{"at", reset.at}, {"system", name_of(reset.system)}});
    }
    Json entry = {{"host", name_of(span.host)},
                  {"hypervisor", name_of(span.type)},
                  {"from", span.first},
                  {"to", span.last},
                  {"snapshots", span.snapshots},
                  {"failures", span.failures},
                  {"stamps_back", span.stamps_back},
                  {"step", span.step},
                  {"gap_count", span.gap_count},
                  {"gaps", gaps},
                  {"reset_count", span.reset_count},
                  {"resets", resets},
                  {"pools", pools_of(span, options.top)},
                  {"systems", systems_of(span)}};
    // Tests the requested step, not span.step, which is printed in either case; with none
    // requested the steps member is absent.
    if (options.step > 0) {
        entry["steps"] = steps_of(span);
    }
    return entry;
}

} // namespace

void print_json(const std::vector<Span> &spans, const std::vector<std::string> &notes,
                const Options &options, FILE *out) {
    // Both arrays are created empty, so they are present even without spans or notes.
    Json document = {{"report", "varnok-report"},        {"version", 1},
                     {"cpu_resolution", CPU_RESOLUTION}, {"percent_resolution", PERCENT_RESOLUTION},
                     {"hypervisors", Json::array()},     {"notes", Json::array()}};
    for (const Span &span : spans) {
        document["hypervisors"].push_back(span_of(span, options));
    }
    for (const std::string &note : notes) {
        document["notes"].push_back(name_of(note));
    }
    (void)std::fprintf(out, "%s\n", document.dump(2).c_str());
}

} // namespace varnok::report
