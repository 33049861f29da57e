#pragma once
// The "--name value" and "--flag" arguments of the suites and benchmarks that run the program.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hw::test {

class CommandLine {
public:
    // `flags` name the arguments that take no value.
    CommandLine(int argc, char** argv, std::string usage, std::set<std::string> flags = {}) : usage_(std::move(usage)) {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a.rfind("--", 0) != 0) fail("unexpected " + a);
            if (flags.count(a.substr(2))) {
                values_.emplace(a.substr(2), "");
            } else if (i + 1 < argc) {
                values_.emplace(a.substr(2), argv[++i]);
            } else {
                fail("missing value after " + a);
            }
        }
    }
    std::string text(const std::string& name, const std::string& fallback = "") {
        asked_.insert(name);
        auto it = values_.find(name);
        return it == values_.end() ? fallback : it->second;
    }
    // Ends the program with the usage when the argument is missing.
    std::string required(const std::string& name) {
        if (!values_.count(name)) fail("--" + name + " is needed");
        return text(name);
    }
    long number(const std::string& name, long fallback, long least) {
        std::string v = text(name);
        if (v.empty()) return fallback;
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (*end || n < least) fail("--" + name + " takes a whole number of at least " + std::to_string(least));
        return n;
    }
    bool flag(const std::string& name) {
        asked_.insert(name);
        return values_.count(name) > 0;
    }
    std::vector<std::string> all(const std::string& name) {
        asked_.insert(name);
        std::vector<std::string> out;
        for (auto [it, end] = values_.equal_range(name); it != end; ++it) out.push_back(it->second);
        return out;
    }
    // Call after the last question: an argument nobody asked for ends the program with the usage.
    void finish() {
        for (const auto& [name, value] : values_)
            if (!asked_.count(name)) fail("unknown argument --" + name);
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        std::fprintf(stderr, "%s\nusage: %s\n", why.c_str(), usage_.c_str());
        std::exit(2);
    }
    std::string usage_;
    std::multimap<std::string, std::string> values_;
    std::set<std::string> asked_;
};

}  // namespace hw::test
