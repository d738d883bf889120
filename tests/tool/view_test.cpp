// SPDX-License-Identifier: MIT
// The one view of a snapshot and its catalogue: the nodes of either
// hypervisor's tree, read from a recording's line, with their kinds, paths
// and values as the records hold them, a catalogue in which every datum can
// be reached where it is said to be, and shares of two views by the same
// rule as of the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <utility>

#include "metric_families.h"
#include "recording_lines.h"
#include "shares.h"
#include "view.h"

namespace {

using namespace varnok::tool;

View parsed(const std::string &line) {
    std::string error;
    std::optional<RecordedLine> read = parse_line(line, &error);
    EXPECT_TRUE(read && read->snapshot) << error;
    return std::move(*read->snapshot);
}

// Two levels below the hypervisor, one nested, one unreadable CPU counter,
// a system whose CPUs could not be listed.
std::string lpar_line(long stamp, uint64_t cputime) {
    return R"({"stamp":)" + std::to_string(stamp) +
           R"(,"hypervisor":"LPAR","level":"hypervisor","cpus":[)"
           R"({"name":"1","type":"IFL","mgmtime":5,"cputime":)" +
           std::to_string(cputime) +
           R"(,"onlinetime":4000000},)"
           R"({"name":"0","type":"CP","mgmtime":null,"cputime":7,"onlinetime":null}],)"
           R"("systems":[{"name":"LP01","cpus":[{"name":"0","type":"CP","mgmtime":1,)"
           R"("cputime":2,"onlinetime":3}],"systems":[{"name":"G1","cpus":null,)"
           R"("systems":[]}]},{"name":"LP02","cpus":[],"systems":null}]})";
}

std::string zvm_line(long stamp, uint64_t cputime, uint64_t onlinetime = 1000000) {
    return R"({"zvm":{"type":"z/VM Hypervisor","stamp":)" + std::to_string(stamp) +
           R"(,"cpu_count":null,"guests":[{"name":"LINUX1","incomplete":false,"cpu_count":2,)"
           R"("capped":1,"dedicated":0,"onlinetime_us":)" +
           std::to_string(onlinetime) + R"(,"cputime_us":)" + std::to_string(cputime) +
           R"(,"weight_min":1,"weight_max":100,"weight_cur":50,"mem_min_kib":0,)"
           R"("mem_max_kib":2048,"mem_used_kib":1024,"mem_share_kib":null,)"
           R"("samples_cpu_using":10,"samples_cpu_delay":20,"samples_mem_delay":30,)"
           R"("samples_idle":40,"samples_other":0,"samples_total":100}]}})";
}

struct Expected {
    NodeKind kind;
    const char *name, *path, *directory;
    int parent;
};

TEST(View, LevelsAndCpusInTreeOrderWithTheirValues) {
    const View view = parsed(lpar_line(1700000000, 8));
    const Expected expected[] = {
        {NodeKind::hypervisor, "LPAR", "", "", -1},
        {NodeKind::cpu, "1", "", "cpus/1", 0},
        {NodeKind::cpu, "0", "", "cpus/0", 0},
        {NodeKind::system, "LP01", "LP01", "systems/LP01", 0},
        {NodeKind::cpu, "0", "LP01", "systems/LP01/cpus/0", 3},
        {NodeKind::system, "G1", "LP01/G1", "systems/LP01/systems/G1", 3},
        {NodeKind::system, "LP02", "LP02", "systems/LP02", 0},
    };
    ASSERT_EQ(view.nodes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Node &node = view.nodes[i];
        EXPECT_EQ(node.kind, expected[i].kind) << i;
        EXPECT_EQ(node.name, expected[i].name) << i;
        EXPECT_EQ(node.path, expected[i].path) << i;
        EXPECT_EQ(node.directory, expected[i].directory) << i;
        EXPECT_EQ(node.parent, expected[i].parent) << i;
    }
    EXPECT_EQ(view.stamp, 1700000000);
    EXPECT_FALSE(view.guests());
    EXPECT_EQ(view.top().cpus, (std::vector<int>{1, 2}));
    EXPECT_EQ(view.top().systems, (std::vector<int>{3, 6}));
    EXPECT_EQ(view.top()[FieldId::epoch].stamp(), 1700000000);
    EXPECT_EQ(view.top()[FieldId::level].count(), LEVEL_HYPERVISOR);
    EXPECT_EQ(view.node(1).text, "IFL");
    EXPECT_EQ(view.node(1)[FieldId::cputime].counter(), 8U);
    EXPECT_EQ(view.node(2)[FieldId::mgmtime].state, Value::State::unreadable);
    EXPECT_EQ(view.node(2)[FieldId::mgmtime].counter(), UINT64_MAX);
    EXPECT_EQ(view.node(3)[FieldId::epoch].state, Value::State::absent);
    EXPECT_EQ(view.node(5)[FieldId::cpus].count(), -1);
    EXPECT_EQ(view.node(6)[FieldId::cpus].count(), 0);
    EXPECT_EQ(view.node(6)[FieldId::systems].state, Value::State::unreadable);
    EXPECT_FALSE(view.node(1).has(FieldId::systems));
    EXPECT_FALSE(view.node(1).has(FieldId::memused));
}

TEST(View, GuestsBelowTheirHypervisorWithTheirValues) {
    const View view = parsed(zvm_line(1700000000, 500000));
    ASSERT_EQ(view.nodes.size(), 2U);
    const Node &top = view.top();
    const Node &guest = view.node(1);
    EXPECT_TRUE(view.guests());
    EXPECT_EQ(top.name, "z/VM Hypervisor");
    EXPECT_EQ(top[FieldId::cpus].state, Value::State::unreadable);
    EXPECT_EQ(top[FieldId::systems].count(), 1);
    EXPECT_EQ(top.systems, std::vector<int>{1});
    EXPECT_EQ(guest.kind, NodeKind::guest);
    EXPECT_EQ(guest.path, "LINUX1");
    EXPECT_EQ(guest.directory, "systems/LINUX1");
    EXPECT_EQ(guest[FieldId::cputime].counter(), 500000U);
    EXPECT_EQ(guest[FieldId::weight].counter(), 50U);
    EXPECT_EQ(guest[FieldId::weightmin].counter(), 1U);
    EXPECT_EQ(guest[FieldId::memshare].state, Value::State::unreadable);
    EXPECT_EQ(guest[FieldId::capped].count(), 1);
    EXPECT_EQ(guest[FieldId::incomplete].count(), 0);
    EXPECT_FALSE(guest.has(FieldId::mgmtime));
}

// The places that the programs take a node's rows and views from: every
// node of either tree is at a place of its top's tree, below its parent's.
TEST(View, EachNodeIsAtAPlaceOfItsTreeBelowItsParents) {
    for (const View &view :
         {parsed(lpar_line(1700000000, 8)), parsed(zvm_line(1700000000, 500000))}) {
        const unsigned places = tree_places(view.top().place);
        for (const Node &node : view.nodes) {
            EXPECT_NE(places & place_bit(node.place), 0U) << node.directory;
            for (const std::vector<int> *below : {&node.cpus, &node.systems}) {
                for (const int index : *below) {
                    EXPECT_NE(places_below(node.place) & place_bit(view.node(index).place), 0U)
                        << view.node(index).directory;
                }
            }
        }
    }
    EXPECT_EQ(tree_places(Place::top) & tree_places(Place::guest_top), 0U);
}

// What the programs rely on when they index the catalogue.
TEST(Catalogue, EveryDatumIsReachableWhereItIsSaidToBe) {
    std::set<std::string> headings;
    const std::vector<Field> &fields = all_fields();
    ASSERT_EQ(fields.size(), FIELD_COUNT);
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field &field = fields[i];
        EXPECT_EQ(static_cast<size_t>(field.id), i);
        if (field.heading != nullptr) {
            EXPECT_TRUE(headings.insert(field.heading).second) << field.heading;
        }
        for (size_t p = 0; p < PLACE_COUNT; ++p) {
            const auto place = static_cast<Place>(p);
            const bool there = (field.places & place_bit(place)) != 0;
            const Reading *reading = field.reading(place);
            EXPECT_TRUE(reading == nullptr || there) << i << " read where it is not";
            if (field.origin == Origin::value) {
                EXPECT_EQ(reading != nullptr, there) << i << " not read at place " << p;
            }
            if (reading == nullptr || reading->family == nullptr) {
                continue;
            }
            const Place top =
                p >= static_cast<size_t>(Place::guest_top) ? Place::guest_top : Place::top;
            const auto &scrape = metric_families(top);
            EXPECT_NE(std::find(scrape.begin(), scrape.end(), reading->family), scrape.end())
                << reading->family->name;
            const auto &backfill = backfill_families();
            EXPECT_NE(std::find(backfill.begin(), backfill.end(), reading->family), backfill.end())
                << reading->family->name;
            EXPECT_EQ(reading->label_value != nullptr, reading->family->label_name != nullptr)
                << reading->family->name;
        }
        if (field.origin == Origin::shown) {
            EXPECT_NE(field.shows, field.id);
        }
        // A column by default only where its rows have it.
        for (const DefaultMark &mark : field.defaults) {
            EXPECT_EQ(mark.places & ~field.places, 0U) << i << " a default where it is not";
            EXPECT_TRUE(mark.tables == 0 || field.heading != nullptr) << i;
        }
    }
    for (size_t p = 0; p < PLACE_COUNT; ++p) {
        for (const FieldId id : recorded_fields(static_cast<Place>(p))) {
            const Reading *reading = field(id).reading(static_cast<Place>(p));
            ASSERT_NE(reading, nullptr) << static_cast<int>(id);
            EXPECT_NE(reading->record_key, nullptr) << static_cast<int>(id);
        }
    }
}

// Every table of either tree starts with the names and shows each of its
// default columns once, from the columns of its rows.
TEST(Catalogue, DefaultColumnsAreColumnsOfTheRowsNamesFirst) {
    for (const Place top : {Place::top, Place::guest_top}) {
        const unsigned places = tree_places(top);
        const std::vector<FieldId> offered = columns_at(places);
        for (const TableKind table : {TableKind::tree, TableKind::list, TableKind::wide,
                                      TableKind::lines, TableKind::json}) {
            const std::vector<FieldId> shown = default_columns(places, table);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.front(), FieldId::name);
            EXPECT_EQ(std::set<FieldId>(shown.begin(), shown.end()).size(), shown.size());
            for (const FieldId id : shown) {
                EXPECT_NE(std::find(offered.begin(), offered.end(), id), offered.end())
                    << field(id).heading;
            }
        }
    }
    EXPECT_TRUE(default_columns(0, TableKind::tree).empty());
}

// The family of several data takes each of its label values from one datum.
TEST(Catalogue, EachLabelValueOfAFamilyFromOneDatum) {
    for (const MetricFamily *family : backfill_families()) {
        for (const char *value : family->label_values) {
            if (value == nullptr) {
                break;
            }
            int found = 0;
            for (const Field &field : all_fields()) {
                for (const Reading &reading : field.readings) {
                    found += reading.family == family && reading.label_value != nullptr &&
                             std::string(reading.label_value) == value;
                }
            }
            EXPECT_EQ(found, 1) << family->name << " " << value;
        }
    }
}

TEST(ViewShares, TwoViewsGiveSharesByTheOneRule) {
    const View then = parsed(lpar_line(100, 8));
    const View now = parsed(lpar_line(102, 1000008));
    // Since start: the counters against online time; none without it.
    const ShareRule first(nullptr, now.stamp);
    const Shares started = first.node(now, now.node(1));
    ASSERT_TRUE(started.busy && started.mgmt);
    EXPECT_DOUBLE_EQ(*started.busy, 1000008.0 / 4000000 * 100);
    EXPECT_DOUBLE_EQ(*started.mgmt, 5.0 / 4000000 * 100);
    EXPECT_FALSE(first.node(now, now.node(2)).busy);
    // Over the interval: the online time stood still, so against the two
    // seconds between the refreshes; a level's share is the sum of its
    // CPUs' that have one.
    const Samples previous = collect_samples(then);
    const ShareRule rule(&previous, now.stamp);
    const Shares cpu = rule.node(now, now.node(1));
    ASSERT_TRUE(cpu.busy && cpu.mgmt);
    EXPECT_DOUBLE_EQ(*cpu.busy, 50.0);
    EXPECT_DOUBLE_EQ(*cpu.mgmt, 0.0);
    EXPECT_EQ(rule.node(now, now.top()).busy, cpu.busy);

    // A guest's: one second of CPU time over a second online on two vCPUs
    // is one CPU busy; its samples did not advance, so they give no share.
    const Samples guests_then = collect_samples(parsed(zvm_line(100, 500000)));
    const View guests_now = parsed(zvm_line(101, 1500000, 2000000));
    const GuestShares guest = ShareRule(&guests_then, 101).guest(guests_now.node(1));
    ASSERT_TRUE(guest.busy);
    EXPECT_DOUBLE_EQ(*guest.busy, 100.0);
    EXPECT_FALSE(guest.idle);
    EXPECT_EQ(ShareRule(&guests_then, 101).node(guests_now, guests_now.node(1)).busy, guest.busy);
}

// Stamps whose difference does not fit (a hostile recording's) give no
// interval, never a wrapped one.
TEST(ViewShares, StampsTooFarApartGiveNoInterval) {
    Samples previous;
    for (const auto &[before, now] :
         {std::pair<long, long>{LONG_MIN, LONG_MAX}, std::pair<long, long>{-1, LONG_MAX},
          std::pair<long, long>{LONG_MAX, LONG_MIN}}) {
        previous.stamp = before;
        EXPECT_EQ(ShareRule(&previous, now).seconds(), 0) << before << " to " << now;
    }
    previous.stamp = 100;
    EXPECT_EQ(ShareRule(&previous, 102).seconds(), 2);
}

} // namespace
