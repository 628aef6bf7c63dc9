// Shared helpers of the toolkit tests: a fresh host session per test, a
// temporary folder of its own, and a curve read back from the host.
#pragma once

#include "HostSession.h"
#include "ProToolkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

// A temporary folder of the toolkit tests, which also lays out files in it.
class TempDir : public orvtest::TempDir {
 public:
  TempDir() : orvtest::TempDir("toolkit_test") {}
  void write(const std::string& relative, const std::string& content) const {
    const auto file = path() / relative;
    std::filesystem::create_directories(file.parent_path());
    orvtest::write_file(file, content);
  }
};

// Every test gets its own session and must give back all host memory.
class ToolkitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(session.unreleased().empty())
        << "host memory never released: " << testing::PrintToString(session.unreleased());
  }
  host::HostSession session;
};

// The B-spline curve a curve record holds, its host arrays released.
inline host::BsplineCurve read_curve(ProCurvedata* data) {
  host::BsplineCurve c;
  double* knots = nullptr;
  double* weights = nullptr;
  Pro3dPnt* points = nullptr;
  int nk = 0, np = 0;
  EXPECT_EQ(ProBsplinedataGet(data, &c.degree, &knots, &weights, &points, &nk, &np),
            PRO_TK_NO_ERROR);
  c.knots.assign(knots, knots + nk);
  if (weights) c.weights.assign(weights, weights + np);
  for (int i = 0; i < np; ++i) c.points.push_back({points[i][0], points[i][1], points[i][2]});
  for (void* a :
       {static_cast<void*>(knots), static_cast<void*>(weights), static_cast<void*>(points)}) {
    if (a) ProArrayFree(&a);
  }
  return c;
}
