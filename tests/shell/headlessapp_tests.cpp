// The journal priority of a module's notice follows the work state the module publishes.

#include <gtest/gtest.h>

#include "shell/headlessapp.h"

namespace {

TEST(HeadlessApp, NoticePriorityFollowsTheModulesWorkState) {
    using platform::LogPriority;
    const struct {
        TModuleWorkState state;
        LogPriority want;
    } cases[] = {{mws_ok, LogPriority::Info},
                 {mws_warning, LogPriority::Warning},
                 {mws_alarm, LogPriority::Warning},
                 {mws_stoped, LogPriority::Notice},
                 {mws_stoperror, LogPriority::Err}};
    for (const auto& c : cases)
        EXPECT_EQ(HeadlessApp::NoticePriority(c.state), c.want) << int(c.state);
}

}  // namespace
