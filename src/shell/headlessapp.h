#pragma once
// The program without windows: modules built and started, their state texts written to
// standard output, SIGINT / SIGTERM run the close sequence.

#include <QObject>

#include "common/moduleinfo.h"
#include "platform/journal.h"

class HeadlessApp : public QObject {
    Q_OBJECT
  public:
    // Runs after InitAppGlobals until a stop signal; answers the exit code.
    int run();

    // Writes one line to standard output (to the journal when standard output goes there).
    static void printLine(const QString& line,
                          platform::LogPriority prio = platform::LogPriority::Info,
                          const platform::LogOrigin& origin = {});
    // Writes one line to standard error (to the journal when standard error goes there).
    static void printErrorLine(const QString& line,
                               platform::LogPriority prio = platform::LogPriority::Err,
                               const platform::LogOrigin& origin = {});
    // The journal priority of a module's notice: what the module says of its own state.
    static platform::LogPriority noticePriority(TModuleWorkState state);
};
