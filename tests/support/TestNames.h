// Short, readable names for parameterised test cases. gtest allows only
// letters, digits and underscores: numbers keep their sign and point as 'm'
// and 'p' (-0.5 -> m0p5), anything else becomes '_'.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>

namespace kvtest {

inline std::string testName(std::string_view text) {
    std::string name;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (c == '-')
            name += 'm';
        else if (c == '.')
            name += 'p';
        else
            name += '_';
    }
    return name.empty() ? "_" : name;
}

// The parts written one after another, as a test name: caseName("mode", 2, "_max", -4) is "mode2_maxm4".
template <typename... Parts>
std::string caseName(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return testName(text.str());
}

// A name generator for INSTANTIATE_TEST_SUITE_P over parameters that carry
// their own `name`.
struct NameMember {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return testName(info.param.name);
    }
};

}  // namespace kvtest
