// The one way a GoogleTest test reaches a test server: it declares the server's target, or skips
// the test on a developer's machine without the server, or fails it under CI and for a malformed
// variable (test_servers::look_up_server decides which). Test thread only.
#pragma once

#include <gtest/gtest.h>

#include "testing/server_env.h"

// GTEST_SKIP and FAIL return from the function they are written in, so this is a macro. Declares
// `const test_servers::ServerTarget& var`; `kind` is a test_servers::ServerKind. Works in a test
// body and in a fixture's SetUp.
#define DBC_REQUIRE_SERVER(var, kind)                                                      \
  const auto var##_lookup_ = ::db_client::test_servers::look_up_server(kind);            \
  if (!var##_lookup_.target) {                                                            \
    if (var##_lookup_.fails) FAIL() << var##_lookup_.problem;                             \
    GTEST_SKIP() << var##_lookup_.problem;                                                \
  }                                                                                       \
  const ::db_client::test_servers::ServerTarget& var = *var##_lookup_.target
