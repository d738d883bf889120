// SPDX-License-Identifier: MIT
// The catalogue: every datum of a snapshot that the tools show, once.
#include "fields.h"

#include <iterator>

#include "hypervisor_snapshot.h"
#include "metric_families.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

namespace {

// The record type of a pointer to its member.
template <typename Member> struct RecordOf;
// Splits a member pointer type into its parts: for &cpu_record::mgmtime the Record is cpu_record.
// The general template is declared but not defined, so using it with something other than a member
// pointer does not compile.
template <typename Record, typename Type> struct RecordOf<Type Record::*> { using type = Record; };

// The member is a template argument, so each one gets a function of its own, and all of these
// share one plain signature that the catalogue can store as a pointer. The text parameter is there
// for that signature and stays untouched.
template <auto member> Value read_counter(const void *record, std::string & /*text*/) {
    using Record = typename RecordOf<decltype(member)>::type;
    // The cast from void is unchecked: the record passed in must be of the type that owns the
    // member. The place of a reading settles which type that is, for example system_record at
    // P::top but zvm_record at P::guest_top.
    return Value::of_counter(static_cast<const Record *>(record)->*member);
}

// For signed counts, where of_count turns a negative number into an unreadable value. Counters go
// through read_counter instead, as their unsigned type has no negative numbers to mark a failure.
template <auto member> Value read_count(const void *record, std::string & /*text*/) {
    using Record = typename RecordOf<decltype(member)>::type;
    return Value::of_count(static_cast<const Record *>(record)->*member);
}

// Differs from read_counter in the conversion alone: the member goes through of_stamp, so a time
// is not judged by the rules for counters or counts.
template <auto member> Value read_stamp(const void *record, std::string & /*text*/) {
    using Record = typename RecordOf<decltype(member)>::type;
    return Value::of_stamp(static_cast<const Record *>(record)->*member);
}

// The one reader here that fills text. A Value holds a number and a state, so the string has to
// travel through the parameter, and State::text tells the caller to look there.
Value read_cpu_type(const void *record, std::string &text) {
    // The assignment copies the characters, so the text does not depend on the record afterwards.
    text = static_cast<const cpu_record *>(record)->type;
    // The 0 carries no meaning beside State::text and must not be shown as a number.
    return {0, Value::State::text};
}

// These templates pair a reading function with the form of its result, so that a catalogue row
// names just the member: counter_of<&C::mgmtime> stands for read_counter on that member, with
// Form::counter. The function and the form must fit together, which the compiler does not check.
template <auto member> constexpr Reader counter_of{read_counter<member>, Form::counter};
template <auto member> constexpr Reader count_of{read_count<member>, Form::count};
template <auto member> constexpr Reader stamp_of{read_stamp<member>, Form::stamp};
// Reads exactly as count_of does, with a negative number unreadable; the form alone differs. The
// incomplete field uses it, while CAPPED and DEDICATED, though 0 or 1 by their help texts, are
// read with count_of.
template <auto member> constexpr Reader flag_of{read_count<member>, Form::flag};
// Not a template, as the CPU type is the one text read from a record in this catalogue.
constexpr Reader cpu_type{read_cpu_type, Form::text};

// One bit for each place, so that sets of places combine with | and are tested with &. In a row of
// the catalogue such a set says where the field exists at all, and the sets given to
// shown_by_default say where it is shown unasked.
constexpr unsigned TOP = place_bit(Place::top);
constexpr unsigned SYSTEM = place_bit(Place::system);
constexpr unsigned CPU = place_bit(Place::cpu);
constexpr unsigned GUEST_TOP = place_bit(Place::guest_top);
constexpr unsigned GUEST = place_bit(Place::guest);
// The places described by a system_record, the hypervisor itself and the systems below it; rows
// for LEVELS thus use the same members at P::top and P::system.
constexpr unsigned LEVELS = TOP | SYSTEM;
// Written out place by place. A new Place has to be added here too, or NAME, KIND, PATH and SYSTEM
// would be absent from its rows.
constexpr unsigned ANY = TOP | SYSTEM | CPU | GUEST_TOP | GUEST;
// The same set that tree_places(Place::top) reaches by walking down. The two are computed
// separately, so a change to the places below top or system has to be made in both.
constexpr unsigned LEVEL_TREE = LEVELS | CPU;
// The counterpart for guests, equal to tree_places(Place::guest_top). It shares no place with
// LEVEL_TREE, so a row can give the two trees different defaults: KIND is shown in json for both,
// but in lines for guests alone.
constexpr unsigned GUEST_TREE = GUEST_TOP | GUEST;

// The tables that show a datum without --output.
constexpr unsigned IN_LIST = table_bit(TableKind::list);
constexpr unsigned IN_WIDE = table_bit(TableKind::wide);
constexpr unsigned IN_LINES = table_bit(TableKind::lines);
constexpr unsigned IN_JSON = table_bit(TableKind::json);
// The three tables that default_columns sorts by the datum shown, so that a combined column such
// as MEMORY takes the position of the field it shows. A further table of this sort needs a change
// in both spots.
constexpr unsigned FOR_PEOPLE = table_bit(TableKind::tree) | IN_LIST | IN_WIDE;
// Tables read by programs get the single numbers in place of the combined columns: MEMUSED and
// MEMMAX rather than MEMORY, CAPPED and DEDICATED rather than FLAGS.
constexpr unsigned FOR_SCRIPTS = IN_LINES | IN_JSON;
// Says nothing about places: TYPE is marked for every table but just at CPU, so it becomes no
// default column of a table that holds guests alone.
constexpr unsigned EVERY_TABLE = FOR_PEOPLE | FOR_SCRIPTS;
// For bar and incomplete. They have no heading either, so columns_at leaves them out before
// default_columns looks at the marks.
constexpr DefaultMarks NO_DEFAULT = {};

using C = cpu_record;
using S = system_record;
using Z = zvm_record;
using G = zvm_guest_record;

} // namespace

namespace {

using F = FieldId;
using P = Place;

// Every datum, in the order of --help and --output-all.
constexpr Field FIELDS[] = {
    {F::name, "NAME", Origin::node, Unit::none, false, ANY, shown_by_default(ANY, EVERY_TABLE),
     "hypervisor type, system or guest name, or CPU address"},
    {F::kind, "KIND", Origin::node, Unit::none, false, ANY,
     shown_by_default(LEVEL_TREE, IN_JSON, GUEST_TREE, FOR_SCRIPTS),
     "hypervisor, system, guest or cpu"},
    {F::path, "PATH", Origin::node, Unit::none, false, ANY,
     shown_by_default(LEVEL_TREE, IN_WIDE | IN_JSON, GUEST_TREE, IN_JSON), "directory below ROOT"},
    {F::system, "SYSTEM", Origin::node, Unit::none, false, ANY,
     shown_by_default(LEVEL_TREE, IN_LIST | IN_LINES | IN_JSON, GUEST_TREE, IN_JSON),
     "system path (LPAR1/GUEST); a CPU's: its level's"},
    {F::type,
     "TYPE",
     Origin::value,
     Unit::none,
     false,
     CPU,
     shown_by_default(CPU, EVERY_TABLE),
     "CPU type",
     {{P::cpu, cpu_type, "type"}}},
    {F::level,
     "LEVEL",
     Origin::value,
     Unit::none,
     true,
     LEVELS | CPU,
     shown_by_default(LEVEL_TREE, IN_JSON),
     "1: hypervisor (the mount point), 2: system",
     {{P::top, count_of<&S::level>},
      {P::system, count_of<&S::level>},
      {P::cpu, count_of<&C::level>}}},
    {F::cpus,
     "CPUS",
     Origin::value,
     Unit::none,
     true,
     LEVELS | GUEST_TOP | GUEST,
     shown_by_default(LEVELS, EVERY_TABLE, GUEST_TREE, FOR_SCRIPTS),
     "number of CPUs of a hypervisor or system",
     {{P::top, count_of<&S::cpu_count>, nullptr, &LEVEL_CPUS},
      {P::system, count_of<&S::cpu_count>, nullptr, &LEVEL_CPUS},
      {P::guest_top, count_of<&Z::cpu_count>, "cpu_count", &HYPERVISOR_CPUS},
      {P::guest, count_of<&G::cpu_count>, "cpu_count", &GUEST_VCPUS}}},
    {F::systems,
     "SYSTEMS",
     Origin::value,
     Unit::none,
     true,
     LEVELS | GUEST_TOP,
     shown_by_default(LEVELS, EVERY_TABLE, GUEST_TOP, FOR_SCRIPTS),
     "number of systems (guests) below a hypervisor or system",
     {{P::top, count_of<&S::system_count>, nullptr, &LEVEL_SYSTEMS},
      {P::system, count_of<&S::system_count>, nullptr, &LEVEL_SYSTEMS},
      {P::guest_top, count_of<&Z::guest_count>, nullptr, &LEVEL_SYSTEMS}}},
    {F::busy, "BUSY", Origin::share, Unit::percent, true, LEVELS | CPU | GUEST,
     shown_by_default(LEVEL_TREE | GUEST, EVERY_TABLE),
     "busy share (% of one CPU) since start or over the interval"},
    {F::mgmt, "MGMT", Origin::share, Unit::percent, true, LEVELS | CPU,
     shown_by_default(LEVEL_TREE, IN_JSON), "management share (% of one CPU), as BUSY"},
    {F::mgmtime,
     "MGMTIME",
     Origin::value,
     Unit::microseconds,
     true,
     CPU,
     shown_by_default(CPU, EVERY_TABLE),
     "CPU management time",
     {{P::cpu, counter_of<&C::mgmtime>, "mgmtime", &MANAGEMENT_TIME}}},
    {F::cputime,
     "CPUTIME",
     Origin::value,
     Unit::microseconds,
     true,
     CPU | GUEST,
     shown_by_default(CPU | GUEST, EVERY_TABLE),
     "CPU time (a guest's: all its vCPUs')",
     {{P::cpu, counter_of<&C::cputime>, "cputime", &CPU_TIME},
      {P::guest, counter_of<&G::cputime_us>, "cputime_us", &GUEST_CPU_TIME}}},
    {F::onlinetime,
     "ONLINETIME",
     Origin::value,
     Unit::microseconds,
     true,
     CPU | GUEST,
     shown_by_default(CPU | GUEST, EVERY_TABLE),
     "time online (a guest's: logged on)",
     {{P::cpu, counter_of<&C::onlinetime>, "onlinetime", &ONLINE_TIME},
      {P::guest, counter_of<&G::onlinetime_us>, "onlinetime_us", &GUEST_ONLINE_TIME}}},
    {F::stamp,
     "STAMP",
     Origin::shown,
     Unit::none,
     false,
     TOP | GUEST_TOP,
     shown_by_default(TOP, IN_JSON, GUEST_TOP, FOR_SCRIPTS),
     "time of the refresh, local time",
     {},
     nullptr,
     F::epoch},
    {F::epoch,
     "EPOCH",
     Origin::value,
     Unit::seconds,
     true,
     TOP | GUEST_TOP,
     shown_by_default(TOP, IN_JSON, GUEST_TOP, FOR_SCRIPTS),
     "time of the refresh, seconds since the epoch",
     {{P::top, stamp_of<&S::stamp>, "stamp", &STAMP_FAMILY},
      {P::guest_top, stamp_of<&Z::stamp>, "stamp", &STAMP_FAMILY}}},
    {F::vcpus,
     "VCPUS",
     Origin::shown,
     Unit::none,
     true,
     GUEST_TOP | GUEST,
     shown_by_default(GUEST_TREE, EVERY_TABLE),
     "virtual CPUs of a guest; the hypervisor's CPUs",
     {},
     nullptr,
     F::cpus},
    {F::memory,
     "MEMORY",
     Origin::shown,
     Unit::none,
     false,
     GUEST,
     shown_by_default(GUEST, FOR_PEOPLE),
     "memory used/maximum of a guest",
     {},
     nullptr,
     F::memused},
    {F::memmin,
     "MEMMIN",
     Origin::value,
     Unit::kib,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "memory minimum, bytes",
     {{P::guest, counter_of<&G::mem_min_kib>, "mem_min_kib", &GUEST_MEMORY, "min"}}},
    {F::memmax,
     "MEMMAX",
     Origin::value,
     Unit::kib,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "memory maximum, bytes",
     {{P::guest, counter_of<&G::mem_max_kib>, "mem_max_kib", &GUEST_MEMORY, "max"}}},
    {F::memused,
     "MEMUSED",
     Origin::value,
     Unit::kib,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "memory used, bytes",
     {{P::guest, counter_of<&G::mem_used_kib>, "mem_used_kib", &GUEST_MEMORY, "used"}}},
    {F::memshare,
     "MEMSHARE",
     Origin::value,
     Unit::kib,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "memory share, bytes",
     {{P::guest, counter_of<&G::mem_share_kib>, "mem_share_kib", &GUEST_MEMORY, "share"}}},
    {F::weight,
     "WEIGHT",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, EVERY_TABLE),
     "current CPU weight (relative share)",
     {{P::guest, counter_of<&G::weight_cur>, "weight_cur", &GUEST_WEIGHT, "current"}}},
    {F::weightmin,
     "WEIGHTMIN",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "lowest CPU weight",
     {{P::guest, counter_of<&G::weight_min>, "weight_min", &GUEST_WEIGHT, "min"}}},
    {F::weightmax,
     "WEIGHTMAX",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "highest CPU weight",
     {{P::guest, counter_of<&G::weight_max>, "weight_max", &GUEST_WEIGHT, "max"}}},
    {F::flags,
     "FLAGS",
     Origin::shown,
     Unit::none,
     false,
     GUEST,
     shown_by_default(GUEST, FOR_PEOPLE),
     "cap: capped share, ded: dedicated CPUs",
     {},
     nullptr,
     F::capped},
    {F::capped,
     "CAPPED",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "1: the CPU share is capped",
     {{P::guest, count_of<&G::capped>, "capped", &GUEST_CAPPED}}},
    {F::dedicated,
     "DEDICATED",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "1: dedicated CPUs",
     {{P::guest, count_of<&G::dedicated>, "dedicated", &GUEST_DEDICATED}}},
    {F::using_share, "USING", Origin::share, Unit::percent, true, GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS), "samples using a CPU, percent"},
    {F::cpudelay, "CPUDELAY", Origin::share, Unit::percent, true, GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS), "samples waiting for a CPU, percent"},
    {F::memdelay, "MEMDELAY", Origin::share, Unit::percent, true, GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS), "samples waiting for memory, percent"},
    {F::idle, "IDLE", Origin::share, Unit::percent, true, GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS), "samples idle, percent"},
    {F::other, "OTHER", Origin::share, Unit::percent, true, GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS), "samples in other states, percent"},
    {F::samples,
     "SAMPLES",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "samples taken of the guest",
     {{P::guest, counter_of<&G::samples_total>, "samples_total", &GUEST_SAMPLES_TAKEN}}},
    {F::sampleusing,
     "SAMPLEUSING",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "samples using a CPU",
     {{P::guest, counter_of<&G::samples_cpu_using>, "samples_cpu_using", &GUEST_SAMPLES,
       "cpu_using"}}},
    {F::samplecpudelay,
     "SAMPLECPUDELAY",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "samples waiting for a CPU",
     {{P::guest, counter_of<&G::samples_cpu_delay>, "samples_cpu_delay", &GUEST_SAMPLES,
       "cpu_delay"}}},
    {F::samplememdelay,
     "SAMPLEMEMDELAY",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "samples waiting for memory",
     {{P::guest, counter_of<&G::samples_mem_delay>, "samples_mem_delay", &GUEST_SAMPLES,
       "mem_delay"}}},
    {F::sampleidle,
     "SAMPLEIDLE",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "samples idle",
     {{P::guest, counter_of<&G::samples_idle>, "samples_idle", &GUEST_SAMPLES, "idle"}}},
    {F::sampleother,
     "SAMPLEOTHER",
     Origin::value,
     Unit::none,
     true,
     GUEST,
     shown_by_default(GUEST, FOR_SCRIPTS),
     "samples in other states",
     {{P::guest, counter_of<&G::samples_other>, "samples_other", &GUEST_SAMPLES, "other"}}},
    {F::bar,
     nullptr,
     Origin::shown,
     Unit::percent,
     false,
     LEVELS | CPU | GUEST,
     NO_DEFAULT,
     "busy share as a bar",
     {},
     nullptr,
     F::busy},
    {F::incomplete,
     nullptr,
     Origin::value,
     Unit::none,
     false,
     GUEST,
     NO_DEFAULT,
     "1: a value of the guest could not be read",
     {{P::guest, flag_of<&G::incomplete>, "incomplete"}}},
};

} // namespace

// The rows are copied into a vector on the first call, and later calls return that same vector. It
// is const and lives until the program ends, so pointers into it, such as those that
// Field::reading returns, stay valid for callers to keep.
const std::vector<Field> &all_fields() {
    static const std::vector<Field> fields(std::begin(FIELDS), std::end(FIELDS));
    return fields;
}

const Field &field(FieldId id) {
    // The ID is the index, without a search or a bounds check. The rows of FIELDS must therefore
    // stand in the order of the FieldId enumerators, one row for each: a row inserted in one place
    // and its enumerator in another would make this return a different field, with no error. The
    // sorting in default_columns relies on the same order when it compares IDs.
    return all_fields()[static_cast<size_t>(id)];
}

} // namespace varnok::tool
