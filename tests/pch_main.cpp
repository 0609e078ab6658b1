// Holds the precompiled test-framework headers that every test executable reuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
