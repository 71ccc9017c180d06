// Standard descriptors opened on NUL when the process was started without
// them (a service, a program without a console).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include "platform/process.h"

namespace qvr::platform {
namespace {

TEST(StandardDescriptors, ClosedOnesAreOpenedOnNul) {
    // Standard input is the one the test run does not need; close it and
    // check that it comes back open for reading and that the call leaves the
    // others as they were.
    int saved = ::_dup(0);
    ASSERT_GE(saved, 0);
    intptr_t outBefore = ::_get_osfhandle(1);
    ASSERT_EQ(::_close(0), 0);
    ASSERT_EQ(::_get_osfhandle(0), -1);

    EXPECT_EQ(OpenMissingStandardDescriptors(), 0);
    intptr_t in = ::_get_osfhandle(0);
    EXPECT_NE(in, -1);
    EXPECT_NE(in, -2);
    char c = 0;
    EXPECT_EQ(::_read(0, &c, 1), 0) << "NUL reads as empty";
    EXPECT_EQ(::_get_osfhandle(1), outBefore);

    ::_dup2(saved, 0);
    ::_close(saved);
}

}  // namespace
}  // namespace qvr::platform
