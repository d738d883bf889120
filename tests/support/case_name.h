// SPDX-License-Identifier: MIT
// Names the cases of a parameterized test after their "name" field.
#ifndef VARNOK_TESTS_CASE_NAME_H
#define VARNOK_TESTS_CASE_NAME_H

#include <ostream>
#include <string>

#include <gtest/gtest.h>

struct CaseName {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T> &param) const {
        return param.param.name;
    }
};

// Prints a case as its name in test listings; expand in the namespace of
// the case types.
#define VARNOK_PRINT_CASES_BY_NAME                                                                 \
    template <typename T>                                                                          \
    requires requires(const T &t) {                                                                \
        t.name;                                                                                    \
    }                                                                                              \
    void PrintTo(const T &value, std::ostream *out) {                                              \
        *out << value.name;                                                                        \
    }

#endif
