// The performance benchmarks against the module files: module_bench has a
// case for every module ID with a processor part (and none for an ID nobody
// describes), and benchmarks/report turns a short run into a table that lists
// every module ID, with times that agree with their real-time factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "framework/processor/MpInterfaces.h"
#include "tests/support/RepresentativeSettings.h"
#include "tests/support/TestPaths.h"

namespace {

const char* const DELIVERABLES[] = {"ADSR", "DspToolModules", "PipeFxModules", "RetriggerModeChooser",
                                    "SamplerModules"};

struct Module {
    std::string id;
    bool processor;
};

std::vector<Module> describedModules() {
    std::vector<Module> all;
    for (const char* d : DELIVERABLES)
        for (const auto& m : kvtest::descriptions(d))
            all.push_back({m.idUtf8, kvtest::moduleFile(d).offersPart(m.id, mp::PART_PROCESSOR)});
    return all;
}

// Standard output of a command; fails the test when it does not exit with 0.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

TEST(ModuleBench, ListsACaseForEveryModuleIdWithAProcessorPart) {
    const auto names = lines(run("'" MODULE_BENCH "' --benchmark_list_tests"));
    std::set<std::string> ids;  // the module ID of every case: the name up to '#'
    for (const auto& name : names) {
        if (name.rfind("anchor/", 0) == 0) continue;
        const auto hash = name.find('#');
        ASSERT_NE(hash, std::string::npos) << "case without a module ID: " << name;
        ids.insert(name.substr(0, hash));
    }
    std::set<std::string> described;
    for (const auto& m : describedModules()) {
        described.insert(m.id);
        if (m.processor)
            EXPECT_TRUE(ids.count(m.id)) << "module_bench has no case for \"" << m.id << "\"";
        else
            EXPECT_FALSE(ids.count(m.id)) << "\"" << m.id << "\" has no processor part, yet module_bench runs it";
    }
    for (const auto& id : ids)
        EXPECT_TRUE(described.count(id)) << "module_bench runs an undescribed ID \"" << id << "\"";
}

// The shared representative settings name control inputs of described
// modules, each with a value of the pin's type (an enum value among its
// choices); a setting that does not fit would make its cases skip.
TEST(ModuleBench, RepresentativeSettingsFitTheirModulesPins) {
    std::map<std::string, const kvhost::ModuleDescription*> byId;
    for (const char* d : DELIVERABLES)
        for (const auto& m : kvtest::descriptions(d)) byId[m.idUtf8] = &m;
    for (const auto& [id, settings] : kvtest::representativeSettingsTable()) {
        ASSERT_TRUE(byId.count(id)) << "settings for an undescribed ID \"" << id << "\"";
        for (const auto& setting : settings) {
            SCOPED_TRACE(id + " " + setting.pin);
            const auto& pins = byId[id]->pins;
            const auto pin =
                std::find_if(pins.begin(), pins.end(), [&](const auto& p) { return p.name == setting.pin; });
            if (pin == pins.end()) {
                ADD_FAILURE() << "no such pin";
                continue;
            }
            EXPECT_EQ(pin->direction, mp::DIRECTION_IN) << "not an input";
            const char* const misfit = "the value's type does not fit the pin's datatype";
            if (std::holds_alternative<bool>(setting.value)) {
                EXPECT_EQ(pin->datatype, mp::DATATYPE_BOOL) << misfit;
            } else if (std::holds_alternative<float>(setting.value)) {
                EXPECT_EQ(pin->datatype, mp::DATATYPE_FLOAT) << misfit;
            } else if (pin->datatype == mp::DATATYPE_ENUM) {
                const int32_t v = std::get<int32_t>(setting.value);
                EXPECT_TRUE(std::any_of(pin->choices.begin(), pin->choices.end(),
                                        [&](const auto& choice) { return choice.first == v; }))
                    << v << " is not a choice";
            } else {
                EXPECT_EQ(pin->datatype, mp::DATATYPE_INT) << misfit;
            }
        }
    }
}

// A row of the report's module table.
struct Row {
    std::string id, caseName, ns, realTime, perInput, goal, met;
    std::vector<std::string> beforeAndSpeedUp;  // with a baseline
};

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            const auto first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
            out.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return out;
}

std::vector<Row> moduleTable(const std::string& markdown) {
    std::vector<Row> rows;
    bool inTable = false;
    for (const auto& line : lines(markdown)) {
        if (line.rfind("| module ID |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        if (line[0] != '|') break;
        const auto c = cells(line);
        if (c.size() < 7) {
            ADD_FAILURE() << "short row: " << line;
            continue;
        }
        rows.push_back({c[0], c[1], c[2], c[3], c[4], c[5], c[6], {c.begin() + 7, c.end()}});
    }
    return rows;
}

double number(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(end && end != text.c_str() && *end == '\0') << "not a number: \"" << text << "\"";
    return v;
}

// The module table of a quick report run with these extra options.
std::vector<Row> quickReport(const std::string& options) {
    const auto out = std::filesystem::temp_directory_path() / ("kv-report-" + std::to_string(::getpid()) + ".md");
    run("python3 '" REPORT_SCRIPT "' --quick --build-dir '" BUILD_DIR "' " + options + " --out '" + out.string() +
        "' >/dev/null");
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(out);
    const auto rows = moduleTable(text.str());
    EXPECT_FALSE(rows.empty()) << text.str();
    return rows;
}

TEST(Report, QuickRunOnAFilterGivesATableOfEveryModuleId) {
    const auto rows = quickReport("--filter '^(QX_RepLat|Latency|Soundpipe Phaser|Morph2D)#'");

    std::map<std::string, std::vector<Row>> byId;
    for (const auto& r : rows) byId[r.id].push_back(r);
    for (const auto& m : describedModules()) {
        const auto it = byId.find(m.id);
        if (it == byId.end()) {
            ADD_FAILURE() << "the report has no row for \"" << m.id << "\"";
            continue;
        }
        if (!m.processor) {
            EXPECT_NE(it->second.front().caseName.find("editor part only"), std::string::npos) << m.id;
        }
    }
    // Filtered out, yet listed as such.
    ASSERT_TRUE(byId.count("DC_Blocker"));
    EXPECT_NE(byId["DC_Blocker"].front().caseName.find("not run"), std::string::npos);

    // Measured rows: the real-time factor is 20833.3 ns over the time (both
    // rounded to three digits), and a goal on the factor is met exactly when
    // the factor reaches it.
    for (const char* id : {"QX_RepLat", "Latency", "Soundpipe Phaser", "Morph2D"}) {
        ASSERT_TRUE(byId.count(id)) << id;
        for (const auto& r : byId[id]) {
            SCOPED_TRACE(r.id + " " + r.caseName);
            const double ns = number(r.ns), x = number(r.realTime);
            ASSERT_GT(ns, 0.0);
            EXPECT_NEAR(x, 1e9 / 48000.0 / ns, 0.01 * x);
            if (r.goal.rfind(">= 500x", 0) == 0) {
                EXPECT_EQ(r.met, x >= 500 ? "yes" : "**no**");
            }
            if (r.caseName.find("inputs:") != std::string::npos) {
                const int inputs = std::atoi(r.caseName.substr(r.caseName.find("inputs:") + 7).c_str());
                EXPECT_NEAR(number(r.perInput), x * inputs, 0.01 * x * inputs);
            }
        }
    }
    // The goals that compare with another measurement of the same run.
    const auto goalOf = [&](const char* id, const char* casePrefix) {
        for (const auto& r : byId[id])
            if (r.caseName.rfind(casePrefix, 0) == 0) return r.goal;
        return std::string("(no such case)");
    };
    EXPECT_NE(goalOf("Latency", "delay 0").find("memcpy"), std::string::npos);
    EXPECT_NE(goalOf("QX_RepLat", "representative").find("memcpy"), std::string::npos);
    EXPECT_NE(goalOf("Soundpipe Phaser", "params every sample").find("<= 2x fixed"), std::string::npos);
    EXPECT_NE(goalOf("Morph2D", "inputs:64").find("per input"), std::string::npos);
}

// This build's own module files as the baseline: each case runs twice in one
// process (a second copy of each library), and the row gets the baseline's
// time and the speed-up, its time over ours.
TEST(Report, BaselineFilesRunBesideInTheSameTable) {
    const auto rows =
        quickReport("--filter '^(QX_RepLat|Soundpipe Crossfade)#' --baseline-kvx-dir '" BUILD_DIR "/kvx'");
    for (const char* id : {"QX_RepLat", "Soundpipe Crossfade"}) {
        bool found = false;
        for (const auto& r : rows) {
            if (r.id != id) continue;
            found = true;
            SCOPED_TRACE(r.id + " " + r.caseName);
            ASSERT_EQ(r.beforeAndSpeedUp.size(), 2u);
            const double before = number(r.beforeAndSpeedUp[0]), ns = number(r.ns);
            const std::string speedUp = r.beforeAndSpeedUp[1];
            ASSERT_FALSE(speedUp.empty());
            EXPECT_EQ(speedUp.back(), 'x');
            EXPECT_NEAR(number(speedUp.substr(0, speedUp.size() - 1)), before / ns, 0.01 * before / ns + 0.01);
        }
        EXPECT_TRUE(found) << id;
    }
}

}  // namespace
