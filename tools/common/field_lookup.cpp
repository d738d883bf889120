// SPDX-License-Identifier: MIT
// What the catalogue's entries tell about one another: the readings of a
// place, the keys, the places below a place and their words, the columns
// of rows and their defaults, the slots of a node's values, the order of a
// recording's keys and that of the metric families.
#include <algorithm>
#include <array>
#include <cctype>

#include "fields.h"
#include "metric_families.h"

namespace varnok::tool {

// Answers questions about the catalogue by walking all_fields() and testing place and table bits,
// so that callers need no lists of their own. Columns, value slots and metric families follow from
// the catalogue entries, while the order of a recording's keys and the leading metric families are
// written out by hand. Tables that are costly to rebuild, such as the slots and the families, are
// function-local statics, built on first use and then shared. Pointers and references handed out
// lead into such lasting storage.
const Reading *Field::reading(Place place) const {
    for (const Reading &entry : readings) {
        // An entry with neither a reader nor a record key is blank and is passed over, even if its
        // place happens to match.
        if (entry.place == place && (entry.read.from != nullptr || entry.record_key != nullptr)) {
            return &entry;
        }
    }
    return nullptr;
}

// The heading must not be null, as it is for bar and incomplete; columns_at leaves such fields
// out. MEMUSED becomes memused.
std::string field_key(const Field &field) {
    std::string key = field.heading;
    for (char &c : key) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// One step down, not the whole subtree. A system may hold further systems, so it has the same
// answer as top.
unsigned places_below(Place place) {
    switch (place) {
    case Place::top:
    case Place::system:
        return place_bit(Place::system) | place_bit(Place::cpu);
    case Place::guest_top:
        return place_bit(Place::guest);
    case Place::cpu:
    case Place::guest:
        break;
    }
    return 0;
}

unsigned tree_places(Place top) {
    unsigned places = place_bit(top);
    // Repeats until a round adds nothing. From top, the first round adds system and cpu, and the
    // second finds nothing new and ends the loop. It must end, as bits are added and not removed.
    for (unsigned reached = 0; reached != places;) {
        reached = places;
        for (size_t p = 0; p < PLACE_COUNT; ++p) {
            if ((reached & place_bit(static_cast<Place>(p))) != 0) {
                places |= places_below(static_cast<Place>(p));
            }
        }
    }
    return places;
}

const PlaceWords &place_words(Place place) {
    // Indexed by the enumerator's value, so the rows must keep the order of Place. The last word
    // names what is counted below the place and is empty for a CPU.
    static constexpr std::array<PlaceWords, PLACE_COUNT> words = {{
        {"hypervisor", "hypervisors", "CPUs"}, // top
        {"system", "systems", "CPUs"},
        {"CPU", "CPUs", ""},
        {"hypervisor", "hypervisors", "CPUs"}, // the top of guests
        {"guest", "guests", "vCPUs"},
    }};
    return words.at(static_cast<size_t>(place));
}

std::vector<FieldId> columns_at(unsigned places) {
    std::vector<FieldId> columns;
    for (const Field &field : all_fields()) {
        if (field.heading != nullptr && (field.places & places) != 0) {
            columns.push_back(field.id);
        }
    }
    return columns;
}

std::vector<FieldId> default_columns(unsigned places, TableKind table) {
    std::vector<FieldId> columns;
    for (const FieldId id : columns_at(places)) {
        const DefaultMarks &marks = field(id).defaults;
        // One and the same mark must match both place and table; a place from one mark and a table
        // from another do not make a default.
        if (std::any_of(marks.begin(), marks.end(), [places, table](const DefaultMark &mark) {
                return (mark.places & places) != 0 && (mark.tables & table_bit(table)) != 0;
            })) {
            columns.push_back(id);
        }
    }
    // The lines and json tables skip this and keep the catalogue's order.
    if (table == TableKind::tree || table == TableKind::list || table == TableKind::wide) {
        // Where the datum shown stands; stable: ties keep the catalogue's order.
        auto standing = [](FieldId id) {
            const Field &column = field(id);
            // VCPUS shows cpus, so it sorts at the position of CPUS and comes before BUSY,
            // although its own entry stands far behind. The comparison uses FieldId values, which
            // follow the catalogue.
            return column.origin == Origin::shown ? column.shows : id;
        };
        std::stable_sort(columns.begin(), columns.end(),
                         [&standing](FieldId a, FieldId b) { return standing(a) < standing(b); });
    }
    return columns;
}

const char *kind_name(NodeKind kind) {
    switch (kind) {
    case NodeKind::hypervisor:
        return "hypervisor";
    case NodeKind::system:
        return "system";
    case NodeKind::guest:
        return "guest";
    case NodeKind::cpu:
        // Leaves the switch for the return below, which gives the function a result on each path.
        break;
    }
    return "cpu";
}

namespace {

// For each place, the index of each field among the values a node keeps there, or -1 for a field
// without one, and the number of values.
struct Slots {
    std::array<std::array<int, FIELD_COUNT>, PLACE_COUNT> slot{};
    std::array<size_t, PLACE_COUNT> count{};

    Slots() {
        for (size_t p = 0; p < PLACE_COUNT; ++p) {
            const auto place = static_cast<Place>(p);
            for (const Field &field : all_fields()) {
                const Reading *reading = field.reading(place);
                // A reading with just a record key gets no slot. At Place::cpu, TYPE and LEVEL get
                // neighbouring slots, while STAMP, which has no place there, gets -1.
                const bool kept = (reading != nullptr && reading->read.from != nullptr) ||
                                  (field.derive != nullptr && (field.places & place_bit(place)));
                slot[p][static_cast<size_t>(field.id)] = kept ? static_cast<int>(count[p]++) : -1;
            }
        }
    }
};

const Slots &slots() {
    // Built on the first call, so it does not depend on the order in which static objects of
    // different source files are initialized.
    static const Slots table;
    return table;
}

} // namespace

// Test the result for -1 before using it as an index.
int value_slot(Place place, FieldId id) {
    return slots().slot[static_cast<size_t>(place)][static_cast<size_t>(id)];
}

size_t value_count(Place place) {
    return slots().count[static_cast<size_t>(place)];
}

// The order is written out by hand and differs from the catalogue's. A field that gains a record
// key for a CPU or guest has to be added here as well to be listed.
const std::vector<FieldId> &recorded_fields(Place place) {
    using F = FieldId;
    static const std::vector<FieldId> cpu = {F::type, F::mgmtime, F::cputime, F::onlinetime};
    static const std::vector<FieldId> guest = {
        F::incomplete,     F::cpus,       F::capped,      F::dedicated,   F::onlinetime,
        F::cputime,        F::weightmin,  F::weightmax,   F::weight,      F::memmin,
        F::memmax,         F::memused,    F::memshare,    F::sampleusing, F::samplecpudelay,
        F::samplememdelay, F::sampleidle, F::sampleother, F::samples};
    static const std::vector<FieldId> guest_top = {F::epoch, F::cpus};
    static const std::vector<FieldId> none;
    switch (place) {
    case Place::cpu:
        return cpu;
    case Place::guest:
        return guest;
    case Place::guest_top:
        return guest_top;
    case Place::top:
    case Place::system:
        break;
    }
    return none;
}

// An unreadable value carries 0, so look at the state before using the number; a true 0 has
// State::number.
Value Value::of_counter(uint64_t value) {
    return unreadable(value) ? Value{0, State::unreadable} : Value{value, State::number};
}

Value Value::of_count(int32_t value) {
    // The sign is tested before the cast, which would otherwise turn -1 into a huge count.
    return value < 0 ? Value{0, State::unreadable}
                     : Value{static_cast<uint64_t>(value), State::number};
}

namespace {

// The families listed, then those of data at the places that the list
// leaves out, in the catalogue's order, and last the hypervisor's type and
// the stamp.
std::vector<const MetricFamily *> families_of(std::vector<const MetricFamily *> listed,
                                              unsigned places) {
    for (const Field &field : all_fields()) {
        for (const Reading &reading : field.readings) {
            const MetricFamily *family = reading.family;
            // Families are compared by address. Several fields share one, as the four memory
            // fields share GUEST_MEMORY, so the search keeps it from being added twice. The stamp
            // family is held back because it is appended last.
            if (family != nullptr && family != &STAMP_FAMILY &&
                (places & place_bit(reading.place)) != 0 &&
                std::find(listed.begin(), listed.end(), family) == listed.end()) {
                listed.push_back(family);
            }
        }
    }
    // Appended without a search, so the lists passed in must contain neither of these two.
    listed.push_back(&HYPERVISOR_FAMILY);
    listed.push_back(&STAMP_FAMILY);
    return listed;
}

} // namespace

const std::vector<const MetricFamily *> &metric_families(Place top) {
    static const std::vector<const MetricFamily *> levels =
        families_of({&CPU_TIME, &MANAGEMENT_TIME, &ONLINE_TIME, &LEVEL_CPUS, &LEVEL_SYSTEMS},
                    tree_places(Place::top));
    static const std::vector<const MetricFamily *> guests =
        families_of({&GUEST_CPU_TIME, &GUEST_ONLINE_TIME, &GUEST_VCPUS, &GUEST_CAPPED,
                     &GUEST_DEDICATED, &GUEST_WEIGHT, &GUEST_MEMORY, &GUEST_SAMPLES,
                     &GUEST_SAMPLES_TAKEN, &HYPERVISOR_CPUS, &LEVEL_SYSTEMS},
                    tree_places(Place::guest_top));
    // A top other than guest_top gets the families of the levels.
    return top == Place::guest_top ? guests : levels;
}

const std::vector<const MetricFamily *> &backfill_families() {
    // Covers both trees at once; LEVEL_SYSTEMS belongs to both and is listed once. The lists name
    // the catalogue's present families already, so the search in families_of matters when a new
    // one is added.
    static const std::vector<const MetricFamily *> families = families_of(
        {&CPU_TIME, &MANAGEMENT_TIME, &ONLINE_TIME, &LEVEL_CPUS, &LEVEL_SYSTEMS, &GUEST_CPU_TIME,
         &GUEST_ONLINE_TIME, &GUEST_VCPUS, &GUEST_CAPPED, &GUEST_DEDICATED, &GUEST_WEIGHT,
         &GUEST_MEMORY, &GUEST_SAMPLES, &GUEST_SAMPLES_TAKEN, &HYPERVISOR_CPUS},
        tree_places(Place::top) | tree_places(Place::guest_top));
    return families;
}

} // namespace varnok::tool
