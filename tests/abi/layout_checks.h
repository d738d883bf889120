// SPDX-License-Identifier: MIT
/* The records' layout on LP64 platforms, asserted at compile time from C
 * and from C++. A change here is a change of the library's ABI. */
#ifndef VARNOK_TESTS_LAYOUT_CHECKS_H
#define VARNOK_TESTS_LAYOUT_CHECKS_H

#include <stddef.h>

#include <hypervisor_snapshot.h>

// A false condition gives the typedef an array of size -1, which neither C nor C++ accepts, so the
// build stops at the check that failed. C99 has no static assertion of its own. The name becomes
// part of the typedef's name and has to be unique.
#define LAYOUT_CHECK(name, condition) typedef char layout_check_##name[(condition) ? 1 : -1]

LAYOUT_CHECK(level_values, LEVEL_HYPERVISOR == 1 && LEVEL_SYSTEM == 2);

LAYOUT_CHECK(cpu_level, offsetof(cpu_record, level) == 0);
LAYOUT_CHECK(cpu_name, offsetof(cpu_record, name) == 4);
// The name ends at 4 + 261 = 265 and type follows without a gap; mgmtime then starts at a multiple
// of 8, 528.
LAYOUT_CHECK(cpu_type, offsetof(cpu_record, type) == 265);
LAYOUT_CHECK(cpu_mgmtime, offsetof(cpu_record, mgmtime) == 528);
LAYOUT_CHECK(cpu_cputime, offsetof(cpu_record, cputime) == 536);
LAYOUT_CHECK(cpu_onlinetime, offsetof(cpu_record, onlinetime) == 544);
LAYOUT_CHECK(cpu_size, sizeof(cpu_record) == 552);

LAYOUT_CHECK(system_level, offsetof(system_record, level) == 0);
LAYOUT_CHECK(system_name, offsetof(system_record, name) == 4);
// The name ends at 265 here too, and the long that follows is aligned up to 272.
LAYOUT_CHECK(system_stamp, offsetof(system_record, stamp) == 272);
LAYOUT_CHECK(system_system_count, offsetof(system_record, system_count) == 280);
LAYOUT_CHECK(system_cpu_count, offsetof(system_record, cpu_count) == 284);
LAYOUT_CHECK(system_systems, offsetof(system_record, systems) == 288);
LAYOUT_CHECK(system_cpus, offsetof(system_record, cpus) == 296);
LAYOUT_CHECK(system_size, sizeof(system_record) == 304);

// The null pointers are never followed, since sizeof does not evaluate its operand.
LAYOUT_CHECK(widths, sizeof(((cpu_record *)0)->name) == 261 &&
                         sizeof(((system_record *)0)->name) == 261 &&
                         sizeof(((system_record *)0)->stamp) == sizeof(long));

#endif
