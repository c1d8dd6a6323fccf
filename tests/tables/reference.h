/*
 * Groups CSV lines of the form name, role, numbers into one case per name, so that a spline test
 * can look up its inputs and expected results together. Lines of a case may be scattered, but its
 * axis lines must appear in axis order.
 */
#pragma once
// Reads the SciPy reference values of tests/fixtures/spline_reference.csv
// (written by spline_reference.py beside it).
#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture.h"

struct ReferenceCase {
  std::vector<std::vector<double>> axes;
  std::vector<double> table;
  std::vector<int> codes;
  std::vector<double> slopes;
  std::vector<std::vector<double>> evals;
  std::map<std::string, std::vector<double>> fields;
  std::vector<int> sizes() const {
    std::vector<int> n;
    for (const auto& a : axes) n.push_back(static_cast<int>(a.size()));
    return n;
  }
  // The pointers stay valid only while this case lives and its axes are not changed.
  std::vector<const double*> axisPointers() const {
    std::vector<const double*> p;
    for (const auto& a : axes) p.push_back(a.data());
    return p;
  }
};

inline std::map<std::string, ReferenceCase> ReadReference() {
  std::map<std::string, ReferenceCase> cases;
  std::ifstream in(FixturePath("spline_reference.csv"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t a = line.find(',');
    const size_t b = line.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string name = line.substr(0, a);
    const std::string role = line.substr(a + 1, b - a - 1);
    std::istringstream numbers(line.substr(b + 1));
    // Fixes the decimal point whatever the global locale is; reading stops at the first text that
    // is not a number.
    numbers.imbue(std::locale::classic());
    std::vector<double> v;
    for (double x; numbers >> x;) v.push_back(x);
    ReferenceCase& c = cases[name];
    // Axis and eval lines accumulate, one vector per line; a repeated line of another known role
    // replaces the earlier one.
    if (role == "axis") c.axes.push_back(v);
    else if (role == "table") c.table = v;
    else if (role == "codes") c.codes.assign(v.begin(), v.end());
    else if (role == "slopes") c.slopes = v;
    else if (role == "eval") c.evals.push_back(v);
    else if (role.compare(0, 6, "field:") == 0) c.fields[role.substr(6)] = v;
  }
  return cases;
}
