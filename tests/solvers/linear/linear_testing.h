#pragma once
// A small explicit model behind the system's evaluation slot for the
// linearisation tests, the run's file names in a private directory, and
// readers of linear-model files.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tempdir.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "support/runend.h"

namespace linear_testing {

// derivatives(t, y, yp, variables, flag): the model; flag by address as
// generated models take it.
using ModelFunction = std::function<void(double t, const double* y, double* yp, double* v, int* flag)>;

inline ModelFunction& CurrentFunction() {
  static ModelFunction f;
  return f;
}

inline void EvaluateSlot(GlobalSystem* system, double* yp, double* y, double t, int* flag) {
  CurrentFunction()(t, y, yp, system->variables, flag);
}

// A current system of n states and m variables in a fresh directory; the
// circuit is "<dir>/m".
struct TestSystem {
  GlobalSystem* system = nullptr;
  std::string dir;
  TestSystem(int n, int m, ModelFunction f, const char* suffix = nullptr) {
    CurrentFunction() = std::move(f);
    system = InitGlobalSystem(n, m, n, 0);
    SetGlobalSystem(system);
    system->evaluate = &EvaluateSlot;
    char* d = MakeTempDirectory("linear");
    dir = d;
    std::free(d);
    SetCircuitFileNames(system, (dir + "/m").c_str(), suffix);
  }
  ~TestSystem() {
    EndTestRun(system);
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    CurrentFunction() = nullptr;
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // Writes a file in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
};

inline bool Exists(const std::string& path) {
  std::ifstream in(path);
  return in.good();
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

inline std::vector<double> Numbers(const std::string& line) {
  std::vector<double> v;
  std::stringstream s(line);
  double x;
  while (s >> x) v.push_back(x);
  return v;
}

}  // namespace linear_testing
