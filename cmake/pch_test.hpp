// Precompiled once per build for every test program: the host's common headers plus
// GoogleTest and GoogleMock, which each *_test.cpp would otherwise parse on its own.

#include "pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
