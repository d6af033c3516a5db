// The journal priority of a module's notice follows the work state the module publishes.

#include <gtest/gtest.h>

#include "shell/headlessapp.h"

namespace {

TEST(HeadlessApp, NoticePriorityFollowsTheModulesWorkState) {
    using platform::LogPriority;
    const struct {
        TModuleWorkState state;
        LogPriority want;
    } cases[] = {{MwsOk, LogPriority::Info},
                 {MwsWarning, LogPriority::Warning},
                 {MwsAlarm, LogPriority::Warning},
                 {MwsStopped, LogPriority::Notice},
                 {MwsStopError, LogPriority::Err}};
    for (const auto& c : cases)
        EXPECT_EQ(HeadlessApp::noticePriority(c.state), c.want) << int(c.state);
}

}  // namespace
