#pragma once
// Names each case of a parameterised test after the `name` field of its parameter.

#include <string>

#include <gtest/gtest.h>

namespace test_support {

struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& param_info) const {
        return param_info.param.name;
    }
};

inline constexpr CaseName case_name;

}  // namespace test_support
